"""Archetype indexes built from real MTGO challenge decklists, named with the
project's curated seed, for the estimator's tests and benchmark.

Each deck of a format goes to the seed archetype whose signature cards it
plays most (at least three); every archetype with decks gets the backend's
shape: weighted signature cards (weight = how much of the card's play in the
format this archetype accounts for, times its presence in the archetype),
main and sideboard staples with presence, identity lands and up to three
representative decklists."""

import json
import os
import random
from collections import Counter

from support.identcore_ref import BASICS, card_key

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Nonbasic lands among the decklists' cards.
LANDS = frozenset("""
Adarkar Wastes|Ancient Tomb|Arena of Glory|Arid Mesa|Ash Barrens|Badlands|Bayou|Blackcleave Cliffs|
Blazemire Verge|Bleachbone Verge|Blightstep Pathway|Blood Crypt|Bloodstained Mire|Blooming Marsh|
Bojuka Bog|Boseiju, Who Endures|Branchloft Pathway|Breeding Pool|Brightclimb Pathway|Cabaretti Courtyard|
Castle Ardenvale|Castle Embereth|Castle Locthwain|Cavern of Souls|Cephalid Coliseum|City of Traitors|
Concealed Courtyard|Copperline Gorge|Cori Mountain Monastery|Crystal Grotto|Darkbore Pathway|Dark Depths|
Demolition Field|Den of the Bugbear|Drossforge Bridge|Dwarven Ruins|Eiganjo, Seat of the Empire|
Eldrazi Temple|Fabled Passage|Field of Ruin|Fiery Islet|Flooded Strand|Floodfarm Verge|Forbidden Orchard|
Geier Reach Sanitarium|Gemstone Caverns|Gemstone Mine|Gloomlake Verge|Godless Shrine|Great Furnace|
Hall of Storm Giants|Hallowed Fountain|Hengegate Pathway|Hive of the Eye Tyrant|Indatha Triome|
Jagged Barrens|Karakas|Karplusan Forest|Khalni Garden|Llanowar Wastes|Lotus Field|Lush Portico|
Mana Confluence|Marsh Flats|Mishra's Workshop|Mistrise Village|Mistvault Bridge|Mossfire Valley|
Mystic Sanctuary|Needleverge Pathway|Nykthos, Shrine to Nyx|Otawara, Soaring City|Overgrown Tomb|
Planar Nexus|Plateau|Polluted Delta|Port of Karfell|Radiant Fountain|Ramunap Ruins|Razortrap Gorge|
Remote Isle|Restless Fortress|Rimewood Falls|Riverglide Pathway|Riverpyre Verge|Rockface Village|
Sacred Foundry|Sanctum of Ugin|Scalding Tarn|Scrubland|Seachrome Coast|Seat of the Synod|
Shattered Sanctum|Silverbluff Bridge|Slagwoods Bridge|Sokenzan, Crucible of Defiance|Soulstone Sanctuary|
Spire of Industry|Starting Town|Steam Vents|Stormcarved Coast|Strip Mine|Sulfurous Springs|
Sunbillow Verge|Sunken Citadel|Taiga|Takenuma, Abandoned Mire|Temple Garden|The Tabernacle at Pendrell Vale|
Thespian's Stage|Thornspire Verge|Thundering Falls|Tolarian Academy|Tropical Island|Tundra|
Ugin's Labyrinth|Underground Sea|Urborg, Tomb of Yawgmoth|Urza's Mine|Urza's Saga|Urza's Tower|
Vault of Whispers|Verdant Catacombs|Volcanic Island|Wasteland|Wastewood Verge|Windswept Heath|
Wooded Foothills|Yavimaya Coast|Yavimaya, Cradle of Growth|Zagoth Triome
""".replace("\n", "").split("|"))

LAND_KEYS = frozenset(card_key(n) for n in LANDS) | BASICS


def is_land(name):
    return card_key(name) in LAND_KEYS


def load_decks(shared_data):
    with open(os.path.join(shared_data, "mtgo-challenges-2025h1.jsonl"), encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def load_seed():
    with open(os.path.join(ROOT, "data", "archetypes_seed.json"), encoding="utf-8") as f:
        return json.load(f)


def _assign(deck, archetypes):
    keys = {card_key(name) for _, name in deck["main"]}
    best, best_hits = None, 2
    for a in archetypes:
        hits = len(keys & {card_key(n) for n in a.get("signature_cards", [])})
        if hits > best_hits:
            best, best_hits = a, hits
    return best


def _presence(decks, board):
    seen, copies, names = Counter(), Counter(), {}
    for d in decks:
        for n, name in d[board]:
            k = card_key(name)
            names.setdefault(k, name)
            copies[k] += n
        for k in {card_key(name) for _, name in d[board]}:
            seen[k] += 1
    return seen, copies, names


def _staples(decks, board, floor=30.0):
    seen, copies, names = _presence(decks, board)
    rows = [{"n": names[k], "c": round(copies[k] / seen[k], 2), "p": round(100.0 * seen[k] / len(decks), 1)}
            for k in seen]
    rows = [r for r in rows if r["p"] >= floor]
    rows.sort(key=lambda r: (-r["p"], r["n"]))
    return rows


def build_index(fmt, decks, seed, max_reps=3, version="2025-06-30"):
    """The format's index in the backend's shape, from the decks of that format."""
    fmt_decks = [d for d in decks if d["format"] == fmt]
    groups = {}
    for d in fmt_decks:
        a = _assign(d, seed.get(fmt, []))
        if a is not None:
            groups.setdefault(a["name"], (a, []))[1].append(d)
    fmt_seen, _, _ = _presence(fmt_decks, "main")
    archetypes = []
    for a, ds in groups.values():
        seen, _, names = _presence(ds, "main")
        sig_names = list(a.get("signature_cards", []))
        extra = sorted((k for k in seen if seen[k] * 2 >= len(ds) and seen[k] >= 0.8 * fmt_seen[k]
                        and k not in LAND_KEYS and names[k] not in sig_names), key=lambda k: (-seen[k], k))
        sig_names += [names[k] for k in extra[:3]]
        signature = []
        for name in sig_names:
            k = card_key(name)
            share = seen[k] / fmt_seen[k] if fmt_seen[k] else 0.0
            signature.append({"n": name, "w": round(share * seen[k] / len(ds), 3)})
        identity = sorted(names[k] for k in seen
                          if k in LAND_KEYS and k not in BASICS and seen[k] * 2 >= len(ds) and seen[k] >= 0.6 * fmt_seen[k])
        reps = []
        for i, d in enumerate(ds[:max_reps]):
            reps.append({
                "id": f"{fmt.lower()}-{d['date']}-{d['result'].split()[0]}",
                "variant": None,
                "main": [[name, n] for n, name in d["main"]],
                "side": [{"n": name, "c": n} for n, name in d["side"]],
            })
        archetypes.append({
            "name": a["name"],
            "family": a.get("family", ""),
            "signature": signature,
            "main": _staples(ds, "main"),
            "side": _staples(ds, "side"),
            "identity_lands": identity,
            "representatives": reps,
        })
    return {"format": fmt, "version": version, "built_at": version + "T06:00:00Z", "archetypes": archetypes}


def all_indexes(shared_data):
    decks, seed = load_decks(shared_data), load_seed()
    fmts = sorted({d["format"] for d in decks})
    return {fmt: build_index(fmt, decks, seed) for fmt in fmts}, decks


def sized_index(indexes, n):
    """An index of exactly `n` archetypes: every format's archetypes in turn,
    then again as numbered copies, each copy its own family with its
    signature weights halved, so the real archetypes still lead."""
    pool = [a for fmt in sorted(indexes) for a in indexes[fmt]["archetypes"]]
    out = []
    for i in range(n):
        a = dict(pool[i % len(pool)])
        rnd = i // len(pool)
        if rnd:
            a["name"] = f"{a['name']} #{rnd}"
            a["family"] = f"{a['family'] or a['name']} #{rnd}"
            a["signature"] = [{"n": r["n"], "w": round(r["w"] * 0.5 ** rnd, 3)} for r in a["signature"]]
        out.append(a)
    return {"format": "Mixed", "version": "2025-06-30", "archetypes": out}


def observation(deck, n=20, seed=0):
    """`n` distinct nonbasic cards of a deck's main deck and sideboard, in a
    shuffled order fixed by `seed` (as an opponent might show them), and
    which of them are lands."""
    names, keys = [], set()
    for _, name in deck["main"] + deck["side"]:
        k = card_key(name)
        if k not in BASICS and k not in keys:
            keys.add(k)
            names.append(name)
    random.Random(seed).shuffle(names)
    names = names[:n]
    return names, [x for x in names if is_land(x)]

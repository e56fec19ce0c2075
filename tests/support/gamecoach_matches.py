"""Real matches for the advisor's tests and benchmarks. Constructed: real
Modern Challenge decks from the shared data, the stand-in card index fed
with the shared staples, the bundled sample cards and the project's own
card fixture (gamecoach_modern_cards.json, written from the cards' printed
text), and opponents' casts drawn from real decks of the same Challenge.
Limited: the real OTJ cards with 17Lands ratings shaped as the host passes
them."""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURE = os.path.join(HERE, "gamecoach_modern_cards.json")
SAMPLES = os.path.join(ROOT, "host", "samples", "cards.json")

# Place in the 2025-06-30 Modern Challenge (0-based line among its decks).
DIMIR_OCULUS, BOROS_ENERGY, ELDRAZI_RAMP, DOMAIN_ZOO = 8, 5, 3, 17

# What each opposing deck cast in game one, in order (lands played included).
OPPONENT_CASTS = {
    BOROS_ENERGY: ["Arena of Glory", "Guide of Souls", "Sacred Foundry", "Ocelot Pride", "Ragavan, Nimble Pilferer",
                   "Ajani, Nacatl Pariah", "Galvanic Discharge", "Galvanic Discharge", "Phlage, Titan of Fire's Fury",
                   "Orcish Bowmasters", "Seasoned Pyromancer", "Voice of Victory", "Goblin Bombardment"],
    ELDRAZI_RAMP: ["Eldrazi Temple", "Ancient Stirrings", "Urza's Saga", "Basking Broodscale",
                   "Blade of the Bloodchief", "Glaring Fleshraker", "Kozilek's Command", "Malevolent Rumble",
                   "Walking Ballista", "Emrakul, the Promised End"],
    DOMAIN_ZOO: ["Flooded Strand", "Leyline of the Guildpact", "Scion of Draco", "Fire // Ice",
                 "Omnath, Locus of Creation", "Subtlety", "Solitude", "Helga, Skittish Seer", "Lórien Revealed",
                 "Leyline Binding", "Force of Negation"],
}


def _cards(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    return doc["data"] if "data" in doc else doc["cards"]


def card_data_file(shared_data, folder):
    """One card data file for the stand-in index: the staples, the samples
    and the fixture (later files win for a name both hold)."""
    cards = {}
    with open(os.path.join(shared_data, "otj-scryfall-cards.json"), encoding="utf-8") as f:
        otj = json.load(f)
    for c in otj:
        cards.setdefault(c["name"], c)  # the first printing of each name
    for path in (os.path.join(shared_data, "scryfall-constructed-staples.json"), SAMPLES, FIXTURE):
        for c in _cards(path):
            cards[c["name"]] = c
    out = os.path.join(folder, "gamecoach-modern-cards.json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"data": list(cards.values())}, f)
    return out


def use_card_data(path):
    """Points the stand-in card index and rules-text cache at `path`."""
    from service import oracle_text
    os.environ["PELLUCOR_CARD_DATA"] = path
    oracle_text.clear_cache()


def modern_decks(shared_data):
    with open(os.path.join(shared_data, "mtgo-challenges-2025h1.jsonl"), encoding="utf-8") as f:
        decks = [json.loads(line) for line in f]
    return [d for d in decks if d["format"] == "Modern"]


def deck_rows(deck, board):
    return [{"name": name, "count": count} for count, name in deck[board]]


def casts(names):
    return [{"cat_id": 0, "name": n, "method": None} for n in names]


def census_from_list(deck, card_index):
    """A census of a typical list (the counts are the list's copies), as the
    host passes one for an identified archetype."""
    from service import oracle_text
    rows = [(count, name) for count, name in deck["main"]]
    meta = oracle_text.get_cached_meta([n for _, n in rows])
    c = {"cards_observed": 0, "unknown_skipped": 0, "type_coverage": 1.0, "creatures": 0, "fliers": 0,
         "artifacts": 0, "equipment": 0, "enchantments": 0, "planeswalkers": 0, "removal_seen": 0, "bombs": [],
         "avg_cmc": 0.0, "creature_ratio": 0.0, "top_colors": "", "color_counts": {}, "from_meta_list": True}
    total = cmc = 0
    for count, name in rows:
        rec = card_index.lookup_by_name(name) or {}
        if rec.get("is_land"):
            continue
        m = meta.get(name.lower()) or {}
        tl = m.get("type_line") or ""
        c["cards_observed"] += count
        total += count
        cmc += count * int(rec.get("cmc") or 0)
        if rec.get("is_creature"):
            c["creatures"] += count
            if "flying" in (m.get("keywords") or ()):
                c["fliers"] += count
        for key, word in (("artifacts", "artifact"), ("equipment", "equipment"), ("enchantments", "enchantment"),
                          ("planeswalkers", "planeswalker")):
            if word in tl:
                c[key] += count
        for letter in rec.get("colors") or "":
            c["color_counts"][letter] = c["color_counts"].get(letter, 0) + count
    c["avg_cmc"] = round(cmc / total, 2)
    c["creature_ratio"] = round(c["creatures"] / total, 2)
    top = sorted(c["color_counts"].items(), key=lambda kv: -kv[1])[:2]
    c["top_colors"] = "".join(k for k, _ in top)
    return c


# ---- limited -----------------------------------------------------------------

def otj_ratings(shared_data, colours="All Decks", label=None):
    """A 17Lands ratings table of one deck-colour group, keyed by card name."""
    with open(os.path.join(shared_data, "otj-17lands-premierdraft-2024-05-03.json"), encoding="utf-8") as f:
        doc = json.load(f)
    cards = {}
    for card in doc["card_ratings"].values():
        r = card["deck_colors"].get(colours) or {}
        wr = r.get("gihwr") or 0.0
        cards[card["name"]] = {"gih_wr": wr / 100 if wr else None, "n_gih": r.get("gih", 0),
                               "n_games": r.get("ngp", 0), "ata": r.get("ata"), "iwd": (r.get("iwd") or 0) / 100,
                               "stars": None, "rarity": card.get("rarity") or ""}
    table = {"cards": cards}
    if label:
        table["archetype"] = label
    return table


def limited_pool(shared_data, colours, n_main=23, n_side=12):
    """A draft deck of one colour pair: its best-rated spells in the main
    deck, the next ones in the sideboard, basic lands to 40."""
    with open(os.path.join(shared_data, "otj-scryfall-cards.json"), encoding="utf-8") as f:
        otj = json.load(f)
    ratings = otj_ratings(shared_data)["cards"]
    seen, spells = set(), []
    for c in otj:
        if c["name"] in seen or "Land" in c.get("type_line", "") or not c.get("colors"):
            continue
        seen.add(c["name"])
        if set(c["colors"]) <= set(colours) and (ratings.get(c["name"]) or {}).get("gih_wr"):
            spells.append((ratings[c["name"]]["gih_wr"], c["name"], c.get("mtgo_id") or 0))
    spells.sort(reverse=True)
    main = [{"name": n, "count": 1, "cat_id": cid} for _, n, cid in spells[:n_main]]
    side = [{"name": n, "count": 1, "cat_id": cid} for _, n, cid in spells[n_main:n_main + n_side]]
    basics = {"W": "Plains", "U": "Island", "B": "Swamp", "R": "Mountain", "G": "Forest"}
    main += [{"name": basics[colours[0]], "count": 9}, {"name": basics[colours[1]], "count": 8}]
    return main, side, [n for _, n, _ in spells]

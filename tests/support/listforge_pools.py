"""Deterministic limited pools from the shared real set data (OTJ Scryfall
cards and 17Lands ratings): sealed-like pools opened from simulated boosters
and draft-like pools picked from simulated packs, with the ratings tables
in the shape deck construction takes."""

import json
import os
import random

import pytest

CARDS_FILE = "otj-scryfall-cards.json"
RATINGS_FILE = "otj-17lands-premierdraft-2024-05-03.json"
_PAIRS = ["WU", "WB", "WR", "WG", "UB", "UR", "UG", "BR", "BG", "RG"]


def load_cards(data_dir):
    with open(os.path.join(data_dir, CARDS_FILE), encoding="utf-8") as f:
        return json.load(f)


def _row(stats, rarity):
    gih = stats.get("gihwr") or 0.0
    return {
        "gih_wr": gih / 100.0 if gih else None,
        "n_gih": stats.get("gih"),
        "n_games": stats.get("ngp"),
        "ata": stats.get("ata"),
        "iwd": (stats.get("iwd") or 0.0) / 100.0,
        "rarity": rarity,
    }


def load_ratings(data_dir):
    """(aggregate table, per-pair tables) from the 17Lands file."""
    with open(os.path.join(data_dir, RATINGS_FILE), encoding="utf-8") as f:
        doc = json.load(f)
    agg = {}
    pairs = {p: {} for p in _PAIRS}
    for entry in doc["card_ratings"].values():
        name = entry["name"]
        dc = entry.get("deck_colors") or {}
        if "All Decks" in dc:
            agg[name] = _row(dc["All Decks"], entry.get("rarity"))
        for p in _PAIRS:
            st = dc.get(p)
            if st and st.get("gihwr"):
                pairs[p][name] = {"gih_wr": st["gihwr"] / 100.0, "n_games": st.get("gih") or 0}
    return {"cards": agg}, {p: {"archetype": p, "cards": rows} for p, rows in pairs.items()}


def _booster_sheets(cards):
    seen, sheets = set(), {"common": [], "uncommon": [], "rare": [], "mythic": []}
    for c in cards:
        if "Basic" in (c.get("type_line") or "") or c["name"] in seen:
            continue
        seen.add(c["name"])
        if c.get("rarity") in sheets and isinstance(c.get("mtgo_id"), int):
            sheets[c["rarity"]].append(c)
    return sheets


def booster(rng, sheets):
    pack = rng.sample(sheets["common"], 10) + rng.sample(sheets["uncommon"], 3)
    pack.append(rng.choice(sheets["mythic"] if rng.random() < 0.125 else sheets["rare"]))
    return pack


def sealed_pool(cards, seed, boosters=6):
    """Catalogue ids of a sealed pool: `boosters` packs of 14 (84 cards)."""
    rng = random.Random(seed)
    sheets = _booster_sheets(cards)
    return [c["mtgo_id"] for _ in range(boosters) for c in booster(rng, sheets)]


def draft_pool(cards, ratings, seed, picks=45):
    """Catalogue ids a drafter who settles into two colours takes: packs of
    15 (three rounds), each pick the best-rated card, favouring its colours
    once it has a few cards."""
    rng = random.Random(seed)
    sheets = _booster_sheets(cards)
    rows = ratings["cards"]

    def wr(c):
        r = rows.get(c["name"]) or {}
        return r.get("gih_wr") or 0.50

    taken = []
    counts = {k: 0 for k in "WUBRG"}
    per_round = picks // 3
    for rnd in range(3):
        packs = [booster(rng, sheets) + [rng.choice(sheets["common"])] for _ in range(8)]
        for i in range(per_round):
            pack = packs[(i + rnd) % 8]
            if not pack:
                continue
            top2 = sorted(counts, key=lambda k: -counts[k])[:2] if len(taken) >= 6 else []

            def score(c):
                cols = c.get("colors") or []
                fit = 1.0 if not cols or all(x in top2 for x in cols) else 0.0
                return wr(c) + (0.06 * fit if top2 else 0.0)

            best = max(pack, key=lambda c: (score(c), c["name"]))
            pack.remove(best)
            taken.append(best["mtgo_id"])
            for col in best.get("colors") or []:
                counts[col] += 1
            # other drafters take a card from each pack
            for p in packs:
                if p and p is not pack:
                    p.remove(max(p, key=lambda c: (wr(c) + rng.random() * 0.04, c["name"])))
    return taken


def find_data(start=None):
    """The nearest ancestor's shared/data folder (the checkout may be a
    worktree nested below it), or None."""
    d = os.path.abspath(start or os.path.dirname(__file__))
    while True:
        cand = os.path.join(d, "shared", "data")
        if os.path.isfile(os.path.join(cand, CARDS_FILE)):
            return cand
        parent = os.path.dirname(d)
        if parent == d:
            return None
        d = parent


SYNTHETIC_AXES = ["tokens", "lifegain", "scry_surveil", "tribe:rogue", "legendary"]


def synthetic_traits(cards):
    """Trait records in the stand-in card model's shape, made up per name
    (deterministically), and set themes over the same axes: exercises the
    synergy paths without the real card model."""
    import zlib

    traits = {}
    for c in cards:
        r = random.Random(zlib.crc32(c["name"].encode()))
        if r.random() < 0.6:
            traits[c["name"]] = {
                "provides": {a: r.choice([0.5, 1.0]) for a in r.sample(SYNTHETIC_AXES, r.randint(0, 2))},
                "rewards": {a: r.choice([0.5, 1.0]) for a in r.sample(SYNTHETIC_AXES, r.randint(0, 1))},
                "score": r.uniform(-0.02, 0.02)}
    themes = {p: [[a, 1.0] for a in random.Random(p).sample(SYNTHETIC_AXES, 2)] for p in _PAIRS}
    return traits, themes


def real_traits(data_dir):
    """Trait records of every OTJ card from service.cardlens (as the host
    makes them beside its card index) and the set's themes, or (None, None)
    where the card model is not installed."""
    try:
        from service import cardlens
        from standin import limited_cards as L
    except ImportError:
        return None, None
    cards = L.load_cards(os.path.join(data_dir, CARDS_FILE))
    pattern = cardlens.tribe_regex(L.vocabulary(cards))
    traits = {c["name"]: cardlens.extract(c["name"], c["text"], tribe_words=pattern, **L.extract_args(c))
              for c in cards}
    themed = [dict(traits[c["name"]], colors=c["colors"], rarity=c["rarity"]) for c in cards]
    return traits, cardlens.derive_set_themes(themed)


@pytest.fixture(scope="module")
def otj(shared_data):
    """The real OTJ cards and ratings, with the stand-in card index reading
    those cards while a test module runs."""
    old = os.environ.get("PELLUCOR_CARD_DATA")
    os.environ["PELLUCOR_CARD_DATA"] = os.path.join(shared_data, CARDS_FILE)
    cards = load_cards(shared_data)
    agg, pairs = load_ratings(shared_data)
    yield cards, agg, pairs
    if old is None:
        os.environ.pop("PELLUCOR_CARD_DATA", None)
    else:
        os.environ["PELLUCOR_CARD_DATA"] = old

"""The swap engine against the plain Python reading of the same rules
(standin.swapguide_ref), plan for plan: the bundled Dimir Murktide list
against the hand-written matchup tables and against the shipped curated
data (with and without a cached archetype index), and real decklists of
every format against the seed archetypes of their format."""

import collections
import json
import os

import pytest

import service.swapguide as sg
from service import oracle_text
from standin import swapdemo
from standin.swapguide_ref import SwapguideReading

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE_INDEX = os.path.join(os.path.dirname(HERE), "host", "samples", "index")
FORMATS = ["Modern", "Pioneer", "Legacy", "Pauper", "Standard", "Vintage"]


def _normal(res):
    """Both sides' plans in one comparable form: the negative results that
    carry the tags as a set carry them in no defined order."""
    res = dict(res)
    if res.get("reason") in ("no_sideboard", "no_in_candidates"):
        res["opp_tags"] = sorted(res["opp_tags"])
    return res


def _same(reading, *args, **kw):
    got = sg.suggest_swapguide(*args, **kw)
    want = reading.suggest_swapguide(*args, **kw)
    assert _normal(got) == _normal(want), args[2:]
    return got


def _rows(pairs):
    return [{"name": name, "count": count} for count, name in pairs]


def _wait_for_text():
    # The engine's warm-up fills the rules-text cache in the background;
    # both sides must see the same cache.
    oracle_text.wait_idle()


# ---- the hand-written matchup tables ----------------------------------------------

SB_TAGS = {
    "Consign to Memory": {"good_vs": ["combo", "fast_combo", "ramp"], "typical_count": 3},
    "Engineered Explosives": {"good_vs": ["aggro", "creature_heavy", "tribal"], "typical_count": 2},
    "Nihil Spellbomb": {"good_vs": ["graveyard_relevant"], "typical_count": 2},
    "Stern Scolding": {"good_vs": ["aggro", "creature_heavy"], "typical_count": 2},
    "Sheoldred's Edict": {"good_vs": ["creature_heavy", "midrange"], "typical_count": 1},
    "The Meathook Massacre": {"good_vs": ["aggro", "creature_heavy", "tribal"], "typical_count": 1},
    "Harbinger of the Seas": {"good_vs": ["ramp", "ramps_via_lands", "mana_advantage"], "typical_count": 1},
    "Jace, the Mind Sculptor": {"good_vs": ["control", "midrange", "value_engine"], "typical_count": 1},
}
MAIN_CATS = {
    "Thoughtseize": "discard_disruption", "Fatal Push": "creature_removal", "Spell Snare": "counter_generic",
    "Counterspell": "counter_generic", "Force of Negation": "counter_noncreature",
    "Psychic Frog": "midrange_threat", "Orcish Bowmasters": "midrange_threat",
    "Murktide Regent": "threat_not_hardcast", "Subtlety": "threat_not_hardcast",
}
ANTI_FIT = {
    "discard_disruption": ["aggro", "must_race", "discard_useless"],
    "creature_removal": ["creatureless", "no_creatures_early", "removal_useless"],
    "counter_generic": ["aggro", "must_race"],
    "counter_noncreature": ["creature_heavy", "aggro"],
    "slow_threat_4plus": ["fast_combo", "must_race"],
    "mass_removal": ["control", "creatureless"],
}


def _profile(tags, colors, **counts):
    prof = dict(format="Modern", tags=tags, colors=colors, colors_seen=colors, min_permanent_mv=None,
                min_creature_toughness=None, creature_count=None, planeswalker_count=None, makes_tokens=None)
    prof.update(counts)
    return [prof]


PROFILES = {
    "Boros Energy": _profile(["aggro", "creature_heavy"], "RW", creature_count=24, artifact_count=0,
                             enchantment_count=2, planeswalker_count=0, makes_tokens=True,
                             min_creature_toughness=1),
    "Ruby Storm": _profile(["combo", "creatureless", "fast_combo", "graveyard_relevant"], "R", creature_count=0,
                           artifact_count=4, enchantment_count=0, planeswalker_count=0, makes_tokens=False),
    "Eldrazi Ramp": _profile(["ramp", "ramps_via_lands"], "C", creature_count=14, artifact_count=4,
                             enchantment_count=0, planeswalker_count=2, makes_tokens=True,
                             min_creature_toughness=2),
    # a token deck with one real creature: the surplus rule's floor of four targets
    "Token Control": _profile(["control", "midrange"], "WB", creature_count=1, artifact_count=0,
                              enchantment_count=0, planeswalker_count=3, makes_tokens=True),
    # a profile of another format only: the format note
    "Legacy Only": [dict(format="Legacy", tags=["tempo", "aggro"], colors="UR", colors_seen="UR",
                         min_permanent_mv=1, min_creature_toughness=3, creature_count=16,
                         planeswalker_count=0, makes_tokens=False)],
}

OBSERVED = [{"cat_id": 0, "name": "Lightning Bolt"}, {"name": "Mountain"}, {"name": "#123"},
            {"name": "Counterspell"}]


@pytest.fixture
def murktide(monkeypatch, tmp_path):
    monkeypatch.setenv("PELLUCOR_CARD_DATA", swapdemo.card_data_for("dimir-murktide", str(tmp_path)))
    oracle_text.clear_cache()
    main, side = swapdemo.read_deck(swapdemo.deck_path("dimir-murktide"))
    yield swapdemo.deck_rows(main), swapdemo.deck_rows(side)
    _wait_for_text()
    oracle_text.clear_cache()


@pytest.fixture
def small_tables(monkeypatch, murktide):
    names = dict(_archetype_profiles=lambda: PROFILES, _with_derived=lambda prof, name, fmt: prof,
                 _in_index=lambda name, fmt: name == "Indexed Only", _signature_cards=lambda fmt: set(),
                 _sb_card_tags=lambda: SB_TAGS, _main_card_categories=lambda: MAIN_CATS,
                 _anti_fit_rules=lambda: ANTI_FIT)
    for k, v in names.items():
        monkeypatch.setattr(sg, k, v)
    return murktide, SwapguideReading().patch(**names)


@pytest.mark.parametrize("archetype", ["Boros Energy", "Ruby Storm", "Eldrazi Ramp", "Token Control",
                                       "Legacy Only", "Indexed Only", "Nobody Plays This"])
@pytest.mark.parametrize("observed", [None, OBSERVED])
def test_small_tables(small_tables, archetype, observed):
    (main, side), reading = small_tables
    _wait_for_text()
    _same(reading, main, side, archetype, "Modern", observed)


def test_small_tables_edge_decks(small_tables):
    """Split rows of one card, blank names, an empty sideboard, a deck of
    sideboard cards main (every IN card is also a main card), signature
    cards known to the index."""
    (main, side), reading = small_tables
    _wait_for_text()
    split = main[:5] + [dict(r, count=1) for r in main[:5]] + [{"name": "  ", "count": 3}] + main[5:]
    for deck_main, deck_side in ((split, side), (main, []), (main, [{"name": " ", "count": 2}]),
                                 (main + side, side), (main[:3], side)):
        _same(reading, deck_main, deck_side, "Boros Energy", "Modern")
    sigs = {"counterspell", "fatal push", "psychic frog", "thoughtseize"}
    sg_sigs, reading._signature_cards = sg._signature_cards, (lambda fmt: sigs)
    try:
        sg._signature_cards = lambda fmt: sigs
        _same(reading, main, side, "Eldrazi Ramp", "Modern")
    finally:
        sg._signature_cards = sg_sigs


# ---- the shipped curated data ------------------------------------------------------

@pytest.fixture(params=["no index", "sample index"])
def curated(request, monkeypatch, murktide, tmp_path):
    """The real tables and seed; the archetype index either absent or the
    bundled Modern index (derived profiles, signature cards)."""
    if not sg._archetype_profiles().get("Boros Energy"):
        pytest.skip("curated seed not installed")
    index_dir = str(tmp_path) if request.param == "no index" else SAMPLE_INDEX
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", index_dir)
    # Both sides start with empty signature and derived-profile caches.
    caches = (sg._SIGNATURES, sg._SIGNATURE_TIMES, sg._DERIVED_CACHE, sg._DERIVED_TIMES)
    for cache in caches:
        cache.clear()
    request.addfinalizer(lambda: [cache.clear() for cache in caches])
    return murktide, SwapguideReading()


@pytest.mark.parametrize("archetype", ["Boros Energy", "Ramp Eldrazi", "Eldrazi Tron", "Ruby Storm",
                                       "Izzet Prowess", "Amulet Titan", "Domain Zoo", "Orzhov Blink",
                                       "Affinity", "Jeskai Control", "Dimir Murktide", "Tron"])
def test_curated_murktide(curated, archetype):
    (main, side), reading = curated
    sg.suggest_swapguide(main, side, archetype, "Modern")  # warms the rules text
    _wait_for_text()
    _same(reading, main, side, archetype, "Modern", OBSERVED)
    _same(reading, main, side, archetype, "Legacy")


def test_curated_small_lists(curated):
    (_, _), reading = curated
    main = _rows([(4, "Spell Pierce"), (4, "Lightning Bolt"), (4, "Ponder"), (4, "Counterspell"), (20, "Island")])
    side = _rows([(2, "Mystical Dispute"), (2, "Wear // Tear"), (2, "Pyroclasm"), (1, "Wear/Tear")])
    sg.suggest_swapguide(main, side, "Affinity", "Modern")
    _wait_for_text()
    for opp in ("Izzet Prowess", "Boros Energy", "Affinity", "Jeskai Control"):
        _same(reading, main, side, opp, "Modern")


# ---- real decklists of every format ------------------------------------------------

DECKLISTS = "mtgo-challenges-2025h1.jsonl"
CARDS = "scryfall-constructed-staples.json"


@pytest.fixture(scope="module")
def real(shared_data, tmp_path_factory):
    path = os.path.join(shared_data, DECKLISTS)
    if not os.path.exists(path) or not os.path.exists(os.path.join(shared_data, CARDS)):
        pytest.skip("shared decklists absent")
    with open(path, encoding="utf-8") as f:
        decks = [json.loads(line) for line in f if line.strip()]
    # Card data: the sample cards, the deck's own and the shared real cards.
    cards = {}
    sources = [swapdemo.SAMPLE_CARDS, os.path.join(shared_data, CARDS),
               os.path.join(swapdemo.DECKS, "dimir-murktide.cards.json")]
    for src in sources:
        with open(src, encoding="utf-8") as f:
            doc = json.load(f)
        for c in (doc.get("data") or doc.get("cards") or []) if isinstance(doc, dict) else doc:
            if isinstance(c, dict) and c.get("name"):
                cards.setdefault(c["name"], c)
    out = tmp_path_factory.mktemp("cards") / "cards.json"
    out.write_text(json.dumps({"object": "list", "data": list(cards.values())}), encoding="utf-8")
    return decks, str(out)


def _opponents(fmt, decks, seed):
    counts = collections.Counter()
    for arch in seed.get(fmt, []):
        sig = set(arch.get("signature_cards") or [])
        for d in decks:
            if len(sig & {name for _, name in d["main"] + d["side"]}) >= 2:
                counts[arch["name"]] += 1
    return [name for name, _ in counts.most_common()]


@pytest.mark.parametrize("fmt", FORMATS)
def test_real_decks_against_their_format(fmt, real, monkeypatch, tmp_path):
    """The first three lists of the format against every seed archetype
    that real lists of the format play; the plans of both sides agree."""
    decks, card_file = real
    monkeypatch.setenv("PELLUCOR_CARD_DATA", card_file)
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", str(tmp_path))
    oracle_text.clear_cache()
    seed = sg.load_curated("archetypes_seed.json")
    if not seed.get(fmt):
        pytest.skip("curated seed not installed")
    decks = [d for d in decks if d["format"] == fmt]
    opponents = _opponents(fmt, decks, seed)
    assert opponents
    reading = SwapguideReading()
    available = 0
    for deck in decks[:3]:
        main, side = _rows(deck["main"]), _rows(deck["side"])
        sg.suggest_swapguide(main, side, opponents[0], fmt)
        _wait_for_text()
        for opp in opponents:
            available += _same(reading, main, side, opp, fmt)["available"]
    oracle_text.clear_cache()
    assert available  # the comparison covered whole plans, not only refusals

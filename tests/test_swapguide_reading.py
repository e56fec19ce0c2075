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
from standin import swapdemo, swapguide_ref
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


def test_archetype_tags(curated):
    """Every seed archetype, and index names in other capitals, in formats
    spelt exactly, loosely or not at all."""
    (_, _), reading = curated
    seed = sg.load_curated("archetypes_seed.json")
    names = sorted({a["name"] for lst in seed.values() if isinstance(lst, list) for a in lst})
    names += ["amulet titan", "Boros Energy ", "Nobody Plays This"]
    for fmt in ("Modern", "Legacy", "Pauper", "", "modern"):
        for name in names:
            assert sg.archetype_tags(name, fmt) == reading.archetype_tags(name, fmt), (name, fmt)
            assert sg._in_index(name, fmt) == reading._in_index(name, fmt), (name, fmt)
        assert sg._signature_cards(fmt) == reading._signature_cards(fmt), fmt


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


# ---- sideboard entries derived from rules text -------------------------------------

# Rules texts in the wordings the derivation reads (hosers, graveyard hate,
# answers with caps, land hate, sweepers, counters, discard, lifegain hate,
# bullet modes, basic-land conditions), each on a few type lines.
TEXTS = [
    "Counter target spell if it's blue.", "Destroy target permanent if it's blue.",
    "Destroy target blue or black creature.", "Destroy target nonblack creature.",
    "Destroy target non-black creature.", "Target blue or red creature gets +1/+0 until end of turn.",
    "White spells cost {3} more to cast.", "Red creatures can't attack.",
    "Exile target card from a graveyard.", "Exile target creature card from your graveyard.",
    "If a card or token would be put into a graveyard from anywhere, exile it instead.",
    "Exile all cards from all graveyards. Draw a card.", "Players can't cast spells from graveyards.",
    "Cards in graveyards can't be the targets of spells or abilities.",
    "Destroy target artifact or enchantment.", "Destroy target artifact with mana value 3 or less.",
    "Destroy target artifact, enchantment or land.", "Destroy target nonbasic land.",
    "Destroy target land you control.", "Nonbasic lands are Mountains.", "Nonbasic lands don't untap.",
    "Enchanted land is a Swamp.", "Deals 2 damage to each creature.",
    "It deals 4 damage to each creature without flying.", "All creatures get -3/-3 until end of turn.",
    "Creatures your opponents control get -1/-1.", "Destroy all creatures. They can't be regenerated.",
    "Destroy all creatures with power 4 or greater.", "Counter target instant spell.",
    "Counter target instant or sorcery spell.", "Counter target noncreature spell.",
    "Counter target creature spell.", "Counter target spell with mana value 2 or less.",
    "Counter target spell unless its controller pays {3}.",
    "Counter target spell. You may cast it without paying its mana cost.",
    "Counter target activated or triggered ability.",
    "Target opponent reveals their hand. You choose a nonland card from it. That player discards that card.",
    "Target player reveals their hand. You choose a creature card from it.",
    "Look at target opponent's hand. You may exile a nonland card from it.",
    "Target player discards two cards.", "Each player discards a card.", "Your opponents can't gain life.",
    "If an opponent would gain life, that player loses that much life instead.",
    "Choose one \u2014\n\u2022 Counter target spell if it's blue.\n\u2022 Destroy target permanent if it's blue.",
    "Choose one \u2014\n\u2022 Destroy target artifact.\n\u2022 Deals 3 damage to each creature.\n"
    "\u2022 Target player discards a card.",
    "Deals 2 damage to each creature.\n\u2022 All creatures get -3/-3 until end of turn.",
    "Destroy target red permanent. Deals 2 damage to each creature.",
    "Destroy target white permanent.\n\u2022 Exile target green creature.",
    "Destroy target white permanent.\n\u2022 Counter target green spell.",
    "If an opponent controls an Island, destroy target creature.",
    "Flash\nWhen this creature enters, exile target player's graveyard.",
    "When this creature enters, exile all cards from target player's graveyard.",
    "Flashback {2}{B}. Exile target card from a graveyard.",
    "Affinity for artifacts. When this enters, destroy target artifact.",
]
TYPE_LINES = ["Sorcery", "Instant", "Creature \u2014 Human Wizard", "Sorcery // Land", "Land // Sorcery",
              "Legendary Planeswalker \u2014 Karn", "Artifact"]


@pytest.fixture
def text_meta(monkeypatch, tmp_path):
    """Cards named after their text and type line; their mana value is
    2 or 5 by name, through the card index."""
    meta = {}
    for i, text in enumerate(TEXTS):
        for j, tl in enumerate(TYPE_LINES):
            meta[f"card {i}-{j}"] = {"text": text.lower(), "type_line": tl.lower(), "keywords": []}
    cmc = {f"card {i}-{j}": 2 if (i + j) % 2 else 5 for i in range(len(TEXTS)) for j in range(len(TYPE_LINES))}
    from service import card_index
    monkeypatch.setattr(card_index, "lookup_by_name", lambda n: {"cmc": cmc.get(n)} if n in cmc else None)
    return meta


def test_derived_entries_of_rules_texts(text_meta):
    reading = SwapguideReading()
    derived = 0
    for name in text_meta:
        got = sg._sb_entry({}, name, text_meta)
        assert got == reading._sb_entry({}, name, text_meta), (name, text_meta[name])
        derived += bool(got)
    assert derived > len(TEXTS)
    for text in TEXTS:
        prep = " ".join(text.lower().replace("\u2014", "-").split())
        for seg in prep.split("\u2022"):
            assert sg._d_classify(seg, "sorcery") == swapguide_ref._d_classify(seg, "sorcery"), seg


@pytest.fixture(scope="module")
def real_cards(shared_data):
    from service import oracle_text as ot
    meta = {}
    for fname in ("scryfall-constructed-staples.json", "otj-scryfall-cards.json"):
        path = os.path.join(shared_data, fname)
        if not os.path.exists(path):
            pytest.skip("shared card files absent")
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        for c in doc if isinstance(doc, list) else doc.get("cards") or doc.get("data") or []:
            meta.setdefault(c["name"].lower(), ot._entry_of(c))
    return meta


def test_card_facts_of_real_cards(real_cards):
    """Every real card of the shared files: its derived sideboard entry, its
    main-deck category (no hand table), its wish kinds."""
    reading = SwapguideReading()
    for name in real_cards:
        assert sg._sb_entry({}, name, real_cards) == reading._sb_entry({}, name, real_cards), name
        assert sg._category_of(name, {}, real_cards) == reading._category_of(name, {}, real_cards), name
    rows = [{"name": n} for n in real_cards]
    assert sg.wish_kinds(rows, real_cards) == reading.wish_kinds(rows, real_cards)


# ---- random matchups over the bundled list -----------------------------------------

from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402

TAGS = sorted(set(swapguide_ref.TAG_REASON_IN) | set(swapguide_ref.TAG_REASON_OUT)
              | {"tribal", "removal_useless", "not_a_known_tag"})
CATEGORIES = ["creature_removal", "creature_removal_targeted", "burn_creature_only", "mass_removal",
              "noncreature_removal", "counter_generic", "counter_noncreature", "discard_disruption",
              "direct_damage", "midrange_threat", "slow_threat_4plus", "threat_not_hardcast", ""]
COLOURS = st.text(alphabet="WUBRGC", max_size=3)
COUNT = st.one_of(st.none(), st.integers(0, 30))


@st.composite
def matchups(draw, names):
    prof = {"format": draw(st.sampled_from(["Modern", "Legacy", ""])),
            "tags": draw(st.lists(st.sampled_from(TAGS), max_size=5, unique=True)),
            "colors": draw(COLOURS), "colors_seen": draw(COLOURS),
            "min_permanent_mv": draw(st.one_of(st.none(), st.integers(0, 4))),
            "min_creature_toughness": draw(st.one_of(st.none(), st.integers(0, 4))),
            "creature_count": draw(COUNT), "planeswalker_count": draw(COUNT),
            "makes_tokens": draw(st.booleans())}
    for key in ("artifact_count", "enchantment_count"):
        if draw(st.booleans()):
            prof[key] = draw(COUNT)
    if draw(st.booleans()):
        prof["permanent_colors"] = draw(COLOURS)
    entry = st.fixed_dictionaries(
        {"good_vs": st.lists(st.sampled_from(TAGS), max_size=4)},
        optional={"typical_count": st.integers(0, 4), "hoses_colors": COLOURS, "hoses_permanents": st.booleans(),
                  "max_mv": st.integers(0, 4), "sweeper_damage": st.integers(0, 4),
                  "reason": st.sampled_from(["", "Hand-written reason"])})
    sb = draw(st.dictionaries(st.sampled_from(names), entry, max_size=20))
    cats = draw(st.dictionaries(st.sampled_from(names), st.sampled_from(CATEGORIES), max_size=30))
    anti = {c: draw(st.lists(st.sampled_from(TAGS), max_size=4)) for c in CATEGORIES if c}
    sigs = draw(st.sets(st.sampled_from([n.lower() for n in names]), max_size=6))
    return prof, sb, cats, anti, sigs


@pytest.fixture(scope="module")
def bundled(tmp_path_factory):
    """The bundled list with its card data, the rules text warmed."""
    mp = pytest.MonkeyPatch()
    mp.setenv("PELLUCOR_CARD_DATA", swapdemo.card_data_for("dimir-murktide", str(tmp_path_factory.mktemp("c"))))
    oracle_text.clear_cache()
    main, side = swapdemo.read_deck(swapdemo.deck_path("dimir-murktide"))
    main, side = swapdemo.deck_rows(main), swapdemo.deck_rows(side)
    oracle_text.get_cached_meta([r["name"] for r in main + side])
    yield main, side
    _wait_for_text()
    oracle_text.clear_cache()
    mp.undo()



def _names(bundled):
    main, side = bundled
    return [r["name"] for r in main + side]


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_random_matchups(bundled, monkeypatch, data):
    """Random profiles, tables, copy counts and observed cards: the plans
    agree, with the surplus rule counting the copies that stay in the deck
    (see test_surplus_rule_counts_only_the_copies_that_stay)."""
    main, side = bundled
    prof, sb, cats, anti, sigs = data.draw(matchups(_names(bundled)))
    hooks = dict(_archetype_profiles=lambda: {"X": [prof]}, _with_derived=lambda p, name, fmt: p,
                 _in_index=lambda name, fmt: False, _signature_cards=lambda fmt: sigs,
                 _sb_card_tags=lambda: sb, _main_card_categories=lambda: cats, _anti_fit_rules=lambda: anti)
    for k, v in hooks.items():
        monkeypatch.setattr(sg, k, v)
    reading = SwapguideReading().patch(surplus_counts_staying_copies=True, **hooks)
    counts = st.integers(0, 5)
    deck_main = [dict(r, count=data.draw(counts)) for r in main if data.draw(st.booleans())]
    deck_side = [dict(r, count=data.draw(counts)) for r in side + main[:6] if data.draw(st.booleans())]
    observed = [{"name": n} for n in data.draw(st.lists(st.sampled_from(_names(bundled) + ["Lightning Bolt",
                                                                                         "Mountain"]), max_size=3))]
    _same(reading, deck_main, deck_side, "X", "Modern", observed)


def test_surplus_rule_counts_only_the_copies_that_stay(small_tables, monkeypatch):
    """Four creatures to answer; all four Fatal Push already go out for
    having no early targets. Read plainly, the rule counts every copy, those
    going out included: the five answers (Push and the one Edict) count
    against four targets, so the Edict goes too and nothing is left for the
    four creatures. The module counts only the Edict that stays and keeps
    it, as the reading does when told to count the staying copies."""
    (main, side), reading = small_tables
    prof = _profile(["no_creatures_early", "ramp", "graveyard_relevant", "control", "tribal"], "G",
                    creature_count=4, artifact_count=0, enchantment_count=0, planeswalker_count=0,
                    makes_tokens=False)
    cats = dict(MAIN_CATS, **{"Sheoldred's Edict": "burn_creature_only"})  # no anti-fit rule
    for k, v in (("_archetype_profiles", lambda: {"Few Creatures": prof}), ("_main_card_categories", lambda: cats)):
        monkeypatch.setattr(sg, k, v)
        setattr(reading, k, v)
    _wait_for_text()
    plain_out = {r["name"] for r in reading.suggest_swapguide(main, side, "Few Creatures", "Modern")["out"]}
    assert {"Fatal Push", "Sheoldred's Edict"} <= plain_out
    reading.surplus_counts_staying_copies = True
    got = _same(reading, main, side, "Few Creatures", "Modern")
    got_out = {r["name"] for r in got["out"]}
    assert "Fatal Push" in got_out and "Sheoldred's Edict" not in got_out
    assert got_out == plain_out - {"Sheoldred's Edict"}

"""Card facts of service.swapguide: colours, name spellings, table lookups,
merged rows, type tests, real mana value and reach."""

import re
import sys
import types

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from service import swapguide as sg
from standin import textrules_ref as ref


def fake_mana_pips(cost):
    """Pips as (colour letters, 1) pairs; hybrid and Phyrexian pips keep
    their colours."""
    pips = []
    for sym in re.findall(r"\{([^}]*)\}", cost or ""):
        letters = "".join(c for c in sym if c in "WUBRG")
        if letters:
            pips.append((letters, 1))
    return pips


@pytest.fixture
def host(monkeypatch):
    """Small stand-ins for the host's mana and card-index services."""
    monkeypatch.setattr(sg, "mana_pips", fake_mana_pips, raising=False)
    index = {}
    mod = types.ModuleType("service.card_index")
    mod.calls = []

    def lookup_by_name(name):
        mod.calls.append(name)
        if isinstance(index.get(name), Exception):
            raise index[name]
        return index.get(name)

    mod.lookup_by_name = lookup_by_name
    monkeypatch.setitem(sys.modules, "service.card_index", mod)
    mod.index = index
    return mod


def test_exported_names_have_their_types():
    assert isinstance(sg._CHEAPER_THAN_PRINTED, tuple)
    for name in ("_CONDITIONAL_ANSWER", "_TO_THE_FACE", "_STATIC_HATE", "_SELF_SHIELD"):
        assert isinstance(getattr(sg, name), re.Pattern), name
        assert getattr(sg, name).flags == re.UNICODE
    assert sg._TO_THE_FACE.pattern == ref.TO_THE_FACE.pattern
    text = "this spell can't be countered. storm (when you cast this spell, copy it.)"
    assert sg._STATIC_HATE.search(text)
    assert not sg._STATIC_HATE.search(sg._SELF_SHIELD.sub("", text).replace("storm (", ""))


@pytest.mark.parametrize("attr, helper, text, before, after", [
    # A rebound pattern is run even where the original's literal pre-test
    # would have skipped it, and the original is no longer run.
    ("_TO_THE_FACE", "_goes_to_the_face", "Deals 3 damage to any target.", True, False),
    ("_TO_THE_FACE", "_goes_to_the_face", "Deals 3 damage to target creature.", False, True),
    ("_CONDITIONAL_ANSWER", "_answers_anything", "Destroy target creature.", 1, 0),
    ("_CONDITIONAL_ANSWER", "_answers_anything", "Destroy target creature with mana value 2 or less.", 0, 1),
])
def test_rebound_patterns_are_the_ones_run(monkeypatch, attr, helper, text, before, after):
    card = {"name": "Probe"}
    meta = {"Probe": {"text": text, "type_line": "Instant"}}
    assert getattr(sg, helper)(card, meta) == before
    original = getattr(sg, attr)
    rebound = re.compile("^(?!)") if original.search(text.lower()) else re.compile("target")
    monkeypatch.setattr(sg, attr, rebound)
    assert getattr(sg, helper)(card, meta) == after


# ---- _plays_colour ---------------------------------------------------------

@pytest.mark.parametrize(
    "profile,colours,permissive,propose",
    [
        ({"observed_colors": "R", "colors": "", "colors_seen": ""}, "r", True, True),
        ({}, "R", None, None),
        ({"observed_colors": "", "colors": "", "colors_seen": ""}, "R", None, None),
        ({"colors": "C", "colors_seen": "UB"}, "U", True, None),
        ({"colors": "WR", "colors_seen": "RG"}, "W", True, False),
        ({"colors": "WR", "colors_seen": "RG"}, "R", True, True),
        ({"colors": "wr"}, "W", True, True),
        ({"colors_seen": "C"}, "U", None, None),
        ({"colors_seen": "g"}, "U", False, False),
        ({"observed_colors": "B", "colors": "WR"}, "U", False, False),
    ],
)
def test_plays_colour(profile, colours, permissive, propose):
    assert sg._plays_colour(profile, colours) is permissive
    assert sg._plays_colour(profile, colours, propose_only=True) is propose


def test_plays_colour_missing_values_fall_open():
    assert sg._plays_colour({"colors": None, "colors_seen": None, "observed_colors": None}, "U") is None
    assert sg._plays_colour(None, "U") is None


# ---- _card_colours ----------------------------------------------------------

@pytest.mark.parametrize(
    "info,meta,want",
    [
        ({"mana_cost": "{1}{U}{B}", "colors": "UB"}, {"type_line": "Instant"}, "BU"),
        ({"mana_cost": "{W}{U}{B}{R}{G}", "colors": "WUBRG"}, {}, "BGRUW"),
        ({"mana_cost": "{2/W}{U/B}", "colors": "WUB"}, {}, "BUW"),
        # devoid: colourless whatever its pips say
        ({"mana_cost": "{1}{R}", "colors": "R"}, {"keywords": ["devoid"], "type_line": "Instant"}, ""),
        # a Mox: coloured in the index, colourless in fact
        ({"mana_cost": "{0}", "colors": "R"}, {"type_line": "Artifact"}, ""),
        ({"mana_cost": "{2}", "colors": "G"}, {"type_line": "Artifact Creature — Golem"}, ""),
        ({"mana_cost": "{2}", "colors": "G"}, {}, ""),  # a cost without a known type line
        # no mana cost at all (suspend only): the record's colours
        ({"mana_cost": "", "colors": "U"}, {"type_line": "Sorcery"}, "U"),
        ({"colors": "U"}, {"type_line": ""}, "U"),
        # a coloured spell costing {0}
        ({"mana_cost": "{0}", "colors": "U"}, {"type_line": "Instant"}, "U"),
        ({"mana_cost": "{0}", "colors": None}, {"type_line": "Instant"}, ""),
        ({"mana_cost": "{0}", "colors": ["U", "R"]}, {"type_line": "Instant"}, "UR"),
        ({}, {}, ""),
    ],
)
def test_card_colours(host, info, meta, want):
    assert sg._card_colours(info, meta) == want


def test_card_colours_reads_the_bound_mana_service_at_call_time(monkeypatch):
    seen = []
    monkeypatch.setattr(sg, "mana_pips", lambda cost: seen.append(cost) or [("G", 1)], raising=False)
    assert sg._card_colours({"mana_cost": None}, {}) == "G"
    assert seen == [""]

    def broken(cost):
        raise RuntimeError("pips")

    monkeypatch.setattr(sg, "mana_pips", broken, raising=False)
    with pytest.raises(RuntimeError):
        sg._card_colours({"mana_cost": "{G}"}, {})


@pytest.mark.parametrize("pips", [
    [(frozenset("WU"), False), (frozenset("B"), True), (frozenset("W"), False)],
    ((frozenset("RG"), False),),
    [(["C", "W", "P"], 1), (("WU", "g"), 1)],  # odd letters sort among the colour letters
    [(("é", "B", "Ω"), 0)],
    [["UR", 1], ["G"]],  # pips as lists
    "non-list",  # iterated as any sequence: each character's first item
])
def test_card_colours_are_the_sorted_distinct_pip_letters(monkeypatch, pips):
    monkeypatch.setattr(sg, "mana_pips", lambda cost: pips if pips != "non-list" else iter(["WB", "UG"]),
                        raising=False)
    src = pips if pips != "non-list" else ["WB", "UG"]
    assert sg._card_colours({"mana_cost": "{1}"}, {}) == "".join(sorted({x for pip in src for x in pip[0]}))


@pytest.mark.parametrize("pips, error", [([(frozenset("W"), False), ((1,), False)], TypeError),
                                         ([()], IndexError), ([None], TypeError)])
def test_card_colours_of_malformed_pips_raise(monkeypatch, pips, error):
    monkeypatch.setattr(sg, "mana_pips", lambda cost: pips, raising=False)
    with pytest.raises(error):
        sg._card_colours({"mana_cost": "{1}"}, {})


# ---- names and tables ------------------------------------------------------

@pytest.mark.parametrize(
    "name,keys",
    [
        ("Wear // Tear", ["Wear // Tear", "Wear/Tear", "Wear"]),
        ("Wear/Tear", ["Wear/Tear", "Wear // Tear", "Wear"]),
        ("Wear / Tear", ["Wear / Tear", "Wear // Tear", "Wear/Tear", "Wear"]),
        ("A//B", ["A//B", "A // B", "A/B", "A"]),
        ("A/", ["A/"]),
        ("  Lightning Bolt ", ["Lightning Bolt"]),
        ("  ", []),
        ("", []),
        (None, []),
        ("Tamiyo, Inquisitive Student // Tamiyo, Seasoned Scholar",
         ["Tamiyo, Inquisitive Student // Tamiyo, Seasoned Scholar",
          "Tamiyo, Inquisitive Student/Tamiyo, Seasoned Scholar", "Tamiyo, Inquisitive Student"]),
    ],
)
def test_name_keys(name, keys):
    assert sg._name_keys(name) == keys


def test_lookup_finds_any_spelling_and_skips_metadata():
    table = {"_meta": {"x": 1}, "Wear // Tear": {"good_vs": ["artifact_heavy"]}, "Bolt": "burn"}
    for name in ("Wear // Tear", "Wear/Tear", "Wear / Tear", "Wear", " Wear "):
        assert sg._lookup(table, name) is table["Wear // Tear"]
    assert sg._lookup(table, "_meta") is table["_meta"]  # an exact key is an exact key
    assert sg._lookup({"_meta // x": 1}, "_meta") is None  # never through the front-face scan
    assert sg._lookup(table, "bolt") is None  # case-sensitive
    assert sg._lookup(table, "") is None
    assert sg._lookup({"Bolt // Other": 2}, "Bolt") == 2
    assert sg._lookup({"Other": 1, "Bolt": None, "Bolt // Other": 2}, "Bolt") is None  # first front-face key wins
    assert sg._lookup({"Bolt": {}}, "Bolt") == {}


def test_merge_rows():
    rows = [
        {"name": "Daze", "count": 1, "cat_id": 10},
        {"name": " Daze ", "count": "1", "cat_id": 11, "is_land": True},
        {"name": "", "count": 4},
        {"name": None, "count": 4},
        {"name": "Island", "count": 3, "is_basicland": 1, "is_land": 0},
        {"name": "Daze", "count": None, "is_land": False},
        {"name": "daze", "count": 2},
    ]
    merged = sg._merge_rows(rows)
    assert merged == [
        {"name": "Daze", "count": 2, "cat_id": 10, "is_land": True},
        {"name": "Island", "count": 3, "is_basicland": True, "is_land": 0},
        {"name": "daze", "count": 2},
    ]
    assert merged[0] is not rows[0] and rows[0]["count"] == 1  # the input is untouched
    assert sg._merge_rows(None) == []
    assert len(sg._merge_rows([{"name": "Daze", "count": 1}] * 3)) == 1
    assert sg._merge_rows([{"name": "Daze", "count": 1}] * 3)[0]["count"] == 3
    with pytest.raises(ValueError):
        sg._merge_rows([{"name": "Daze", "count": "many"}])


# ---- type tests -------------------------------------------------------------

ORACLE = {
    "lightning bolt": {"text": "Lightning Bolt deals 3 damage to any target.", "type_line": "Instant"},
    "Fiery Cannonade": {"text": "Fiery Cannonade deals 2 damage to each creature that isn't a Pirate.",
                        "type_line": "Instant"},
    "waterlogged teachings // inundated archive": {
        "text": "Search your library for an instant card or a card with flash.\n//\nThis land enters tapped.",
        "type_line": "Instant // Land"},
    "tarmogoyf": {"text": "Tarmogoyf's power is equal to the number of card types among cards in all graveyards "
                          "and its toughness is equal to that number plus 1.", "type_line": "Creature — Lhurgoyf"},
    "fatal push": {"text": "Destroy target creature if it has mana value 2 or less.", "type_line": "Instant"},
    "oblivion ring": {"text": "When Oblivion Ring enters, exile another target nonland permanent.",
                      "type_line": "Enchantment"},
    "blank": {"text": "", "type_line": "   "},
}


@pytest.mark.parametrize(
    "name,land_face,face,permanent,typed,creature,anything",
    [
        ("Lightning Bolt", False, True, False, True, False, 0),
        ("Fiery Cannonade", False, False, False, True, False, 0),
        ("Waterlogged Teachings // Inundated Archive", True, False, False, True, False, 1),
        ("Tarmogoyf", False, False, True, True, True, 1),
        ("Fatal Push", False, False, False, True, False, 0),
        ("Oblivion Ring", False, False, True, True, False, 1),
        ("blank", False, False, True, False, False, 1),  # white space is a type line here, not for _typed
        ("Unknown Card", False, False, False, False, False, 1),
        (None, False, False, False, False, False, 1),
    ],
)
def test_type_tests(name, land_face, face, permanent, typed, creature, anything):
    card = {"name": name}
    assert sg._has_land_face(card, ORACLE) is land_face
    assert sg._goes_to_the_face(card, ORACLE) is face
    assert sg._is_permanent(card, ORACLE) is permanent
    assert sg._typed(card, ORACLE) is typed
    assert sg._is_creature(card, ORACLE) is creature
    assert sg._answers_anything(card, ORACLE) == anything


def test_type_tests_prefer_the_exact_name_then_lower_case():
    meta = {"Bolt": {"type_line": "Creature"}, "bolt": {"type_line": "Instant"}, "  ": {"type_line": "Land"}}
    assert sg._is_creature({"name": " Bolt "}, meta)
    assert sg._is_permanent({"name": "BOLT"}, meta) is False
    assert sg._is_creature({"name": "x"}, None) is False
    assert sg._typed({}, meta) is False


@settings(max_examples=200, deadline=None)
@given(text=st.lists(st.sampled_from(list("abdegilmnoprstuvyx -/0123456789.()") + [
    "mana value ", "power ", "toughness ", "deals ", "gets -", "any target", "each player", "to target player",
    "to each opponent", "or less", " damage", "-x/-x", "is less than or equal"]), max_size=40).map("".join))
def test_text_tests_match_their_patterns(text):
    meta = {"c": {"text": text, "type_line": "Instant"}}
    assert sg._answers_anything({"name": "c"}, meta) == ref.answers_anything(text)
    assert sg._goes_to_the_face({"name": "c"}, meta) is ref.goes_to_the_face(text)


# ---- categories, mana value, reach -----------------------------------------

def test_category_of_prefers_the_hand_table(monkeypatch):
    meta = {"fire // ice": {"text": "Fire deals 2 damage to any target.", "type_line": "Instant // Instant"},
            "wear": {"text": "Destroy target artifact.", "type_line": "Instant"}}
    db = {"Fire // Ice": "burn_flexible", "Empty": ""}
    assert sg._category_of("Fire/Ice", db, meta) == "burn_flexible"
    assert sg._category_of("Fire // Ice", {}, meta) == "direct_damage"
    # each spelling is derived in turn; the front face answers last
    assert sg._category_of("Wear // Tear", {}, meta) == "noncreature_removal"
    meta["empty"] = {"text": "Destroy target creature.", "type_line": "Instant"}
    assert sg._category_of("Empty", db, meta) == "creature_removal"  # an empty hand entry falls through
    assert sg._category_of("Nothing", db, meta) is None
    assert sg._category_of("", db, meta) is None


@pytest.mark.parametrize(
    "text,cmc,want",
    [
        ("You may pay 4 life rather than pay this spell's mana cost.\nCounter target spell.", 3, 0),
        ("Delve (Each card you exile from your graveyard while casting this spell pays for {1}.)", 5, 0),
        ("Flying\n(You may cast this spell for its evoke cost.)", 5, 5),  # reminder text only
        ("Counter target spell.", 2, 2),
        ("Counter target spell.", 2.0, 2),
        ("Counter target spell.", None, 0),
        ("Counter target spell.", "many", 0),
        ("Counter target spell.", float("nan"), 0),
        ("This spell costs {1} less to cast for each artifact you control. (unclosed", 4, 0),
        ("(A (nested) reminder) you may pay 2 life.", 4, 0),
    ],
)
def test_card_mv(host, text, cmc, want):
    host.index["Card"] = {"name": "Card", "cmc": cmc}
    assert sg._card_mv({"name": " Card "}, {"card": {"text": text}}) == want
    assert host.calls in ([], ["Card"])  # looked up trimmed, not lower-cased


@pytest.mark.parametrize("text, cheap", [
    ("You may cast target instant card from your graveyard without paying its mana cost.", True),
    ("You may exile a blue card from your hand. If you do, draw a card.", True),
    ("You may pay {2} and sacrifice a land.", True),
    ("Delve", True),
    ("Affinity for artifacts", True),
    ("Convoke\nCreate two 1/1 Soldier tokens.", True),
    ("Improvise", True),
    ("Flying\nEvoke {1}{U}", True),
    ("This spell costs {1} less to cast for each card in your graveyard.", True),
    ("This spell costs up to {3} less to cast.", True),
    ("Warp {1}{R}", True),
    ("Megamorph {5}{G}", True),
    ("Morph {3}{U}{U}", True),
    ("If you control a Forest, you may cast this spell rather than pay its mana cost.", True),
    ("If this card is in your opening hand, you may begin the game with it on the battlefield.", True),
    ("Sneak {2}{B}", True),
    ("Counter target spell.", False),
    ("Flying (You may cast this spell for its evoke cost.)", False),
    ("Morph costs nothing here.", False),
    ("As an additional cost to cast this spell, sacrifice a creature.", False),
])
def test_a_way_to_pay_less_than_printed_counts_as_cheap(host, text, cheap):
    host.index["Card"] = {"name": "Card", "cmc": 6}
    assert sg._card_mv({"name": "Card"}, {"card": {"text": text}}) == (0 if cheap else 6)


def test_card_mv_failures_count_as_cheap(host, monkeypatch):
    host.index["Boom"] = RuntimeError("index down")
    assert sg._card_mv({"name": "Boom"}, {}) == 0
    assert sg._card_mv({"name": "Unknown"}, {}) == 0
    host.index["Known"] = {"cmc": 3}
    assert sg._card_mv({"name": "Known"}, None) == 3
    monkeypatch.delitem(sys.modules, "service.card_index")
    monkeypatch.setattr(sys, "path", [p for p in sys.path if "host" not in p])
    assert sg._card_mv({"name": "Known"}, {}) == 0


@settings(max_examples=150, deadline=None)
@given(text=st.lists(st.sampled_from(list("()ab ") + ["delve", "(delve)", "evoke"]), max_size=30).map("".join))
def test_card_mv_ignores_exactly_the_parenthesised_spans(text):
    mod = types.ModuleType("service.card_index")
    mod.lookup_by_name = lambda name: {"cmc": 7}
    saved = sys.modules.get("service.card_index")
    sys.modules["service.card_index"] = mod
    try:
        want = 0 if any(p in ref.strip_parenthesised(text) for p in sg._CHEAPER_THAN_PRINTED) else 7
        assert sg._card_mv({"name": "c"}, {"c": {"text": text}}) == want
    finally:
        if saved is None:
            del sys.modules["service.card_index"]
        else:
            sys.modules["service.card_index"] = saved


@pytest.mark.parametrize(
    "profile,rec,want",
    [
        ({"min_permanent_mv": 3}, {"max_mv": 2}, False),
        ({"min_permanent_mv": 2}, {"max_mv": 2}, True),
        ({"min_creature_toughness": 2}, {"sweeper_damage": 2}, True),
        ({"min_creature_toughness": 3}, {"sweeper_damage": 2}, False),
        ({"min_creature_toughness": 3}, {}, True),
        ({}, {"max_mv": 0, "sweeper_damage": 0}, True),
        ({"min_permanent_mv": None, "min_creature_toughness": None}, {"max_mv": 1, "sweeper_damage": 1}, True),
        ({"min_permanent_mv": 1, "min_creature_toughness": 5}, {"max_mv": 3, "sweeper_damage": 4}, False),
    ],
)
def test_can_reach(profile, rec, want):
    assert sg._can_reach(profile, rec) is want

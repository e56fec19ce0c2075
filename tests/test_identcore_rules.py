"""Three-valued archetype rules and rule_details of service.identcore."""

import json
import os

import pytest
from hypothesis import given, settings, strategies as st

import service.identcore as ic
from support import identcore_ref as ref

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

BOLT = {"cards": ["Lightning Bolt"]}
EMPTY = {"main": [], "sideboard": []}
WITH_BOLT = {"main": [("Lightning Bolt", 1)]}


def leaf(*cards, **kw):
    return dict(cards=list(cards), **kw)


@pytest.mark.parametrize(
    "rule, deck, complete, state, matched",
    [
        (BOLT, WITH_BOLT, (), True, ["lightning bolt"]),
        (BOLT, EMPTY, (), None, []),
        (BOLT, EMPTY, ("main",), False, []),
        (BOLT, {}, ["main"], False, []),
        (BOLT, {"main": None}, {"main"}, False, []),
        (leaf("Blood Moon", board="sideboard"), EMPTY, ("main",), None, []),
        (leaf("Blood Moon", board="sideboard"), EMPTY, ("sideboard",), False, []),
        (leaf("Blood Moon", board="either"), EMPTY, ("main",), None, []),
        (leaf("Blood Moon", board="either"), EMPTY, ("main", "sideboard"), False, []),
        (leaf("Blood Moon", board="either", min_copies=4),
         {"main": [("Blood Moon", 2)], "sideboard": [{"name": "Blood Moon", "count": 2}]}, (), True, ["blood moon"]),
        (leaf("Blood Moon", min_copies=4),
         {"main": [("Blood Moon", 2)], "sideboard": [("Blood Moon", 2)]}, ("main",), False, []),
        # a missing side list only counts as empty when the board is complete
        (leaf("Blood Moon", board="sideboard"), {"main": [("Blood Moon", 4)]}, ("main", "sideboard"), False, []),
        # hits are reported whatever the state
        (leaf("Bolt", "Fury", "Ragavan", min_distinct=3), {"main": [("Fury", 1), ("Bolt", 1)]}, ("main",),
         False, ["bolt", "fury"]),
        # both faces and the front face alone are one key
        (leaf("Fire // Ice", "Fire", min_distinct=1), {"main": [("Fire/Ice", 1)]}, (), True, ["fire"]),
        (leaf("A", "B", min_distinct=2, min_copies=2), {"main": [("A", 2), ("b", 1), ("B", 1)]}, (), True, ["a", "b"]),
        ({"all": [BOLT, leaf("Fury")]}, WITH_BOLT, (), None, ["lightning bolt"]),
        ({"all": [leaf("Fury"), leaf("Ragavan")]}, WITH_BOLT, ("main",), False, []),
        ({"all": [leaf("Fury"), leaf("Ragavan", board="sideboard")]}, WITH_BOLT, ("main",), False, []),
        ({"all": [BOLT, BOLT]}, WITH_BOLT, (), True, ["lightning bolt"]),
        ({"any": [BOLT, leaf("Fury")]}, WITH_BOLT, ("main",), True, ["lightning bolt"]),
        ({"any": [leaf("Fury", "Bolt", min_distinct=2), leaf("Ragavan")]},
         {"main": [("Bolt", 1), ("Ragavan", 1)]}, ("main",), True, ["bolt", "ragavan"]),
        ({"any": [leaf("Fury"), leaf("Ragavan")]}, WITH_BOLT, (), None, []),
        ({"any": [leaf("Fury"), leaf("Ragavan")]}, WITH_BOLT, ("main",), False, []),
        ({"not": leaf("Fury")}, WITH_BOLT, (), None, []),
        ({"not": leaf("Fury")}, WITH_BOLT, ("main",), True, []),
        ({"not": BOLT}, WITH_BOLT, (), False, ["lightning bolt"]),
        ({"not": {"not": BOLT}}, WITH_BOLT, (), True, ["lightning bolt"]),
        ({"all": [{"not": BOLT}, {"any": [leaf("Z"), leaf("A")]}]}, {"main": [("a", 1), ("Lightning Bolt", 2)]},
         (), False, ["a", "lightning bolt"]),
        (BOLT, WITH_BOLT, None, True, ["lightning bolt"]),
        (BOLT, EMPTY, None, None, []),
    ],
)
def test_evaluate_rule(rule, deck, complete, state, matched):
    assert ic.evaluate_rule(rule, deck, complete) == (state, matched)
    assert ref.evaluate_rule(rule, deck, complete) == (state, matched)


def test_complete_boards_default_to_none_known():
    assert ic.evaluate_rule(BOLT, EMPTY) == (None, [])
    assert ic.evaluate_rule({"not": BOLT}, WITH_BOLT) == (False, ["lightning bolt"])


@pytest.mark.parametrize(
    "rule, message",
    [
        ([BOLT], "A rule must be a nonempty object"),
        ({}, "A rule must be a nonempty object"),
        (None, "A rule must be a nonempty object"),
        ("Lightning Bolt", "A rule must be a nonempty object"),
        ({"not": [BOLT]}, "A rule must be a nonempty object"),
        ({"not": {}}, "A rule must be a nonempty object"),
        ({"all": [BOLT], "board": "main"}, "Compound rules take exactly one operator"),
        ({"all": [BOLT], "any": [BOLT]}, "Compound rules take exactly one operator"),
        ({"any": []}, "all/any require a nonempty array"),
        ({"all": BOLT}, "all/any require a nonempty array"),
        ({"all": (BOLT,)}, "all/any require a nonempty array"),
        ({"cards": ["Bolt"], "min_distnct": 1}, "Unknown rule field"),
        ({"cards": ["Bolt"], "board": "Main"}, "Unknown rule board"),
        ({"cards": ["Bolt"], "board": None}, "Unknown rule board"),
        ({"board": "main"}, "cards must contain names"),
        ({"cards": []}, "cards must contain names"),
        ({"cards": "Bolt"}, "cards must contain names"),
        ({"cards": ["Bolt", " \u3000"]}, "cards must contain names"),
        ({"cards": ["Bolt", 3]}, "cards must contain names"),
        ({"cards": ["Bolt", None]}, "cards must contain names"),
        (leaf("Fire // Ice", "Fire", min_distinct=2), "Invalid rule threshold"),
        (leaf("A", "B", min_distinct=3), "Invalid rule threshold"),
        (leaf("A", min_distinct=0), "Invalid rule threshold"),
        (leaf("A", min_copies=0), "Invalid rule threshold"),
        (leaf("A", min_copies=True), "Invalid rule threshold"),
        (leaf("A", min_distinct=True), "Invalid rule threshold"),
        (leaf("A", min_copies=2.0), "Invalid rule threshold"),
        (leaf("A", min_copies="2"), "Invalid rule threshold"),
        (leaf("A", min_copies=None), "Invalid rule threshold"),
        # malformed children raise even after a decisive sibling
        ({"all": [leaf("Fury"), {"cards": ["A"], "board": "x"}]}, "Unknown rule board"),
        ({"any": [BOLT, {"not": []}]}, "A rule must be a nonempty object"),
        ({"not": {"all": [BOLT, {"any": []}]}}, "all/any require a nonempty array"),
    ],
)
def test_malformed_rules(rule, message):
    for fn in (ic.evaluate_rule, ref.evaluate_rule):
        with pytest.raises(ValueError) as e:
            fn(rule, WITH_BOLT, ("main",))
        assert str(e.value) == message


def test_thresholds_at_their_bounds():
    deck = {"main": [("A", 10**20), ("B", 1)]}
    assert ic.evaluate_rule(leaf("A", "B", "a", min_distinct=2), deck) == (True, ["a", "b"])
    assert ic.evaluate_rule(leaf("A", min_copies=10**20), deck) == (True, ["a"])
    assert ic.evaluate_rule(leaf("A", min_copies=10**20 + 1), deck, ["main"]) == (False, [])


@pytest.mark.parametrize("op", ["not", "all", "any"])
def test_deep_nesting_raises_and_the_process_lives(op):
    rule = BOLT
    for _ in range(100_000):
        rule = {"not": rule} if op == "not" else {op: [rule]}
    with pytest.raises((ValueError, RecursionError)):
        ic.evaluate_rule(rule, WITH_BOLT)
    with pytest.raises((ValueError, RecursionError)):
        ic.rule_details({"rules": BOLT, "variants": [{"name": "deep", "rules": rule}]}, WITH_BOLT)
    shallow = BOLT
    for _ in range(40):
        shallow = {op: [shallow]} if op != "not" else {"not": {"not": shallow}}
    assert ic.evaluate_rule(shallow, WITH_BOLT) == (True, ["lightning bolt"])


@pytest.mark.parametrize(
    "deck, error",
    [
        ([("Bolt", 1)], TypeError),
        (None, TypeError),
        ({"main": [("Bolt", "many")]}, ValueError),
        ({"main": [("Bolt",)]}, IndexError),
    ],
)
def test_deck_errors_reach_the_caller(deck, error):
    with pytest.raises(error):
        ic.evaluate_rule(BOLT, deck)


def test_only_the_boards_read_are_counted():
    deck = {"main": [("Bolt", 1)], "sideboard": [("Fury", "many")]}
    assert ic.evaluate_rule(leaf("Bolt"), deck) == (True, ["bolt"])
    with pytest.raises(ValueError):
        ic.evaluate_rule(leaf("Bolt", board="either"), deck)


# --- rule_details ---

TRUE_A = leaf("A")
TRUE_B = leaf("B")
FALSE_Z = leaf("Z")
DECK_AB = {"main": [("A", 1), ("B", 1)]}


@pytest.mark.parametrize(
    "arch, complete, expected",
    [
        ({"variants": [{"name": "v", "rules": TRUE_A}]}, (), (None, [], None, [])),
        ({"rules": None, "variants": [{"name": "v", "rules": TRUE_A}]}, (), (None, [], None, [])),
        ({"rules": {}}, (), (None, [], None, [])),
        ({"rules": TRUE_A}, (), (True, ["a"], None, [])),
        ({"rules": TRUE_A, "variants": None}, (), (True, ["a"], None, [])),
        ({"rules": TRUE_A, "variants": [{"name": "one", "rules": TRUE_B}, {"name": "two", "rules": FALSE_Z}]},
         ("main",), (True, ["a"], "one", ["one"])),
        ({"rules": TRUE_A, "variants": [{"name": "one", "rules": TRUE_B}, {"name": "two", "rules": TRUE_A}]},
         (), (True, ["a"], None, ["one", "two"])),
        # undecided and false variants are passed over alike
        ({"rules": TRUE_A, "variants": [{"name": "u", "rules": FALSE_Z}, {"name": "f", "rules": {"not": TRUE_B}}]},
         (), (True, ["a"], None, [])),
        # variants are not read unless the main rule is true
        ({"rules": FALSE_Z, "variants": [{"name": "v", "rules": TRUE_A}, {"broken": True}]}, (), (None, [], None, [])),
        ({"rules": FALSE_Z, "variants": [{"name": "v", "rules": TRUE_A}]}, ("main",), (False, [], None, [])),
        # a variant without a name is fine while its rule is not true
        ({"rules": TRUE_A, "variants": [{"rules": FALSE_Z}]}, (), (True, ["a"], None, [])),
    ],
)
def test_rule_details(arch, complete, expected):
    got = ic.rule_details(arch, DECK_AB, complete)
    assert list(got) == ["state", "matched", "variant", "variant_candidates"]
    assert tuple(got.values()) == expected
    assert got == ref.rule_details(arch, DECK_AB, complete)


@pytest.mark.parametrize(
    "arch, error",
    [
        ({"rules": TRUE_A, "variants": [{"name": "v"}]}, KeyError),
        ({"rules": TRUE_A, "variants": [{"name": "v", "rules": {}}]}, ValueError),
        ({"rules": TRUE_A, "variants": [{"rules": TRUE_B}]}, KeyError),
        ({"rules": TRUE_A, "variants": [["v"]]}, TypeError),
        ({"rules": [TRUE_A]}, ValueError),
        ([("rules", TRUE_A)], TypeError),
    ],
)
def test_rule_details_errors(arch, error):
    with pytest.raises(error):
        ic.rule_details(arch, DECK_AB)


# --- property tests against the plain reading ---

NAMES = ["A", "b", "C // D", "c", "Island", " e ", "/x"]
bad_names = st.sampled_from(["", "  ", 3, None])
thresholds = st.integers(-1, 4) | st.sampled_from([True, 2.0, "2", None])


@st.composite
def leaves(draw):
    node = {"cards": draw(st.lists(st.sampled_from(NAMES) | bad_names, max_size=4)
                          if draw(st.integers(0, 9)) == 0 else st.lists(st.sampled_from(NAMES), min_size=1, max_size=4))}
    if draw(st.booleans()):
        node["board"] = draw(st.sampled_from(["main", "sideboard", "either", "side"]))
    if draw(st.booleans()):
        node["min_distinct"] = draw(thresholds)
    if draw(st.booleans()):
        node["min_copies"] = draw(thresholds)
    if draw(st.integers(0, 15)) == 0:
        node["extra"] = 1
    if draw(st.integers(0, 20)) == 0:
        del node["cards"]
    return node


def compound(children):
    ok = st.one_of(
        st.builds(lambda c: {"all": c}, st.lists(children, min_size=1, max_size=3)),
        st.builds(lambda c: {"any": c}, st.lists(children, min_size=1, max_size=3)),
        st.builds(lambda c: {"not": c}, children),
    )
    bad = st.one_of(
        st.just({"all": []}),
        st.builds(lambda c: {"any": c}, children),
        st.builds(lambda c: {"not": [c]}, children),
        st.builds(lambda c: {"all": [c], "cards": ["A"]}, children),
        st.just({}),
    )
    return st.one_of(ok, ok, ok, bad)


rules = st.recursive(leaves(), compound, max_leaves=8)
boards = st.none() | st.lists(st.tuples(st.sampled_from(NAMES + ["Z"]), st.integers(-1, 4)), max_size=6)
decks = st.fixed_dictionaries({}, optional={"main": boards, "sideboard": boards})
completes = st.lists(st.sampled_from(["main", "sideboard", "side"]), max_size=2)


def outcome(fn, *args):
    try:
        return ("ok", fn(*args))
    except ValueError as e:
        return ("ValueError", str(e))


@settings(max_examples=300, deadline=None)
@given(rules, decks, completes)
def test_rules_agree_with_plain_reading(rule, deck, complete):
    got = outcome(ic.evaluate_rule, rule, deck, complete)
    assert got == outcome(ref.evaluate_rule, rule, deck, complete)
    details = outcome(ic.rule_details, {"rules": rule}, deck, complete)
    if not rule:  # an empty main rule means the archetype has none
        assert details == ("ok", {"state": None, "matched": [], "variant": None, "variant_candidates": []})
    elif got[0] == "ok":
        assert details[0] == "ok"
        assert (details[1]["state"], details[1]["matched"]) == got[1]
    else:
        assert details == got


@settings(max_examples=100, deadline=None)
@given(rules, st.lists(st.tuples(st.text(max_size=3), rules), max_size=3), decks, completes)
def test_rule_details_agree_with_plain_reading(rule, variants, deck, complete):
    arch = {"rules": rule, "variants": [{"name": n, "rules": r} for n, r in variants]}
    assert outcome(ic.rule_details, arch, deck, complete) == outcome(ref.rule_details, arch, deck, complete)


def test_seed_rules_over_real_decks(shared_data):
    with open(os.path.join(ROOT, "data", "archetypes_seed.json"), encoding="utf-8") as f:
        seed = json.load(f)
    with open(os.path.join(shared_data, "mtgo-challenges-2025h1.jsonl"), encoding="utf-8") as f:
        decks = [json.loads(line) for line in f]
    # An even spread of each format's archetypes: the plain reading is slow
    # over the whole seed, and the rules' shapes repeat across colour forms.
    sample = {}
    for fmt, archs in seed.items():
        if isinstance(archs, list):
            sample[fmt] = archs[::max(1, len(archs) // 40)]
    seen_true = 0
    for d in decks:
        deck = {"main": [(name, n) for n, name in d["main"]],
                "sideboard": [{"name": name, "count": n} for n, name in d["side"]]}
        for arch in sample.get(d["format"], []):
            for complete in ((), ("main",), ("main", "sideboard")):
                got = ic.rule_details(arch, deck, complete)
                assert got == ref.rule_details(arch, deck, complete)
                if arch.get("requires"):
                    assert ic.evaluate_rule(arch["requires"], deck, complete) == \
                        ref.evaluate_rule(arch["requires"], deck, complete)
                seen_true += got["state"] is True
    assert seen_true > 0

"""Axis labels, the deck plan, role phrases and synergy notes."""

import pytest

from service import cardworth as W
from support import cardworth_ref as R


@pytest.mark.parametrize("word,want", [
    ("Elf", "Elves"), ("Wolf", "Wolves"), ("Faerie", "Faeries"), ("Fox", "Foxes"), ("Ally", "Allies"),
    ("Monkey", "Monkeys"), ("Hero", "Heroes"), ("Merfolk", "Merfolk"), ("Kor", "Kor"), ("y", "ys"),
    ("Goblin", "Goblins"), ("knife", "knives"), ("Witch", "Witches"), ("Kangaroo", "Kangaroos"),
    # The game's own plurals where the English rules go wrong.
    ("Rhino", "Rhinos"), ("Ox", "Oxen"), ("Mouse", "Mice"), ("Hippogriff", "Hippogriffs"),
    ("Armadillo", "Armadillos"), ("Serf", "Serfs"), ("Mercenary", "Mercenaries"), ("elf", "elves"),
])
def test_plural(word, want):
    assert W._plural(word) == want


@pytest.mark.parametrize("axis,want", [("tribe:elf", "Elves"), ("tribe:merfolk", "Merfolk"), ("tribe:kor", "Kor"),
                                       ("tribe:fox", "Foxes"), ("tribe:ox", "Oxen"), ("tribe:mouse", "Mice"),
                                       ("tribe:assembly-worker", "Assembly-Workers"), ("big_spells", "big spells"),
                                       ("scry_surveil", "scry & surveil"), ("tokens", "go-wide")])
def test_axis_label(axis, want):
    assert W.axis_label(axis) == want


def test_axis_label_of_a_non_text_raises():
    with pytest.raises(TypeError):
        W.axis_label(3)


def card(name, g=None, w=None, t="C", **extra):
    tr = {"t": t}
    if g:
        tr["g"] = g
    if w:
        tr["w"] = w
    return dict({"name": name, "traits": tr}, **extra)


@pytest.mark.parametrize("supply,min_sources,n", [(2.9, 3.0, 0), (3.0, 3.0, 1), (2.9, 2.5, 1)])
def test_plan_needs_real_support(supply, min_sources, n):
    deck = [card("Payoff", w={"lifegain": 1.0}), card("Source", g={"lifegain": supply})]
    assert len(W.plan_summary(deck, min_sources)) == n


def test_plan_entries_ties_and_duplicates():
    deck = [card("A", w={"tokens": 1.0}), card("B", w={"lifegain": 1.0}), card("C", w={"lifegain": 1.0}),
            card("S", g={"tokens": 6.0, "lifegain": 3.0})]
    plan = W.plan_summary(deck)
    # Equal products (6.0 x 1, 3.0 x 2) keep the demand's order.
    assert [e["axis"] for e in plan] == ["tokens", "lifegain"]
    assert plan[1] == {"axis": "lifegain", "label": "lifegain", "sources": 3.0, "payoffs": 2, "names": ["B", "C"]}
    assert list(plan[0]) == ["axis", "label", "sources", "payoffs", "names"]
    six = [card(n, w={"counters": 1.0}) for n in "FEDCBA"] + [card("B", w={"counters": 1.0}),
                                                             card("S", g={"counters": 4.25})]
    (e,) = W.plan_summary(six)
    assert e["payoffs"] == 6 and e["names"] == ["A", "B", "C", "D"] and e["sources"] == 4.2
    assert W.plan_summary(six) == R.plan_summary(six)


def test_plan_ranking_saturates_at_three_payoffs():
    deck = [card(n, w={"tokens": 1.0}) for n in "ABCD"] + [card("S", g={"tokens": 3.0, "lifegain": 3.5})]
    deck += [card(n, w={"lifegain": 1.0}) for n in "XYZ"]
    plan = W.plan_summary(deck)
    assert [(e["axis"], e["payoffs"]) for e in plan] == [("lifegain", 3), ("tokens", 4)]


def test_plan_needs_names_only_of_payoffs():
    deck = [{"traits": {"t": "C", "g": {"tokens": 5.0}}}, card("P", w={"tokens": 1.0})]
    assert W.plan_summary(deck)[0]["names"] == ["P"]
    with pytest.raises(KeyError):
        W.plan_summary([{"traits": {"t": "C", "g": {"tokens": 5.0}, "w": {"tokens": 1.0}}}])


@pytest.mark.parametrize("c,want", [
    ({"traits": {"t": "S", "q": {"sweeper": 1, "rm": 1.0}}}, "Sweeper"),
    ({"info": {"role": "sweeper"}}, "Sweeper"),
    ({"traits": {"t": "I", "q": {"rm": 0.6}}}, "Removal"),
    ({"info": {"role": "removal"}}, "Removal"),
    ({"info": {"role": "removals"}}, ""),
    ({"traits": {"t": "I", "q": {"rm": 0.35}}}, "Interaction"),
    ({"traits": {"t": "S", "q": {"draw": 2}}}, "Card advantage"),
    ({"traits": {"t": "C", "q": {"tok": 2}, "kw": ["flying"]}}, "Token maker"),
    ({"traits": {"t": "C"}, "cmc": 0}, "1-drop"),
    ({"traits": {"t": "C"}, "cmc": 2.7}, "2-drop"),
    ({"traits": {"t": "C"}, "cmc": 3}, "Creature"),
    ({"traits": {"t": "C"}, "cmc": 4}, "Creature"),
    ({"traits": {"t": "C"}, "cmc": 6}, "Top end"),
    ({"traits": {"t": "C", "kw": ["flying"]}, "cmc": 6}, "Evasive threat"),
    ({"info": {"is_creature": True, "role": "evasion"}, "cmc": 2}, "Evasive threat"),
    ({"traits": {"t": "I"}, "info": {"role": "trick"}}, "Combat trick"),
    ({"traits": {"t": "A", "g": {"ramp": 1.0}, "q": {"tok": 1}}}, "Mana"),
    ({"traits": {"t": "PG", "q": {"tok": 1}}}, "Planeswalker"),
    ({"traits": {"t": "E", "g": {"planeswalkers": 0.6}, "q": {"tok": 1}}}, "Loyalty engine"),
    ({"traits": {"t": "E", "q": {"tok": 1}}}, "Token maker"),
    ({"traits": {"t": "E"}}, "Enchantment"),
    ({"traits": {"t": "A"}}, "Artifact"),
    ({}, ""),
])
def test_role_label(c, want):
    assert W.role_label(c) == want == R.role_label(c)


@pytest.mark.parametrize("notes,want", [
    ([], ""),
    ([("payoff", "lifegain", 0.001, 7.0)], "Lifegain payoff \u00b7 7 sources"),
    ([("enabler", "scry_surveil", 0.003, 2.0)], ""),
    ([("enabler", "scry_surveil", 0.004, 2.0)], "Feeds scry & surveil"),
    ([("payoff", "lifegain", 0.001, 7.0), ("enabler", "tokens", 0.009, 2.0)], "Lifegain payoff \u00b7 7 sources"),
    ([("payoff", "legendary", 0.02, 9.0)], ""),
    ([("payoff", "lifegain", -0.01, 1.0), ("enabler", "legendary", 0.01, 2.0)], ""),
    ([("payoff", "counters", 0.01, 7.5)], "+1/+1 counters payoff \u00b7 8 sources"),
    ([("payoff", "counters", 0.01, 6.5)], "+1/+1 counters payoff \u00b7 6 sources"),
    ([("payoff", "counters", 0.01, 8.49)], "+1/+1 counters payoff \u00b7 8 sources"),
    ([("payoff", "tribe:elf", 0.01, 5.0)], "Elves payoff \u00b7 5 sources"),
    ([("payoff", "tokens", 0.01, 5.0), ("payoff", "lifegain", 0.01, 9.0)], "Go-wide payoff \u00b7 5 sources"),
    ([("enabler", "tokens", 0.005, 1.0), ("enabler", "tribe:ox", 0.006, 1.0)], "Feeds Oxen"),
])
def test_synergy_note(notes, want):
    assert W.synergy_note(notes) == want == R.synergy_note(notes)


@pytest.mark.parametrize("bad", [[("payoff", "lifegain", 0.01)], [("payoff", "lifegain", 0.01, 2.0, 1)], [5]])
def test_synergy_note_needs_four_items(bad):
    with pytest.raises((ValueError, TypeError)):
        W.synergy_note(bad)


@pytest.mark.parametrize("axis, label", [
    ("tokens", "go-wide"), ("counters", "+1/+1 counters"), ("lifegain", "lifegain"), ("sacrifice", "sacrifice"),
    ("graveyard", "graveyard"), ("scry_surveil", "scry & surveil"), ("spells", "noncreature spells"),
    ("artifacts", "artifacts"), ("noncombat", "noncombat damage"), ("planeswalkers", "planeswalkers"),
    ("legendary", "legendaries"), ("equipment", "equipment & auras"), ("landfall", "landfall"),
    ("discard", "discard"), ("ramp", "ramp"), ("big_spells", "big spells"), ("a_b_c", "a b c"),
])
def test_every_axis_has_its_label(axis, label):
    assert W.axis_label(axis) == label == R.axis_label(axis)


@pytest.mark.parametrize("word", ["fish", "sheep", "moose", "elk", "kor", "merfolk", "kithkin", "phyrexian"])
def test_invariant_creature_types_keep_their_form(word):
    assert W._plural(word.title()) == word.title()
    assert W.axis_label("tribe:" + word) == word.title() == R.axis_label("tribe:" + word)

"""Trait records: what a card provides, rewards and its quality features."""

import json
import re

import pytest
from hypothesis import given, settings, strategies as st

from service import cardlens as C
from support import cardlens_ref as R


def rec(text, **kw):
    return C.extract("Test Card", text, **kw)


def same(got, want):
    # Equal, with the same key order everywhere and ints kept ints.
    assert json.dumps(got) == json.dumps(want), (got, want)


@pytest.mark.parametrize("text,kw,want", [
    ("", dict(types="C", power=2, toughness=2), {"t": "C", "pt": [2, 2]}),
    ("", dict(types="C", power=None, toughness=2), {"t": "C"}),
    ("", dict(types="C", power=0, toughness=0, subtypes=("Elf", "Warrior")),
     {"t": "C", "sub": ["Elf", "Warrior"], "pt": [0, 0]}),
    ("Create two 1/1 white Soldier creature tokens.", dict(types="S"),
     {"t": "S", "g": {"tokens": 1.0, "sacrifice": 0.6, "spells": 1.0}, "q": {"tok": 2, "tokp": 2}}),
    ("Create a token that's a copy of another target creature token you control.", dict(types="S"),
     {"t": "S", "g": {"tokens": 0.6, "sacrifice": 0.4, "spells": 1.0}, "q": {"tok": 1, "tokp": 0}}),
    ("Creature tokens you control get +1/+1.", dict(types="E"),
     {"t": "E", "g": {"spells": 0.6}, "w": {"tokens": 1.0}}),
    ("Create a Clue token.", dict(types="A"), {"t": "A", "g": {"artifacts": 1.0, "spells": 0.6}}),
    ("Equipped creature gets +1/+1.\nEquip {1}", dict(types="A", subtypes=["Equipment"]),
     {"t": "A", "sub": ["Equipment"], "g": {"artifacts": 1.0, "spells": 0.6, "equipment": 1.0}}),
    ("Enchant creature\nEnchanted creature gets +1/+1 and has flying.", dict(types="E"),
     {"t": "E", "g": {"spells": 0.6, "equipment": 1.0}}),
    ("Target creature you control gets +2/+2 until end of turn.", dict(types="I"),
     {"t": "I", "g": {"spells": 1.0, "equipment": 0.5}}),
    ("Target creature you control gets +2/+2 until end of turn.", dict(types="C"), {"t": "C"}),
    ("Target player mills two cards.", dict(types="S"), {"t": "S", "g": {"spells": 1.0}}),
    ("Mill two cards.", dict(types="S"), {"t": "S", "g": {"graveyard": 0.8, "spells": 1.0}}),
    ("Flying", dict(types="C", prepared={"name": "Peek", "text": "Scry 2."}),
     {"t": "C", "kw": ["flying"], "g": {"scry_surveil": 0.6, "spells": 0.6}, "q": {"prep": 1}}),
    ("Scry 2.", dict(types="C"), {"t": "C", "g": {"scry_surveil": 1.0}}),
    ("Surveil 1.", dict(types="C"), {"t": "C", "g": {"scry_surveil": 1.0, "graveyard": 0.4}}),
    ("Whenever you scry, scry 1.", dict(types="E"), {"t": "E", "g": {"spells": 0.6}}),
    ("{T}: Add {G}.", dict(types="L"), {"t": "L"}),
    ("Search your library for a basic land card, put it onto the battlefield tapped, then shuffle.",
     dict(types="L"), {"t": "L", "g": {"landfall": 0.8}}),
    ("", dict(types="PG"), {"t": "PG", "g": {"planeswalkers": 1.0, "spells": 0.6, "legendary": 1.0}}),
    ("Empower Jace 2", dict(types="C"), {"t": "C", "g": {"planeswalkers": 1.0, "scry_surveil": 0.4}}),
    ("", dict(types="C", prepared={}), {"t": "C"}),
    ("", dict(types="C", prepared={"types": "S"}), {"t": "C", "g": {"spells": 0.6}, "q": {"prep": 1}}),
])
def test_record(text, kw, want):
    same(rec(text, **kw), want)


def test_cmc_has_no_influence():
    assert rec("Draw two cards.", types="S", cmc=0) == rec("Draw two cards.", types="S", cmc=9)


@pytest.mark.parametrize("text,kw,want", [
    ("Flying", dict(types="C", flags=["FLYING"]), {"t": "C", "kw": ["flying"]}),
    ("Enchant creature\nEnchanted creature gets +1/+1 and has flying.", dict(types="E"),
     {"t": "E", "g": {"spells": 0.6, "equipment": 1.0}}),
    ("Flash\nWard {2}", dict(types="E"), {"t": "E", "kw": ["flash", "ward"], "g": {"spells": 0.6}}),
    ("Whenever you gain life, put a +1/+1 counter on Test Card.", dict(types="C"),
     {"t": "C", "g": {"counters": 0.7}, "w": {"lifegain": 1.0}}),
    ("Sacrifice another creature: Scry 1.", dict(types="C"),
     {"t": "C", "g": {"scry_surveil": 1.0}, "w": {"sacrifice": 0.8}}),
    ("Whenever another creature you control dies, each opponent loses 1 life.", dict(types="C"),
     {"t": "C", "w": {"sacrifice": 1.0}}),
    ("Prowess", dict(types="C"), {"t": "C", "kw": ["prowess"], "w": {"spells": 1.0}}),
    ("Vigilance, haste\nTrample", dict(types="C", flags=("HASTE", "UNKNOWN_TAG")),
     {"t": "C", "kw": ["haste", "trample", "vigilance"]}),
    ("Flying\nDraw a card.\nLifelink\nHexproof", dict(types="C"),
     {"t": "C", "kw": ["flying", "lifelink"], "g": {"lifegain": 1.0}, "q": {"cantrip": 1}}),
])
def test_keywords_and_rewards(text, kw, want):
    same(rec(text, **kw), want)


@pytest.mark.parametrize("text,want", [
    ("Destroy target creature.", {"rm": 1.0}),
    ("Destroy target creature with flying.", {"cond": 1, "rm": 0.7}),
    ("Exile target creature an opponent controls with mana value 3 or less.", {"cond": 1, "rm": 0.7}),
    ("Test Card deals 3 damage to target creature.", {"rm": 0.75}),
    ("Test Card deals 1 damage to any target.", {"rm": 0.25}),
    ("Test Card deals X damage to target creature.", {"rm": 0.75}),
    ("Test Card deals 3 damage to target creature with flying.", {"cond": 1, "rm": 0.52}),
    ("Target creature gets -2/-1 until end of turn.", {"rm": 0.25}),
    ("Target creature an opponent controls gets -2/-2 until end of turn.", {"rm": 0.5}),
    ("Return target creature to its owner's hand.", {"rm": 0.35}),
    ("Tap target creature. It doesn't untap during its controller's next untap step.", {"rm": 0.35}),
    ("Counter target spell.", {"rm": 0.3}),
    ("Each opponent sacrifices a creature.", {"rm": 0.7}),
    ("Target creature you control fights target creature you don't control.", {"rm": 0.6}),
    ("Destroy all creatures.", {"sweeper": 1}),
    ("Draw two cards.", {"draw": 2}),
    ("Draw four cards.", {"draw": 3}),
    ("Draw two cards, then discard a card.", None),
    ("Draw a card, then discard a card.", None),
    ("Draw a card.", {"cantrip": 1}),
    ("Draw cards equal to the number of creatures you control.", {"draw": 2}),
    ("Choose one \u2014\n\u2022 Destroy target artifact.\n\u2022 Draw a card.", {"cantrip": 1, "modal": 1}),
    ("Return target creature card from your graveyard to your hand.", {"recur": 1}),
])
def test_quality_features_of_an_instant(text, want):
    same(rec(text, types="I").get("q"), want)


@pytest.mark.parametrize("types,text,want", [
    ("C", "When Test Card enters, you gain 2 life.", {"etb": 1}),
    ("E", "When Test Card enters, you gain 2 life.", None),
    ("L", "Test Card enters tapped.", None),
    ("C", "Test Card can't block.", {"drawback": 1}),
    ("C", "Basic landcycling {1}", {"cycle": 1}),
])
def test_quality_features_by_type(types, text, want):
    same(rec(text, types=types).get("q"), want)


@pytest.mark.parametrize("text,want", [
    # Several counters at once give the stronger weight ...
    ("Test Card enters with X +1/+1 counters on it.", 1.0),
    ("Put two +1/+1 counters on target creature.", 1.0),
    # ... a single counter does not, whatever else the card counts.
    ("Put a +1/+1 counter on target creature. Draw two cards.", 0.7),
    ("Put a +1/+1 counter on target creature. Each opponent loses 1 life.", 0.7),
    ("Proliferate. You may pay {x}.", 0.7),
])
def test_counters_weight_means_several_counters_at_once(text, want):
    assert rec(text, types="S")["g"]["counters"] == want


def test_own_name_with_typographic_apostrophe_is_a_self_reference():
    r = C.extract("Kellan\u2019s Lasso", "When Kellan\u2019s Lasso dies, draw a card.", types="C")
    assert r["g"] == {"sacrifice": 0.7}


def test_record_is_fresh_and_deterministic():
    subs = ["Elf"]
    a = C.extract("A", "Other elves you control get +1/+1.", types="C", subtypes=subs, tribe_words=["elf"])
    b = C.extract("A", "Other elves you control get +1/+1.", types="C", subtypes=subs, tribe_words=["elf"])
    assert a == b and a["sub"] is not subs and a["sub"] is not b["sub"]


@pytest.mark.parametrize("kw", [dict(types=5), dict(types=None), dict(subtypes=[1], types="A"),
                                dict(tribe_words=[3]), dict(prepared={"text": 4})])
def test_wrong_kinds_raise_python_errors(kw):
    with pytest.raises((TypeError, AttributeError)):
        C.extract("X", "Other elves you control get +1/+1. Equip {1}", **kw)


# Texts made of real rules fragments: the module (with its literal
# pre-tests) and the plain reading (every pattern on every text) agree.
FRAGMENTS = [
    "Create two 1/1 white Soldier creature tokens.", "Whenever you gain life, draw a card.",
    "Target player mills three cards.", "Mill two cards.", "Surveil 2.", "Whenever you scry, scry 1.",
    "Test Card deals 2 damage to each opponent.", "Destroy target creature with power 3 or less.",
    "Put a +1/+1 counter on each other creature you control.", "Sacrifice a creature: Draw a card.",
    "Other goblins you control get +1/+1.", "Elves you control have trample.", "Mice you control get +1/+0.",
    "Choose one or both \u2014", "\u2022 Return target creature to its owner's hand.", "Prowess",
    "@i(Reminder (nested) text.)@i", "Flying, lifelink", "Treasure token", "{T}: Add {R}.",
    "Target creature gets -3/-3 until end of turn.", "Draw a card, then discard a card.",
    "When Test Card dies, return it to the battlefield.", "Landfall @- Whenever a land you control enters, scry 1.",
    "Counter target noncreature spell.", "Exile target nonland permanent.", "Ward\u2014Pay 3 life.",
    "Create a 2/2 black Zombie creature token with decayed.", "Equipped creature you control gets +2/+0.",
    "Search your library for a basic land card, put it onto the battlefield tapped.",
]


@settings(max_examples=150, deadline=None)
@given(st.lists(st.sampled_from(FRAGMENTS), min_size=1, max_size=5),
       st.sampled_from(["C", "S", "I", "E", "A", "L", "CG", "AE", ""]),
       st.booleans())
def test_agrees_with_plain_reading(parts, types, carried):
    text = "\n".join(parts)
    prepared = {"name": "Spell", "text": parts[-1]} if carried else None
    words = ["goblin", "elf", "mouse"]
    for tw in (words, C.tribe_regex(words + ["elves", "mice"])):
        rtw = words if isinstance(tw, list) else R.tribe_regex(words + ["elves", "mice"])
        got = C.extract("Test Card", text, types=types, prepared=prepared, subtypes=["Equipment"], tribe_words=tw)
        want = R.extract("Test Card", text, types=types, prepared=prepared, subtypes=["Equipment"], tribe_words=rtw)
        same(got, want)

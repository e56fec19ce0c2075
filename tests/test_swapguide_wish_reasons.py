"""Wish toolbox rules (wish_kinds, wishable) and swap reasons (_best_reason
and its two tables) of service.swapguide."""

import sys
import types

import pytest

from service import swapguide as sg

META = {
    "Burning Wish": {"text": "You may reveal a Sorcery card you own from outside the game and put it into your hand.",
                     "type_line": "Sorcery"},
    "karn, the great creator": {"text": "-2: You may reveal an artifact card you own from outside the game "
                                        "or choose a face-up artifact card you own in exile.",
                                "type_line": "Legendary Planeswalker — Karn"},
    "Fae of Wishes": {"text": "Choose a Card you own from outside the game, reveal it, and put it into your hand.",
                      "type_line": "Creature — Faerie Wizard"},
    "Living Wish": {"text": "You may REVEAL A CREATURE OR LAND CARD you own from outside the game.",
                    "type_line": "Sorcery"},
    "Spell Wish": {"text": "Cast an instant or sorcery spell you own from outside the game.", "type_line": "Sorcery"},
    "Up To Two": {"text": "Put up to two artifact cards you own from outside the game into your hand.",
                  "type_line": "Instant"},
    "Legend Wish": {"text": "Reveal a legendary creature card you own from outside the game.", "type_line": "Sorcery"},
    "Comma Wish": {"text": "Reveal an artifact, creature, or land card you own from outside the game.",
                   "type_line": "Sorcery"},
    "Slash Wish": {"text": "Reveal an artifact/creature card you own from outside the game.", "type_line": "Sorcery"},
    "Two Wishes": {"text": "Reveal a land card you own from outside the game. Then cast a creature spell "
                           "you own from outside the game.", "type_line": "Sorcery"},
    "Lightning Bolt": {"text": "Lightning Bolt deals 3 damage to any target.", "type_line": "Instant"},
    "Empty": {},
}


@pytest.mark.parametrize("names,want", [
    (["Living Wish"], {"creature", "land"}),
    (["Fae of Wishes"], {"card"}),
    (["Up To Two"], {"artifact"}),
    (["Spell Wish"], {"instant", "sorcery"}),
    (["Burning Wish"], {"sorcery"}),
    (["Legend Wish"], {"legendary", "creature"}),
    (["Comma Wish"], set()),
    (["Slash Wish"], set()),
    (["Two Wishes"], {"land", "creature"}),
    (["  Karn, the Great Creator "], {"artifact"}),   # trimmed, found under the lower-cased name
    (["Lightning Bolt", "Empty", "Unknown", ""], set()),
    (["Burning Wish", "Living Wish", "Burning Wish"], {"sorcery", "creature", "land"}),
])
def test_wish_kinds(names, want):
    rows = [{"name": n, "count": 4} for n in names] + [{"count": 1}]
    assert sg.wish_kinds(rows, META) == want


def test_wish_kinds_changes_nothing():
    rows = [{"name": " Burning Wish ", "count": 1}]
    meta = {"Burning Wish": dict(META["Burning Wish"])}
    sg.wish_kinds(rows, meta)
    assert rows == [{"name": " Burning Wish ", "count": 1}] and meta == {"Burning Wish": META["Burning Wish"]}


def test_a_rebound_fetch_pattern_is_run_on_every_text(monkeypatch):
    # The original pattern needs "outside the game"; a rebound one may match
    # any text, and is asked about each.
    import re
    rows = [{"name": "Lightning Bolt", "count": 4}, {"name": "Burning Wish", "count": 1}]
    assert sg.wish_kinds(rows, META) == {"sorcery"}
    monkeypatch.setattr(sg, "_WISH_FETCH", re.compile(r"(?:deals|reveal) (\w+)"))
    assert sg.wish_kinds(rows, META) == {"3", "a"}


SIDE_META = {
    "Abrupt Decay": {"type_line": "Instant"},
    "Ensnaring Bridge": {"type_line": "Artifact"},
    "Walking Ballista": {"type_line": "Artifact Creature — Construct"},
    "Brazen Borrower // Petty Theft": {"type_line": "Creature — Faerie Rogue // Instant — Adventure"},
    "sink into stupor": {"type_line": "Instant // Land"},
    "Emrakul, the Aeons Torn": {"type_line": "Legendary Creature — Eldrazi Titan"},
    "No Type": {"text": "Something."},
}

CARD_INDEX = {"Abrupt Decay": {"colors": "BG"}, "Ensnaring Bridge": {"colors": ""},
              "Walking Ballista": {"colors": "W"}, "Emrakul, the Aeons Torn": {"colors": "WU"},
              "Sink into Stupor": {"colors": "UU"}}


@pytest.fixture
def card_index(monkeypatch):
    mod = types.ModuleType("service.card_index")
    mod.asked = []

    def lookup_by_name(name):
        mod.asked.append(name)
        return CARD_INDEX.get(name)

    mod.lookup_by_name = lookup_by_name
    monkeypatch.setitem(sys.modules, "service.card_index", mod)
    return mod


@pytest.mark.parametrize("name,kinds,want", [
    ("Abrupt Decay", {"noncreature"}, True),
    ("Walking Ballista", {"noncreature"}, False),
    ("Abrupt Decay", {"multicolored"}, True),
    ("Emrakul, the Aeons Torn", {"multicolored"}, True),
    ("Walking Ballista", {"multicolored"}, False),
    ("Sink into Stupor", {"multicolored"}, False),       # one colour twice
    ("Unknown Card", {"multicolored"}, False),
    ("Sink into Stupor", {"sorcery", "instant"}, True),  # found lower-cased; a land back face
    ("Sink into Stupor", {"land"}, True),
    ("Brazen Borrower // Petty Theft", {"instant"}, True),
    ("Emrakul, the Aeons Torn", {"legendary"}, True),
    ("Ensnaring Bridge", {"creature", "land"}, False),
    ("Ensnaring Bridge", set(), False),
    ("No Type", {"noncreature"}, False),                 # no type line, no target
    ("No Type", {"card"}, True),
    ("Unknown Card", {"card", "land"}, True),
])
def test_wishable(card_index, name, kinds, want):
    assert sg.wishable({"name": name, "count": 1}, kinds, SIDE_META) is want


def test_wishable_asks_the_card_index_at_call_time(card_index, monkeypatch):
    assert sg.wishable({"name": " Abrupt Decay "}, {"multicolored"}, SIDE_META) is True
    assert card_index.asked == ["Abrupt Decay"]

    def broken(name):
        raise LookupError("index down")

    monkeypatch.setattr(card_index, "lookup_by_name", broken)
    with pytest.raises(LookupError):
        sg.wishable({"name": "Abrupt Decay"}, {"multicolored"}, SIDE_META)


def test_wish_kinds_feed_wishable(card_index):
    kinds = sg.wish_kinds([{"name": "Living Wish", "count": 1}], META)
    side = ["Abrupt Decay", "Walking Ballista", "Sink into Stupor", "Ensnaring Bridge"]
    assert [n for n in side if sg.wishable({"name": n}, kinds, SIDE_META)] == ["Walking Ballista",
                                                                               "Sink into Stupor"]


# --- swap reasons ---------------------------------------------------------------

IN_TAGS = ["artifact_heavy", "ramps_via_artifacts", "enchantment_heavy", "graveyard_relevant", "wishboard",
           "walker_combo", "combo", "fast_combo", "slow_combo", "control", "counter_heavy",
           "needs_uncounterable", "lifegain_strategy", "creature_heavy", "aggro", "must_race", "tempo",
           "mana_advantage", "discard_heavy", "instant_sorcery_heavy", "value_engine", "prison", "ramp",
           "midrange", "medium_clock", "creature_light", "hoser"]
OUT_TAGS = ["no_creatures_early", "creatureless", "lifegain_irrelevant", "must_race", "aggro", "wishboard",
            "graveyard_relevant", "discard_heavy", "counter_heavy", "creature_heavy", "discard_useless",
            "counter_useless", "slow_combo", "fast_combo", "control", "removal_useless"]


def test_every_tag_of_both_sides_has_its_own_reason():
    assert list(sg._TAG_REASON_IN) == IN_TAGS and list(sg._TAG_REASON_OUT) == OUT_TAGS
    for table, fallback in ((sg._TAG_REASON_IN, "Good in this matchup"),
                            (sg._TAG_REASON_OUT, "Weak in this matchup")):
        for tag, text in table.items():
            assert sg._best_reason([tag], table, fallback) == text
            assert text and text != fallback and text.isascii()
    shared = set(IN_TAGS) & set(OUT_TAGS)
    assert len(shared) == 10
    assert all(sg._TAG_REASON_IN[t] != sg._TAG_REASON_OUT[t] for t in shared)


@pytest.mark.parametrize("side,tags,want", [
    ("in", ["aggro", "creature_heavy"], "Stabilizes vs aggro"),
    ("out", ["creature_heavy"], "Counter misses their plan"),
    ("out", ["control", "must_race"], "Their board stays empty"),
    ("in", ["hoser"], "They play the colour it answers"),
    ("out", ["hoser"], "Weak in this matchup"),
    ("in", ["brand_new_tag", "prison"], "Breaks their lock"),
    ("in", ["brand_new_tag"], "Good in this matchup"),
    ("in", [], ""),
    ("out", [], ""),
    ("out", ["lifegain_irrelevant"], "Lifegain doesn't matter"),
])
def test_best_reason(side, tags, want):
    table, fallback = ((sg._TAG_REASON_IN, "Good in this matchup") if side == "in"
                       else (sg._TAG_REASON_OUT, "Weak in this matchup"))
    assert sg._best_reason(tags, table, fallback) == want


def test_best_reason_default_fallback_is_empty():
    assert sg._best_reason(["brand_new_tag"], sg._TAG_REASON_IN) == ""
    assert sg._best_reason(matched_tags=["x"], reason_map={"x": "any map works"}) == "any map works"

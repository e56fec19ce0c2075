"""Derived sideboard entries of service.swapguide (_sb_entry and
_derive_sb_entry), and a run over the real staples file."""

import os
import sys
import types

import pytest

from service import swapguide as sg
from standin import textrules_ref as ref


@pytest.fixture(autouse=True)
def host(monkeypatch):
    """A card index of small records, no curated skip list, fake pips."""
    monkeypatch.setattr(sg, "_DERIVE_SKIP", None)
    monkeypatch.setattr(sg, "_load_json", lambda name: {})
    monkeypatch.setattr(sg, "mana_pips", lambda cost: [(c, 1) for c in cost or "" if c in "WUBRG"], raising=False)
    mod = types.ModuleType("service.card_index")
    mod.index = {}
    mod.calls = []

    def lookup_by_name(name):
        mod.calls.append(name)
        rec = mod.index.get(name)
        if isinstance(rec, Exception):
            raise rec
        return rec

    mod.lookup_by_name = lookup_by_name
    monkeypatch.setitem(sys.modules, "service.card_index", mod)
    return mod


def derive(text, type_line="Instant", name="Test Card"):
    return sg._derive_sb_entry(name, {name.lower(): {"text": text, "type_line": type_line}})


def test_two_blue_hosers_merge_into_one():
    entry = derive("Choose one —\n• Counter target spell if it's blue.\n• Destroy target permanent if it's blue.")
    assert entry == {"good_vs": [], "typical_count": 2, "hoses_colors": "U"}


def test_hosers_of_two_colours_in_order_of_mention():
    entry = derive("Choose one —\n• Destroy target red permanent.\n• Destroy target permanent if it's white.")
    assert entry == {"good_vs": [], "typical_count": 2, "hoses_colors": "RW", "hoses_permanents": True}
    entry = derive("Choose one —\n• Destroy target red permanent.\n• Counter target white spell.")
    assert entry == {"good_vs": [], "typical_count": 2, "hoses_colors": "RW"}


@pytest.mark.parametrize(
    "text,type_line,want",
    [
        ("Deals 2 damage to each creature.", "Sorcery",
         {"good_vs": ["aggro", "creature_heavy"], "typical_count": 2, "sweeper_damage": 2}),
        ("Destroy all creatures.", "Sorcery",
         {"good_vs": ["aggro", "creature_heavy", "must_race"], "typical_count": 2}),
        ("Choose one —\n• It deals 2 damage to each creature.\n• All creatures get -3/-3 until end of turn.",
         "Sorcery", {"good_vs": ["aggro", "creature_heavy"], "typical_count": 2, "sweeper_damage": 3}),
        ("Destroy target artifact with mana value 3 or less.", "Instant",
         {"good_vs": ["artifact_heavy"], "typical_count": 2, "max_mv": 3}),
        ("Destroy target artifact or enchantment.", "Instant",
         {"good_vs": ["artifact_heavy", "enchantment_heavy"], "typical_count": 2}),
        ("Target player reveals their hand. You choose a nonland card from it. That player discards that card.",
         "Sorcery", {"good_vs": ["combo", "control", "fast_combo"], "typical_count": 2}),
        ("Counter target noncreature spell.", "Instant",
         {"good_vs": ["combo", "control", "counter_heavy", "instant_sorcery_heavy"], "typical_count": 2}),
        ("Counter target creature spell.", "Instant",
         {"good_vs": ["aggro", "creature_heavy"], "typical_count": 2}),
        ("Counter target spell.", "Instant",
         {"good_vs": ["combo", "control", "counter_heavy"], "typical_count": 2}),
        ("Nonbasic lands are Mountains.", "Enchantment",
         {"good_vs": ["mana_advantage", "ramps_via_lands"], "typical_count": 2}),
        ("Your opponents can't gain life.", "Enchantment", {"good_vs": ["lifegain_strategy"], "typical_count": 2}),
        # a red hoser that also sweeps keeps its damage but proposes by colour only
        ("Deals 2 damage to each creature. Destroy target permanent if it's blue.", "Sorcery",
         {"good_vs": [], "typical_count": 2, "hoses_colors": "U", "sweeper_damage": 2, "hoses_permanents": True}),
        # the cap comes from the answer phrase, the colour from a later mode: set order kept
        ("Choose one —\n• Destroy target artifact with mana value 2 or less.\n• Counter target spell if it's green.",
         "Instant", {"good_vs": [], "typical_count": 2, "max_mv": 2, "hoses_colors": "G"}),
    ],
)
def test_derived_entries(text, type_line, want):
    got = derive(text, type_line)
    assert got == want
    assert list(got) == list(want)


@pytest.mark.parametrize(
    "text,type_line",
    [
        ("", "Instant"),
        ("Destroy target artifact.", "Land"),
        ("Destroy target artifact.", "Artifact Land"),
        ("Destroy target creature if an opponent controls an Island.", "Instant"),
        ("Islands don't untap during their controllers' untap steps. Counter target spell.", "Enchantment"),
        ("−3: Destroy target artifact.", "Legendary Planeswalker — Karn"),
        ("Draw a card.", "Instant"),
        ("Target blue or red creature gets +1/+0 until end of turn.", "Instant"),
    ],
)
def test_refusals(text, type_line):
    assert derive(text, type_line) is None


def test_a_land_back_face_is_derived_and_a_land_front_face_is_not():
    assert derive("Destroy target artifact.\n//\nThis land enters tapped.", "Sorcery // Land") == {
        "good_vs": ["artifact_heavy"], "typical_count": 2}
    assert derive("This land enters tapped.\n//\nDestroy target artifact.", "Land // Sorcery") is None


def test_the_creature_cost_gate(host):
    gy = "When this creature enters, exile target card from a graveyard."
    want = {"good_vs": ["graveyard_relevant"], "typical_count": 2}
    host.index["Scavenging Ooze"] = {"cmc": 2}
    assert derive(gy, "Creature — Ooze", "Scavenging Ooze") == want
    assert host.calls == ["Scavenging Ooze"]
    host.index["Scavenging Ooze"] = {"cmc": 4}
    assert derive(gy, "Creature — Ooze", "Scavenging Ooze") is None
    assert derive("Flash\n" + gy, "Creature — Ooze", "Scavenging Ooze") == want
    assert derive("Flashback {2}\n" + gy, "Creature — Ooze", "Scavenging Ooze") == want
    host.index["Scavenging Ooze"] = {"cmc": 3.0}
    assert derive(gy, "Creature — Ooze", "Scavenging Ooze") == want
    for broken in ({}, None, {"cmc": None}, RuntimeError("index down")):
        host.index["Scavenging Ooze"] = broken
        assert derive(gy, "Creature — Ooze", "Scavenging Ooze") is None
    # a creature that hoses a colour skips the gate
    host.index["Big Hoser"] = {"cmc": 6}
    assert derive("When this creature enters, destroy target permanent if it's black.",
                  "Creature — Giant", "Big Hoser") == {
        "good_vs": [], "typical_count": 2, "hoses_colors": "B", "hoses_permanents": True}


def test_the_cost_gate_passes_the_name_as_given(host):
    host.index["  Ooze "] = {"cmc": 1}
    entry = sg._derive_sb_entry("  Ooze ", {"ooze": {"text": "Exile target card from a graveyard.",
                                                       "type_line": "Creature — Ooze"}})
    assert entry == {"good_vs": ["graveyard_relevant"], "typical_count": 2}
    assert host.calls == ["  Ooze "]


def test_discard_creature_is_not_fast_combo_hate(host):
    host.index["Tidehollow Sculler"] = {"cmc": 2}
    text = ("When this creature enters, target opponent reveals their hand and you choose a nonland card from it. "
            "Exile that card.")
    assert derive(text, "Artifact Creature — Zombie", "Tidehollow Sculler") == {
        "good_vs": ["combo", "control"], "typical_count": 2}


def test_skip_list(monkeypatch):
    text = "Destroy target artifact."
    assert sg._derive_sb_entry("Lurrus of the Dream-Den", {"lurrus of the dream-den": {
        "text": text, "type_line": "Instant"}}) is None
    monkeypatch.setattr(sg, "_DERIVE_SKIP", None)
    monkeypatch.setattr(sg, "_load_json", lambda name: {"_meta": {"skipped_cards": ["Fire / Ice"]}})
    assert derive(text, "Instant", " ICE ") is None
    assert derive(text, "Instant", "Wear") is not None


def test_rules_text_is_found_under_any_spelling():
    meta = {"wear // tear": {"text": "Destroy target artifact.\n//\nDestroy target enchantment.",
                             "type_line": "Instant // Instant"}}
    want = {"good_vs": ["artifact_heavy", "enchantment_heavy"], "typical_count": 2}
    assert sg._derive_sb_entry("Wear/Tear", meta) == want
    assert sg._derive_sb_entry("Wear // Tear", meta) == want
    assert sg._derive_sb_entry("Wear", {"Wear": meta["wear // tear"]}) == want


def test_hand_table_wins_and_failures_give_none():
    hand = {"Pyroblast": {"good_vs": ["control"], "typical_count": 1}, "Empty": {}, "_meta": {}}
    meta = {"pyroblast": {"text": "Destroy target artifact.", "type_line": "Instant"},
            "broken": {"text": 12, "type_line": "Instant"},
            "weird": "not an entry"}
    assert sg._sb_entry(hand, "Pyroblast", meta) is hand["Pyroblast"]
    assert sg._sb_entry(hand, "Empty", meta) == {}
    assert sg._sb_entry(hand, "Broken", meta) is None
    assert sg._sb_entry(hand, "Weird", meta) is None
    assert sg._sb_entry({}, "Pyroblast", meta) == {"good_vs": ["artifact_heavy"], "typical_count": 2}
    with pytest.raises(TypeError):
        sg._derive_sb_entry("Broken", meta)
    with pytest.raises(AttributeError):
        sg._sb_entry(["not", "a", "table"], "Pyroblast", meta)


def test_non_numeric_mana_value_gives_none(host):
    host.index["Ooze"] = {"cmc": "lots"}
    meta = {"ooze": {"text": "Exile target card from a graveyard.", "type_line": "Creature — Ooze"}}
    assert sg._sb_entry({}, "Ooze", meta) is None
    with pytest.raises(ValueError):
        sg._derive_sb_entry("Ooze", meta)


# ---- well-known sideboard cards ---------------------------------------------

KNOWN = [
    ("Rest in Peace", "Enchantment",
     "When Rest in Peace enters, exile all graveyards.\nIf a card or token would be put into a graveyard from "
     "anywhere, exile it instead.", {"good_vs": ["graveyard_relevant"], "typical_count": 2}),
    ("Leyline of the Void", "Enchantment",
     "If Leyline of the Void is in your opening hand, you may begin the game with it on the battlefield.\n"
     "If a card would be put into an opponent's graveyard from anywhere, exile it instead.",
     {"good_vs": ["graveyard_relevant"], "typical_count": 2}),
    ("Relic of Progenitus", "Artifact",
     "{T}: Target player exiles a card from their graveyard.\n{1}, Exile Relic of Progenitus: Exile all graveyards. "
     "Draw a card.", {"good_vs": ["graveyard_relevant"], "typical_count": 2}),
    ("Blood Moon", "Enchantment", "Nonbasic lands are Mountains.",
     {"good_vs": ["mana_advantage", "ramps_via_lands"], "typical_count": 2}),
    ("Red Elemental Blast", "Instant",
     "Choose one —\n• Counter target blue spell.\n• Destroy target blue permanent.",
     {"good_vs": [], "typical_count": 2, "hoses_colors": "U"}),
    ("Hydroblast", "Instant",
     "Choose one —\n• Counter target spell if it's red.\n• Destroy target permanent if it's red.",
     {"good_vs": [], "typical_count": 2, "hoses_colors": "R"}),
    ("Pyroclasm", "Sorcery", "Pyroclasm deals 2 damage to each creature.",
     {"good_vs": ["aggro", "creature_heavy"], "typical_count": 2, "sweeper_damage": 2}),
    ("Engineered Plague", "Enchantment",
     "As Engineered Plague enters, choose a creature type.\nAll creatures of the chosen type get -1/-1.", None),
    ("Negate", "Instant", "Counter target noncreature spell.",
     {"good_vs": ["combo", "control", "counter_heavy", "instant_sorcery_heavy"], "typical_count": 2}),
    # only "any nonland card" hand attack is derived: Duress is left to the hand table
    ("Duress", "Sorcery",
     "Target opponent reveals their hand. You choose a noncreature, nonland card from it. That player discards that "
     "card.", None),
    ("Kataki, War's Wage", "Legendary Creature — Spirit",
     "At the beginning of each player's upkeep, that player sacrifices an artifact unless they pay {1} for each "
     "artifact they control.", None),
    ("Stony Silence", "Enchantment", "Activated abilities of artifacts can't be activated.", None),
]


@pytest.mark.parametrize("name,type_line,text,want", KNOWN, ids=[k[0] for k in KNOWN])
def test_well_known_sideboard_cards(name, type_line, text, want):
    assert derive(text, type_line, name) == want


def test_every_staple_runs_through_every_reader(shared_data, host):
    meta, index = ref.oracle_meta_from_scryfall(os.path.join(shared_data, "scryfall-constructed-staples.json"))
    host.index.update(index)
    derived = {}
    for rec in index.values():
        name = rec["name"]
        card = {"name": name, "count": 1}
        entry = meta[name.lower()]
        sg._card_colours(rec, entry)
        sg._name_keys(name)
        for fn in (sg._has_land_face, sg._goes_to_the_face, sg._is_permanent, sg._typed, sg._is_creature,
                   sg._answers_anything, sg._card_mv):
            fn(card, meta)
        sg._category_of(name, {}, meta)
        for seg in (entry["text"].lower().split("\n")):
            sg._d_classify(seg, entry["type_line"].lower())
        derived[name] = sg._sb_entry({}, name, meta)
        assert derived[name] == sg._derive_sb_entry(name, meta)
    # what a strong player would say of a few of them
    assert derived["Pyroblast"] == {"good_vs": [], "typical_count": 2, "hoses_colors": "U"}
    assert derived["Nature's Claim"]["good_vs"] == ["artifact_heavy", "enchantment_heavy"]
    assert "counter_heavy" in derived["Dovin's Veto"]["good_vs"]
    assert derived["Thoughtseize"]["good_vs"] == ["combo", "control", "fast_combo"]
    assert derived["Island"] is None and derived["Brainstorm"] is None
    assert sg._card_mv({"name": "Force of Negation"}, meta) == 0  # alternative cost
    assert sg._card_mv({"name": "Counterspell"}, meta) == 0  # not in the file: unknown is cheap
    assert sg._card_mv({"name": "Memory Lapse"}, meta) == 2
    assert sg._card_colours(index["Abrupt Decay"], meta["abrupt decay"]) == "BG"
    assert sg._card_colours(index["Chrome Mox"], meta["chrome mox"]) == ""
    assert sg._has_land_face({"name": "Waterlogged Teachings // Inundated Archive"}, meta)

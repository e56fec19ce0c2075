"""Answer categories derived from rules text (service.swapguide.derive_category),
the skip set, and equivalence with a plain reading that runs every pattern."""

import os
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from service import swapguide as sg
from standin import textrules_ref as ref


def _meta(text, type_line="Instant", name="card"):
    return name, {name: {"text": text, "type_line": type_line, "keywords": []}}


# Real rules texts as the game prints them; the function lower-cases them.
REAL_TEXTS = [
    # burn
    ("Lightning Bolt", "Instant", "Lightning Bolt deals 3 damage to any target.", "direct_damage"),
    ("Chain Lightning", "Sorcery",
     "Chain Lightning deals 3 damage to any target. Then that player or that permanent's controller may pay {R}{R}. "
     "If the player does, they may copy this spell and may choose a new target for that copy.", "direct_damage"),
    ("Lava Spike", "Sorcery — Arcane", "Lava Spike deals 3 damage to target player or planeswalker.", "direct_damage"),
    ("Lightning Helix", "Instant", "Lightning Helix deals 3 damage to any target and you gain 3 life.", "burn_lifegain"),
    # counters
    ("Counterspell", "Instant", "Counter target spell.", "counter_generic"),
    ("Mana Leak", "Instant", "Counter target spell unless its controller pays {3}.", "counter_generic"),
    ("Force of Will", "Instant",
     "You may pay 1 life and exile a blue card from your hand rather than pay this spell's mana cost.\n"
     "Counter target spell.", "counter_generic"),
    ("Negate", "Instant", "Counter target noncreature spell.", "counter_noncreature"),
    ("Essence Scatter", "Instant", "Counter target creature spell.", "counter_creature"),
    ("Stifle", "Instant", "Counter target activated or triggered ability. (Mana abilities can't be targeted.)",
     "counter_generic"),
    # sweepers
    ("Wrath of God", "Sorcery", "Destroy all creatures. They can't be regenerated.", "mass_removal"),
    ("Supreme Verdict", "Sorcery", "This spell can't be countered.\nDestroy all creatures.", "mass_removal"),
    ("Anger of the Gods", "Sorcery",
     "Anger of the Gods deals 3 damage to each creature. If a creature dealt damage this way would die this turn, "
     "exile it instead.", "mass_removal"),
    ("Toxic Deluge", "Sorcery",
     "As an additional cost to cast this spell, pay X life.\nAll creatures get -X/-X until end of turn.",
     "mass_removal"),
    ("Pyroclasm", "Sorcery", "Pyroclasm deals 2 damage to each creature.", "mass_removal"),
    # spot removal
    ("Swords to Plowshares", "Instant", "Exile target creature. Its controller gains life equal to its power.",
     "creature_removal"),
    ("Path to Exile", "Instant",
     "Exile target creature. Its controller may search their library for a basic land card, put that card onto the "
     "battlefield tapped, then shuffle.", "creature_removal"),
    ("Fatal Push", "Instant",
     "Destroy target creature if it has mana value 2 or less.\nRevolt — Destroy that creature if it has mana value 4 "
     "or less instead if a permanent left the battlefield under your control this turn.", "creature_removal"),
    ("Dismember", "Instant",
     "({1/B} can be paid with any one mana or with 2 life.)\nTarget creature gets -5/-5 until end of turn.",
     "creature_removal"),
    ("Flame Slash", "Sorcery", "Flame Slash deals 4 damage to target creature.", "creature_removal"),
    ("Unholy Heat", "Instant",
     "Unholy Heat deals 2 damage to target creature or planeswalker.\nDelirium — Unholy Heat deals 6 damage instead "
     "if there are four or more card types among cards in your graveyard.", "creature_removal"),
    ("Vindicate", "Sorcery", "Destroy target permanent.", "creature_removal_targeted"),
    ("Stone Rain", "Sorcery", "Destroy target land.", "creature_removal_targeted"),
    ("Abrupt Decay", "Instant",
     "This spell can't be countered.\nDestroy target nonland permanent with mana value 3 or less.",
     "creature_removal_targeted"),
    ("Prismatic Ending", "Sorcery",
     "Converge — Exile target nonland permanent if its mana value is less than or equal to the number of colors of "
     "mana spent to cast this spell.", "creature_removal_targeted"),
    ("Bitter Triumph", "Instant",
     "As an additional cost to cast this spell, discard a card or pay 3 life.\n"
     "Destroy target creature or planeswalker.", "creature_removal_targeted"),
    ("Disenchant", "Instant", "Destroy target artifact or enchantment.", "noncreature_removal"),
    ("Nature's Claim", "Instant", "Destroy target artifact or enchantment. Its controller gains 4 life.",
     "noncreature_removal"),
    # hand attack
    ("Thoughtseize", "Sorcery",
     "Target player reveals their hand. You choose a nonland card from it. That player discards that card. "
     "You lose 2 life.", "discard_disruption"),
    ("Duress", "Sorcery",
     "Target opponent reveals their hand. You choose a noncreature, nonland card from it. That player discards that "
     "card.", "discard_disruption"),
    ("Inquisition of Kozilek", "Sorcery",
     "Target player reveals their hand. You choose a nonland card from it with mana value 3 or less. That player "
     "discards that card.", "discard_disruption"),
    ("Hymn to Tourach", "Sorcery", "Target player discards two cards at random.", "discard_disruption"),
    # what is not an answer, or not placed with confidence
    ("Pyroblast", "Instant",
     "Choose one —\n• Counter target spell if it's blue.\n• Destroy target permanent if it's blue.", None),
    ("Kolaghan's Command", "Instant",
     "Choose two —\n• Return target creature card from your graveyard to your hand.\n• Target player discards a card."
     "\n• Destroy target artifact.\n• Kolaghan's Command deals 2 damage to any target.", None),
    ("Rest in Peace", "Enchantment",
     "When Rest in Peace enters, exile all graveyards.\nIf a card or token would be put into a graveyard from "
     "anywhere, exile it instead.", None),
    ("Ephemerate", "Instant",
     "Exile target creature you control, then return it to the battlefield under its owner's control.\nRebound",
     None),
    ("Unsummon", "Instant", "Return target creature to its owner's hand.", None),
    ("Brainstorm", "Instant",
     "Draw three cards, then put two cards from your hand on top of your library in any order.", None),
    ("Reclamation Sage", "Creature — Elf Shaman",
     "When this creature enters, you may destroy target artifact or enchantment.", None),
    ("Boseiju, Who Endures", "Legendary Land",
     "{T}: Add {G}.\nChannel — {1}{G}, Discard Boseiju: Destroy target artifact, enchantment, or nonbasic land an "
     "opponent controls. That player may search their library for a land card with a basic land type, put it onto "
     "the battlefield, then shuffle. This ability costs {1} less to activate for each legendary creature you control.",
     None),
    ("Fire // Ice", "Instant // Instant",
     "Fire deals 2 damage divided as you choose among one or two targets.\n//\nTap target permanent.\nDraw a card.",
     None),
    ("Waterlogged Teachings // Inundated Archive", "Instant // Land",
     "Counter target spell.\n//\nThis land enters tapped.", None),
    ("Liliana of the Veil", "Legendary Planeswalker — Liliana",
     "+1: Each player discards a card.\n−2: Target player sacrifices a creature.", None),
]


@pytest.mark.parametrize("name,type_line,text,want", REAL_TEXTS, ids=[r[0] for r in REAL_TEXTS])
def test_real_texts_get_the_expected_category(name, type_line, text, want):
    meta = {name.lower(): {"text": text, "type_line": type_line, "keywords": []}}
    assert sg.derive_category(name, meta) == want
    assert ref.derive_category(name, meta) == want


@pytest.mark.parametrize(
    "text,want",
    [
        ("exile target creature you control.", None),
        ("destroy target land.", "creature_removal_targeted"),
        ("destroy target planeswalker.", "creature_removal_targeted"),
        ("exile target nonland permanent.", "creature_removal_targeted"),
        ("target creature gets -3/-3 until end of turn.", "creature_removal"),
        ("all creatures get -2/-2 until end of turn.", "mass_removal"),
        ("it deals 2 damage to target creature you control.", None),
        ("it deals 2 damage to target creature you don't control.", "creature_removal"),
        # the first occurrence is the caster's own; the second counts
        ("it deals 1 damage to target creature you control. then it deals 1 damage to target creature.",
         "creature_removal"),
        ("exile target card you own.", None),
        ("counter target spell. destroy target creature.", "counter_generic"),
        ("spree\n+ {1} — destroy target creature.", None),
        ("escalate {1}\ndestroy target creature.", None),
        ("choose up to two target creatures. destroy them.", None),
        ("destroy another target creature.", "creature_removal"),
        ("exile up to one target artifact.", "noncreature_removal"),
        ("destroy target creature; exile target artifact.", "creature_removal_targeted"),
        ("", None),
    ],
)
def test_rule_order_and_phrase_edges(text, want):
    name, meta = _meta(text)
    assert sg.derive_category(name, meta) == want


@pytest.mark.parametrize("type_line, want", [
    ("Instant — " + "Arcane " * 30, "creature_removal"),
    ("Instant — " + "Arcane " * 30 + "CREATURE", None),
    ("Legendary Sorcery — " + "é" * 60 + " Land", None),
])
def test_long_type_lines(type_line, want):
    meta = {"x": {"text": "Destroy target creature.", "type_line": type_line}}
    assert sg.derive_category("x", meta) == want == ref.derive_category("x", meta)


def test_lookup_is_under_the_lower_cased_name_and_missing_data_gives_none():
    meta = {"shock": {"text": "Shock deals 2 damage to any target.", "type_line": "Instant"}}
    assert sg.derive_category("Shock", meta) == "direct_damage"
    assert sg.derive_category("shock", meta) == "direct_damage"
    assert sg.derive_category("Shock", {"Shock": meta["shock"]}) is None  # keyed by lower case only
    assert sg.derive_category(None, meta) is None
    assert sg.derive_category("", {"": meta["shock"]}) == "direct_damage"
    assert sg.derive_category("Shock", {}) is None
    assert sg.derive_category("Shock", None) is None
    assert sg.derive_category("Shock", {"shock": {}}) is None
    assert sg.derive_category("Shock", {"shock": {"text": None, "type_line": None}}) is None
    assert sg.derive_category("Shock", {"shock": {"text": "shock deals 2 damage to any target."}}) == "direct_damage"


def test_wrong_types_raise_python_errors():
    with pytest.raises(TypeError):
        sg.derive_category(12, {})
    with pytest.raises(TypeError):
        sg.derive_category("x", {"x": {"text": 5}})
    with pytest.raises(AttributeError):
        sg.derive_category("x", {"x": "not an entry"})


def test_non_ascii_text_follows_str_lower():
    # U+0130 lower-cases to two characters; the 24-character window of the
    # "you control" test is counted in characters (in bytes it would end
    # before "control").
    name, meta = _meta("İİİ deals 2 damage to target creature ééééééééé you control.")
    assert sg.derive_category(name, meta) is None
    assert ref.derive_category(name, meta) is None
    name, meta = _meta("İİİ deals 2 damage to target creature éééééééééééé you control.")
    assert sg.derive_category(name, meta) == "creature_removal"
    name, meta = _meta("DESTROY TARGET CREATURE — ÉLAN.", "INSTANT")
    assert sg.derive_category(name, meta) == "creature_removal"
    name, meta = _meta("Destroy target ARTIFACT.", "Enchantment — Aura")
    assert sg.derive_category(name, meta) == "noncreature_removal"


def test_exported_patterns_are_interpreter_patterns():
    assert isinstance(sg._ANSWER_PHRASE, re.Pattern)
    assert sg._ANSWER_PHRASE.pattern == ref.ANSWER_PHRASE.pattern
    assert isinstance(sg._MODAL, re.Pattern) and sg._MODAL.pattern == ref.MODAL.pattern
    m = next(sg._ANSWER_PHRASE.finditer("you may exile up to one other target creature card. draw"))
    assert m.start() == 8 and m.group(1) == "creature card"
    assert isinstance(sg._DERIVE_NEVER, frozenset) and len(sg._DERIVE_NEVER) == 16
    assert "lurrus of the dream-den" in sg._DERIVE_NEVER


# ---- equivalence with the plain reading ------------------------------------

def test_every_staple_matches_the_plain_reading(shared_data):
    meta, _ = ref.oracle_meta_from_scryfall(os.path.join(shared_data, "scryfall-constructed-staples.json"))
    assert len(meta) > 90
    got = {n: sg.derive_category(n, meta) for n in meta}
    assert got == {n: ref.derive_category(n, meta) for n in meta}
    # and the run covers real answers, not only None
    assert {"counter_generic", "counter_noncreature", "creature_removal", "creature_removal_targeted",
            "noncreature_removal", "discard_disruption"} <= set(got.values())


FRAGMENTS = [
    "destroy ", "exile ", "target ", "another ", "other ", "an", "up to one ", "up to x ", "creature", "creatures",
    "planeswalker", "artifact", "enchantment", "land", "permanent", "nonland ", "noncreature ", "you control",
    "you don't control", "you own", "counter target ", "spell", "creature spell", "noncreature spell", "each creature",
    "all creatures", "each other creature", "damage", "gets -", "get -", "sacrifices", "target creature gets -",
    "damage to target creature", "damage to any target", "damage to target player", "you gain", "choose ", "one",
    "two", "three", "spree", "escalate", "target player discards", "target opponent discards",
    "each opponent discards", "reveals their hand", ". ", "; ", " ", "\n", "—", "•", "é", "İ", "Σ", "K", "ß",
    "Destroy ", "EXILE ", "Target ", "CREATURE", "x", "3/-3 ", "with mana value 3 or less",
]
TYPE_LINES = ["Instant", "Sorcery", "Enchantment", "Artifact", "", "Kindred Instant — Elf", "Creature — Elf",
              "Land", "Instant // Land", "Legendary Planeswalker — Jace", "İNSTANT"]


@settings(max_examples=400, deadline=None)
@given(parts=st.lists(st.sampled_from(FRAGMENTS), max_size=30), type_line=st.sampled_from(TYPE_LINES))
def test_generated_texts_match_the_plain_reading(parts, type_line):
    name, meta = _meta("".join(parts), type_line)
    assert sg.derive_category(name, meta) == ref.derive_category(name, meta)


@settings(max_examples=300, deadline=None)
@given(parts=st.lists(st.sampled_from(FRAGMENTS + ["x" * 23, "Y" * 40]), min_size=20, max_size=90),
       upper=st.booleans(), type_line=st.sampled_from(TYPE_LINES))
def test_long_texts_in_any_case_match_the_plain_reading(parts, upper, type_line):
    # Long texts are scanned in stretches; a literal may straddle two.
    text = "".join(parts)
    name, meta = _meta(text.upper() if upper else text, type_line)
    assert sg.derive_category(name, meta) == ref.derive_category(name, meta)


@settings(max_examples=200, deadline=None)
@given(text=st.text(max_size=200), type_line=st.text(max_size=20))
def test_arbitrary_texts_match_the_plain_reading(text, type_line):
    name, meta = _meta(text, type_line)
    assert sg.derive_category(name, meta) == ref.derive_category(name, meta)


# ---- skip set --------------------------------------------------------------

@pytest.fixture
def fresh_skip(monkeypatch):
    monkeypatch.setattr(sg, "_DERIVE_SKIP", None)

    def use(fake):
        monkeypatch.setattr(sg, "_load_json", fake)

    return use


def test_skip_set_adds_curated_skipped_cards(fresh_skip):
    calls = []

    def fake(name):
        calls.append(name)
        return {"_meta": {"skipped_cards": ["Fire / Ice", "Wear // Tear", "  Some CARD "]}}

    fresh_skip(fake)
    skip = sg._derive_skip()
    assert isinstance(skip, frozenset)
    assert {"fire", "ice", "wear // tear", "some card"} <= skip
    assert sg._DERIVE_NEVER <= skip
    assert sg._derive_skip() is skip and sg._DERIVE_SKIP is skip  # filled once
    assert calls == ["sideboard_card_tags.json"]


@pytest.mark.parametrize(
    "fake",
    [
        lambda name: {},
        lambda name: {"_meta": None},
        lambda name: {"_meta": {"skipped_cards": None}},
        lambda name: [],
        lambda name: 1 / 0,
    ],
    ids=["empty", "meta-none", "cards-none", "not-a-dict", "raises"],
)
def test_skip_set_falls_back_to_built_in_names(fresh_skip, fake):
    fresh_skip(fake)
    assert sg._derive_skip() == sg._DERIVE_NEVER


def test_skip_set_keeps_names_added_before_a_malformed_entry(fresh_skip):
    fresh_skip(lambda name: {"_meta": {"skipped_cards": ["Alpha", 7, "Beta"]}})
    skip = sg._derive_skip()
    assert "alpha" in skip and "beta" not in skip


def test_skip_set_without_a_curated_loader(fresh_skip, monkeypatch):
    monkeypatch.delattr(sg, "_load_json")
    assert sg._derive_skip() == sg._DERIVE_NEVER

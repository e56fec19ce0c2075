"""The rules-text segment classifier of service.swapguide: one prepared
segment in, its DerivedClass records out."""

import re

import pytest

from service import swapguide as sg

H = "colour_hoser"

SEGMENTS = [
    ("", []),
    ("   ", []),
    ("counter target spell if it's blue.", [{"class": H, "hoses": "U", "perm": False}]),
    ("destroy target permanent if it's blue.", [{"class": H, "hoses": "U", "perm": True}]),
    ("destroy target blue or black creature.", [{"class": H, "hoses": "UB", "perm": True}]),
    ("destroy target black or blue creature.", [{"class": H, "hoses": "BU", "perm": True}]),
    ("destroy target nonblack creature.", []),
    ("destroy target non-black creature.", []),
    ("target blue or red creature gets +1/+0 until end of turn.", []),
    ("white spells cost {3} more to cast.", [{"class": H, "hoses": "W", "perm": False}]),
    ("green creatures can't block this turn.", [{"class": H, "hoses": "G", "perm": True}]),
    ("it deals 2 damage to each red creature.", [{"class": H, "hoses": "R", "perm": True}]),
    ("counter target blue spell.", [{"class": H, "hoses": "U", "perm": False}]),
    ("exile target card from a graveyard.", [{"class": "graveyard_hate"}]),
    ("exile target creature card from your graveyard.", []),
    ("if a card or token would be put into a graveyard from anywhere, exile it instead.",
     [{"class": "graveyard_hate"}]),
    ("exile all graveyards.", [{"class": "graveyard_hate"}]),
    ("players can't cast spells from graveyards or libraries.", [{"class": "graveyard_hate"}]),
    ("land cards in graveyards can't be played.", []),
    ("destroy target artifact or enchantment.",
     [{"class": "artifact_enchantment", "nouns": ["artifact", "enchantment"], "max_mv": None}]),
    ("destroy target artifact with mana value 3 or less.",
     [{"class": "artifact_enchantment", "nouns": ["artifact"], "max_mv": 3}]),
    ("exile target enchantment you control.", []),
    ("target artifact or enchantment's owner shuffles it into their library.",
     [{"class": "artifact_enchantment", "nouns": ["artifact", "enchantment"], "max_mv": None}]),
    ("destroy target artifact, enchantment or land.", []),
    ("destroy target nonbasic land.", [{"class": "land_hate"}]),
    ("destroy target land you control.", []),
    ("nonbasic lands are mountains.", [{"class": "land_hate"}]),
    ("nonbasic lands don't untap during their controllers' untap steps.", [{"class": "land_hate"}]),
    ("enchanted land is an island.", [{"class": "land_hate"}]),
    ("deals 2 damage to each creature.", [{"class": "sweeper", "damage": 2}]),
    ("deals 4 damage to each creature without flying.", []),
    ("all creatures get -3/-3 until end of turn.", [{"class": "sweeper", "damage": 3}]),
    ("creatures your opponents control get -1/-1.", [{"class": "sweeper", "damage": 1, "static": True}]),
    ("destroy all creatures. they can't be regenerated.", [{"class": "sweeper", "damage": None}]),
    ("destroy all creatures with power 4 or greater.", []),
    ("kozilek's return deals 2 damage to each creature. all creatures get -1/-1 until end of turn.",
     [{"class": "sweeper", "damage": 2}, {"class": "sweeper", "damage": 1}]),
    ("counter target instant spell.", []),
    ("counter target instant or sorcery spell.", []),
    ("counter target noncreature spell.", [{"class": "counter_noncreature"}]),
    ("counter target creature spell.", [{"class": "counter_creature"}]),
    ("counter target spell with mana value 2 or less.", []),
    ("counter target spell unless its controller pays {3}.", [{"class": "counter_generic"}]),
    ("counter target spell. you may cast it without paying its mana cost.", []),
    ("counter target activated or triggered ability.", []),
    ("counter target spell, activated ability, or triggered ability that targets you.", []),
    ("target opponent reveals their hand. you choose a nonland card from it. that player discards that card.",
     [{"class": "discard"}]),
    ("target player reveals their hand. you choose a creature card from it.", []),
    ("target player discards two cards.", [{"class": "discard"}]),
    ("each player discards their hand. target player discards a card.", []),
    ("look at target opponent's hand. you may choose a card from it. exile that card.", []),
    ("look at target opponent's hand and choose a card from it.", [{"class": "discard"}]),
    ("your opponents can't gain life.", [{"class": "lifegain_hate"}]),
    ("if an opponent would gain life, that player loses that much life instead.", [{"class": "lifegain_hate"}]),
]


@pytest.mark.parametrize("seg,want", SEGMENTS, ids=[s[0][:40] or "empty" for s in SEGMENTS])
def test_classifier(seg, want):
    got = sg._d_classify(seg, "instant")
    assert got == want
    for rec, exp in zip(got, want):
        assert list(rec) == list(exp)  # keys in the documented order
    assert sg._d_classify(seg, "creature — elf") == want  # the type line is not read


def test_a_gate_replaces_colour_words_and_counter_classes():
    # one hoser per segment: the gate, not the word hoser after it
    assert sg._d_classify("destroy target red creature if it's white.", "") == [
        {"class": H, "hoses": "W", "perm": True}]
    # a colour gate without an answering verb is nothing
    assert sg._d_classify("draw a card if it's blue.", "") == []


@pytest.mark.parametrize(
    "text,want",
    [
        ("blue or black", "UB"),
        ("black or blue", "BU"),
        ("non-black, red and red", "R"),
        ("nonblack", ""),
        ("blueish greens", ""),
        ("white, white, green", "WG"),
        ("", ""),
    ],
)
def test_colours_in(text, want):
    assert sg._d_colors_in(text) == want


@pytest.mark.parametrize("word, letter", [("white", "W"), ("blue", "U"), ("black", "B"), ("red", "R"),
                                          ("green", "G"), ("colorless", ""), ("purple", ""), ("WHITE", "")])
def test_each_colour_word_gives_its_letter(word, letter):
    assert sg._d_colors_in(f"destroy target {word} creature.") == letter


def test_exported_classifier_constants():
    for name in ("_D_COLOR_WORD", "_D_MV_CAP", "_D_LAND_TYPE_COND"):
        assert isinstance(getattr(sg, name), re.Pattern)
    assert sg._D_MV_CAP.search("with mana value 12 or less").group(1) == "12"


def test_bad_segment_type_raises():
    with pytest.raises(TypeError):
        sg._d_classify(3, "")
    assert sg._d_classify(None, None) == []

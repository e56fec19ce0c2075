"""Roles read from rules text: real cards as the host's cache gives them
(lower case), each rule's look-alikes that must not match, the helpers, and
agreement with the plain Python reading over the shared real card data."""

import json
import os
import re

import pytest

import service.gamecoach as g
from support import gamecoach_ref as ref

REAL = [  # (name, rules text, type line, keywords) as the host's cache gives them, and the exact roles
    ('Swords to Plowshares', 'exile target creature. its controller gains life equal to its power.',
     'instant', [],
     {'removal_creature'}),
    ('Abrupt Decay', "this spell can't be countered.\ndestroy target nonland permanent with mana value 3 or less.",
     'instant', [],
     {'removal_artifact', 'answers_artifact', 'answers_planeswalker', 'removal_creature', 'answers_enchantment'}),
    ('Krosan Grip', "split second (as long as this spell is on the stack, players can't cast spells or activate abilities that aren't mana abilities.)\ndestroy target artifact or enchantment.",
     'instant', ['split second'],
     {'removal_artifact', 'answers_artifact', 'answers_enchantment'}),
    ("Nature's Claim", 'destroy target artifact or enchantment. its controller gains 4 life.',
     'instant', [],
     {'removal_artifact', 'answers_artifact', 'answers_enchantment'}),
    ('Spell Pierce', 'counter target noncreature spell unless its controller pays {2}.',
     'instant', [],
     {'counter'}),
    ('Mana Drain', "counter target spell. at the beginning of your next main phase, add an amount of {c} equal to that spell's mana value.",
     'instant', [],
     {'counter'}),
    ('Pyroblast', "choose one —\n• counter target spell if it's blue.\n• destroy target permanent if it's blue.",
     'instant', [],
     {'removal_artifact', 'hoses_U', 'answers_enchantment', 'answers_artifact', 'answers_planeswalker', 'removal_creature', 'counter'}),
    ('Mystical Dispute', 'this spell costs {2} less to cast if it targets a blue spell.\ncounter target spell unless its controller pays {3}.',
     'instant', [],
     {'hoses_U', 'colour_bonus', 'counter'}),
    ('Veil of Summer', "draw a card if an opponent has cast a blue or black spell this turn. spells you control can't be countered this turn. you and permanents you control gain hexproof from blue and from black until end of turn. (you and they can't be the targets of blue or black spells or abilities your opponents control.)",
     'instant', [],
     {'hoses_B', 'protection', 'draw'}),
    ('Orcish Bowmasters', 'flash\nwhen this creature enters and whenever an opponent draws a card except the first one they draw in each of their draw steps, this creature deals 1 damage to any target. then amass orcs 1.',
     'creature — orc archer', ['amass', 'flash'],
     {'removal_creature', 'answers_planeswalker'}),
    ("Sheoldred's Edict", 'choose one —\n• each opponent sacrifices a nontoken creature of their choice.\n• each opponent sacrifices a creature token of their choice.\n• each opponent sacrifices a planeswalker of their choice.',
     'instant', [],
     {'removal_creature'}),
    ('Reprieve', "return target spell to its owner's hand.\ndraw a card.",
     'instant', [],
     {'bounce', 'draw'}),
    ('Brainstorm', 'draw three cards, then put two cards from your hand on top of your library in any order.',
     'instant', [],
     {'draw'}),
    ('Growth Spiral', 'draw a card. you may put a land card from your hand onto the battlefield.',
     'instant', [],
     {'draw'}),
    ('Snapcaster Mage', 'flash\nwhen this creature enters, target instant or sorcery card in your graveyard gains flashback until end of turn. the flashback cost is equal to its mana cost. (you may cast that card from your graveyard for its flashback cost. then exile it.)',
     'creature — human wizard', ['flash'],
     set()),
    ('Psychic Frog', 'whenever this creature deals combat damage to a player or planeswalker, draw a card.\ndiscard a card: put a +1/+1 counter on this creature.\nexile three cards from your graveyard: this creature gains flying until end of turn.',
     'creature — frog', [],
     {'answers_planeswalker'}),
    ('Kaervek, the Punisher', 'whenever you commit a crime, exile up to one target black card from your graveyard and copy it. you may cast the copy. if you do, you lose 2 life. (targeting opponents, anything they control, and/or cards in their graveyards is a crime. copies of permanent spells become tokens.)',
     'legendary creature — human warlock', [],
     {'hoses_B'}),
    ('Longhorn Sharpshooter', 'reach\nwhen longhorn sharpshooter becomes plotted, it deals 2 damage to any target.\nplot {3}{r} (you may pay {3}{r} and exile this card from your hand. cast it as a sorcery on a later turn without paying its mana cost. plot only as a sorcery.)',
     'creature — minotaur rogue', ['reach', 'plot'],
     {'removal_creature', 'blocker', 'answers_planeswalker'}),
    ('Cactarantula', 'this spell costs {1} less to cast if you control a desert.\nreach\nwhenever cactarantula becomes the target of a spell or ability an opponent controls, you may draw a card.',
     'creature — plant spider', ['reach'],
     {'blocker'}),
    ('Final Showdown', 'spree (choose one or more additional costs.)\n+ {1} — all creatures lose all abilities until end of turn.\n+ {1} — choose a creature you control. it gains indestructible until end of turn.\n+ {3}{w}{w} — destroy all creatures.',
     'instant', ['spree'],
     {'sweeper', 'protection'}),
    ('Unfortunate Accident', 'spree (choose one or more additional costs.)\n+ {2}{b} — destroy target creature.\n+ {1} — create a 1/1 red mercenary creature token with "{t}: target creature you control gets +1/+0 until end of turn. activate only as a sorcery."',
     'instant', ['spree'],
     {'removal_creature', 'trick'}),
    ('Quick Draw', 'target creature you control gets +1/+1 and gains first strike until end of turn. creatures target opponent controls lose first strike and double strike until end of turn.',
     'instant', [],
     {'trick'}),
    ('Snakeskin Veil', "put a +1/+1 counter on target creature you control. it gains hexproof until end of turn. (it can't be the target of spells or abilities your opponents control.)",
     'instant', [],
     {'protection'}),
    ('Take Up the Shield', 'put a +1/+1 counter on target creature. it gains lifelink and indestructible until end of turn. (damage and effects that say "destroy" don\'t destroy it.)',
     'instant', [],
     {'protection'}),
    ('Holy Cow', 'flash\nflying\nwhen holy cow enters the battlefield, you gain 2 life and scry 1. (look at the top card of your library. you may put that card on the bottom.)',
     'creature — ox angel', ['scry', 'flying', 'flash'],
     {'evasive', 'lifegain'}),
    ('Failed Fording', "return target nonland permanent to its owner's hand. if you control a desert, surveil 1. (look at the top card of your library. you may put it into your graveyard.)",
     'instant', ['surveil'],
     {'bounce'}),
    ('Lassoed by the Law', 'when lassoed by the law enters the battlefield, exile target nonland permanent an opponent controls until lassoed by the law leaves the battlefield.\nwhen lassoed by the law enters the battlefield, create a 1/1 red mercenary creature token with "{t}: target creature you control gets +1/+0 until end of turn. activate only as a sorcery."',
     'enchantment', [],
     {'removal_artifact', 'answers_artifact', 'answers_planeswalker', 'removal_creature', 'answers_enchantment'}),
    ('Explosive Derailment', 'spree (choose one or more additional costs.)\n+ {2} — explosive derailment deals 4 damage to target creature.\n+ {2} — destroy target artifact.',
     'instant', ['spree'],
     {'removal_artifact', 'removal_creature', 'answers_artifact'}),
    ('Intimidation Campaign', "when intimidation campaign enters the battlefield, each opponent loses 1 life, you gain 1 life, and you draw a card.\nwhenever you commit a crime, you may return intimidation campaign to its owner's hand. (it returns only from the battlefield. targeting opponents, anything they control, and/or cards in their graveyards is a crime.)",
     'enchantment', [],
     {'draw', 'lifegain'}),
    ('Bonny Pall, Clearcutter', 'reach\nwhen bonny pall, clearcutter enters the battlefield, create beau, a legendary blue ox creature token with "this creature\'s power and toughness are each equal to the number of lands you control."\nwhenever you attack, draw a card, then you may put a land card from your hand or graveyard onto the battlefield.',
     'legendary creature — giant scout', ['reach'],
     {'blocker'}),
    ('Jolene, Plundering Pugilist', 'whenever you attack with one or more creatures with power 4 or greater, create a treasure token.\n{1}{r}, sacrifice a treasure: jolene, plundering pugilist deals 1 damage to any target.',
     'legendary creature — human mercenary', ['treasure'],
     set()),
    ('Raucous Entertainer', '{1}, {t}: put a +1/+1 counter on each creature you control that entered the battlefield this turn.',
     'creature — plant bard', [],
     set()),
    ('Hollow Marauder', "this spell costs {1} less to cast for each creature card in your graveyard.\nflying\nwhen hollow marauder enters the battlefield, any number of target opponents each discard a card. for each of those opponents who didn't discard a card with mana value 4 or greater, draw a card.",
     'creature — specter rogue', ['flying'],
     {'evasive'}),
    ('Stronghold Gambit', 'each player chooses a card in their hand. then each player reveals their chosen card. the owner of each creature card revealed this way with the lowest mana value puts it onto the battlefield.',
     'sorcery', [],
     set()),
    ("Eriette's Lullaby", 'destroy target tapped creature. you gain 2 life.',
     'sorcery', [],
     {'removal_creature', 'lifegain'}),
    ('Full Steam Ahead', 'until end of turn, each creature you control gets +2/+2 and gains trample and "this creature can\'t be blocked by more than one creature."',
     'sorcery', [],
     set()),
    ('Three Steps Ahead', "spree (choose one or more additional costs.)\n+ {1}{u} — counter target spell.\n+ {3} — create a token that's a copy of target artifact or creature you control.\n+ {2} — draw two cards, then discard a card.",
     'instant', ['spree'],
     {'draw', 'counter'}),
]


@pytest.mark.parametrize("name,text,type_line,keywords,expected", REAL, ids=[r[0] for r in REAL])
def test_roles_of_real_cards(name, text, type_line, keywords, expected):
    meta = {name.lower(): {"text": text, "type_line": type_line, "keywords": keywords}}
    assert g._roles_for(name, meta) == expected   # the lookup lower-cases the name
    assert g._roles_for(name.upper(), meta) == expected


def _e(text, type_line="instant", keywords=()):
    return {"text": text, "type_line": type_line, "keywords": list(keywords)}


# Other real cards (written from the printed text) and the look-alikes each rule must reject.
CASES = [
    # creature removal and its restriction to big creatures
    ("sorcery destroys", _e("destroy target creature.", "sorcery"), {"removal_creature"}),
    ("valorous stance", _e("choose one —\n• target creature gains indestructible until end of turn.\n"
                           "• destroy target creature with toughness 4 or greater."),
     {"removal_creature", "removal_big_only", "protection"}),
    ("big only, sorcery", _e("destroy target creature with mana value 3 or greater.", "sorcery"),
     {"removal_creature", "removal_big_only"}),
    ("after a loyalty colon", _e("+1: draw a card.\n−3: destroy target creature.", "legendary planeswalker — x"),
     {"draw"}),
    ("activation colon", _e("{2}, sacrifice this artifact: it deals 2 damage to any target.", "artifact"), set()),
    ("blink own creature", _e("exile target creature you control, then return it to the battlefield.", "instant"),
     set()),
    ("graveyard card", _e("exile target card from a graveyard.", "instant"), set()),
    ("graveyard creature card", _e("exile target creature card from a graveyard. draw a card.", "instant"),
     {"draw"}),
    ("fighting creature, no when", _e("{1}{g}: this creature fights target creature.", "creature — beast"), set()),
    ("enters trigger pings", _e("when this creature enters, it deals 2 damage to any target.", "creature — elf"),
     {"removal_creature", "answers_planeswalker"}),
    ("shrink", _e("target creature gets -3/-3 until end of turn."), {"removal_creature"}),
    ("shrink without duration", _e("target creature gets -1/-1.", "sorcery"), set()),
    ("damage equal", _e("this spell deals damage equal to the number of cards in your hand to target creature.",
                        "sorcery"), {"removal_creature"}),
    ("edict", _e("target player sacrifices a creature.", "sorcery"), {"removal_creature"}),
    ("edict of own", _e("sacrifice a creature: draw a card.", "enchantment"), {"draw"}),
    # artifacts, enchantments and planeswalkers
    ("artifact or creature", _e("destroy target artifact or creature.", "sorcery"),
     {"removal_creature", "removal_artifact", "answers_artifact"}),
    ("nonland permanent", _e("exile target nonland permanent.", "sorcery"),
     {"removal_creature", "answers_planeswalker", "removal_artifact", "answers_artifact", "answers_enchantment"}),
    ("noncreature permanent", _e("destroy target noncreature permanent.", "sorcery"),
     {"answers_planeswalker", "removal_artifact", "answers_artifact", "answers_enchantment"}),
    ("nonartifact creature", _e("destroy target nonartifact creature.", "instant"), {"removal_creature"}),
    ("creature or planeswalker", _e("destroy target creature or planeswalker.", "instant"),
     {"removal_creature", "answers_planeswalker"}),
    # sweepers
    ("wrath of god", _e("destroy all creatures. they can't be regenerated.", "sorcery"), {"sweeper"}),
    ("anger of the gods", _e("anger of the gods deals 3 damage to each creature. if a creature dealt damage this "
                             "way would die this turn, exile it instead.", "sorcery"), {"sweeper"}),
    ("nonland sweeper", _e("destroy all nonland permanents.", "sorcery"),
     {"sweeper", "removal_artifact", "answers_artifact", "answers_enchantment"}),
    ("sweeper after a colon", _e("{4}, {t}, sacrifice this artifact: destroy all creatures.", "artifact"), set()),
    ("own creatures pumped", _e("damage to each creature you control is prevented.", "enchantment"), set()),
    ("each creature shrinks", _e("all creatures get -2/-2 until end of turn.", "sorcery"), {"sweeper"}),
    # tricks and protection: instants only, cascade never
    ("pump", _e("target creature gets +2/+2 until end of turn."), {"trick"}),
    ("pump and hexproof", _e("target creature gets +1/+1 and gains hexproof until end of turn."), {"protection"}),
    ("sorcery pump", _e("target creature gets +2/+2 until end of turn.", "sorcery"), set()),
    ("sorcery hexproof", _e("target creature gains hexproof until end of turn.", "sorcery"), set()),
    ("cascade pump", _e("cascade\ntarget creature gets +2/+2 until end of turn.", "instant", ["cascade"]), set()),
    ("phase out", _e("target creature you control phases out."), {"protection"}),
    # counters
    ("spell snare", _e("counter target spell with mana value 2."), {"counter", "counter_small"}),
    ("small counter or less", _e("counter target spell with mana value 1 or less."), {"counter", "counter_small"}),
    ("noncreature counter", _e("counter target noncreature spell."), {"counter"}),
    ("counter mana value 3", _e("counter target spell with mana value 3."), {"counter"}),
    # bounce
    ("bounce", _e("return target creature to its owner's hand."), {"bounce"}),
    ("bounce up to", _e("return up to two target creatures to their owners' hands.", "sorcery"), {"bounce"}),
    ("raise dead", _e("return target creature card from your graveyard to your hand.", "sorcery"), set()),
    # draw
    ("cantrip creature", _e("when this creature enters, draw a card.", "creature — human"), set()),
    ("two cards creature", _e("when this creature enters, draw two cards.", "creature — human"), {"draw"}),
    # lifegain
    ("gain 3", _e("you gain 3 life.", "sorcery"), {"lifegain"}),
    ("can't gain", _e("you gain 3 life. your opponents can't gain life this turn.", "sorcery"), set()),
    ("controller gains", _e("its controller gains 3 life.", "sorcery"), set()),
    ("gains x life", _e("target player gains x life.", "sorcery"), {"lifegain"}),
    ("you gain control", _e("you gain control of target creature until end of turn.", "sorcery"), set()),
    # evasion and blocking: creatures only
    ("flier", _e("flying", "creature — bird", ["flying"]), {"evasive"}),
    ("unblockable", _e("this creature can't be blocked.", "creature — rogue"), {"evasive"}),
    ("flying aura", _e("enchanted creature has flying.", "enchantment — aura", ["flying"]), set()),
    ("wall", _e("defender", "creature — wall", ["defender"]), {"blocker"}),
    # colour hosers
    ("hydroblast-like", _e("counter target spell if it's blue."), {"counter", "hoses_U"}),
    ("red bonus clause", _e("destroy target artifact.\nif it's red, you gain 2 life.", "instant"),
     {"removal_artifact", "answers_artifact", "lifegain", "hoses_R", "colour_bonus"}),
    ("own red spells", _e("whenever you cast a red spell, this creature gets +1/+0 until end of turn.",
                          "creature — goblin"), set()),
    ("nonred", _e("destroy target nonred creature.", "instant"), {"removal_creature"}),
    ("non-red", _e("non-red spells cost {1} more to cast.", "enchantment"), set()),
    ("protection from red", _e("protection from red", "creature — knight", ["protection"]), {"hoses_R"}),
    ("target green", _e("destroy target green permanent.", "instant"),
     {"hoses_G", "removal_creature", "answers_planeswalker", "removal_artifact", "answers_artifact",
      "answers_enchantment"}),
    ("entered", _e("whenever a creature entered the battlefield, draw a card.", "enchantment"), {"draw"}),
]


@pytest.mark.parametrize("label,entry,expected", CASES, ids=[c[0] for c in CASES])
def test_role_rules_and_their_look_alikes(label, entry, expected):
    meta = {"card": entry}
    assert g._roles_for("Card", meta) == expected
    assert ref._roles_for("Card", meta) == expected


@pytest.mark.parametrize("name,meta", [
    ("nothing", {}), ("empty", {"empty": {}}), (None, {"": {"text": "destroy target creature.",
                                                            "type_line": "instant"}}),
    ("UPPER", {"UPPER": _e("destroy target creature.")}),   # looked up lower-cased only
])
def test_no_entry_gives_no_roles(name, meta):
    roles = g._roles_for(name, meta)
    assert isinstance(roles, set) and roles == ({"removal_creature"} if name is None else set())


@pytest.mark.parametrize("name", [
    "Lightning Bolt", "ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{", "AZ@[`az{ZYA@[`{z", "Borrowing 100,000 Arrows", "Fire // Ice",
    "Sol’kanar the Swamp King", "Bounce—BACK… AGAIN • X", "Jötun Grunt", "ÆTHERSNIPE",
    "Lim-Dûl's Vault EXTRA LONG NAME", "İstanbul Tower", "KKELVIN", "mixed 12345678 ABCDEFGH",
])
def test_names_are_lower_cased_as_the_interpreter_does(name):
    # The rules text is keyed by the name's str.lower(): found only if the
    # advisor lower-cases it exactly so (ASCII eight bytes at a time, the
    # punctuation block untouched, everything else through the interpreter).
    assert g._roles_for(name, {name.lower(): _e("destroy target creature.")}) == {"removal_creature"}


def test_roles_are_a_new_set_each_call():
    meta = {"x": _e("destroy target creature.")}
    a = g._roles_for("x", meta)
    a.add("mine")
    assert g._roles_for("x", meta) == {"removal_creature"}


def test_upper_case_text_does_not_match():
    assert g._roles_for("x", {"x": _e("Destroy target creature.")}) == set()


@pytest.mark.parametrize("roles,expected", [
    ({"draw", "evasive"}, False), ({"hoses_B"}, True), (set(), False), ({"counter_small"}, False),
    ({"sweeper"}, True), ({"colour_bonus", "answers_artifact", "removal_big_only", "lifegain", "blocker"}, False),
])
def test_interacts(roles, expected):
    assert g._interacts(roles) is expected


@pytest.mark.parametrize("text,i,expected", [
    ("+1: destroy target creature.", 4, False),
    ("flying. destroy target creature.", 8, True),
    ("{t}: draw. then destroy", 18, True),
    ("a: b", 0, True),
    ("é: destroy", 3, False),         # index in characters, not bytes
    ("x: y", -1, False), ("x: y", 99, False),
])
def test_mode_ok(text, i, expected):
    assert g._mode_ok(text, i) is expected is ref._mode_ok(text, i)


@pytest.mark.parametrize("text,phrase,expected", [
    ("{1}: deals 1 damage to any target. when x dies, it deals 1 damage to any target.", "damage to any target", True),
    ("{1}: deals 1 damage to any target.", "damage to any target", False),
    ("nothing here", "fights", False),
])
def test_main_mode(text, phrase, expected):
    assert g._main_mode(text, phrase) is expected


@pytest.mark.parametrize("text,expected", [
    ("destroy target artifact or creature.", {"artifact", "creature"}),
    ("exile up to one other target nonland permanent.", {"creature", "artifact", "enchantment", "planeswalker"}),
    ("destroy all artifacts. destroy all enchantments.", {"artifact", "enchantment"}),
    ("destroy all noncreature permanents.", {"artifact", "enchantment"}),
    ("{2}: destroy all artifacts.", set()),
    ("exile target creature card from a graveyard.", set()),
    ("exile target permanents you control.", set()),
])
def test_answer_types(text, expected):
    assert g._answer_types(text) == expected == ref._answer_types(text)


@pytest.mark.parametrize("word,text,expected", [
    ("red", "red spells and red permanents", True), ("red", "nonred spell", False),
    ("red", "non-red spell", False), ("red", "target red creature", True), ("red", "target redcap", False),
    ("red", "protection from red.", True), ("red", "protection from reddish", False),
    ("red", "if it's red", True), ("blue", "if it's red", False),
])
def test_hoses(word, text, expected):
    assert g._hoses(word, text) is expected


def test_a_rebound_pattern_always_runs(monkeypatch):
    # The literal pre-tests hold for the patterns compiled at import only.
    text = "whenever this creature attacks, each opponent mills a card."
    meta = {"x": _e(text, "creature — x")}
    assert "sweeper" not in g._roles_for("x", meta)
    monkeypatch.setattr(g, "_SWEEP", re.compile(r"attacks"))
    assert "sweeper" in g._roles_for("x", meta)
    monkeypatch.setattr(g, "_LIFEGAIN", re.compile(r"mills"))
    assert "lifegain" in g._roles_for("x", meta)


def _shared_cards(shared_data):
    from service.oracle_text import _entry_of
    with open(os.path.join(shared_data, "scryfall-constructed-staples.json"), encoding="utf-8") as f:
        cards = json.load(f)["cards"]
    with open(os.path.join(shared_data, "otj-scryfall-cards.json"), encoding="utf-8") as f:
        cards += json.load(f)
    return {c["name"].lower(): _entry_of(c) for c in cards}


def test_every_shared_card_agrees_with_the_plain_reading(shared_data):
    meta = _shared_cards(shared_data)
    assert len(meta) > 300
    for name, entry in meta.items():
        assert g._roles_for(name, meta) == ref._roles_for(name, meta), name
        assert g._answer_types(entry["text"]) == ref._answer_types(entry["text"]), name

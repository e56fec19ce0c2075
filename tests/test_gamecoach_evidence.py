"""Matchup evidence: each rule firing and not firing with its delta, text
and kind; the summaries for and against a card; the cut allowance; and the
interpreter's compensated sum behind every net and score."""

import pytest

import service.gamecoach as g
from support import gamecoach_ref as ref
from support.gamecoach_world import World, card

CARDS = [
    card("Ogre", 3, "{2}{R}", "R", creature=True),
    card("Elf", 1, "{G}", "G", creature=True),
    card("Bat", 1, "{B}", "B", creature=True, keywords=["Flying"]),
    card("Drake", 2, "{1}{U}", "U", creature=True, keywords=["Flying"]),
    card("Wall", 1, "{W}", "W", creature=True, keywords=["Defender"]),
    card("Dragon", 7, "{5}{R}{R}", "R", creature=True),
    card("Giant", 5, "{4}{G}", "G", creature=True),
    card("Murder", 3, "{1}{B}{B}", "B", text="Destroy target creature."),
    card("Big Murder", 3, "{1}{B}{B}", "B", text="Destroy target creature with power 4 or greater."),
    card("Shock", 1, "{R}", "R", text="Shock deals 2 damage to any target."),
    card("Shatter", 2, "{1}{R}", "R", text="Destroy target artifact."),
    card("Disenchant", 2, "{1}{W}", "W", text="Destroy target artifact or enchantment."),
    card("Decay", 2, "{B}{G}", "BG", text="Destroy target artifact or creature."),
    card("Cancel", 3, "{1}{U}{U}", "U", text="Counter target spell."),
    card("Snare", 1, "{U}", "U", text="Counter target spell with mana value 2."),
    card("Pyro", 1, "{R}", "R", text="Counter target spell if it's blue."),
    card("Red Bonus", 1, "{W}", "W", text="Destroy target artifact.\nIf it's red, you gain 2 life."),
    card("Growth", 1, "{G}", "G", text="Target creature gets +3/+3 until end of turn."),
    card("Veil", 1, "{G}", "G", text="Target creature gains hexproof until end of turn."),
    card("Wrath", 4, "{2}{W}{W}", "W", type_line="Sorcery", text="Destroy all creatures."),
    card("Healing", 2, "{1}{W}", "W", type_line="Sorcery", text="You gain 4 life."),
    card("Divination", 3, "{2}{U}", "U", type_line="Sorcery", text="Draw two cards."),
    card("Rebate", 6, "{5}{U}", "U", type_line="Sorcery", text="Delve\nDraw two cards."),
]


@pytest.fixture
def world(monkeypatch):
    return World(CARDS).install(monkeypatch)


def cen(**kw):
    c = {"cards_observed": 10, "unknown_skipped": 0, "type_coverage": 1.0, "creatures": 5, "fliers": 1,
         "artifacts": 0, "equipment": 0, "enchantments": 0, "planeswalkers": 0, "removal_seen": 0, "bombs": [],
         "avg_cmc": 2.5, "creature_ratio": 0.5, "top_colors": "", "color_counts": {}}
    c.update(kw)
    return c


def both(world, name, archetype="midrange", census=None, ratings=None, base_wr=None, role=""):
    args = ({"name": name}, archetype, census or cen(), ratings or {}, world.meta)
    a = g._matchup_evidence(*args, base_wr=base_wr, role=role)
    b = ref._matchup_evidence(*args, base_wr=base_wr, role=role)
    assert a == b
    assert all(type(d) is float for d, _, _ in a[1])
    return a


R = "role"

RULES = [
    # (card, bucket, census changes, role call, the exact evidence)
    ("Ogre", "midrange", {}, "", []),
    ("Murder", "midrange", {"creatures": 2, "cards_observed": 9}, "", [(-0.1, "dead card: only 2 creature(s) seen", R)]),
    ("Murder", "midrange", {"creatures": 2, "cards_observed": 8}, "",
     [(-0.05, "few targets so far (2 creature(s) in 8 cards)", "hedge")]),
    ("Shock", "midrange", {"creatures": 2, "cards_observed": 9}, "", []),       # can hit any target: live
    ("Murder", "aggro", {"creatures": 3}, "", [(0.07, "live removal: 3 creatures seen", R)]),
    ("Murder", "aggro", {"creatures": 3, "bombs": ["dragon", "ogre"]}, "",
     [(0.07, "live removal: 3 creatures seen", R), (0.03, "answers Dragon", R)]),
    ("Murder", "midrange", {"creatures": 3, "creature_ratio": 0.55}, "", [(0.07, "live removal: 3 creatures seen", R)]),
    ("Murder", "midrange", {"creatures": 3, "creature_ratio": 0.54}, "", []),
    ("Murder", "midrange", {"creatures": 2, "bombs": ["dragon"]}, "", [(-0.1, "dead card: only 2 creature(s) seen", R)]),
    ("Big Murder", "aggro", {"creatures": 6}, "", []),
    ("Murder", "midrange", {"creatures": 1, "cards_observed": 25, "from_meta_list": True}, "",
     [(-0.1, "dead card: only 1 creature(s) in their lists", R)]),
    ("Shatter", "midrange", {"type_coverage": 0.4, "artifacts": 5}, "",
     [(-0.03, "unknown targets: their permanent types aren't loaded", "unknown")]),
    ("Disenchant", "midrange", {"artifacts": 3, "equipment": 2, "enchantments": 1}, "",
     [(0.05 + min(0.02 * 4, 0.06), "targets seen: 2 equipment, 1 enchantment(s)", R)]),
    ("Shatter", "midrange", {"artifacts": 1}, "", [(0.05 + 0.02, "targets seen: 1 artifact(s)", R)]),
    ("Disenchant", "midrange", {"enchantments": 2, "from_meta_list": True}, "",
     [(0.05 + 0.04, "targets in their lists: 2 enchantment(s)", R)]),
    ("Decay", "midrange", {"creatures": 3}, "", []),                            # excused: it also kills creatures
    ("Shatter", "midrange", {}, "", [(-0.1, "dead card: no matching artifact/enchantment targets", R)]),
    ("Shatter", "midrange", {"cards_observed": 5}, "", [(-0.05, "no targets yet (5 cards seen)", "hedge")]),
    ("Growth", "control", {}, "", [(-0.05, "tricks rot vs a deck that rarely blocks", R)]),
    ("Growth", "combo", {}, "", [(-0.05, "tricks rot vs a deck that rarely blocks", R)]),
    ("Veil", "midrange", {"removal_seen": 3}, "", [(0.04, "protects a threat: 3 removal spells seen", R)]),
    ("Veil", "midrange", {"removal_seen": 2}, "", []),
    ("Cancel", "control", {}, "", [(0.04, "counters their expensive spells", R)]),
    ("Cancel", "combo", {}, "", [(0.04, "counters the spells their combo needs", R)]),
    ("Cancel", "aggro", {}, "", [(-0.04, "too slow vs their curve-out", R)]),
    ("Snare", "aggro", {}, "", [(0.03, "", "curve")]),
    ("Wrath", "aggro", {}, "", [(0.08, "sweeper vs a wide board", R)]),
    ("Healing", "aggro", {}, "", [(0.03, "buys time vs aggro", R), (0.03, "", "curve")]),
    ("Divination", "control", {}, "", [(0.05, "card advantage wins the long game", R)]),
    ("Drake", "midrange", {"fliers": 0, "cards_observed": 6, "type_coverage": 0.6}, "",
     [(0.04, "they showed no fliers", "nudge")]),
    ("Drake", "midrange", {"fliers": 0, "cards_observed": 25, "from_meta_list": True}, "",
     [(0.04, "no fliers in their lists", "nudge")]),
    ("Drake", "midrange", {"fliers": 0, "cards_observed": 5}, "", []),
    ("Drake", "midrange", {"fliers": 0, "type_coverage": 0.59}, "", []),
    ("Wall", "aggro", {}, "", [(0.04, "cheap blocker vs aggro", "nudge"), (0.03, "", "curve")]),
    ("Dragon", "aggro", {}, "", [(-(0.04 + 0.02 * 2), "7-drop comes down too late vs aggro", "curve")]),
    ("Giant", "aggro", {}, "", [(-0.04, "5-drop comes down too late vs aggro", "curve")]),
    ("Ogre", "aggro", {}, "", []),
    ("Ogre", "control", {}, "", [(0.05, "resilient threat vs control", "curve")]),
    ("Elf", "control", {}, "", [(-0.03, "", "curve")]),
    ("Bat", "control", {}, "", []),                                             # evasive one-drop
    ("Dragon", "midrange", {}, "beatdown", [(-0.02, "", "curve"), (-0.03, "", "plan")]),
    ("Dragon", "unread", {}, "parity", [(-0.02, "", "curve")]),
    ("Rebate", "midrange", {}, "", []),                                         # delve: effective value 1
    ("Growth", "midrange", {}, "beatdown", [(0.03, "tricks shine when you're attacking", "plan")]),
    ("Murder", "midrange", {"creatures": 3}, "defense", [(0.03, "", "plan")]),
    ("Divination", "midrange", {}, "defense", [(0.02, "", "plan")]),
    ("Pyro", "midrange", {"color_counts": {"U": 5, "R": 9}}, "", [(0.08, "they're playing blue: 5 blue cards seen", R)]),
    ("Pyro", "midrange", {"color_counts": {"U": 2.5}, "from_meta_list": True, "cards_observed": 25}, "",
     [(0.08, "they're playing blue: 2 blue cards in their lists", R)]),
    ("Pyro", "midrange", {"color_counts": {"U": 3.5}}, "", [(0.08, "they're playing blue: 4 blue cards seen", R)]),
    ("Pyro", "midrange", {"color_counts": {"U": 1}, "cards_observed": 9}, "",
     [(-0.08, "hoses a colour they haven't shown", R)]),
    ("Pyro", "midrange", {"cards_observed": 25, "from_meta_list": True}, "",
     [(-0.08, "hoses a colour their lists don't play", R)]),
    ("Pyro", "midrange", {"cards_observed": 8}, "", []),
    ("Pyro", "control", {"color_counts": {"U": 4}}, "", [(0.08, "they're playing blue: 4 blue cards seen", R)]),
    # counts beyond a machine integer are written out exactly, as round() gives them
    ("Pyro", "midrange", {"color_counts": {"U": 1e20}}, "",
     [(0.08, "they're playing blue: 100000000000000000000 blue cards seen", R)]),
    ("Pyro", "midrange", {"color_counts": {"U": 2 ** 70}}, "",
     [(0.08, f"they're playing blue: {2 ** 70} blue cards seen", R)]),
    # a hoser with another answer is judged by the other rules too
    ("Red Bonus", "midrange", {"color_counts": {"R": 3}, "artifacts": 1}, "",
     [(0.08, "they're playing red: 3 red cards seen", R), (0.05 + 0.02, "targets seen: 1 artifact(s)", R)]),
    ("Red Bonus", "midrange", {}, "", [(-0.1, "dead card: no matching artifact/enchantment targets", R)]),
]


@pytest.mark.parametrize("name,bucket,changes,role,expected", RULES)
def test_rules(world, name, bucket, changes, role, expected):
    score, ev = both(world, name, bucket, cen(**changes), role=role)
    assert ev == expected
    assert score == 0.5 + sum(d for d, _, _ in expected)


def test_infinite_colour_count_raises_overflow(world):
    census = cen(color_counts={"U": float("inf")})
    for fn in (g._matchup_evidence, ref._matchup_evidence):
        with pytest.raises(OverflowError):
            fn({"name": "Pyro"}, "midrange", census, {}, world.meta)


@pytest.mark.parametrize("ratings,base_wr,base", [
    ({}, None, 0.5), ({"Ogre": {"gih_wr": 0}}, None, 0.5), ({"Ogre": {"gih_wr": None}}, None, 0.5),
    ({"Ogre": {"gih_wr": 0.61}}, None, 0.61), ({"Ogre": {"gih_wr": 0.61}}, 0.0, 0.0), ({}, 0.55, 0.55),
    ({"Ogre": {"gih_wr": "0.6"}}, None, 0.6),
])
def test_base(world, ratings, base_wr, base):
    score, ev = both(world, "Ogre", ratings=ratings, base_wr=base_wr)
    assert (score, ev) == (base, []) and type(score) is float


def test_unknown_card_scores_under_its_own_name(world):
    score, ev = both(world, "Nobody Knows", "aggro")
    assert (score, ev) == (0.53, [(0.03, "", "curve")])   # mana value 0, not a creature


def test_score_is_base_plus_the_interpreters_sum(world):
    # +0.08, -0.1, +0.02 in evidence order; the compensated sum is not the left-to-right one.
    w = world
    w.add(*card("Hoser Spell", 2, "{1}{R}", "R", text="Destroy target creature. If it's blue, draw a card."))
    args = ({"name": "Hoser Spell"}, "midrange", cen(creatures=1, color_counts={"U": 3}), {}, w.meta)
    score, ev = g._matchup_evidence(*args, role="defense")
    assert [d for d, _, _ in ev] == [0.08, -0.1, 0.02]
    assert score == 0.5 + sum([0.08, -0.1, 0.02]) == ref._matchup_evidence(*args, role="defense")[0]


def test_matchup_score_keeps_nonempty_texts(world):
    assert g._matchup_score({"name": "Dragon"}, "midrange", cen(), {}, world.meta, None, "beatdown") == \
        (0.5 + sum([-0.02, -0.03]), [])
    score, texts = g._matchup_score(card={"name": "Healing"}, archetype="aggro", census=cen(), ratings_cards={},
                                    meta=world.meta)
    assert texts == ["buys time vs aggro"] and score == 0.56


@pytest.mark.parametrize("name,missing", [("Ogre", "creatures"), ("Murder", "creature_ratio"), ("Murder", "bombs"),
                                          ("Shatter", "artifacts"), ("Drake", "fliers")])
def test_required_census_keys(world, name, missing):
    c = cen(creatures=3)
    del c[missing]
    with pytest.raises(KeyError):
        g._matchup_evidence({"name": name}, "midrange", c, {}, world.meta)


def test_optional_census_keys_have_defaults(world):
    c = {"creatures": 1, "bombs": [], "fliers": 1, "artifacts": 0}
    assert g._matchup_evidence({"name": "Murder"}, "midrange", c, {}, world.meta) == \
        (0.45, [(-0.05, "few targets so far (1 creature(s) in 0 cards)", "hedge")])


# ---- summaries -------------------------------------------------------------------

EV = [(0.05, "a", "role"), (0.08, "b", "role"), (0.04, "", "role"), (0.1, "c", "nudge"), (0.05, "d", "role"),
      (-0.05, "few targets so far (2 creature(s) in 8 cards)", "hedge"),
      (-0.04, "too slow", "role"), (-0.1, "dead card: only 2 creature(s) seen", "role"), (-0.04, "slow 2", "role")]


def test_for_and_against():
    assert g._for(EV) == ["b", "a", "d"] == ref._for(EV)
    assert g._against(EV) == ["dead card: only 2 creature(s) seen", "too slow", "slow 2"] == ref._against(EV)
    assert g._for([]) == [] and g._against([]) == [] and g._net([]) == 0


def test_net_is_the_interpreters_compensated_sum():
    ev = [(0.08, "x", "role"), (0.02, "", "plan"), (-0.1, "dead card", "role")]
    left_to_right = (0.0 + 0.08 + 0.02) - 0.1
    assert left_to_right == 0.0
    assert g._net(ev) == sum([0.08, 0.02, -0.1]) < 0.0
    assert g._net([(1, "", "role"), (2, "", "role")]) == 3


# ---- cut allowance ---------------------------------------------------------------

def r_(name="Card", creature=False):
    return {"name": name, "cmc": 2, "is_creature": creature, "is_land": False, "colors": "", "mana_cost": ""}


def m_(text, type_line="instant"):
    return {"text": text, "type_line": type_line, "keywords": []}


DEAD = [(-0.1, "dead card: only 2 creature(s) seen", "role")]
SLOW = [(-0.04, "too slow vs their curve-out", "role")]

CUTS = [
    # (r, m, evidence, copies, signatures, has_wr, allowance)
    (r_(), m_("Players can't gain life."), DEAD, 4, set(), True, 0),                     # static hate, lower-cased first
    (r_(), m_("destroy target creature. (players can't gain life.)"), DEAD, 4, set(), True, 4),
    (r_(), m_("this spell can't be countered. destroy target creature."), DEAD, 3, set(), False, 3),
    (r_(creature=True), m_("", "creature — elf"), [], 4, set(), True, 4),
    (r_(), {}, DEAD, 2, set(), False, 0),                                               # rules text not cached
    (r_(creature=True), m_("destroy target creature."), DEAD, 2, set(), False, 0),
    (r_(), m_("when this enters, destroy target creature.", "artifact creature — golem"), DEAD, 2, set(), False, 0),
    (r_(), m_("draw two cards.", "sorcery"), DEAD, 2, set(), False, 0),                 # no interaction role
    (r_("Oath"), m_("destroy target creature.", "enchantment"), DEAD, 2, {"oath"}, False, 0),
    (r_("Oath"), m_("destroy target creature.", "instant"), DEAD, 2, {"oath"}, False, 2),
    (r_(), m_("destroy target creature."), DEAD, 3, set(), False, 3),
    (r_(), m_("counter target spell."), SLOW, 4, set(), False, 1),
    (r_(), m_("counter target spell."), SLOW + [(0.05, "", "curve")], 4, set(), False, 0),
    (r_(), m_("destroy target creature."), [(-0.05, "few targets", "hedge")], 4, set(), False, 0),
    (r_(), m_("destroy target creature."), [(-0.03, "unknown targets", "unknown")], 4, set(), False, 0),
    (r_(), m_("destroy target creature."), [], 4, set(), False, 0),
    (r_(), m_("destroy target creature. if it's red, destroy it."), [(-0.08, "hoses", "role")], 2, set(), False, 2),
    # the compensated net of +0.08, +0.02, -0.1 is negative, so the cut stands
    (r_(), m_("destroy target creature."), [(0.08, "x", "role"), (0.02, "", "plan"), (-0.1, "dead card", "role")],
     3, set(), False, 3),
]


@pytest.mark.parametrize("r,m,ev,copies,sigs,has_wr,expected", CUTS)
def test_cut_allowance(r, m, ev, copies, sigs, has_wr, expected):
    assert g._cut_allowance(r, m, ev, copies, sigs, has_wr) == expected
    assert ref._cut_allowance(r, m, ev, copies, sigs, has_wr) == expected

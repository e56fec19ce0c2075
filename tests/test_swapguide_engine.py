"""The pre-match swap engine, `suggest_swapguide`, on small hand-made tables
and cards: negative results, IN candidates, OUT exemptions and adjustments,
flex shaves, balancing, the plan's shape and its notes."""

import pytest

import service.swapguide as sg
from support.swapguide_world import World, names, sideboard_card, spell

FLEX = "Trim one \u2014 your most flexible slot"


@pytest.fixture
def w(monkeypatch):
    return World(monkeypatch)


# ---- negative results ----------------------------------------------------------

NEG_KEYS = ["available", "reason", "your_format", "opp_archetype", "opp_tags", "in", "out", "notes"]


@pytest.mark.parametrize("indexed, reason", [(False, "unknown_archetype"), (True, "no_profile")])
@pytest.mark.parametrize("tagless", [False, True])
def test_no_profile_results(w, indexed, reason, tagless):
    if tagless:
        w.profile([])
    if indexed:
        w.indexed.add("Opp")
    res = w.plan([(4, "A")], [(1, "B")], fmt="Pioneer")
    assert list(res) == NEG_KEYS
    assert res == dict(available=False, reason=reason, your_format="Pioneer", opp_archetype="Opp",
                       opp_tags=[], **{"in": [], "out": [], "notes": []})
    assert w.meta_calls == []  # nothing else is read


@pytest.mark.parametrize("side", [[], [(2, "  "), (1, "")]])
def test_no_sideboard_carries_tags_once(w, side):
    w.profile(["aggro", "combo", "aggro"])
    res = w.plan([(4, "A")], side)
    assert res["reason"] == "no_sideboard" and res["available"] is False
    assert sorted(res["opp_tags"]) == ["aggro", "combo"]


def test_no_in_candidates(w):
    w.profile(["aggro", "control"])
    sideboard_card(w, "Wrong", ["combo"])
    res = w.plan([(4, "A")], [(2, "Wrong"), (2, "Unknown")])
    assert res["reason"] == "no_in_candidates"
    assert sorted(res["opp_tags"]) == ["aggro", "control"] and res["in"] == []


def test_no_balanced_plan_lists_first_eight_in(w):
    w.profile(["control", "aggro"])
    for i in range(5):
        sideboard_card(w, f"Answer {i}", ["aggro"])
    w.card("Bear", "creature", cmc=2)  # no category: never out, never shaved
    res = w.plan([(4, "Bear")], [(2, f"Answer {i}") for i in range(5)])
    assert list(res) == NEG_KEYS
    assert res["reason"] == "no_balanced_plan" and res["opp_tags"] == ["aggro", "control"]
    assert names(res["in"]) == [(2, "Answer 0"), (2, "Answer 1"), (2, "Answer 2"), (2, "Answer 3")]
    assert res["out"] == [] and res["notes"] == []


# ---- IN candidates -------------------------------------------------------------

@pytest.fixture
def filler(w):
    """A main deck with plenty of copies to cut against aggro."""
    spell(w, "Counter Like", "counter_generic", cmc=1)
    w.anti["counter_generic"] = ["aggro", "must_race"]
    return [(4, "Counter Like")]


def test_colour_hoser_proposed_vetoed_or_kept(w, filler):
    w.profile(["aggro"], colors="R", colors_seen="R")
    sideboard_card(w, "Red Hate", [], hoses_colors="R")            # proposed for colour alone
    sideboard_card(w, "Blue Hate", ["aggro"], hoses_colors="U")    # known not played: vetoed
    sideboard_card(w, "Plain", ["aggro"])
    res = w.plan(filler, [(1, "Red Hate"), (1, "Blue Hate"), (1, "Plain")])
    assert [(r["name"], r["reason"]) for r in res["in"]] == [
        ("Red Hate", "They play the colour it answers"), ("Plain", "Stabilizes vs aggro")]


def test_hoser_unknown_colours_stays_on_tags(w, filler):
    w.profile(["aggro"])  # no colours known at all: None never vetoes
    sideboard_card(w, "Blue Hate", ["aggro"], hoses_colors="U")
    sideboard_card(w, "Only Colour", [], hoses_colors="U")
    res = w.plan(filler, [(1, "Blue Hate"), (1, "Only Colour")])
    assert names(res["in"]) == [(1, "Blue Hate")]


def test_observed_colours_propose_a_hoser(w, filler):
    w.profile(["aggro"])
    w.card("Lava Spike", "sorcery", cost="{R}", colors="R")
    w.card("Mountain", "basic land \u2014 mountain")
    sideboard_card(w, "Red Hate", [], hoses_colors="R")
    res = w.plan(filler, [(1, "Red Hate")],
                 observed=[{"cat_id": 5, "name": "Lava Spike"}, {"name": "Mountain"}])
    assert names(res["in"]) == [(1, "Red Hate")]


def test_permanent_hoser_judged_on_permanent_colours(w, filler):
    # They cast red spells but their permanents are green only.
    w.profile(["aggro"], colors="RG", colors_seen="RG", permanent_colors="G")
    sideboard_card(w, "Red Perm Hate", ["aggro"], hoses_colors="R", hoses_permanents=True)
    sideboard_card(w, "Green Perm Hate", [], hoses_colors="G", hoses_permanents=True)
    res = w.plan(filler, [(1, "Red Perm Hate"), (1, "Green Perm Hate")])
    assert names(res["in"]) == [(1, "Green Perm Hate")]


def test_permanent_hoser_useless_against_removal_useless(w, filler):
    w.profile(["aggro", "removal_useless"], colors="G")
    sideboard_card(w, "Green Perm Hate", ["aggro"], hoses_colors="G", hoses_permanents=True)
    sideboard_card(w, "Green Spell Hate", ["aggro"], hoses_colors="G")
    res = w.plan(filler, [(1, "Green Perm Hate"), (1, "Green Spell Hate")])
    assert names(res["in"]) == [(1, "Green Spell Hate")]


def test_reach_caps(w, filler):
    w.profile(["aggro"], min_creature_toughness=3, min_permanent_mv=2)
    sideboard_card(w, "Small Sweep", ["aggro"], sweeper_damage=2)
    sideboard_card(w, "Big Sweep", ["aggro"], sweeper_damage=3)
    sideboard_card(w, "Cheap Killer", ["aggro"], max_mv=1)
    res = w.plan(filler, [(1, "Small Sweep"), (1, "Big Sweep"), (1, "Cheap Killer")])
    assert names(res["in"]) == [(1, "Big Sweep")]


@pytest.mark.parametrize("tags, kept", [
    (["must_race"], ["Alt Cost", "Four"]),
    (["fast_combo"], ["Alt Cost", "Four"]),
    (["aggro", "slow_combo"], ["Alt Cost", "Five", "Four"]),
])
def test_speed_rule(w, filler, tags, kept):
    w.profile(tags)
    w.anti["counter_generic"] = tags
    sideboard_card(w, "Five", tags, cmc=5)
    sideboard_card(w, "Four", tags, cmc=4)
    sideboard_card(w, "Alt Cost", tags, cmc=7, text="you may pay 4 life rather than pay this spell's mana cost.")
    res = w.plan(filler, [(1, "Five"), (1, "Four"), (1, "Alt Cost")])
    assert sorted(r["name"] for r in res["in"]) == kept


@pytest.mark.parametrize("owned, typical, expected", [(3, 2, 2), (1, 4, 1), (3, None, 3), (2, 0, 2)])
def test_recommended_copies(w, filler, owned, typical, expected):
    w.profile(["aggro"])
    sideboard_card(w, "Answer", ["aggro"], typical_count=typical)
    res = w.plan(filler, [(owned, "Answer")])
    assert names(res["in"]) == [(expected, "Answer")]


def test_sort_order_and_reasons(w):
    w.profile(["aggro", "creature_heavy"], colors="R", colors_seen="R")
    for n in "ABCDEFGH":
        spell(w, f"Cut {n}", "discard_disruption", type_line="sorcery")
    w.anti["discard_disruption"] = ["aggro"]
    sideboard_card(w, "Zed Plain", ["aggro"])
    sideboard_card(w, "Alpha Plain", ["aggro"])
    sideboard_card(w, "Two Tags", ["aggro", "creature_heavy"])
    sideboard_card(w, "Capped", ["aggro"], max_mv=3)
    sideboard_card(w, "Hoser", [], hoses_colors="R")
    sideboard_card(w, "Own Reason", ["creature_heavy"], reason="Blocks all day")
    sideboard_card(w, "Many", ["aggro"])
    main = [(4, f"Cut {n}") for n in "ABCDEFGH"]
    res = w.plan(main, [(1, "Zed Plain"), (1, "Alpha Plain"), (1, "Two Tags"), (1, "Capped"),
                        (1, "Hoser"), (1, "Own Reason"), (2, "Many")])
    assert [(r["name"], r["reason"]) for r in res["in"]] == [
        ("Hoser", "They play the colour it answers"),
        ("Capped", "Stabilizes vs aggro"),
        ("Two Tags", "Stabilizes vs aggro"),
        ("Many", "Stabilizes vs aggro"),
        ("Alpha Plain", "Stabilizes vs aggro"),
        ("Own Reason", "Blocks all day"),
        ("Zed Plain", "Stabilizes vs aggro"),
    ]
    assert sum(r["count"] for r in res["in"]) == 8


def test_unknown_tag_reason_falls_back(w, filler):
    w.profile(["aggro", "brand_new_tag"])
    sideboard_card(w, "Newish", ["brand_new_tag"])
    res = w.plan(filler, [(1, "Newish")])
    assert res["in"][0]["reason"] == "Good in this matchup"


def test_sideboard_rows_merged_and_main_card_never_out(w):
    w.profile(["aggro"])
    spell(w, "Both", "discard_disruption", sb=dict(good_vs=["aggro"]))
    spell(w, "Other", "discard_disruption")
    w.anti["discard_disruption"] = ["aggro"]
    res = w.plan([(2, "Both"), (4, "Other")], [(1, " Both "), (1, "Both")])
    assert names(res["in"]) == [(2, "Both")]
    assert names(res["out"]) == [(2, "Other")]


# ---- the wish ------------------------------------------------------------------

WISH_TEXT = "you may reveal a card you own from outside the game and put it into your hand."


@pytest.mark.parametrize("owned, typical, expected", [(1, 2, None), (2, 2, 1), (3, 2, 2)])
def test_wish_keeps_one_copy_behind(w, filler, owned, typical, expected):
    w.profile(["aggro"])
    w.card("Wisher", "sorcery", text=WISH_TEXT, cmc=2)
    sideboard_card(w, "Target", ["aggro"], typical_count=typical)
    sideboard_card(w, "Other", ["aggro"], typical_count=1)
    res = w.plan(filler + [(1, "Wisher")], [(owned, "Target"), (2, "Other")])
    wish_note = [n for n in res["notes"] if n.startswith("Your main runs a wish effect")]
    assert len(wish_note) == 1 and "\u2014" in wish_note[0]
    if expected is None:
        assert "Target" not in [r["name"] for r in res["in"]]
        assert "Left in the sideboard for your wish to fetch: Target." in res["notes"]
    else:
        assert (expected, "Target") in names(res["in"])


def test_wish_note_names_first_three(w, filler):
    w.profile(["aggro"])
    w.card("Wisher", "sorcery", text=WISH_TEXT, cmc=2)
    side = []
    for n in "ABCDE":
        sideboard_card(w, f"Tutor {n}", ["aggro"])
        side.append((1, f"Tutor {n}"))
    sideboard_card(w, "Plain", ["aggro"])
    res = w.plan(filler + [(1, "Wisher")], side + [(2, "Plain")])
    assert "Left in the sideboard for your wish to fetch: Tutor A, Tutor B, Tutor C." in res["notes"]


# ---- OUT candidates ------------------------------------------------------------

@pytest.fixture
def vs_control(w):
    """An opponent tagged control; enough IN copies to show every OUT row."""
    w.profile(["control"])
    sideboard_card(w, "Pressure", ["control"], typical_count=8)
    return [(8, "Pressure")]


def out_of(res):
    return {r["name"]: r for r in res["out"]}


def cut_for_fit(res, name):
    """Whether `name` goes out for a reason other than a flex shave."""
    row = out_of(res).get(name)
    return row is not None and row["reason"] != FLEX


def test_out_exemptions(w, vs_control):
    w.anti.update(creature_removal=["control"], midrange_threat=["control"],
                  discard_disruption=["control"])
    w.card("Adventure Land", "instant // land", text="destroy target creature.", cat="creature_removal")
    w.card("Mystery", None, cat="creature_removal")      # type line unknown to the cache
    w.card("Uncategorised", "instant", text="draw a card.")
    w.card("Killer Body", "creature \u2014 elf", text="destroy target creature.", cat="creature_removal")
    w.card("Cheap Threat", "creature \u2014 beast", cmc=3, cat="midrange_threat")
    w.card("Big Threat", "creature \u2014 beast", cmc=4, cat="midrange_threat")
    w.card("Kill", "instant", text="destroy target creature.", cat="creature_removal")
    main = [(4, n) for n in ("Adventure Land", "Mystery", "Uncategorised",
                             "Killer Body", "Cheap Threat", "Big Threat", "Kill")]
    rows = [{"name": n, "count": c} for c, n in main]
    rows.append({"name": "Land Row", "count": 4, "is_land": True})
    rows.append({"name": "Basic Row", "count": 4, "is_basicland": True})
    for n in ("Land Row", "Basic Row"):
        w.card(n, "instant", text="destroy target creature.", cat="creature_removal")
    res = sg.suggest_swapguide(rows, [{"name": "Pressure", "count": 8}], "Opp")
    out = out_of(res)
    assert set(out) == {"Big Threat", "Kill"}
    assert out["Kill"]["reason"] == "Their board stays empty"


@pytest.mark.parametrize("tags, cmc, text, cut", [
    (["aggro"], 0, "", False),                  # free, matched on tempo tags only
    (["aggro", "must_race"], 0, "", False),
    (["aggro", "control"], 0, "", True),        # free but matched on a non-tempo tag
    (["aggro"], 2, "", True),
    (["aggro"], 6, "you may exile a blue card from your hand rather than pay this spell's mana cost.", False),
])
def test_free_tempo_spells(w, tags, cmc, text, cut):
    w.profile(tags)
    w.anti["counter_generic"] = tags
    spell(w, "Counter", "counter_generic", cmc=cmc, text=text)
    sideboard_card(w, "Answer", tags, typical_count=4)
    res = w.plan([(4, "Counter")], [(4, "Answer")])
    assert cut_for_fit(res, "Counter") is cut


@pytest.mark.parametrize("text, creatures, extra_tags, cmc, cut", [
    ("destroy all creatures.", 11, [], 4, True),
    ("destroy all creatures.", 12, [], 4, False),
    ("destroy all creatures.", None, [], 4, True),
    ("destroy all creatures.", 3, ["aggro"], 4, False),
    ("destroy all creatures.", 3, ["tribal"], 4, False),
    ("destroy all creatures.", 3, ["creature_heavy"], 4, False),
    ("deals 3 damage to each creature and each player.", 3, [], 4, False),
    ("destroy all creatures.", 3, [], 0, False),
])
def test_sweeper_exemptions(w, text, creatures, extra_tags, cmc, cut):
    tags = ["control"] + extra_tags
    w.profile(tags, creature_count=creatures)
    w.anti["mass_removal"] = ["control"]
    spell(w, "Wrath", "mass_removal", cmc=cmc, text=text, type_line="sorcery")
    sideboard_card(w, "Answer", ["control"], typical_count=4)
    res = w.plan([(2, "Wrath")], [(4, "Answer")])
    assert cut_for_fit(res, "Wrath") is cut
    if cut:
        assert out_of(res)["Wrath"]["reason"] == "Their board stays empty"


def test_sweeper_keeps_other_matched_tags(w):
    w.profile(["control", "creatureless"], creature_count=20)
    w.anti["mass_removal"] = ["control", "creatureless"]
    spell(w, "Wrath", "mass_removal", cmc=4, text="destroy all creatures.", type_line="sorcery")
    sideboard_card(w, "Answer", ["control"], typical_count=4)
    res = w.plan([(2, "Wrath")], [(4, "Answer")])
    assert out_of(res)["Wrath"]["reason"] == "No creatures to kill"


@pytest.mark.parametrize("recur_text, cut", [
    ("return target creature card from your graveyard to the battlefield.", False),
    ("draw a card.", True),
])
def test_discard_enabler_with_graveyard_payoff(w, recur_text, cut):
    w.profile(["aggro"])
    w.anti["discard_disruption"] = ["aggro"]
    spell(w, "Edict Discard", "discard_disruption", type_line="sorcery",
          text="target opponent discards a card. sacrifice a creature: draw a card.")
    w.card("Recursion", "sorcery", text=recur_text, cmc=3)
    sideboard_card(w, "Answer", ["aggro"], typical_count=4)
    res = w.plan([(4, "Edict Discard"), (2, "Recursion")], [(4, "Answer")])
    assert cut_for_fit(res, "Edict Discard") is cut


def test_out_reason_first_tag_with_text(w):
    w.profile(["zzz", "must_race", "aggro"])
    w.anti["counter_generic"] = ["zzz", "must_race", "aggro"]
    w.anti["direct_damage"] = ["zzz"]
    spell(w, "Counter", "counter_generic")
    spell(w, "Burn", "direct_damage", text="deals 3 damage to any target.")
    sideboard_card(w, "Answer", ["aggro"], typical_count=8)
    res = w.plan([(4, "Counter"), (4, "Burn")], [(8, "Answer")])
    out = out_of(res)
    assert out["Counter"]["reason"] == "Doesn't affect their board"
    assert out["Burn"]["reason"] == "Weak in this matchup"
    assert names(res["out"]) == [(4, "Counter"), (4, "Burn")]  # deck order, every copy


# ---- surplus answers -----------------------------------------------------------

def fit_rows(res):
    return [r for r in res["out"] if r["reason"] != FLEX]


def in_copies(w, n, tag="control"):
    sideboard_card(w, "Pressure", [tag], typical_count=n)
    return [(n, "Pressure")]


def test_tokens_raise_creature_targets_to_four(w):
    w.profile(["control"], creature_count=1, makes_tokens=True)
    spell(w, "Kill A", "creature_removal", cmc=1, text="destroy target creature.")
    spell(w, "Kill B", "creature_removal", cmc=2, text="destroy target creature.")
    res = w.plan([(4, "Kill A"), (3, "Kill B")], in_copies(w, 8))
    assert names(fit_rows(res)) == [(3, "Kill B")]
    assert res["out"][0]["reason"] == "More removal than 4 targets needs"


@pytest.mark.parametrize("arts, ench, expect", [
    (0, 0, [(2, "Shatter")]),
    (1, 0, [(1, "Shatter")]),
    (None, 0, []),
])
def test_noncreature_hate_has_no_allowance(w, arts, ench, expect):
    w.profile(["control"], artifact_count=arts, enchantment_count=ench)
    spell(w, "Shatter", "noncreature_removal", text="destroy target artifact.")
    res = w.plan([(2, "Shatter")], in_copies(w, 2))
    got = [(r["count"], r["name"]) for r in res["out"] if r["reason"] != FLEX]
    assert got == expect
    if expect:
        n = arts + ench
        assert res["out"][0]["reason"] == (
            f"More artifact and enchantment hate than {n} target{'s' if n != 1 else ''} needs")


def test_single_target_is_singular(w):
    w.profile(["control"], creature_count=1, artifact_count=0, enchantment_count=0,
              planeswalker_count=0)
    spell(w, "Wide Kill", "creature_removal_targeted", text="exile target nonland permanent.")
    res = w.plan([(4, "Wide Kill")], in_copies(w, 8))
    assert names(fit_rows(res)) == [(2, "Wide Kill")]  # the allowance of 2 stays
    assert res["out"][0]["reason"] == "More removal than 1 target needs"
    w.profiles.clear()
    w.profile(["control"], creature_count=0, artifact_count=0, enchantment_count=0,
              planeswalker_count=0)
    res = w.plan([(1, "Wide Kill")], in_copies(w, 8))
    assert res["out"] == []


def test_surplus_order_and_exclusions(w):
    w.profile(["control"], creature_count=0)
    spell(w, "Cheap", "creature_removal", cmc=1, text="destroy target creature.")
    spell(w, "Dear", "creature_removal", cmc=3, text="destroy target creature.")
    spell(w, "Dear Small", "creature_removal", cmc=3, text="destroy target creature with power 2 or less.")
    spell(w, "Free", "creature_removal", cmc=5, text="you may pay 2 life rather than pay this spell's mana cost. destroy target creature.")
    spell(w, "Bolt", "burn_creature_only", cmc=1, text="deals 3 damage to any target.")
    w.card("Killer Elf", "creature \u2014 elf", text="destroy target creature.", cmc=2, cat="creature_removal")
    w.card("Unknown Kill", None, cat="creature_removal")
    main = [(1, "Cheap"), (1, "Dear"), (1, "Dear Small"), (1, "Free"), (4, "Bolt"),
            (4, "Killer Elf"), (4, "Unknown Kill")]
    res = w.plan(main, in_copies(w, 8))
    # 4 answers held, 2 kept: the dearest go first, the conditional one before its peer.
    assert names(fit_rows(res)) == [(1, "Dear Small"), (1, "Dear")]


def test_animated_permanents_never_surplus(w):
    w.profile(["control"], creature_count=0)
    spell(w, "Kill Spell", "creature_removal", text="destroy target creature.")
    w.card("Kill Rock", "artifact", text="{t}: destroy target creature.", cmc=2, cat="creature_removal")
    w.card("Manland", "land", text="this land becomes a creature until end of turn.")
    main = [(4, "Kill Spell"), (4, "Kill Rock"), (4, "Manland")]
    res = w.plan(main, in_copies(w, 8))
    assert names(fit_rows(res)) == [(2, "Kill Spell")]


def test_in_candidate_not_counted_as_held(w):
    w.profile(["control"], creature_count=0)
    spell(w, "Kill", "creature_removal", text="destroy target creature.")
    spell(w, "Also In", "creature_removal", text="destroy target creature.",
          sb=dict(good_vs=["control"], typical_count=2))
    res = w.plan([(3, "Kill"), (4, "Also In")], [(2, "Also In")] + in_copies(w, 6))
    assert names(res["out"]) == [(1, "Kill")]


def test_surplus_counts_only_answers_left_in_the_deck(w):
    """Copies already on the OUT list are no longer answers in the deck: the
    rule must leave the allowance in, not cut every answer."""
    w.profile(["creatureless"], creature_count=2)
    w.anti["creature_removal"] = ["creatureless"]
    spell(w, "Path", "creature_removal", cmc=1, text="exile target creature.")
    spell(w, "Wrath", "mass_removal", cmc=4, text="destroy all creatures.", type_line="sorcery")
    sideboard_card(w, "Pressure", ["creatureless"], typical_count=8)
    res = w.plan([(4, "Path"), (2, "Wrath")], [(8, "Pressure")])
    assert names([r for r in res["out"] if r["reason"] != FLEX]) == [(4, "Path")]
    # with one more sweeper, exactly the copy above the allowance goes
    res = w.plan([(4, "Path"), (3, "Wrath")], [(8, "Pressure")])
    assert names([r for r in res["out"] if r["reason"] != FLEX]) == [(4, "Path"), (1, "Wrath")]
    assert res["out"][1]["reason"] == "More removal than 2 targets needs"


@pytest.mark.parametrize("dear_copies", [0, -2])
def test_surplus_never_lists_a_card_without_copies(w, dear_copies):
    """A main-deck row without copies is held but has nothing to give: no
    OUT row of 0 copies, and the copies still owed come from the next card."""
    w.profile(["control"], creature_count=0)
    spell(w, "Cheap", "creature_removal", cmc=1, text="destroy target creature.")
    spell(w, "Dear", "creature_removal", cmc=3, text="destroy target creature.")
    res = w.plan([(dear_copies, "Dear"), (4, "Cheap")], in_copies(w, 8))
    assert names(fit_rows(res)) == [(2, "Cheap")]
    assert all(r["count"] > 0 for r in res["out"])


# ---- protected enablers and caps ---------------------------------------------------

@pytest.mark.parametrize("dread", ["Phyrexian Dreadnought", "PHYREXIAN DREADNOUGHT", None])
def test_dreadnought_enablers_stay(w, dread):
    w.profile(["aggro"])
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Stifle", "counter_generic", text="counter target activated or triggered ability.")
    spell(w, "Counterspell", "counter_generic", text="counter target spell.")
    main = [(4, "Stifle"), (4, "Counterspell")]
    if dread:
        w.card(dread, "artifact creature \u2014 phyrexian dreadnought", cmc=1)
        main.append((4, dread))
    res = w.plan(main, in_copies(w, 8, "aggro"))
    got = {r["name"] for r in res["out"]}
    assert ("Stifle" in got) is (dread is None)
    assert "Counterspell" in got


def test_threat_cut_cap(w):
    w.profile(["control"])
    w.anti["slow_threat_4plus"] = ["control"]
    w.anti["counter_generic"] = ["control"]
    w.card("Big A", "creature \u2014 giant", cmc=5, cat="slow_threat_4plus")
    spell(w, "Counter", "counter_generic")
    w.card("Big B", "creature \u2014 giant", cmc=5, cat="slow_threat_4plus")
    w.card("Big C", "creature \u2014 giant", cmc=5, cat="slow_threat_4plus")
    main = [(2, "Big A"), (2, "Counter"), (2, "Big B"), (3, "Big C")]
    res = w.plan(main, in_copies(w, 8))
    # seven threat copies: at most three go, and the counter keeps its place
    assert names(res["out"]) == [(2, "Big A"), (2, "Counter"), (1, "Big B")]


def test_threats_all_kept_when_only_one(w):
    w.profile(["control"])
    w.anti["slow_threat_4plus"] = ["control"]
    w.card("Big A", "creature \u2014 giant", cmc=5, cat="slow_threat_4plus")
    res = w.plan([(1, "Big A")], in_copies(w, 2))
    assert res["reason"] == "no_balanced_plan"


def test_discard_cut_cap_then_flex_may_take_one(w):
    w.profile(["aggro"])
    w.anti["discard_disruption"] = ["aggro"]
    spell(w, "Duress A", "discard_disruption", type_line="sorcery", text="target opponent discards a card.")
    spell(w, "Duress B", "discard_disruption", type_line="sorcery", text="target opponent discards a card.")
    res = w.plan([(2, "Duress A"), (3, "Duress B")], in_copies(w, 8, "aggro"))
    # five discard copies: two go for the matchup; Duress B's row was dropped,
    # so a flex shave may still trim one copy of it
    assert names(res["out"]) == [(2, "Duress A"), (1, "Duress B")]
    assert res["out"][1]["reason"] == FLEX


# ---- flex shaves and balancing -------------------------------------------------------

@pytest.fixture
def flexible(w):
    """Four shave-able interaction cards and one anti-fit card of two copies."""
    w.profile(["aggro"])
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Anti", "counter_generic")
    spell(w, "Flex Cheap", "counter_noncreature", cmc=1, text="counter target noncreature spell.")
    spell(w, "Flex Dear", "counter_noncreature", cmc=3, text="counter target noncreature spell.")
    spell(w, "Flex Cond", "counter_noncreature", cmc=3, text="counter target noncreature spell. deals 2 damage to you.")
    spell(w, "Flex Sorc", "counter_noncreature", cmc=2, text="counter target noncreature spell.", type_line="sorcery")
    for i in range(6):
        sideboard_card(w, f"In {i}", ["aggro"], typical_count=2)
    main = [(2, "Anti"), (2, "Flex Cheap"), (2, "Flex Dear"), (2, "Flex Cond"), (2, "Flex Sorc")]
    side = [(2, f"In {i}") for i in range(6)]
    return main, side


def test_flex_shaves_fill_a_shortfall(w, flexible):
    main, side = flexible
    res = w.plan(main, side)   # IN 12, OUT 2: deficit 10, four shaves
    assert names(res["out"]) == [(2, "Anti"), (1, "Flex Cond"), (1, "Flex Dear"),
                                 (1, "Flex Sorc"), (1, "Flex Cheap")]
    assert [r["reason"] for r in res["out"][1:]] == [FLEX] * 4
    assert sum(r["count"] for r in res["in"]) == 6


def test_flex_never_below_one_copy_or_fourof_non_interaction(w, flexible):
    main, side = flexible
    w.card("Lonely", "instant", cmc=3, cat="counter_noncreature")
    w.card("Four Draw", "sorcery", text="draw two cards.", cmc=2)
    w.card("Three Draw", "sorcery", text="draw two cards.", cmc=2)
    w.signatures = {"some other card"}
    res = w.plan([(1, "Lonely"), (4, "Four Draw"), (3, "Three Draw")] + main, side)
    shaved = [r["name"] for r in res["out"] if r["reason"] == FLEX]
    assert "Lonely" not in shaved and "Four Draw" not in shaved
    # interaction first (tier 0), then other non-creature cards
    assert shaved == ["Flex Cond", "Flex Dear", "Flex Sorc", "Flex Cheap"]
    w.cats.clear()
    w.cats["Anti"] = "counter_generic"
    res = w.plan([(3, "Three Draw")] + main[:1], side)
    assert [r["name"] for r in res["out"] if r["reason"] == FLEX] == ["Three Draw"]


@pytest.mark.parametrize("sigs, expect", [
    (set(), []),                                        # no index: interaction only
    ({"bear", "draw", "counter", "aura"}, ["Counter", "Bear"]),
    ({"zzz"}, ["Counter", "Draw", "Aura", "Bear"]),
])
def test_flex_signature_rules(w, sigs, expect):
    w.profile(["aggro"])
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Anti", "counter_generic")
    w.card("Bear", "creature \u2014 bear", cmc=2)
    w.card("Draw", "sorcery", text="draw two cards.", cmc=2)
    w.card("Aura", "enchantment", text="enchanted creature gets +1/+1.", cmc=1)
    spell(w, "Counter", "counter_noncreature", cmc=2, text="counter target noncreature spell.")
    for i in range(4):
        sideboard_card(w, f"In {i}", ["aggro"], typical_count=2)
    w.signatures = sigs
    main = [(2, "Anti"), (2, "Bear"), (2, "Draw"), (2, "Aura"), (2, "Counter")]
    res = w.plan(main, [(2, f"In {i}") for i in range(4)])
    shaved = [r["name"] for r in res["out"] if r["reason"] == FLEX]
    if not sigs:
        expect = ["Counter"]
    assert shaved == expect


@pytest.mark.parametrize("tag", ["combo", "fast_combo", "slow_combo", "control", "wishboard"])
def test_prime_counters_not_shaved(w, tag):
    w.profile([tag])
    w.anti["creature_removal"] = [tag]
    spell(w, "Kill", "creature_removal", text="destroy target creature.")
    spell(w, "Counter", "counter_generic", text="counter target spell unless its controller pays {3}.")
    spell(w, "Shock", "direct_damage", text="deals 2 damage to any target.")
    for i in range(3):
        sideboard_card(w, f"In {i}", [tag], typical_count=2)
    res = w.plan([(2, "Kill"), (2, "Counter"), (2, "Shock")], [(2, f"In {i}") for i in range(3)])
    shaved = [r["name"] for r in res["out"] if r["reason"] == FLEX]
    assert shaved == ["Shock"]


@pytest.mark.parametrize("arts, shaved", [(3, False), (2, False), (None, True)])
def test_noncreature_removal_kept_while_targets_last(w, arts, shaved):
    w.profile(["aggro"], artifact_count=arts, enchantment_count=0 if arts is not None else None)
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Anti", "counter_generic")
    spell(w, "Shatter", "noncreature_removal", text="destroy target artifact.")
    sideboard_card(w, "In", ["aggro"], typical_count=4)
    res = w.plan([(2, "Anti"), (2, "Shatter")], [(4, "In")])
    assert ("Shatter" in [r["name"] for r in res["out"] if r["reason"] == FLEX]) is shaved


def test_flex_skips_static_hate_and_cards_good_in_the_matchup(w):
    w.profile(["aggro", "graveyard_relevant"])
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Anti", "counter_generic")
    spell(w, "Hate Piece", "counter_noncreature", text="counter target noncreature spell. players can't gain life.")
    spell(w, "Shielded", "counter_noncreature", cmc=3,
          text="this spell can't be countered. counter target noncreature spell.")
    spell(w, "Main Hate", "counter_noncreature", sb=dict(good_vs=["graveyard_relevant"]))
    sideboard_card(w, "In", ["aggro"], typical_count=4)
    res = w.plan([(2, "Anti"), (2, "Hate Piece"), (2, "Shielded"), (2, "Main Hate")], [(4, "In")])
    assert [r["name"] for r in res["out"] if r["reason"] == FLEX] == ["Shielded"]


@pytest.mark.parametrize("in_n, out_n, shown", [(10, 10, 8), (3, 9, 3), (8, 8, 8), (5, 2, None)])
def test_both_sides_equal_and_at_most_eight(w, in_n, out_n, shown):
    w.profile(["control"])
    w.anti["counter_generic"] = ["control"]
    main = []
    for i in range(0, out_n, 3):
        n = min(3, out_n - i)
        spell(w, f"Out {i}", "counter_generic")
        main.append((n, f"Out {i}"))
    side = []
    for i in range(0, in_n, 2):
        n = min(2, in_n - i)
        sideboard_card(w, f"In {i:02}", ["control"])
        side.append((n, f"In {i:02}"))
    res = w.plan(main, side)
    n_in = sum(r["count"] for r in res["in"])
    n_out = sum(r["count"] for r in res["out"])
    assert n_in == n_out
    if shown is None:   # no flex card in this deck: the short side decides
        shown = out_n
    assert n_in == shown
    # the OUT side keeps its first copies
    assert names(res["out"])[0] == (min(3, out_n), "Out 0")


# ---- plan shape --------------------------------------------------------------------

def test_plan_shape_and_format_note(w):
    w.profile(["aggro", "creature_heavy"], fmt="Legacy")
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Counter", "counter_generic")
    sideboard_card(w, "Sweeper", ["aggro", "creature_heavy"], typical_count=2, sweeper_damage=2)
    res = w.plan([(4, "Counter")], [(3, "Sweeper")], fmt="Modern")
    assert list(res) == ["available", "your_format", "opp_archetype", "opp_tags", "in", "out", "notes"]
    assert res["available"] is True and res["opp_tags"] == ["aggro", "creature_heavy"]
    assert res["in"] == [{"name": "Sweeper", "count": 2, "reason": "Stabilizes vs aggro"}]
    assert res["out"] == [{"name": "Counter", "count": 2, "reason": "Doesn't affect their board"}]
    assert res["notes"] == ["Archetype profile is from Legacy; recommendations should still apply for Modern."]
    res = w.plan([(4, "Counter")], [(3, "Sweeper")], fmt="Legacy")
    assert res["notes"] == []


def test_keyword_arguments_and_defaults(w):
    w.profile(["aggro"])
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Counter", "counter_generic")
    sideboard_card(w, "Answer", ["aggro"])
    res = sg.suggest_swapguide(deck_side=[{"name": "Answer", "count": 2}],
                               deck_main=[{"name": "Counter", "count": 2}], opp_archetype="Opp")
    assert res["your_format"] == "Modern" and names(res["in"]) == [(2, "Answer")]


def test_profile_is_copied_not_changed(w):
    prof = w.profile(["aggro"])
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Counter", "counter_generic")
    sideboard_card(w, "Answer", ["aggro"])
    w.plan([(2, "Counter")], [(2, "Answer")], observed=[{"name": "Counter"}])
    assert "observed_colors" not in prof


def test_rules_text_requested_in_batches(w):
    w.profile(["aggro"])
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Counter", "counter_generic")
    sideboard_card(w, "Answer", ["aggro"])
    w.card("Seen", "instant", cost="{U}")
    w.plan([(2, "Counter ")], [(2, "Answer")], observed=[{"name": "Seen"}])
    assert w.meta_calls == [["Seen"], ["Counter", "Answer"]]
    assert w.prefetched == [["Counter", "Answer", "Seen"]]


def test_failing_rules_text_falls_open(w, monkeypatch):
    w.profile(["aggro"])
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Counter", "counter_generic")
    sideboard_card(w, "Answer", ["aggro"])

    def boom(names):
        raise RuntimeError("cache down")
    monkeypatch.setattr(sg, "prefetch_async", boom)
    res = w.plan([(2, "Counter")], [(2, "Answer")])
    # no rules text: nothing can be argued out, the hand entry still comes in
    assert res["reason"] == "no_balanced_plan" and names(res["in"]) == [(2, "Answer")]


@pytest.mark.parametrize("bad", [
    dict(deck_main=5), dict(deck_main=[{"name": 3, "count": 1}]),
    dict(deck_main=[{"name": "Counter", "count": "many"}]), dict(observed_cards=[7]),
])
def test_wrong_shapes_raise_python_errors(w, bad):
    w.profile(["aggro"])
    sideboard_card(w, "Answer", ["aggro"])
    args = dict(deck_main=[{"name": "Counter", "count": 2}], deck_side=[{"name": "Answer", "count": 1}],
                opp_archetype="Opp", observed_cards=None)
    args.update(bad)
    with pytest.raises((TypeError, ValueError, AttributeError)):
        sg.suggest_swapguide(**args)


# ---- helpers ---------------------------------------------------------------------

@pytest.mark.parametrize("target, expect", [(7, [3, 3, 1]), (8, [3, 3, 2]), (20, [3, 3, 2]), (0, []), (-1, [])])
def test_truncate(target, expect):
    cands = [{"name": "A", "count": 3, "reason": "r"}, {"name": "B", "count": 3, "x": 1},
             {"name": "C", "count": 2, "reason": "c"}]
    rows = sg._truncate(cands, target)
    assert [r["count"] for r in rows] == expect
    if len(rows) > 1:
        assert rows[1] == {"name": "B", "count": 3, "reason": ""}
    assert cands[0]["count"] == 3


def test_empty():
    tags = ["b", "a"]
    res = sg._empty("no_profile", "X", "Pioneer", tags)
    assert res == {"available": False, "reason": "no_profile", "your_format": "Pioneer",
                   "opp_archetype": "X", "opp_tags": ["b", "a"], "in": [], "out": [], "notes": []}
    assert sg._empty("r", "X", "Y")["opp_tags"] == [] and sg._empty("r", "X", "Y", [])["opp_tags"] == []


INTERACTION = ["burn_creature_only", "burn_lifegain", "combat_trick", "counter_creature", "counter_generic",
               "counter_noncreature", "creature_removal", "creature_removal_targeted", "direct_damage",
               "discard_disruption", "mass_removal", "noncreature_removal"]


@pytest.mark.parametrize("cat, shaved", [(c, True) for c in INTERACTION] +
                         [("card_draw", False), ("ramp", False), ("midrange_threat", False), (None, False)])
def test_without_an_index_only_interaction_is_shaved(w, cat, shaved):
    w.profile(["midrange"], creature_count=None, artifact_count=None, enchantment_count=None,
              planeswalker_count=None)
    w.anti["slow_threat_4plus"] = ["midrange"]
    w.card("Anti", "creature \u2014 giant", cmc=5, cat="slow_threat_4plus")
    w.card("Flex", "instant", cmc=2, cat=cat, text="do a thing.")
    for i in range(4):
        sideboard_card(w, f"In {i}", ["midrange"], typical_count=2)
    res = w.plan([(2, "Anti"), (2, "Flex")], [(2, f"In {i}") for i in range(4)])
    assert [(r["name"], r["reason"]) for r in res["out"]][1:] == ([("Flex", sg.FLEX_REASON)] if shaved else [])
    assert sg.FLEX_REASON == FLEX


@pytest.mark.parametrize("tag, cut", [("aggro", False), ("must_race", False), ("fast_combo", False),
                                      ("slow_combo", False), ("control", True), ("combo", True)])
def test_a_free_spell_stays_only_against_tempo(w, tag, cut):
    w.profile([tag])
    w.anti["counter_generic"] = [tag]
    spell(w, "Counter", "counter_generic", cmc=0)
    sideboard_card(w, "Answer", [tag], typical_count=4)
    assert cut_for_fit(w.plan([(4, "Counter")], [(4, "Answer")]), "Counter") is cut


@pytest.mark.parametrize("counts, going", [
    (dict(creature_count=0, artifact_count=0, enchantment_count=0, planeswalker_count=0), 2),
    (dict(creature_count=1, artifact_count=1, enchantment_count=0, planeswalker_count=0), 2),
    (dict(creature_count=1, artifact_count=1, enchantment_count=1, planeswalker_count=0), 1),
    (dict(creature_count=0, artifact_count=1, enchantment_count=1, planeswalker_count=1), 1),
    (dict(creature_count=1, artifact_count=1, enchantment_count=1, planeswalker_count=1), 0),
    (dict(creature_count=3, artifact_count=0, enchantment_count=0, planeswalker_count=None), 0),
])
def test_surplus_targeted_removal_counts_every_kind_of_permanent(w, counts, going):
    # Four copies against the permanents of every kind it can hit; two stay whatever the count.
    w.profile(["control"], **counts)
    spell(w, "Beast Within", "creature_removal_targeted", text="destroy target permanent.")
    res = w.plan([(4, "Beast Within")], in_copies(w, 4))
    got = [r["count"] for r in res["out"] if r["name"] == "Beast Within" and r["reason"] != FLEX]
    assert sum(got) == going


def test_exported_patterns():
    assert sg._ANIMATOR.search("it becomes a creature") and sg._SAC_OUTLET.search("sacrifice another")
    assert sg._GRAVE_PAYOFF.search("whenever a creature you control dies")


# ---- what the engine remembers between calls -----------------------------------------

def test_table_changes_are_seen_between_calls(w):
    """Hand tables are indexed for speed; an edited table is read afresh."""
    w.profile(["aggro"])
    w.anti["counter_generic"] = ["aggro"]
    spell(w, "Counter", "counter_generic")
    w.card("Late Answer", "instant")
    w.cats.update({f"Filler {i}": "creature_removal" for i in range(50)})
    sideboard_card(w, "Answer", ["aggro"])
    main, side = [(4, "Counter")], [(2, "Answer"), (2, "Late Answer")]
    assert names(w.plan(main, side)["in"]) == [(2, "Answer")]
    w.sb["Late Answer // Other Half"] = {"good_vs": ["aggro"], "typical_count": 1}  # front-face match
    assert names(w.plan(main, side)["in"]) == [(2, "Answer"), (1, "Late Answer")]
    del w.cats["Counter"]
    assert w.plan(main, side)["reason"] == "no_balanced_plan"


def test_rules_text_changes_are_seen_between_calls(w):
    w.profile(["control"], creature_count=0)
    w.anti["creature_removal"] = ["control"]
    spell(w, "Kill", "creature_removal", text="destroy target creature.")
    sideboard_card(w, "Pressure", ["control"], typical_count=4)
    main, side = [(4, "Kill")], [(4, "Pressure")]
    assert out_of(w.plan(main, side))["Kill"]["reason"] == "Their board stays empty"
    w.cards["kill"]["type_line"] = "creature \u2014 assassin"   # now a body: never cut
    assert "Kill" not in [r["name"] for r in fit_rows(w.plan(main, side))]
    w.cards["kill"]["type_line"] = "instant"
    w.cards["kill"]["text"] = "destroy target creature. deals 2 damage to each opponent."
    assert out_of(w.plan(main, side))["Kill"]["reason"] == "Their board stays empty"


def test_skip_set_changes_are_seen_between_calls(w, monkeypatch):
    """A derived entry is remembered per card text, but a name that has since
    joined the skip set is refused, as `_sb_entry` refuses it."""
    w.profile(["graveyard_relevant"])
    w.anti["counter_generic"] = ["graveyard_relevant"]
    spell(w, "Counter", "counter_generic")
    w.card("Grave Eater", "instant", text="exile target card from a graveyard.")
    main, side = [(4, "Counter")], [(3, "Grave Eater")]
    assert names(w.plan(main, side)["in"]) == [(2, "Grave Eater")]
    monkeypatch.setattr(sg, "_DERIVE_SKIP", frozenset({"grave eater"}))
    meta = {"grave eater": {"text": "exile target card from a graveyard.", "type_line": "instant"}}
    assert sg._sb_entry({}, "Grave Eater", meta) is None
    assert w.plan(main, side)["reason"] == "no_in_candidates"
    monkeypatch.setattr(sg, "_DERIVE_SKIP", None)  # refilled from the tag file
    assert names(w.plan(main, side)["in"]) == [(2, "Grave Eater")]


@pytest.mark.parametrize("first", [0, 1])
def test_remembered_facts_never_mix_text_and_type_line(w, first):
    """Two entries whose text and type line differ only in where one ends and
    the other begins are different cards."""
    w.profile(["control"], creature_count=0)
    w.anti["creature_removal"] = ["control"]
    spell(w, "Kill", "creature_removal")
    sideboard_card(w, "Pressure", ["control"], typical_count=4)
    main, side = [(4, "Kill")], [(4, "Pressure")]
    untyped = ("destroy target creature.\x1finstant", "")  # no type line: never cut
    typed = ("destroy target creature.", "instant\x1f\x1e")
    for text, type_line in (untyped, typed) if first == 0 else (typed, untyped):
        w.cards["kill"].update(text=text, type_line=type_line)
        cut = "Kill" in [r["name"] for r in w.plan(main, side)["out"]]
        assert cut == bool(type_line.strip())

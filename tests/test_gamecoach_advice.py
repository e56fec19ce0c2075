"""suggest_sideboard: the short answers, the flow's inputs, the notes, the
whole-pool reoptimisation (thresholds, ties, allowances, wishes, faces),
dead cards and the shape of the answer. Every case also runs the plain
Python reading and compares both the answer and the host calls made."""

import re

import pytest

import service.gamecoach as g
from support import gamecoach_ref as ref
from support.gamecoach_world import World, card

KEYS = ["opponent_archetype", "opponent_summary", "plan", "expect", "swaps", "close_calls", "dead_cards", "notes",
        "opp_label", "expect_side"]

CARDS = [
    card("Forest", 0, "", "", land=True), card("Mountain", 0, "", "", land=True),
    card("Bear", 2, "{1}{G}", "G", creature=True), card("Elk", 3, "{2}{G}", "G", creature=True),
    card("Goblin", 1, "{R}", "R", creature=True), card("Ox", 3, "{2}{W}", "W", creature=True),
    card("Hound", 2, "{1}{R}", "R", creature=True), card("Toad", 2, "{1}{G}", "G", creature=True),
    card("Sword", 2, "{2}", "", type_line="Artifact — Equipment"),
    card("Murder", 3, "{1}{B}{B}", "B", text="Destroy target creature."),
    card("Smash", 2, "{1}{R}", "R", text="Destroy target creature."),
    card("Shatter", 2, "{1}{R}", "R", text="Destroy target artifact."),
    card("Naturalize", 2, "{1}{G}", "G", text="Destroy target artifact or enchantment."),
    card("Wrath", 4, "{2}{W}{W}", "W", type_line="Sorcery", text="Destroy all creatures."),
    card("Pyre", 4, "{2}{R}{R}", "R", type_line="Sorcery", text="Pyre deals 2 damage to each creature."),
    card("Growth", 1, "{G}", "G", text="Target creature gets +3/+3 until end of turn."),
    card("Fog Bank", 2, "{1}{G}", "G", creature=True, keywords=["Defender"]),
    card("Rest", 1, "{W}", "W", type_line="Enchantment", text="Players can't gain life."),
    card("Wish", 2, "{1}{G}", "G", type_line="Sorcery",
         text="You may reveal a card you own from outside the game and put it into your hand."),
    card("Rift", 3, "{2}{R}", "R", type_line="Sorcery // Land", text="Draw two cards.\n//\n{t}: add {r}."),
]
for i in range(8):
    CARDS.append(card(f"Raider {i}", 1, "{R}", "R", creature=True))
for i in range(12):
    CARDS.append(card(f"Opp {i}", 2, "{2}", "", creature=True, type_line="Artifact Creature — Golem"))


@pytest.fixture
def world(monkeypatch):
    return World(CARDS).install(monkeypatch)


def run(world, *args, **kw):
    world.calls.clear()
    a = g.suggest_sideboard(*args, **kw)
    calls = list(world.calls)
    world.calls.clear()
    b = ref.suggest_sideboard(*args, **kw)
    assert a == b
    assert calls == world.calls
    return a


def casts(*names):
    return [{"cat_id": 0, "name": n, "method": None} for n in names]


AGGRO = casts("Goblin", "Goblin", "Hound", "Raider 1", "Raider 2", "Raider 3", "Raider 4", "Raider 5", "Raider 6",
              "Raider 7")


@pytest.mark.parametrize("main", [[], [{"name": "Bear", "count": 0}, {"name": "Elk"}, {"name": "Elk", "count": None}]])
def test_no_main_deck_gives_none(world, main):
    assert run(world, main, [{"name": "Smash", "count": 2}], AGGRO, None) is None


def test_too_few_cards_seen(world):
    ans = run(world, [{"name": "Bear", "count": 4}], [], casts("Goblin", "Goblin", "Hound", "Ox", "Forest"), None)
    assert ans == {"opponent_archetype": "unknown",
                   "opponent_summary": {"cards_observed": 3, "reason": "too few opponent plays to profile"},
                   "plan": None, "expect": [], "swaps": [], "close_calls": [], "dead_cards": [],
                   "notes": ["Need at least 4 of their cards seen to suggest swaps."]}
    assert list(ans) == KEYS[:8] and list(ans["opponent_summary"]) == ["cards_observed", "reason"]
    ans = run(world, [{"name": "Bear", "count": 4}], [], casts("Goblin", "Hound", "Ox", "Opp 1"), None)
    assert list(ans) == KEYS


def test_opponent_not_profiled_shows_the_override_itself(world):
    override = {"cards_observed": 0, "avg_cmc": 0, "creature_ratio": 0}
    ans = run(world, [{"name": "Bear", "count": 4}], [], [], None, census_override=override)
    assert ans["opponent_summary"] is override and ans["opponent_archetype"] == "unknown"
    assert ans["notes"] == ["Couldn't profile opponent — most observed plays were tokens or cards we don't "
                            "recognize. No swap suggestion."]
    # an empty override with no named non-land cast: counted, not short of cards, then unknown
    ans = run(world, [{"name": "Bear", "count": 4}], [], casts("#1", "Forest"), None, census_override={})
    assert ans["opponent_archetype"] == "unknown" and ans["opponent_summary"]["unknown_skipped"] == 1


def test_empty_override_is_worded_as_the_census_from_casts(world):
    # The census is counted from the casts, so the notes describe what they showed.
    opp = casts("Sword", "Sword", "Goblin", "Hound")
    ans = run(world, [{"name": "Bear", "count": 4}], [], opp, None, census_override={})
    assert ans["opponent_summary"]["equipment"] == 2
    assert "They showed 2 equipment." in ans["notes"]
    assert not any(n.startswith("Their typical list runs") for n in ans["notes"])


def test_override_is_the_summary_and_worded_as_a_typical_list(world):
    override = {"cards_observed": 25, "unknown_skipped": 0, "type_coverage": 1.0, "creatures": 14, "fliers": 0,
                "artifacts": 3, "equipment": 2, "enchantments": 1, "planeswalkers": 0, "removal_seen": 2,
                "bombs": ["ox", "goblin", "hound"], "avg_cmc": 2.1, "creature_ratio": 0.56, "top_colors": "RW",
                "color_counts": {"R": 12.5, "W": 6.0}, "from_meta_list": True}
    ans = run(world, [{"name": "Bear", "count": 4}], [], casts("Goblin"), None, census_override=override,
              opp_label="Boros Energy", expect_side=[{"name": "Wrath", "c": 2.0, "p": 80}], your_format="",
              opp_tags=["aggro"])
    assert ans["opponent_summary"] is override and list(ans) == KEYS
    assert ans["notes"] == [
        "Opponent identified as Boros Energy from the cards they've cast — the profile below is that archetype's "
        "typical list.",
        "Opponent looks aggressive. Lean toward cheap interaction and early plays; cut top-end cards that come "
        "down too late.",
        "Their typical list runs 3 artifact(s) · 1 enchantment(s).",
        "Their top threats: Ox, Goblin.",
        "No swap clears the bar — the closest calls are listed so you can judge the margins yourself."]
    assert ans["opp_label"] == "Boros Energy" and ans["expect_side"] == [{"name": "Wrath", "c": 2.0, "p": 80}]


@pytest.mark.parametrize("n_seen,note", [(8, True), (9, False)])
def test_profile_size_note(world, n_seen, note):
    opp = casts(*[f"Opp {i}" for i in range(n_seen)])
    ans = run(world, [{"name": "Bear", "count": 4}], [], opp, None)
    text = f"Profile built from only {n_seen} observed cards — treat it as directional, not proven."
    assert (ans["notes"][-1] == text) is note and (text in ans["notes"]) is note
    ans = run(world, [{"name": "Bear", "count": 4}], [], opp, None, opp_label="X")
    assert ans["notes"][0] == ("Opponent identified as X from the cards they've cast — the profile below is that "
                               "archetype's typical list.") and text not in ans["notes"]


@pytest.mark.parametrize("my_arch,note", [
    ({"archetype": "WU"}, None),
    ({"archetype": "WU", "cards": {"Bear": {"gih_wr": 0.55}}}, "Card values weighted by WU archetype data for this set."),
    ({"cards": {"Bear": {"gih_wr": 0.55}}}, None),
])
def test_weighting_note(world, my_arch, note):
    ans = run(world, [{"name": "Bear", "count": 4}], [], AGGRO, None, my_arch_ratings=my_arch)
    assert (note in ans["notes"]) if note else not any(n.startswith("Card values") for n in ans["notes"])


def test_unread_bucket_has_no_plan(world):
    opp = casts("Elk", "Ox", "Murder", "Wrath", "Pyre")
    ans = run(world, [{"name": "Bear", "count": 4}], [], opp, None)
    assert ans["opponent_archetype"] == "unread" and ans["plan"] is None


def limited(world, main_wr, side_wr, n_main=1, side_counts=None):
    """A limited request where each card's score is its rating alone."""
    names = ["Bear", "Elk", "Toad", "Ox", "Goblin", "Hound"]
    main = [{"name": n, "count": n_main, "cat_id": 100 + i} for i, n in enumerate(names[:len(main_wr)])]
    side_names = ["Opp 7", "Opp 8", "Opp 9", "Opp 10", "Opp 11"][:len(side_wr)]
    side = [{"name": n, "count": (side_counts or {}).get(n, 1)} for n in side_names]
    cards = {n: {"gih_wr": wr} for n, wr in zip(names, main_wr)}
    cards.update({n: {"gih_wr": wr} for n, wr in zip(side_names, side_wr)})
    main.append({"name": "Mountain", "count": 8})
    opp = casts("Elk", "Ox", "Murder", "Wrath", "Pyre", "Forest")  # unread: no plan, no curve nudges
    return run(world, main, side, opp, {"cards": cards})


@pytest.mark.parametrize("side_wr,where", [
    (0.52, None), (0.5201, "close_calls"), (0.56, "close_calls"), (0.5601, "swaps"),
])
def test_swap_thresholds(world, side_wr, where):
    ans = limited(world, [0.5], [side_wr])
    got = {k: len(ans[k]) for k in ("swaps", "close_calls")}
    assert got == {"swaps": int(where == "swaps"), "close_calls": int(where == "close_calls")}
    if where:
        e = ans[where][0]
        assert list(e) == ["out", "in", "delta", "reason", "out_reason"]
        assert e["reason"] == "better matchup per WR data" and e["out_reason"] == ""
        assert e["out"] == {"cat_id": 100, "name": "Bear", "cost": "", "colors": "G", "cmc": 2, "count": 1,
                            "is_creature": True}


def test_equal_rounded_scores_keep_the_main_copy(world):
    ans = limited(world, [0.50004], [0.50001])
    assert ans["swaps"] == [] and ans["close_calls"] == []


def test_sixth_swap_becomes_a_close_call_and_the_note_counts_every_change(world):
    ans = limited(world, [0.4] * 4, [0.6] * 4, n_main=2, side_counts={n: 2 for n in ("Opp 7", "Opp 8", "Opp 9",
                                                                                  "Opp 10")})
    assert len(ans["swaps"]) == 5 and len(ans["close_calls"]) == 2
    assert "The full reconfiguration is 8 changes — the 5 biggest are shown." in ans["notes"]


def test_best_in_meets_worst_out(world):
    ans = limited(world, [0.45, 0.40, 0.55], [0.70, 0.60])
    pairs = [(e["in"]["name"], e["out"]["name"], e["delta"]) for e in ans["swaps"]]
    assert pairs == [("Opp 7", "Elk", 0.3), ("Opp 8", "Bear", 0.15)]


def test_constructed_only_argued_cards_move(world):
    # Against an aggro census: the sweeper comes in with role evidence; the creature never leaves;
    # a sideboard card with only a nudge never competes; the dead trick-like card goes out.
    main = [{"name": "Bear", "count": 4}, {"name": "Naturalize", "count": 3, "cost": "{1}{G}", "cat_id": 5},
            {"name": "Growth", "count": 2}, {"name": "Smash", "count": 2}, {"name": "Forest", "count": 10}, {"name": "Mountain", "count": 6}]
    side = [{"name": "Pyre", "count": 2}, {"name": "Fog Bank", "count": 3}, {"name": "Wrath", "count": 2}]
    ans = run(world, main, side, AGGRO, None)
    assert ans["opponent_archetype"] == "aggro"
    ins = [e["in"]["name"] for e in ans["swaps"] + ans["close_calls"]]
    outs = [e["out"]["name"] for e in ans["swaps"] + ans["close_calls"]]
    assert "Fog Bank" not in ins and "Wrath" not in ins     # a nudge is no reason; white is off-colour
    assert set(ins) == {"Pyre"} and "Bear" not in outs
    assert ans["swaps"][0]["reason"] == "sweeper vs a wide board"
    assert ans["swaps"][0]["out"]["name"] == "Naturalize"
    assert ans["swaps"][0]["out_reason"] == "dead card: no matching artifact/enchantment targets"
    assert [e["delta"] for e in ans["swaps"]] == [0.15, 0.15]
    # two of three copies go out (as many as Pyre has copies); a dead card a swap takes out is not listed
    assert ans["dead_cards"] == []


def test_dead_cards_listed_when_no_swap_takes_them_out(world):
    main = [{"name": "Naturalize", "count": 2}, {"name": "Shatter", "count": 1, "cat_id": 3}, {"name": "Bear", "count": 4},
            {"name": "Forest", "count": 9}]
    ans = run(world, main, [], AGGRO, None)
    assert [d["card"]["name"] for d in ans["dead_cards"]] == ["Naturalize", "Shatter"]
    assert ans["dead_cards"][1] == {"card": {"cat_id": 3, "name": "Shatter", "cost": "", "colors": "R", "cmc": 2,
                                             "count": 1, "is_creature": False},
                                    "reason": "dead card: no matching artifact/enchantment targets"}


def test_static_hate_never_leaves_even_with_tables(world):
    ans = limited(world, [0.5], [0.7])
    assert ans["swaps"]
    main = [{"name": "Rest", "count": 1}, {"name": "Mountain", "count": 8}]
    ans = run(world, main, [{"name": "Opp 9", "count": 1}], casts("Elk", "Ox", "Murder", "Wrath"),
              {"cards": {"Rest": {"gih_wr": 0.4}, "Opp 9": {"gih_wr": 0.7}}})
    assert ans["swaps"] == [] and ans["close_calls"] == []


def test_wish_keeps_one_copy_in_the_sideboard(world):
    ratings = {"cards": {"Bear": {"gih_wr": 0.4}, "Opp 7": {"gih_wr": 0.7}, "Opp 8": {"gih_wr": 0.65},
                         "Wish": {"gih_wr": 0.6}}}
    main = [{"name": "Wish", "count": 1}, {"name": "Bear", "count": 2}, {"name": "Forest", "count": 8}]
    side = [{"name": "Opp 7", "count": 1}, {"name": "Opp 8", "count": 2}]
    ans = run(world, main, side, casts("Elk", "Ox", "Murder", "Wrath"), ratings)
    assert [e["in"]["name"] for e in ans["swaps"]] == ["Opp 8"]


def test_a_main_card_with_a_land_face_stays(world):
    main = [{"name": "Rift", "count": 4}, {"name": "Mountain", "count": 8}]
    ans = run(world, main, [{"name": "Opp 9", "count": 2}], casts("Elk", "Ox", "Murder", "Wrath"),
              {"cards": {"Rift": {"gih_wr": 0.3}, "Opp 9": {"gih_wr": 0.7}}})
    assert ans["swaps"] == [] and ans["close_calls"] == []


def test_out_summary_is_the_main_row_that_goes_out(world):
    # Smash sits in both boards; its main copies go out, its sideboard row stays behind.
    ratings = {"cards": {"Smash": {"gih_wr": 0.40}, "Opp 7": {"gih_wr": 0.7}}}
    main = [{"name": "Smash", "count": 2, "cat_id": 11, "cost": "{1}{R}"}, {"name": "Mountain", "count": 8}]
    side = [{"name": "Smash", "count": 1, "cat_id": 12, "cost": "{1}{R}!"}, {"name": "Opp 7", "count": 2}]
    ans = run(world, main, side, casts("Elk", "Ox", "Murder", "Wrath"), ratings)
    outs = [e["out"] for e in ans["swaps"]]
    assert len(outs) == 2 and all(o["cat_id"] == 11 and o["count"] == 2 and o["cost"] == "{1}{R}" for o in outs)


def test_rules_text_is_asked_once_warm_up_first(world):
    ratings = {"cards": {"Smash": {"gih_wr": 0.40}}}
    main = [{"name": "Smash", "count": 2}, {"name": "Smash", "count": 1}, {"name": "Mountain", "count": 8}]
    side = [{"name": "Smash", "count": 1}, {"count": 1}]
    opp = casts("Elk", "Ox", "Murder", "Wrath")
    run(world, main, side, opp, ratings)   # the same calls as the plain reading, memo included
    world.calls.clear()
    g.suggest_sideboard(main, side, opp, ratings)
    names = ["Smash", "Smash", "Mountain", "Smash", "", "Elk", "Ox", "Murder", "Wrath"]
    assert world.calls[:2] == [("prefetch_async", names), ("get_cached_meta", names)]
    kinds = [c[0] for c in world.calls]
    assert kinds.count("prefetch_async") == 1 and kinds.count("get_cached_meta") == 1


def test_roles_follow_the_rules_text_of_each_request(world):
    # The host's cache warms between requests: the second request reads the new text.
    main = [{"name": "Smash", "count": 2}, {"name": "Bear", "count": 4}, {"name": "Mountain", "count": 8}]
    entry = world.meta.pop("smash")
    ans = run(world, main, [], AGGRO, None)
    assert ans["swaps"] == [] and ans["close_calls"] == []
    world.meta["smash"] = {"text": "destroy target artifact.", "type_line": "instant", "keywords": []}
    ans = run(world, main, [], AGGRO, None)
    assert [d["card"]["name"] for d in ans["dead_cards"]] == ["Smash"]
    world.meta["smash"] = entry
    assert run(world, main, [], AGGRO, None)["dead_cards"] == []


def test_dead_cards_at_most_three_and_close_calls_do_not_hide_them(world):
    world.add(*card("Crush", 2, "{1}{G}", "G", text="Destroy target artifact."))
    world.add(*card("Break", 2, "{1}{G}", "G", text="Destroy target enchantment."))
    main = [{"name": n, "count": 1} for n in ("Naturalize", "Shatter", "Crush", "Break")] + \
        [{"name": "Bear", "count": 4}, {"name": "Forest", "count": 9}]
    ans = run(world, main, [], AGGRO, None)
    assert [d["card"]["name"] for d in ans["dead_cards"]] == ["Naturalize", "Shatter", "Crush"]


def test_lands_only_main_deck_still_advises(world):
    ans = run(world, [{"name": "Forest", "count": 17}], [{"name": "Bear", "count": 2}], AGGRO, None)
    assert ans["swaps"] == [] and ans["close_calls"] == [] and list(ans) == KEYS


def test_observed_casts_are_never_filtered(world):
    ans = run(world, [{"name": "Bear", "count": 4}], [], AGGRO + casts("Goblin") * 3, None)
    assert ans["opponent_summary"]["creatures"] == 13


def test_bad_shapes_raise_python_errors(world):
    with pytest.raises((TypeError, AttributeError)):
        g.suggest_sideboard([{"name": 5, "count": 1}], [], AGGRO, None)
    with pytest.raises(TypeError):
        g.suggest_sideboard(None, [], AGGRO, None)
    with pytest.raises((KeyError, TypeError)):
        g.suggest_sideboard([{"name": "Bear", "count": 1}], [], [], None, census_override={"x": 1})


NEVER = re.compile(r"\b\B(never)")  # matches nothing; one group, as the answer phrase has


@pytest.mark.parametrize("name,new,main,side,ratings,changed,shown_before", [
    # Artifact removal with no artifacts seen is dead only while the answer phrase reads it as removal.
    ("_ANSWER_PHRASE", NEVER, [{"name": "Naturalize", "count": 2}, {"name": "Shatter", "count": 1},
                               {"name": "Bear", "count": 4}, {"name": "Forest", "count": 9}], [], None,
     lambda a: a["dead_cards"], True),
    # Static hate stays in however the tables rate it, only while the pattern says it is hate.
    ("_STATIC_HATE", NEVER, [{"name": "Rest", "count": 1}, {"name": "Mountain", "count": 8}],
     [{"name": "Opp 9", "count": 1}], {"cards": {"Rest": {"gih_wr": 0.4}, "Opp 9": {"gih_wr": 0.7}}},
     lambda a: a["swaps"], False),
])
def test_patterns_rebound_between_requests_are_read_anew(world, monkeypatch, name, new, main, side, ratings,
                                                         changed, shown_before):
    # What one request learnt about a text is not reused once a pattern or phrase list changes.
    opp = AGGRO if ratings is None else casts("Elk", "Ox", "Murder", "Wrath")
    before = changed(run(world, main, side, opp, ratings))
    old = getattr(g, name)
    monkeypatch.setattr(g, name, new)
    monkeypatch.setattr(ref, name, new)
    after = changed(run(world, main, side, opp, ratings))
    assert bool(before) is shown_before and bool(after) is not shown_before
    monkeypatch.setattr(g, name, old)
    monkeypatch.setattr(ref, name, old)
    assert changed(run(world, main, side, opp, ratings)) == before

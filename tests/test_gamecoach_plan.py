"""Colour pairs, the role call, the play-around forecast, and the swap
entries, reasons and notes that present the advice."""

import pytest

import service.gamecoach as g
from support import gamecoach_ref as ref
from support.gamecoach_world import World, card


@pytest.fixture
def world(monkeypatch):
    w = World([card("Bolt", 1, "{R}", "R"), card("Angel", 4, "{3}{W}", "W", creature=True),
               card("Drake", 2, "{1}{U}", "U", creature=True), card("Forest", 0, "", "G", land=True),
               card("Charm", 3, "{W}{U}{B}", "WUB"), card("Ogre", 3, "{2}{R}", "R", creature=True),
               card("Big", 6, "{6}", "", creature=True)])
    return w.install(monkeypatch)


@pytest.mark.parametrize("tally,pair", [
    ({"U": 3, "W": 2, "R": 2}, "WU"), ({"U": 3, "R": 2, "W": 2}, "UR"), ({"R": 5}, ""), ({}, ""),
    ({"G": 1, "B": 1, "W": 1}, "BG"),
])
def test_canonical_pair(tally, pair):
    assert g._canonical_pair(tally) == pair == ref._canonical_pair(tally)


@pytest.mark.parametrize("main,opp,pairs", [
    ([{"name": "Bolt", "count": 9}, {"name": "Angel", "count": 8}, {"name": "Drake", "count": 2},
      {"name": "Drake", "count": 0}, {"name": "Forest", "count": 17}],
     [{"name": "Drake"}, {"name": "Charm"}, {"name": "Charm"}], ("WR", "WU")),
    ([{"name": "Bolt", "count": 4}], [{"name": "#12"}, {"name": "Forest"}, {"name": "Bolt"}], ("", "")),
    ([], [], ("", "")),
    ([{"name": "Charm", "count": 2}, {"name": "Drake", "count": None}], [{"name": "Unknown", "colors": "g"}],
     ("WU", "")),
])
def test_infer_pairs(world, main, opp, pairs):
    assert g.infer_pairs(main, opp) == pairs == ref.infer_pairs(main, opp)


def deck(avg_parts):
    return [{"name": n, "count": c} for n, c in avg_parts]


@pytest.mark.parametrize("main,census,role", [
    (deck([("Drake", 4)]), {"avg_cmc": 2.35, "creature_ratio": 0.5}, "beatdown"),   # 2.0 + 0.35 == 2.35
    (deck([("Drake", 4)]), {"avg_cmc": 2.34, "creature_ratio": 0.5}, "parity"),
    (deck([("Drake", 11), ("Bolt", 9)]), {"avg_cmc": 0, "creature_ratio": 0.4}, "beatdown"),  # share 0.55
    (deck([("Drake", 9), ("Bolt", 11)]), {"creature_ratio": 0.6}, "defense"),                 # share 0.45
    (deck([("Drake", 9), ("Bolt", 11)]), {}, "parity"),
    (deck([("Ogre", 2), ("Angel", 1), ("Bolt", 1), ("Big", 0)]), {"avg_cmc": 2.6, "creature_ratio": 0.5}, "parity"),
    (deck([("Ogre", 2), ("Big", 1), ("Bolt", 1)]), {"avg_cmc": 2.6, "creature_ratio": 0.5}, "defense"),
    (deck([("Forest", 17)]), {"avg_cmc": 2.0}, "beatdown"),
])
def test_role_call(world, main, census, role):
    plan = g._determine_role(main, census)
    assert plan == ref._determine_role(main, census) and list(plan) == ["role", "line", "play_draw"]
    assert plan["role"] == role


def test_plans_word_for_word(world):
    lines = {r: g._determine_role(deck([("Drake", 4)]), c)
             for r, c in [("beatdown", {"avg_cmc": 5}), ("defense", {"avg_cmc": 1}), ("parity", {"avg_cmc": 2})]}
    assert lines["beatdown"] == {
        "role": "beatdown",
        "line": "You're the beatdown — their deck is slower and richer, so long games favor them. Deploy every turn "
                "and force blocks.",
        "play_draw": "On the play, lead threats on curve; on the draw, one extra cheap interaction spell earns its slot."}
    assert lines["defense"] == {
        "role": "defense",
        "line": "You're the defense — don't race. Trade early, stabilize, and win on card quality once their hand "
                "empties.",
        "play_draw": "On the draw your removal gains value; on the play prioritize blockers on curve."}
    assert lines["parity"] == {
        "role": "parity",
        "line": "Speeds are even — whoever curves out cleaner wins. Mulligan hands without a play by turn 3.",
        "play_draw": ""}


def table(*rows):
    return {"cards": {n: r for n, r in rows}}


@pytest.mark.parametrize("ratings,opp,expected", [
    (None, [], []), ({}, [], []), ({"cards": {}}, [], []), ({"archetype": "WU"}, [], []),
    (table(("A", {"gih_wr": 0.6, "rarity": "rare"}), ("B", {"gih_wr": 0.7, "rarity": "mythic"}),
           ("Bolt", {"gih_wr": 0.9}), ("C", {"gih_wr": 0.55, "rarity": "uncommon"}), ("D", {"gih_wr": 0.6}),
           ("E", {"gih_wr": 0.5}), ("F", {"gih_wr": None}), ("G", {"rarity": "common"})),
     [{"name": "bolt"}], [{"name": "B", "gih_wr": 0.7, "rarity": "M"}, {"name": "A", "gih_wr": 0.6, "rarity": "R"},
                          {"name": "D", "gih_wr": 0.6, "rarity": ""}, {"name": "C", "gih_wr": 0.55, "rarity": "U"}]),
    (table(("Bolt", {"gih_wr": 0.61234, "rarity": "common"}), ("Zero", {"gih_wr": 0})), [],
     [{"name": "Bolt", "gih_wr": 0.612, "rarity": "C"}, {"name": "Zero", "gih_wr": 0.0, "rarity": ""}]),
    (table(("Bolt", {"gih_wr": 0.6})), [{"name": "Bolt"}], []),
])
def test_expect_list(world, ratings, opp, expected):
    assert g._expect_list(ratings, opp) == expected == ref._expect_list(ratings, opp)
    for e in g._expect_list(ratings, opp):
        assert list(e) == ["name", "gih_wr", "rarity"]


def test_expect_list_limit(world):
    t = table(*[(f"C{i}", {"gih_wr": 0.5 + i / 100}) for i in range(8)])
    assert [e["name"] for e in g._expect_list(t, [{"name": "C7"}, {"name": "C6"}], 4)] == ["C5", "C4", "C3", "C2"]
    assert len(g._expect_list(t, [], 10)) == 8


@pytest.mark.parametrize("row,summary", [
    ({"name": "Bolt", "cost": "{R}", "count": 2, "cat_id": 7},
     {"cat_id": 7, "name": "Bolt", "cost": "{R}", "colors": "R", "cmc": 1, "count": 2, "is_creature": False}),
    ({"name": "Angel", "cost": "", "mana_cost": "{3}{W}"},
     {"cat_id": None, "name": "Angel", "cost": "{3}{W}", "colors": "W", "cmc": 4, "count": 1, "is_creature": True}),
    ({"name": "Nope"}, {"cat_id": None, "name": "Nope", "cost": "", "colors": "", "cmc": 0, "count": 1,
                        "is_creature": False}),
])
def test_summarize_card(world, row, summary):
    s = g._summarize_card(row)
    assert s == summary == ref._summarize_card(row) and list(s) == list(summary)


@pytest.mark.parametrize("in_ev,out_ev,arch,has_wr,reason,out_reason", [
    ([(0.08, "sweeper vs a wide board", "role")], [], "aggro", False, "sweeper vs a wide board", ""),
    ([(0.04, "cheap blocker vs aggro", "nudge")], [(-0.05, "tricks rot vs a deck that rarely blocks", "role")],
     "control", False, "out: tricks rot vs a deck that rarely blocks", "tricks rot vs a deck that rarely blocks"),
    ([], [], "combo", True, "better matchup per WR data", ""),
    ([], [], "unread", False, "better fit for this matchup", ""),
    ([], [(-0.05, "few targets", "hedge")], "aggro", True, "faster vs their curve", ""),
    ([], [], "control", True, "better in the long game", ""),
])
def test_swap_entry_reasons(world, in_ev, out_ev, arch, has_wr, reason, out_reason):
    e = g._swap_entry({"name": "Bolt"}, in_ev, {"name": "Angel"}, out_ev, 0.1, arch, has_wr)
    assert e == ref._swap_entry({"name": "Bolt"}, in_ev, {"name": "Angel"}, out_ev, 0.1, arch, has_wr)
    assert list(e) == ["out", "in", "delta", "reason", "out_reason"]
    assert (e["reason"], e["out_reason"]) == (reason, out_reason)
    assert e["out"]["name"] == "Angel" and e["in"]["name"] == "Bolt"


@pytest.mark.parametrize("delta,packed", [(0.0749, 0.07), (0.125, 0.12), (0.135, 0.14), (0.0601, 0.06)])
def test_swap_delta_rounding(world, delta, packed):
    assert g._swap_entry({"name": "Bolt"}, [], {"name": "Angel"}, [], delta, "aggro", False)["delta"] == packed


def test_reason_for_swap_defaults_to_win_rate_data():
    assert g._reason_for_swap([], [], "midrange") == "better matchup per WR data"


OBS = {"equipment": 2, "artifacts": 3, "enchantments": 1, "fliers": 4, "bombs": ["angel", "drake", "bolt"]}
AGGRO_NOTE = ("Opponent looks aggressive. Lean toward cheap interaction and early plays; cut top-end cards that "
              "come down too late.")
CLOSING = "No swap clears the bar — the closest calls are listed so you can judge the margins yourself."


@pytest.mark.parametrize("arch,census,swaps,constructed,expected", [
    ("aggro", OBS, 1, False, [AGGRO_NOTE, "They showed 2 equipment · 1 enchantment(s) · 4 flier(s) · bomb: Angel, Drake."]),
    ("aggro", OBS, 0, True, [AGGRO_NOTE, "Their typical list runs 3 artifact(s) · 1 enchantment(s).",
                             "Their top threats: Angel, Drake.", CLOSING]),
    ("unread", {"creatures": 0, "artifacts": 0, "bombs": []}, 2, False, []),
    ("unknown", {}, 0, False, [CLOSING]),
    ("combo", {"bombs": ["angel"]}, 1, True,
     ["Opponent is a combo deck. Keep the interaction that stops their key spells; creature removal may have little "
      "to hit.", "Their top threat: Angel."]),
    ("control", {"artifacts": 2}, 1, False,
     ["Opponent looks like control. Threats outvalue reactive cards that rot in hand; lean toward stable midrange.",
      "They showed 2 artifact(s)."]),
    ("midrange", {"bombs": ["angel"]}, 1, False,
     ["Opponent looks balanced. Marginal swaps only — most of the main is probably right already.",
      "They showed bomb: Angel."]),
])
def test_notes(world, arch, census, swaps, constructed, expected):
    assert g._notes(arch, census, swaps, constructed) == expected == ref._notes(arch, census, swaps, constructed)

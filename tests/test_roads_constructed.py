"""The constructed road end to end over the real modules and the stand-in
host: the format's index fetched from the local backend (then from the disk
cache), the opponent recognised from the casts of game one, the census and
expected sideboard built from the read's own entry, the archetype's tags,
and the between-games advice built from all of them."""

import os

import pytest

from support.roads_host import (ADVICE_KEYS, ARCHETYPE_READ_KEYS, CENSUS_KEYS, PLAN_KEYS, assert_swaps,
                                casts_of, player, roads, sample_host)  # noqa: F401  (fixture)

import service.fieldintel as fi


def test_boros_energy_from_game_one_to_the_advice(sample_host):
    main, side = roads.constructed_deck()
    observed = casts_of(player.CONSTRUCTED_GAME, player.OPP_CONSTRUCTED)
    steps = roads.constructed_advice(main, side, observed, "Modern")

    # The index came from the backend, with the format in its path, and was cached.
    index = steps["index"]
    assert [r["path"] for r in sample_host.server.requests] == ["/api/archetype-index/Modern"]
    assert index["format"] == "Modern" and index["archetypes"]
    assert os.path.isfile(os.path.join(os.environ["PELLUCOR_CONFIG_DIR"], "meta_index_modern.json"))

    read = steps["read"]
    assert list(read) == ARCHETYPE_READ_KEYS
    assert read["name"] == "Boros Energy" and read["family"] == "Boros Energy"
    assert 0.4 <= read["confidence"] < 1
    assert read["entry"] is next(a for a in index["archetypes"] if a["name"] == "Boros Energy")
    seen = {c["name"].lower() for c in observed}
    assert read["matched"] and set(read["matched"]) <= seen
    assert read["candidates"][0]["name"] == "Boros Energy" and len(read["candidates"]) <= 3
    assert read["index_version"] == index["version"]
    assert steps["tied"] == []

    census = steps["census"]
    assert list(census) == CENSUS_KEYS + ["from_meta_list"] and census["from_meta_list"] is True
    assert census["cards_observed"] >= 20 and census["unknown_skipped"] == 0
    # Boros Energy is a white-red creature deck on a low curve.
    assert census["top_colors"] == "WR"
    assert census["creature_ratio"] > 0.5 and census["avg_cmc"] < 2.5
    assert "Phlage, Titan of Fire's Fury" in census["bombs"]

    expected = steps["expected"]
    assert 0 < len(expected) <= 6
    assert all(list(s) == ["name", "c", "p"] and s["p"] >= 25 for s in expected)
    assert [s["name"] for s in expected] == [r["n"] for r in read["entry"]["side"] if r["p"] >= 25][:6]
    assert "aggro" in steps["tags"]

    advice = steps["advice"]
    assert list(advice) == ADVICE_KEYS
    assert advice["opponent_summary"] is census
    assert advice["opponent_archetype"] == "aggro"
    assert list(advice["plan"]) == PLAN_KEYS
    assert advice["opp_label"] == "Boros Energy" and advice["expect_side"] == expected
    assert advice["notes"][0] == ("Opponent identified as Boros Energy from the cards they've cast — the profile "
                                  "below is that archetype's typical list.")
    assert not any(n.startswith("Profile built from only") for n in advice["notes"])
    assert advice["swaps"], "a Murktide sideboard has answers to a creature deck"
    assert_swaps(advice["swaps"] + advice["close_calls"], main, side)
    # Against 27 expected creatures the removal comes in, never goes out.
    ins = {s["in"]["name"] for s in advice["swaps"]}
    outs = {s["out"]["name"] for s in advice["swaps"]}
    assert ins & {"Sheoldred's Edict", "The Meathook Massacre", "Engineered Explosives"}
    assert not outs & {"Fatal Push", "Orcish Bowmasters"}

    # Game two asks again: the fresh disk cache answers, the backend is not asked.
    again = roads.constructed_advice(main, side, observed, "Modern")
    assert len(sample_host.server.requests) == 1
    assert again["read"]["name"] == "Boros Energy" and again["census"] == census


def test_a_declined_read_offers_the_tied_families_and_still_advises_from_the_casts(sample_host):
    main, side = roads.constructed_deck()
    # Cards that Boros Energy and Domain Zoo both play, too close to call.
    observed = [{"cat_id": 0, "name": n, "method": None}
                for n in ("Ajani, Nacatl Pariah", "Goblin Bombardment", "Leyline Binding", "Consign to Memory")]
    steps = roads.constructed_advice(main, side, observed, "Modern")
    assert steps["read"] is None
    assert steps["tied"] == ["Boros Energy", "Domain Zoo"]
    assert steps["census"] is None and steps["expected"] == []
    advice = steps["advice"]
    assert list(advice) == ADVICE_KEYS
    assert advice["opp_label"] == "" and advice["expect_side"] == []
    assert "from_meta_list" not in advice["opponent_summary"]
    assert advice["opponent_summary"]["cards_observed"] == 4


def test_without_a_backend_or_cache_the_road_advises_from_the_casts(sample_host, capsys):
    sample_host.server.behaviour = sample_host.server.status(503)
    main, side = roads.constructed_deck()
    observed = casts_of(player.CONSTRUCTED_GAME, player.OPP_CONSTRUCTED)
    steps = roads.constructed_advice(main, side, observed, "Modern")
    assert steps["index"] is None and steps["read"] is None and steps["tied"] == []
    assert "[fieldintel] index fetch failed for Modern: " in capsys.readouterr().out
    advice = steps["advice"]
    assert list(advice) == ADVICE_KEYS and advice["opp_label"] == ""
    assert advice["opponent_summary"]["cards_observed"] == len({c["name"] for c in observed
                                                                if c["name"] not in ("Arena of Glory", "Sacred Foundry")})


def test_the_main_job_prints_the_advice_after_game_one_of_both_matches(tmp_path):
    import subprocess
    import sys

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.path.join(root, "host"), PELLUCOR_CONFIG_DIR=str(tmp_path / "config"))
    for name in ("PELLUCOR_MTGO_ROOT", "PELLUCOR_MATCH_LOG_DIR", "PELLUCOR_POLL_INTERVAL", "PELLUCOR_CARD_DATA",
                 "PELLUCOR_BACKEND_URL", "PELLUCOR_STRATEGY_INDEX_DIR"):
        env.pop(name, None)
    got = subprocess.run([sys.executable, "-m", "standin"], env=env, capture_output=True, text=True, timeout=90,
                         cwd=str(tmp_path))
    assert got.returncode == 0, got.stderr
    text = got.stdout
    # Limited: the league deck's colours and the sample's rating tables.
    assert "between games <8d2f4c1e>: game 1 done, Remy-Duval showed" in text
    assert "history label of your deck: Boros (Limited (LTR), from the seed)" in text
    assert "colour pairs: you WR, opponent BR; ratings: LTR set table, WR table, BR table" in text
    assert "note: Card values weighted by WR archetype data for this set." in text
    # Constructed: recognised against the index the local backend served.
    assert "live: backend on http://127.0.0.1:" in text
    assert "between games <c0ffee42>: game 1 done, Odile_Varga showed 8 cards" in text
    assert "recognised: Boros Energy (confidence" in text
    assert "opponent: aggro — Boros Energy" in text
    assert "  swap: IN " in text.split("<c0ffee42>: game 1 done")[1]
    assert "advice failed" not in text and "Traceback" not in got.stderr
    # Each finished game goes into the match history with its labels.
    assert "recorded in the match history: game 1, win; today 1-0" in text
    assert "recorded in the match history: game 1, win vs Boros Energy; today 2-0" in text
    # Advice comes between the games: after the game's end, before the match score.
    constructed = text.split("[match_change] <c0ffee42>")[1]
    assert constructed.index("[end] <c0ffee42>") < constructed.index("recognised:") < constructed.index(
        "[match] <c0ffee42>")


@pytest.mark.parametrize("end, result", [
    (("Odile_Varga", "has conceded from the game"), "win"),
    (("Odile_Varga", "wins the game"), "loss"),
    (("Karsten_K", "loses the game"), "loss"),
    (("Karsten_K", "wins the game"), "win"),
    (("Someone_Else", "wins the game"), None),
    (None, None),
])
def test_the_recorded_result_is_read_from_the_games_end_line(end, result):
    from standin import roads
    m = {"end": end} if end else {}
    assert roads.MatchDesk(print)._result(m, "Karsten_K", "Odile_Varga") == result


def test_a_game_is_recorded_with_its_history_label_and_the_read(tmp_path):
    import service.pairledger as pl
    from standin import roads
    lines = []
    store = pl.MatchupStore(str(tmp_path))
    desk = roads.MatchDesk(lines.append, history=store)
    steps = {"history_label": ("Dimir Midrange", "Modern"), "read": {"name": "Boros Energy"}}
    desk._record("c0ffee42-0000", {"games": 1, "end": ("Opp", "has conceded from the game")}, "Me", "Opp", steps)
    row, = store.rows()
    assert (row["your_archetype"], row["your_format"], row["opp_archetype"], row["result"]) == (
        "Dimir Midrange", "Modern", "Boros Energy", "win")
    assert lines == ["  recorded in the match history: game 1, win vs Boros Energy; today 1-0"]

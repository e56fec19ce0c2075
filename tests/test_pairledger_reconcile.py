"""Reconciliation with finished game files: placing recorded games on the
archive's sequence, synthesized games, stamps, and the profile refold."""

import pytest

import service.pairledger as pl
from standin.profile_store import RecordingProfileStore
from support.pairledger_kit import assert_file_matches, fixed_clock, row, write_history

T0 = "2026-03-07T10:00:00+00:00"
T1 = "2026-03-07T10:20:00+00:00"
T2 = "2026-03-07T10:40:00+00:00"


@pytest.fixture
def clock(monkeypatch):
    return fixed_clock(monkeypatch)


def store_of(tmp_path, games, profile=None):
    write_history(tmp_path, games)
    return pl.MatchupStore(str(tmp_path), profile)


def mrow(date, result, gi, uuid="m", **kw):
    return row(date, result, match_uuid=uuid, game_index=gi, event_id=7, deck_name="Boros",
               recognition={"opponent": {"source": "auto", "name": "Tron"}}, on_play=True, **kw)


def archive(*outcomes, uuid="m", result=None, **flags):
    a = {"match_uuid": uuid, "games": [{"outcome": o} for o in outcomes]}
    if result is not None:
        a["match_result"] = result
    a.update(flags)
    return a


def test_missed_first_game_is_synthesized(tmp_path, clock):
    s = store_of(tmp_path, [mrow(T1, "win", 1), mrow(T2, "loss", 2), row(T0, "win", match_uuid="other")])
    n = s.reconcile_with_dat([archive("loss", "win", "Loss", result="Loss")])
    assert n == 6  # one synthesized row, two renumbered, three stamps
    rows = [g for g in s.rows() if g["match_uuid"] == "m"]
    assert [(g["date"], g["result"], g["game_index"], g["match_result"]) for g in rows] == [
        ("2026-03-07T10:19:59+00:00", "loss", 1, "loss"), (T1, "win", 2, "loss"), (T2, "loss", 3, "loss")]
    made = rows[0]
    assert list(made) == ["match_uuid", "your_archetype", "your_format", "opp_archetype", "opp_name", "event_id",
                          "deck_name", "recognition", "source", "date", "result", "game_index", "match_result"]
    assert made["source"] == "dat" and made["recognition"] == {"opponent": {"source": "auto", "name": "Tron"}}
    assert "on_play" not in made
    assert [g["date"] for g in s.rows()] == sorted(g["date"] for g in s.rows())
    assert_file_matches(s)
    before = open(s.path, "rb").read()
    assert s.reconcile_with_dat([archive("loss", "win", "loss", result="loss")]) == 0
    assert open(s.path, "rb").read() == before


def test_latest_best_offset_wins(tmp_path, clock):
    s = store_of(tmp_path, [mrow(T1, "win", 1)])
    assert s.reconcile_with_dat([archive("win", "win")]) == 2  # one synthesized, one renumbered
    assert [(g["date"], g["game_index"], g.get("source")) for g in s.rows()] == [
        ("2026-03-07T10:19:59+00:00", 1, "dat"), (T1, 2, None)]


def test_games_after_the_recorded_ones(tmp_path, clock):
    s = store_of(tmp_path, [mrow(T0, "win", 1)])
    assert s.reconcile_with_dat([archive("win", "loss", "loss")]) == 2
    assert [(g["date"], g["result"]) for g in s.rows()] == [
        (T0, "win"), ("2026-03-07T10:00:01+00:00", "loss"), ("2026-03-07T10:00:02+00:00", "loss")]


def test_extra_recorded_game_is_removed(tmp_path, clock):
    games = [mrow(T0, "win", 1), mrow(T2, "loss", 2, match_result="win"), mrow(T1, "loss", 2)]
    s = store_of(tmp_path, games)
    # Sorted by (game, date): T0/1, T1/2, T2/2; the last one goes, and its
    # stamp counts too.
    assert s.reconcile_with_dat([archive("win", "loss", result="loss")]) == 1 + 3
    assert [(g["date"], g["match_result"]) for g in s.rows()] == [(T0, "loss"), (T1, "loss")]
    assert_file_matches(s)


@pytest.mark.parametrize("entry,count,rows", [
    # sequence blocked: stamp only
    (archive("loss", "loss", result="Win", sequence_complete=False), 2, [("win", 1, "win"), ("loss", 2, "win")]),
    # match or parse incomplete: nothing
    (archive("loss", "loss", result="win", match_complete=False), 0, [("win", 1, None), ("loss", 2, None)]),
    (archive("loss", "loss", result="win", parse_complete=False), 0, [("win", 1, None), ("loss", 2, None)]),
    # flags of other values count as complete
    (archive("loss", "loss", match_complete=None, parse_complete=0), 1, [("loss", 1, None), ("loss", 2, None)]),
    # an outcome that is neither: no sequence
    (archive("win", "draw", result="loss"), 2, [("win", 1, "loss"), ("loss", 2, "loss")]),
    (archive("win", "", result="bogus"), 0, [("win", 1, None), ("loss", 2, None)]),
    (archive(uuid=""), 0, [("win", 1, None), ("loss", 2, None)]),
])
def test_archive_flags(tmp_path, clock, entry, count, rows):
    s = store_of(tmp_path, [mrow(T0, "win", 1), mrow(T1, "loss", 2)])
    assert s.reconcile_with_dat([entry]) == count
    assert [(g["result"], g["game_index"], g.get("match_result")) for g in s.rows()] == rows


def test_first_finding_of_a_match_wins(tmp_path, clock):
    s = store_of(tmp_path, [mrow(T0, "win", 1)])
    entries = [archive("draw"), archive("loss", result="loss"), archive("win", result="win")]
    assert s.reconcile_with_dat(entries) == 2
    assert (s.rows()[0]["result"], s.rows()[0]["match_result"]) == ("loss", "loss")


@pytest.mark.parametrize("arg", [None, []])
def test_nothing_to_reconcile_writes_nothing(tmp_path, clock, arg):
    s = store_of(tmp_path, [mrow(T0, "win", 1)])
    before = open(s.path, "rb").read()
    assert s.reconcile_with_dat(arg) == 0 and open(s.path, "rb").read() == before


@pytest.mark.parametrize("raw,truth,offset", [
    (["win", "loss"], ["loss", "win", "loss"], 1),
    (["win"], ["win", "win"], 1),
    ([None, None], ["win", "loss", "win"], 1),
    (["loss", "win", "win"], ["win", "win"], 0),
    ([], ["win"], 1),
    (["win", "loss"], ["win", "loss", "loss"], 0),
])
def test_align_rows(raw, truth, offset):
    assert pl.MatchupStore._align_rows(raw, truth) == offset


def test_sync_calls_the_profile_store_in_order(tmp_path, clock):
    prof = RecordingProfileStore()
    s = store_of(tmp_path, [mrow(T1, "win", 1), row(T0, "loss")], prof)
    dat = [archive("loss", "win", result="win")]
    assert s.sync_with_dat(dat) == 4
    assert prof.names() == ["rebuild", "reconcile", "fold_dat_matches"]
    assert prof.calls[1][1] == (s.rows(),)
    assert prof.calls[2][1] == (dat, {"m", None})
    assert s.sync_with_dat(dat) == 0 and len(prof.calls) == 3  # nothing changed: no refold


def test_failing_refold_prints_and_is_done_by_the_next_sync(tmp_path, clock, capsys):
    prof = RecordingProfileStore(fail={"reconcile"})
    s = store_of(tmp_path, [mrow(T1, "win", 1)], prof)
    dat = [archive("loss", "win")]
    assert s.sync_with_dat(dat) == 2
    assert capsys.readouterr().out == "[pairledger] profile refold after .dat sync failed: boom\n"
    assert prof.names() == ["rebuild", "reconcile"]
    prof.fail.clear()
    assert s.sync_with_dat(dat) == 0  # nothing to change, but the refold was owed
    assert prof.names()[2:] == ["rebuild", "reconcile", "fold_dat_matches"]
    assert s.sync_with_dat(dat) == 0 and len(prof.calls) == 5


def test_sync_without_profile_store(tmp_path, clock):
    s = store_of(tmp_path, [mrow(T1, "win", 1)])
    assert s.sync_with_dat([archive("loss", "win")]) == 2


def test_fill_from_archive(tmp_path, clock):
    s = store_of(tmp_path, [])
    rows = [mrow(T1, "win", 1)]
    with s._lock:
        all_rows, made = s._fill_from_archive_locked(rows, ["loss", "win", "loss"])
    assert all_rows[1] is rows[0] and made == [all_rows[0], all_rows[2]]
    assert [g["date"] for g in all_rows] == ["2026-03-07T10:19:59+00:00", T1, "2026-03-07T10:20:01+00:00"]


def test_renumbered_rows_count_as_recorded_games(tmp_path, clock):
    s = store_of(tmp_path, [])
    s.record_game(your_archetype="A", your_format="Modern", opp_archetype="B", result="win", match_uuid="m",
                  game_index=1)
    s.record_game(your_archetype="A", your_format="Modern", opp_archetype="B", result="win", match_uuid="x",
                  game_index=1)
    assert s.reconcile_with_dat([archive("loss", "win")]) == 2  # game 1 made, the row becomes game 2
    for gi in (1, 2, 2.0):
        s.record_game(your_archetype="A", your_format="Modern", opp_archetype="B", result="loss", match_uuid="m",
                      game_index=gi)
    assert s.total_games() == 3
    s.record_game(your_archetype="A", your_format="Modern", opp_archetype="B", result="loss", match_uuid="m",
                  game_index=3)
    assert [(g["match_uuid"], g["game_index"]) for g in s.rows()] == [("m", 1), ("m", 2), ("x", 1), ("m", 3)]
    assert_file_matches(s)

"""Limited row repairs: opponent labels, set-less formats from siblings and
draft windows, majority labels within a window; all or nothing."""

import os

import pytest

import service.pairledger as pl
from support.pairledger_kit import assert_file_matches, fixed_clock, row, write_history

D = "2026-03-07T10:00:00+00:00"


@pytest.fixture
def clock(monkeypatch):
    return fixed_clock(monkeypatch, "2026-03-09T12:00:00+00:00")


def lrow(date=D, fmt="Limited", arch="Boros", opp="Unknown", uuid=None, token=None):
    extra = {"league_token": token} if token else {}
    return row(date, "win", your_format=fmt, your_archetype=arch, opp_archetype=opp, match_uuid=uuid, **extra)


def make(tmp_path, games):
    write_history(tmp_path, games)
    return pl.MatchupStore(str(tmp_path))


def fields(s, *names):
    return [tuple(g.get(n) for n in names) for g in s.rows()]


@pytest.mark.parametrize("opp,changed", [("Tron", True), (None, False), ("", False), ("Unknown", False), (0, True)])
def test_limited_opponent_labels(tmp_path, clock, opp, changed):
    s = make(tmp_path, [lrow(fmt="Limited (OTJ)", opp=opp), row(D, your_format="Modern", opp_archetype="Tron")])
    assert s.repair_limited_rows() == (1 if changed else 0)
    assert fields(s, "opp_archetype") == [("Unknown" if changed else opp,), ("Tron",)]


def test_siblings_before_windows(tmp_path, clock):
    games = [lrow(uuid="m1"), lrow(fmt="Limited (MKM)", uuid="m1"),
             lrow(uuid="m2", token="t"), lrow(fmt="Limited (LCI)", uuid="m3", token="t"),
             lrow(uuid="m4")]
    s = make(tmp_path, games)
    assert s.repair_limited_rows([("2026-03-06T00:00:00+00:00", "OTJ")]) == 3
    assert fields(s, "your_format") == [("Limited (MKM)",), ("Limited (MKM)",), ("Limited (LCI)",),
                                        ("Limited (LCI)",), ("Limited (OTJ)",)]
    assert_file_matches(s)
    before = open(s.path, "rb").read()
    assert s.repair_limited_rows([("2026-03-06T00:00:00+00:00", "OTJ")]) == 0
    assert open(s.path, "rb").read() == before


@pytest.mark.parametrize("start,fmt", [
    ("2026-02-27T10:00:00+00:00", "Limited"),             # 8 days before
    ("2026-02-27T10:00:01+00:00", "Limited (OTJ)"),       # 7 days 23:59:59
    ("2026-02-28T06:00:00+00:00", "Limited (OTJ)"),       # 7 days and a few hours
    ("2026-03-07T10:00:00+00:00", "Limited (OTJ)"),       # the same instant
    ("2026-03-07T10:00:01+00:00", "Limited"),             # starts after the row
    ("2026-03-07T12:00:00+02:00", "Limited"),             # sorts after the row as text
    ("not a date", "Limited"),
])
def test_window_boundaries(tmp_path, clock, start, fmt):
    s = make(tmp_path, [lrow()])
    s.repair_limited_rows([(start, "OTJ")])
    assert fields(s, "your_format") == [(fmt,)]


def test_window_choice(tmp_path, clock):
    s = make(tmp_path, [lrow()])
    windows = [["2026-03-05T00:00:00+00:00", "MKM"], ("2026-03-06T00:00:00+00:00", ""),
               ("2026-03-01T00:00:00+00:00", "OTJ"), ("2026-03-05T00:00:00+00:00", "LCI")]
    assert s.repair_limited_rows(windows) == 1
    assert fields(s, "your_format") == [("Limited (MKM)",)]  # latest start; on equal starts the last code
    assert windows[0] == ["2026-03-05T00:00:00+00:00", "MKM"]


def test_majority_labels_count_distinct_matches(tmp_path, clock):
    w = [("2026-03-06T00:00:00+00:00", "OTJ")]
    games = [lrow(fmt="Limited (OTJ)", arch="Azorius Control", uuid=u) for u in ("a", "a", "b", "b")]
    games += [lrow(fmt="Limited (OTJ)", arch="Gruul Aggro", uuid=u) for u in ("c", "d", "e")]
    games += [lrow(fmt="Limited (OTJ)", arch="Four-Color", uuid="f"), lrow(fmt="Limited", arch="Five-Color")]
    games += [lrow(fmt="Limited (CUBE)", arch="Five-Color", uuid="g")]
    s = make(tmp_path, games)
    assert s.repair_limited_rows(w) == 3  # the set-less row's format, then two labels
    assert [g["your_archetype"] for g in s.rows()][-3:] == ["Gruul Aggro", "Gruul Aggro", "Five-Color"]


def test_majority_tie_and_nothing_to_follow(tmp_path, clock):
    w = [("2026-03-06T00:00:00+00:00", "OTJ")]
    s = make(tmp_path, [lrow(fmt="Limited (OTJ)", arch="Boros", uuid="x"), lrow(fmt="Limited (OTJ)", arch="Dimir", uuid="y"),
                        lrow(fmt="Limited (OTJ)", arch="Four-Color", uuid="z")])
    assert s.repair_limited_rows(w) == 1 and s.rows()[2]["your_archetype"] == "Boros"
    s = make(tmp_path, [lrow(fmt="Limited (OTJ)", arch="Unknown"), lrow(fmt="Limited (OTJ)", arch="Five-Color")])
    assert s.repair_limited_rows(w) == 0


def test_constructed_rows_untouched(tmp_path, clock):
    s = make(tmp_path, [row(D, your_format="Modern", your_archetype="Five-Color", opp_archetype="Tron")])
    assert s.repair_limited_rows([("2026-03-06T00:00:00+00:00", "OTJ")]) == 0
    assert not os.path.exists(s.path + ".tmp")


@pytest.mark.parametrize("windows,error", [
    ([("2026-03-06T00:00:00", "OTJ")], TypeError),        # the start has no offset, the row has one
    ([("2026-03-06T00:00:00+00:00",)], TypeError),         # not a pair
    ([("2026-03-06T00:00:00+00:00", "OTJ"), ("2026-03-06T00:00:00+00:00", None)], TypeError),
])
def test_failing_pass_changes_nothing(tmp_path, clock, windows, error):
    # The failure shows only at the middle row; the first row's repair
    # (its opponent label) must not stay behind in memory.
    games = [lrow(fmt="Limited (OTJ)", opp="Tron", date="2026-01-01T00:00:00+00:00"), lrow(), lrow(opp="Tron")]
    s = make(tmp_path, games)
    before = open(s.path, "rb").read()
    with pytest.raises(error):
        s.repair_limited_rows(windows)
    assert s.rows() == games and open(s.path, "rb").read() == before

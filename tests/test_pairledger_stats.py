"""Windows, phantom rows, stamp shifting, the limited test, win/loss
buckets, today's record, the row count and reset."""

import os
import time

import pytest

import service.pairledger as pl
from support.pairledger_kit import FixedClock, fixed_clock, read_doc, row, write_history


@pytest.fixture
def clock(monkeypatch):
    return fixed_clock(monkeypatch, "2025-06-10T14:03:27.518204+00:00")


def make(tmp_path, games, recognitions=None):
    write_history(tmp_path, games, recognitions)
    return pl.MatchupStore(str(tmp_path))


@pytest.mark.parametrize("iso,secs,out", [
    ("2026-03-07T23:59:59+00:00", 2, "2026-03-08T00:00:01+00:00"),
    ("2026-03-07T10:00:00Z", 0, "2026-03-07T10:00:00+00:00"),
    ("2026-03-07T10:00:00.250000+00:00", 1, "2026-03-07T10:00:01.250000+00:00"),
    ("2026-03-07", 5, "2026-03-07T00:00:05"),
    ("2026-03-01T00:00:00-05:30", -1, "2026-02-28T23:59:59-05:30"),
    ("2024-02-28T23:59:59", 1, "2024-02-29T00:00:00"),
    ("2026-03-07T10:00:00.5", -1, "2026-03-07T09:59:59.500000"),
    ("2026-03-07 10:00:00+01:00", 86400 * 365, "2027-03-07T10:00:00+01:00"),
    ("yesterday", 5, "yesterday"),
    ("2026-02-30T00:00:00", 5, "2026-02-30T00:00:00"),
    ("2026-03-07T25:00:00", 5, "2026-03-07T25:00:00"),
    ("", 5, ""),
    ("9999-12-31T23:59:59", 1, "9999-12-31T23:59:59"),
    (None, 5, None),
])
def test_shift_iso(iso, secs, out):
    assert pl._shift_iso(iso, secs) == out


@pytest.mark.parametrize("fmt,limited", [("Limited", True), ("Limited (CUBE)", True), ("Limited (OTJ)", True),
                                         ("limited", False), ("Modern", False), ("", False), (None, False),
                                         (5, False)])
def test_is_limited_format(fmt, limited):
    assert pl.is_limited_format(fmt) is limited


# The clock: 2025-06-10T14:03:27.518204+00:00.
@pytest.mark.parametrize("window,date,inside", [
    ("7d", "2025-06-03T14:03:27.518204+00:00", True),
    ("7d", "2025-06-03T14:03:27.518203+00:00", False),
    ("14d", "2025-05-27T14:03:27.518204+00:00", True),
    ("30d", "2025-05-11T14:03:27.518204+00:00", True),
    ("30d", "2025-05-11T14:03:27+00:00", False),
    ("year", "2025-01-01T00:00:00+00:00", True),
    ("year", "2024-12-31T23:59:59.999999+00:00", False),
    ("7d", "", False),
    ("year", None, False),
    ("all", None, True),
    ("", None, True),
    (None, None, True),
    ("30D", "2000-01-01T00:00:00+00:00", True),
])
def test_windows(tmp_path, clock, window, date, inside):
    s = make(tmp_path, [row(date)])
    assert len(s.rows(window)) == (1 if inside else 0)
    assert len(s._filter_by_window(s.rows(), window)) == (1 if inside else 0)


def test_whole_second_cutoff_and_year_at_new_year(tmp_path, clock):
    clock.set("2025-06-03T10:00:00+00:00")
    s = make(tmp_path, [row("2025-05-04T10:00:00.250000+00:00"), row("2025-05-04T09:59:59+00:00")])
    assert [g["date"] for g in s.rows("30d")] == ["2025-05-04T10:00:00.250000+00:00"]
    clock.set("2026-01-01T00:30:00+00:00")
    s = make(tmp_path, [row("2025-12-31T23:59:00+00:00"), row("2026-01-01T00:10:00+00:00")])
    assert [g["date"] for g in s.rows("year")] == ["2026-01-01T00:10:00+00:00"]


def test_filter_returns_the_same_mappings(tmp_path, clock):
    games = [row("2025-06-09T00:00:00+00:00"), row("2020-01-01T00:00:00+00:00")]
    out = pl.MatchupStore._filter_by_window(make(tmp_path, []), games, "7d")
    assert out == [games[0]] and out[0] is games[0]


def test_rows_are_deep_copies(tmp_path, clock):
    s = make(tmp_path, [row("2025-06-09T00:00:00+00:00", sided_in=[["a"]], recognition={"your": {"name": "A"}})])
    got = s.rows()
    got[0]["sided_in"][0].append("b")
    got[0]["recognition"]["your"]["name"] = "B"
    assert s.rows()[0]["sided_in"] == [["a"]] and s.rows()[0]["recognition"]["your"]["name"] == "A"


def bare(**kw):
    r = {"date": "2025-06-09T00:00:00+00:00", "match_uuid": "m", "game_index": 1, "result": "win"}
    r.update(kw)
    return r


@pytest.mark.parametrize("r,is_phantom", [
    (bare(), True),
    (bare(your_format="", your_archetype="Unknown", opp_archetype=None, deck_id=0), False),
    (bare(event_id=0), False),
    (bare(deck_name="", league_token="", your_format=0, your_archetype="", opp_archetype="Unknown"), True),
    (bare(your_format="Modern"), False),
    (bare(opp_archetype="Tron"), False),
    (bare(league_token="tok"), False),
    (bare(opp_name="someone", source="dat", deck_id=None, event_id=None), True),
])
def test_phantom_rows(tmp_path, clock, r, is_phantom):
    s = make(tmp_path, [r, row("2025-06-09T00:00:00+00:00")])
    before = os.stat(s.path).st_mtime_ns
    assert s.scrub_phantom_rows() == (1 if is_phantom else 0)
    assert s.total_games() == (1 if is_phantom else 2)
    assert len(read_doc(s.path)["games"]) == s.total_games()
    if not is_phantom:
        assert os.stat(s.path).st_mtime_ns == before
    assert s.scrub_phantom_rows() == 0


def arow(arch, opp, result, gi=None, date="2025-06-01T00:00:00+00:00", **kw):
    return row(date, result, your_archetype=arch, opp_archetype=opp, game_index=gi, **kw)


def test_aggregate_buckets(tmp_path, clock):
    games = [
        arow("Boros", "Tron", "win", 1, date="2025-06-01T00:00:00+00:00"),
        arow("Boros", "Tron", "win", 2, date="2025-06-03T00:00:00+00:00"),
        arow("Boros", "Tron", "loss", 3, date="2025-06-02T00:00:00+00:00"),
        arow("Boros", "Tron", "draw", 1, date="2025-06-09T00:00:00+00:00"),
        arow("Unknown", "Tron", "loss", None, deck_name="My Deck"),
        arow(None, "Tron", "loss", 1.0, deck_name="My Deck"),
        arow("Jund", None, "draw"),
        arow("Jund", "Amulet", "win", "2"),
        arow("Zoo", "Amulet", "win", True),
    ]
    s = make(tmp_path, games)
    out = s.aggregate()
    assert list(out[0]) == ["your_archetype", "your_format", "opp_archetype", "wins", "losses", "games",
                            "win_rate", "last_played", "g1_wins", "g1_losses", "post_wins", "post_losses"]
    assert out[0] == {"your_archetype": "Boros", "your_format": "Modern", "opp_archetype": "Tron", "wins": 2,
                      "losses": 1, "games": 3, "win_rate": 2 / 3, "last_played": "2025-06-03T00:00:00+00:00",
                      "g1_wins": 1, "g1_losses": 0, "post_wins": 1, "post_losses": 1}
    assert [(b["your_archetype"], b["games"], b["win_rate"]) for b in out[1:]] == [
        ("My Deck", 2, 0.0), ("Jund", 1, 1.0), ("Zoo", 1, 1.0)]
    assert out[1]["g1_losses"] == 1 and out[1]["post_losses"] == 0
    assert out[2]["g1_wins"] == out[2]["post_wins"] == 0 and out[3]["g1_wins"] == 1
    assert [b["your_archetype"] for b in s.aggregate(your_archetype="Unknown")] == []
    assert [b["games"] for b in s.aggregate(your_archetype="My Deck")] == [2]
    assert s.aggregate(your_format="Limited") == []

    short = s._aggregate_filtered(s.rows())
    assert list(short[0]) == ["your_archetype", "your_format", "opp_archetype", "wins", "losses", "games",
                              "win_rate", "last_played"]
    assert short[0]["last_played"] == "2025-06-09T00:00:00+00:00"  # the draw moves it here
    assert [b["your_archetype"] for b in short] == ["Boros", "Unknown", "Jund", "Zoo"]


def test_aggregate_format_scope_is_exact(tmp_path, clock):
    s = make(tmp_path, [arow("A", "B", "win", your_format="Limited (OTJ)"), arow("A", "B", "win", your_format="Limited")])
    assert [b["your_format"] for b in s.aggregate(your_format="Limited")] == ["Limited"]


def test_empty_log(tmp_path, clock):
    s = make(tmp_path, [])
    assert s.aggregate() == [] and s._aggregate_filtered([]) == []
    assert s.today_record() == {"wins": 0, "losses": 0} and s.total_games() == 0


@pytest.fixture
def tz(monkeypatch):
    def set_tz(name):
        monkeypatch.setenv("TZ", name)
        time.tzset()
    yield set_tz
    monkeypatch.undo()
    time.tzset()


@pytest.mark.parametrize("zone,expected", [("UTC0", (1, 2)), ("CET-1", (2, 2)), ("EST+5", (1, 1))])
def test_today_record_under_time_zones(tmp_path, monkeypatch, tz, zone, expected):
    tz(zone)
    clock = FixedClock("2025-06-10T12:00:00+00:00")
    monkeypatch.setattr(pl, "time", clock)
    games = [
        row("2025-06-09T23:30:00+00:00", "win"),       # 10 June in CET
        row("2025-06-10T12:00:00+00:00", "win"),
        row("2025-06-10T03:00:00+00:00", "loss"),      # 9 June in EST (UTC-5)
        row("2025-06-10T10:00:00", "loss", your_format="Limited (OTJ)"),  # no offset: local already
        row("not a date", "win"), row("", "loss"), row("2025-06-10T12:00:00+00:00", "draw"),
    ]
    s = make(tmp_path, games)
    rec = s.today_record()
    assert list(rec) == ["wins", "losses"]
    assert (rec["wins"], rec["losses"]) == expected
    assert s.today_record("Limited") == {"wins": 0, "losses": 1}
    assert s.today_record("constructed")["losses"] == rec["losses"] - 1
    assert s.today_record(None) == s.today_record("") == s.today_record("other") == rec


def test_reset_keeps_recognitions(tmp_path, clock):
    s = make(tmp_path, [row("2025-06-09T00:00:00+00:00")], {"m": {"your": {"name": "A"}}})
    s.reset()
    doc = read_doc(s.path)
    assert doc["games"] == [] and doc["recognitions"] == {"m": {"your": {"name": "A"}}}
    assert s.total_games() == 0 and s.aggregate() == []

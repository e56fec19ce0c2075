"""Odd values from a caller never crash the host: each call returns or
raises an ordinary exception, and the store keeps working."""

import pytest

import service.pairledger as pl
from support.pairledger_kit import FixedClock, row, write_history


class Weird:
    def __eq__(self, other):
        raise RuntimeError("no comparing")

    def __hash__(self):
        raise RuntimeError("no hashing")

    def __bool__(self):
        raise RuntimeError("no truth")


deep = []
for _ in range(100000):
    deep = [deep]
loop = []
loop.append(loop)

ODD = [None, 0, -1, 2**100, 1.5, float("nan"), "", "x" * 10000, "\ud800", b"bytes", [], {}, {"a": 1}, [1, [2]],
       (1, 2), {1, 2}, object(), Weird(), deep, loop, print]


@pytest.fixture
def store(tmp_path, monkeypatch):
    monkeypatch.setattr(pl, "time", FixedClock())
    write_history(tmp_path, [row("2026-03-07T10:00:00+00:00", match_uuid="m", game_index=1, your_format="Limited")])
    return pl.MatchupStore(str(tmp_path))


CALLS = [
    ("record_game", lambda s, v: s.record_game(your_archetype=v, your_format="M", opp_archetype="B", result="win")),
    ("record_game result", lambda s, v: s.record_game(your_archetype="A", your_format="M", opp_archetype="B", result=v)),
    ("record_game ids", lambda s, v: s.record_game(your_archetype="A", your_format="M", opp_archetype="B",
                                                   result="win", match_uuid=v, game_index=v)),
    ("record_game ints", lambda s, v: s.record_game(your_archetype="A", your_format="M", opp_archetype="B",
                                                    result="win", event_id=v, mulls=v, duration_s=v, deck_id=v)),
    ("record_game texts", lambda s, v: s.record_game(your_archetype="A", your_format="M", opp_archetype="B",
                                                     result="win", league_token=v, colors=v, deck_name=v,
                                                     deck_sig=v, on_play=v)),
    ("record_game lists", lambda s, v: s.record_game(your_archetype="A", your_format="M", opp_archetype="B",
                                                     result="win", sided_in=v, sided_out=[v])),
    ("set_recognition", lambda s, v: s.set_recognition("m", "your", v)),
    ("set_recognition value", lambda s, v: s.set_recognition("m", "your", {"name": v, "source": v})),
    ("set_recognition uuid", lambda s, v: s.set_recognition(v, v, {"name": "A"})),
    ("clear_manual_recognition", lambda s, v: s.clear_manual_recognition(v, v)),
    ("recognition", lambda s, v: s.recognition(v)),
    ("rows", lambda s, v: s.rows(v)),
    ("filter", lambda s, v: s._filter_by_window(v, v)),
    ("filter rows", lambda s, v: s._filter_by_window([v, {"date": v}], "7d")),
    ("aggregate", lambda s, v: s.aggregate(your_format=v, your_archetype=v)),
    ("aggregate_filtered", lambda s, v: s._aggregate_filtered(v)),
    ("aggregate_filtered rows", lambda s, v: s._aggregate_filtered([v, {"result": v, "your_archetype": v}])),
    ("today_record", lambda s, v: s.today_record(v)),
    ("reconcile", lambda s, v: s.reconcile_with_dat(v)),
    ("reconcile entries", lambda s, v: s.reconcile_with_dat([v, {"match_uuid": "m", "games": v,
                                                                 "match_result": v, "match_complete": v}])),
    ("reconcile games", lambda s, v: s.reconcile_with_dat([{"match_uuid": "m", "games": [v, {"outcome": v}]}])),
    ("sync", lambda s, v: s.sync_with_dat(v)),
    ("align", lambda s, v: pl.MatchupStore._align_rows(v, v)),
    ("fill", lambda s, v: s._fill_from_archive_locked(v, v)),
    ("repair", lambda s, v: s.repair_limited_rows(v)),
    ("repair windows", lambda s, v: s.repair_limited_rows([(v, v)])),
    ("overview mode", lambda s, v: s.overview(window=v, mode=v)),
    ("overview numbers", lambda s, v: s.overview(daily_window=v, recent_limit=v, min_games_for_best=v)),
    ("shift", lambda s, v: pl._shift_iso(v, v)),
    ("limited", lambda s, v: pl.is_limited_format(v)),
    ("signature", lambda s, v: pl._signature_card_for_archetype(v, v)),
]


@pytest.mark.parametrize("name,call", CALLS, ids=[c[0] for c in CALLS])
def test_odd_values(store, name, call):
    for v in ODD:
        try:
            call(store, v)
        except Exception:
            pass
    # Still whole: it records, and its file reads back.
    store.record_game(your_archetype="A", your_format="Modern", opp_archetype="B", result="win")
    assert pl.MatchupStore(store.base_dir).rows() == store.rows()


class _FarClock(FixedClock):
    """A host clock far beyond any date, whose local calendar still answers."""

    def __init__(self, now, fields=None):
        super().__init__()
        self.now, self.fields = now, fields

    def time(self):
        return self.now

    def localtime(self, secs=None):
        import time as _t
        lt = _t.localtime(0)
        if self.fields:
            return type("T", (), dict({k: getattr(lt, k) for k in ("tm_year", "tm_mon", "tm_mday")}, **self.fields))
        return lt


@pytest.mark.parametrize("now", [1e300, -1e300, float("nan")])
def test_today_record_with_a_clock_beyond_any_date(store, monkeypatch, now):
    store.record_game(your_archetype="A", your_format="Modern", opp_archetype="B", result="win")
    monkeypatch.setattr(pl, "time", _FarClock(now))
    assert store.today_record() == {"wins": 0, "losses": 0}


@pytest.mark.parametrize("value, error", [("2026", TypeError), (None, TypeError), (2 ** 80, OverflowError)])
def test_today_record_with_a_calendar_that_is_no_number(store, monkeypatch, value, error):
    monkeypatch.setattr(pl, "time", _FarClock(0.0, {"tm_year": value}))
    with pytest.raises(error):
        store.today_record()

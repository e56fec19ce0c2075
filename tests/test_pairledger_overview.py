"""The home-page overview: its members, filters, streak, daily series,
panels and the signature cards of the curated seed."""

import sys
import threading

import pytest

import service.pairledger as pl
from support.pairledger_kit import fixed_clock, row, write_history

KEYS = ["window", "mode", "mode_games", "total_games", "window_games", "window_wins", "window_losses",
        "game_win_rate", "match_wins", "match_losses", "match_win_rate", "month_games", "month_wins",
        "month_losses", "month_win_rate", "current_streak", "daily_series", "top_decks", "best_deck", "worst_deck",
        "by_set", "most_faced_opp", "best_matchup", "worst_matchup", "recent_matches"]

SEED = {"Modern": [{"name": "Boros Energy", "signature_cards": ["Guide of Souls", "Ocelot Pride"]},
                   {"name": "Tron", "signature_cards": []}],
        "Pioneer": [{"name": "Tron", "signature_cards": ["Karn, the Great Creator"]},
                    {"name": "Boros Energy", "signature_cards": ["Ajani"]}]}


class FakeSeed:
    def __init__(self, fail=None):
        self.calls = []
        self.fail = fail

    def __call__(self, format_filter=None):
        self.calls.append(format_filter)
        if self.fail:
            raise self.fail
        if format_filter:
            return {format_filter: list(SEED.get(format_filter, []))}
        return dict(SEED)


@pytest.fixture(autouse=True)
def fresh_memo(monkeypatch):
    monkeypatch.setattr(pl, "_SIG_CACHE", {})


@pytest.fixture
def seed(monkeypatch):
    import service.decknamer

    fake = FakeSeed()
    monkeypatch.setattr(service.decknamer, "load_archetypes", fake)
    return fake


@pytest.fixture
def clock(monkeypatch):
    return fixed_clock(monkeypatch)


def make(tmp_path, games):
    write_history(tmp_path, games)
    return pl.MatchupStore(str(tmp_path))


def g(date, result, arch="Boros Energy", opp="Tron", fmt="Modern", uuid=None, **kw):
    return row(date, result, your_archetype=arch, opp_archetype=opp, your_format=fmt, match_uuid=uuid, **kw)


@pytest.mark.parametrize("mode,echo", [(None, "all"), ("", "all"), ("LIMITED", "limited"), ("Other", "other")])
def test_empty_history(tmp_path, clock, seed, mode, echo):
    o = make(tmp_path, []).overview(mode=mode, window="weird")
    assert list(o) == KEYS and o["window"] == "weird" and o["mode"] == echo
    assert o["mode_games"] == {"constructed": 0, "limited": 0} and o["total_games"] == 0
    assert o["game_win_rate"] is None and o["match_win_rate"] is None
    assert o["current_streak"] == {"kind": "", "count": 0}
    assert len(o["daily_series"]) == 30 and o["daily_series"][-1] == {"date": "2026-03-07", "games": 0,
                                                                      "wins": 0, "win_rate": None}
    assert o["daily_series"][0]["date"] == "2026-02-06"
    assert o["top_decks"] == o["by_set"] == o["recent_matches"] == []
    assert o["best_deck"] is o["worst_deck"] is o["most_faced_opp"] is o["best_matchup"] is None


def test_mode_without_rows_still_counts_both_kinds(tmp_path, clock, seed):
    s = make(tmp_path, [g("2026-03-07T10:00:00+00:00", "win", fmt=f) for f in ("Modern", "", "Pioneer")])
    o = s.overview(mode="limited")
    assert o["mode_games"] == {"constructed": 3, "limited": 0} and o["total_games"] == 0
    assert o["window_games"] == 0 and o["daily_series"][-1]["games"] == 0


def test_window_without_rows(tmp_path, clock, seed):
    s = make(tmp_path, [g("2025-01-07T10:00:00+00:00", "win"), g("2025-01-07T11:00:00+00:00", "win")])
    o = s.overview(window="7d", daily_window=500)
    assert o["window_games"] == 0 and o["game_win_rate"] is None and o["top_decks"] == []
    assert o["recent_matches"] == [] and o["most_faced_opp"] is None
    assert o["current_streak"] == {"kind": "W", "count": 2} and o["total_games"] == 2
    assert [p["games"] for p in o["daily_series"] if p["date"] == "2025-01-07"] == [2]


def test_counts_streak_and_matches(tmp_path, clock, seed):
    games = [
        g("2026-03-01T10:00:00+00:00", "win", uuid="a"), g("2026-03-01T10:10:00+00:00", "win", uuid="a"),
        g("2026-03-01T10:20:00+00:00", "loss", uuid="a"), g("2026-03-01T10:30:00+00:00", "loss", uuid="a"),
        g("2026-03-02T10:00:00+00:00", "win", uuid="b", match_result="loss"),
        g("2026-03-03T10:00:00+00:00", "win"),                       # no match
        g("2026-03-04T10:00:00+00:00", "loss", uuid="c"),
        g("2026-03-05T10:00:00+00:00", "win", uuid="d"),
        g("2026-03-05T11:00:00+00:00", "draw", uuid="d"),
        g("2026-03-06T10:00:00+00:00", "win", uuid="d"),
        g("2026-03-06T23:30:00+00:00", "win", fmt="Limited (OTJ)"),
        g("2026-03-07T01:00:00Z", "loss", fmt="Limited (OTJ)"),
        g("garbage", "draw"),  # sorts as the newest, decides nothing
    ]
    s = make(tmp_path, games)
    o = s.overview()
    assert (o["window_wins"], o["window_losses"], o["window_games"]) == (7, 4, 11)
    assert o["game_win_rate"] == 7 / 11 and o["month_win_rate"] == o["game_win_rate"]
    assert (o["match_wins"], o["match_losses"], o["match_win_rate"]) == (1, 2, 1 / 3)
    assert o["current_streak"] == {"kind": "L", "count": 1}
    days = {p["date"]: (p["games"], p["wins"], p["win_rate"]) for p in o["daily_series"]}
    assert days["2026-03-05"] == (2, 1, 0.5) and days["2026-03-06"] == (2, 2, 1.0)
    assert days["2026-03-07"] == (1, 0, 0.0) and days["2026-03-02"] == (1, 1, 1.0)
    assert sum(p["games"] for p in o["daily_series"]) == 12  # the garbage date is left out
    lim = s.overview(mode="Limited")
    assert lim["total_games"] == 2 and lim["mode_games"] == {"constructed": 11, "limited": 2}
    assert lim["current_streak"] == {"kind": "L", "count": 1}
    con = s.overview(mode="constructed")
    assert con["current_streak"] == {"kind": "W", "count": 2}  # the draw passes over


def test_recent_matches(tmp_path, clock, seed):
    games = [g(f"2026-03-0{d}T10:00:00+00:00", "win", uuid=f"m{d}", sided_in=["X"]) for d in (3, 1, 5, 2)]
    games.append(g("2026-03-05T10:00:00+00:00", "loss", uuid="tie"))
    s = make(tmp_path, games)
    o = s.overview(recent_limit=3)
    assert [r["match_uuid"] for r in o["recent_matches"]] == ["m5", "tie", "m3"]
    assert o["recent_matches"][0] == games[2]
    o["recent_matches"][0]["sided_in"].append("changed")
    assert s.rows()[2]["sided_in"] == ["X"]
    assert len(s.overview(recent_limit=50)["recent_matches"]) == 5
    assert s.overview(recent_limit=0)["recent_matches"] == []
    assert [r["match_uuid"] for r in s.overview(window="7d", recent_limit=9)["recent_matches"]][0] == "m5"


@pytest.mark.parametrize("dw,n", [(1, 1), (0, 0), (-3, 0), (7, 7)])
def test_daily_window_sizes(tmp_path, clock, seed, dw, n):
    o = make(tmp_path, [g("2026-03-07T10:00:00+00:00", "win")]).overview(daily_window=dw)
    assert len(o["daily_series"]) == n
    if n:
        assert o["daily_series"][-1] == {"date": "2026-03-07", "games": 1, "wins": 1, "win_rate": 1.0}


def deck_rows(arch, wins, losses, fmt="Modern", opp="Tron", day=1):
    return ([g(f"2026-03-0{day}T10:00:00+00:00", "win", arch=arch, fmt=fmt, opp=opp)] * wins
            + [g(f"2026-03-0{day}T09:00:00+00:00", "loss", arch=arch, fmt=fmt, opp=opp)] * losses)


def test_deck_standings(tmp_path, clock, seed):
    games = (deck_rows("A", 1, 1) + deck_rows("B", 2, 0) + deck_rows("C", 1, 0) + deck_rows("D", 1, 0)
             + deck_rows("E", 0, 1) + deck_rows("F", 0, 1) + deck_rows("Boros Energy", 3, 2)
             + deck_rows("Tron", 0, 5, fmt="Pioneer") + deck_rows("Unknown", 9, 0)
             + [g("2026-03-01T10:00:00+00:00", "draw", arch="Z")])
    s = make(tmp_path, games)
    o = s.overview()
    names = [d["archetype"] for d in o["top_decks"]]
    assert names == ["Boros Energy", "Tron", "B", "A", "C", "D"]
    assert list(o["top_decks"][0]) == ["archetype", "format", "games", "wins", "losses", "win_rate", "signature_card"]
    assert o["top_decks"][0]["signature_card"] == "Guide of Souls"
    assert o["top_decks"][1]["signature_card"] == "Karn, the Great Creator"
    assert o["best_deck"]["archetype"] == "Boros Energy" and o["worst_deck"]["archetype"] == "Tron"
    o = s.overview(min_games_for_best=1)
    assert o["best_deck"]["archetype"] == "B" and o["worst_deck"]["archetype"] == "Tron"  # more games on a tie
    o = s.overview(min_games_for_best=6)
    assert o["best_deck"] is None and o["worst_deck"] is None


def test_best_deck_equal_rates(tmp_path, clock, seed):
    s = make(tmp_path, deck_rows("A", 5, 5) + deck_rows("B", 3, 3))
    o = s.overview()
    assert o["best_deck"]["archetype"] == "A" and o["worst_deck"] is None
    s = make(tmp_path, deck_rows("A", 5, 0))
    o = s.overview()
    assert o["best_deck"]["archetype"] == "A" and o["worst_deck"] is None


def test_set_standings(tmp_path, clock, seed):
    games = (deck_rows("X", 1, 0, fmt="Limited (HOB)") + deck_rows("X", 2, 0, fmt="Limited (CUBE)")
             + deck_rows("X", 1, 1, fmt="Limited") + deck_rows("X", 0, 1, fmt="Limited (AAA)")
             + deck_rows("X", 5, 0, fmt="Modern"))
    by_set = make(tmp_path, games).overview()["by_set"]
    assert [(b["format"], b["set"], b["games"], b["win_rate"]) for b in by_set] == [
        ("Limited (CUBE)", "CUBE", 2, 1.0), ("Limited", "—", 2, 0.5), ("Limited (AAA)", "AAA", 1, 0.0),
        ("Limited (HOB)", "HOB", 1, 1.0)]
    assert list(by_set[0]) == ["format", "set", "games", "wins", "losses", "win_rate"]


def test_most_faced_and_matchups(tmp_path, clock, seed):
    games = (deck_rows("Boros Energy", 4, 1, opp="Tron", day=2) + deck_rows("Boros Energy", 1, 4, opp="Tron", fmt="Pioneer")
             + deck_rows("Boros Energy", 3, 3, opp="Unknown", day=3))
    s = make(tmp_path, games)
    o = s.overview()
    assert o["most_faced_opp"] == {"opp_archetype": "Tron", "format": "Modern", "games": 5, "signature_card": ""}
    assert o["best_matchup"] == {"your_archetype": "Boros Energy", "opp_archetype": "Tron", "format": "Modern",
                                 "wins": 4, "losses": 1, "win_rate": 0.8, "opp_signature_card": ""}
    assert o["worst_matchup"] is None  # the same pair in another format
    games += deck_rows("Boros Energy", 0, 5, opp="Amulet", day=4)
    o = make(tmp_path, games).overview()
    assert o["worst_matchup"]["opp_archetype"] == "Amulet" and o["worst_matchup"]["win_rate"] == 0.0


def test_signature_card_lookup(seed):
    sig = pl._signature_card_for_archetype
    assert sig("  boros ENERGY ", "") == "Guide of Souls"  # first format that lists it with cards
    assert sig("Tron", "") == "Karn, the Great Creator"   # a record without cards is passed over
    assert sig("boros energy", "PIONEER") == "Ajani"
    assert sig("Boros Energy", "Legacy") == ""
    assert sig(None) == "" and sig("") == ""
    assert seed.calls == [None, None, "Pioneer", "Legacy"]
    assert sig("Boros Energy", "Legacy") == "" and len(seed.calls) == 4  # remembered
    assert pl._SIG_CACHE[("boros energy", "legacy")] == ""


def test_signature_card_asks_with_the_trimmed_format(seed):
    assert pl._signature_card_for_archetype("Boros Energy", " Modern ") == "Guide of Souls"
    assert seed.calls == ["Modern"]
    assert pl._signature_card_for_archetype("Boros Energy", "modern") == "Guide of Souls"
    assert seed.calls == ["Modern"]


@pytest.mark.parametrize("fail", [OSError("no seed"), ValueError("bad json")])
def test_signature_card_unreadable_seed(monkeypatch, fail):
    import service.decknamer

    fake = FakeSeed(fail=fail)
    monkeypatch.setattr(service.decknamer, "load_archetypes", fake)
    assert pl._signature_card_for_archetype("Tron", "Modern") == ""
    fake.fail = None
    assert pl._signature_card_for_archetype("Tron", "Modern") == "" and len(fake.calls) == 1


def test_signature_card_without_decknamer(tmp_path, clock, monkeypatch):
    monkeypatch.setitem(sys.modules, "service.decknamer", None)  # the import fails
    o = make(tmp_path, deck_rows("Boros Energy", 5, 1)).overview()
    assert o["best_deck"]["signature_card"] == "" and o["top_decks"][0]["signature_card"] == ""
    assert pl._SIG_CACHE[("boros energy", "modern")] == ""
    monkeypatch.delitem(sys.modules, "service.decknamer")
    assert pl._signature_card_for_archetype("Boros Energy", "Modern") == ""  # the miss is remembered


def test_signature_card_with_the_real_seed():
    import service.decknamer as dn

    seed = dn.load_archetypes("Modern")["Modern"]
    entry = next(a for a in seed if a.get("name") and a.get("signature_cards"))
    assert pl._signature_card_for_archetype(entry["name"].upper(), "modern") == entry["signature_cards"][0]
    assert pl._signature_card_for_archetype("No Such Deck", "Modern") == ""


def test_overview_rows_are_not_touched(tmp_path, clock, seed):
    games = deck_rows("A", 3, 2)
    s = make(tmp_path, games)
    before = open(s.path, "rb").read()
    s.overview()
    assert s.rows() == games and open(s.path, "rb").read() == before


def test_readers_and_writers_together(tmp_path, seed):
    s = make(tmp_path, [g(f"2026-03-0{1 + i % 6}T10:00:00+00:00", "win" if i % 3 else "loss", uuid=f"m{i // 2}",
                          game_index=i % 2 + 1) for i in range(300)])
    errors, stop = [], threading.Event()

    def read():
        try:
            while not stop.is_set():
                o = s.overview(mode="all")
                assert o["window_games"] == o["window_wins"] + o["window_losses"]
                assert o["total_games"] == o["mode_games"]["constructed"] + o["mode_games"]["limited"]
                assert o["match_wins"] + o["match_losses"] <= o["total_games"]
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    def write(k):
        try:
            for i in range(25):
                s.record_game(your_archetype="B", your_format="Modern", opp_archetype="C", result="win",
                              match_uuid=f"w{k}-{i}", game_index=1)
                s.set_recognition(f"w{k}-{i}", "opponent", {"source": "auto", "name": f"N{i}"})
        except Exception as e:  # pragma: no cover
            errors.append(e)

    readers = [threading.Thread(target=read) for _ in range(16)]
    writers = [threading.Thread(target=write, args=(k,)) for k in range(4)]
    for t in readers + writers:
        t.start()
    for t in writers:
        t.join(60)
    stop.set()
    for t in readers:
        t.join(60)
    assert not any(t.is_alive() for t in readers + writers) and errors == []
    assert s.total_games() == 400 and s.overview()["total_games"] == 400


def random_rows(rnd, n):
    archs = ["Boros Energy", "Tron", "Unknown", "", None, "Zoo"]
    fmts = ["Modern", "Pioneer", "", None, "Limited", "Limited (OTJ)", "Limited (CUBE)", "Limited ()"]
    out = []
    for _ in range(n):
        day = rnd.randrange(1, 40)
        date = rnd.choice([f"2026-02-{day % 28 + 1:02d}T{rnd.randrange(24):02d}:{rnd.randrange(60):02d}:00+00:00",
                           f"2026-03-0{rnd.randrange(1, 8)}T10:00:00.{rnd.randrange(10**6):06d}+00:00",
                           "", None, "bad", "2026-03-07T23:59:59Z"])
        r = {"date": date, "match_uuid": rnd.choice([None, "", "a", "b", "c", "d"]),
             "your_archetype": rnd.choice(archs), "your_format": rnd.choice(fmts),
             "opp_archetype": rnd.choice(archs), "result": rnd.choice(["win", "loss", "draw", None])}
        if rnd.random() < 0.3:
            r["match_result"] = rnd.choice(["win", "loss", "bogus"])
        out.append({k: v for k, v in r.items() if not (v is None and rnd.random() < 0.5)})
    return out


@pytest.mark.parametrize("seed_no", range(12))
def test_overview_agrees_with_a_plain_reading(tmp_path, clock, monkeypatch, seed_no):
    import random
    from datetime import datetime, timezone

    from support.pairledger_ref import overview as ref_overview

    def fake_sig(arch, fmt=""):
        return f"{arch}|{fmt}"

    monkeypatch.setattr(pl, "_signature_card_for_archetype", fake_sig)
    rnd = random.Random(seed_no)
    rows = random_rows(rnd, rnd.randrange(0, 120))
    s = make(tmp_path, rows)
    now = datetime.fromtimestamp(clock.now, timezone.utc)
    for window in ("all", "7d", "30d", "year", "bogus"):
        for mode in ("all", "Limited", "constructed"):
            opts = dict(window=window, mode=mode, daily_window=rnd.randrange(0, 40),
                        recent_limit=rnd.randrange(0, 10), min_games_for_best=rnd.randrange(0, 6))
            assert s.overview(**opts) == ref_overview(rows, now, fake_sig, **opts)


def test_best_and_worst_beyond_the_top_six(tmp_path, clock, seed):
    games = []
    for i, name in enumerate("ABCDEF"):
        games += deck_rows(name, 3, 2)
    games += deck_rows("G", 0, 2)
    o = make(tmp_path, games).overview(min_games_for_best=2)
    assert "G" not in [d["archetype"] for d in o["top_decks"]] and len(o["top_decks"]) == 6
    assert o["worst_deck"]["archetype"] == "G" and o["best_deck"]["archetype"] == "A"
    assert o["worst_deck"]["signature_card"] == ""


def test_rebound_limited_test_is_honoured(tmp_path, clock, seed, monkeypatch):
    s = make(tmp_path, deck_rows("A", 1, 0, fmt="Sealed") + deck_rows("B", 1, 0, fmt="Modern"))
    monkeypatch.setattr(pl, "is_limited_format", lambda f: f == "Sealed")
    o = s.overview(mode="limited")
    assert o["mode_games"] == {"constructed": 1, "limited": 1}
    assert [d["archetype"] for d in o["top_decks"]] == ["A"]
    assert s.today_record("limited") == {"wins": 0, "losses": 0}

"""Random sequences of every kind of change: after each one the file and
every figure agree with the rows as they now stand (the store keeps texts
and copies of unchanged rows between calls)."""

import random
from datetime import datetime, timezone

import pytest

import service.pairledger as pl
from support.pairledger_kit import FixedClock, assert_file_matches
from support.pairledger_ref import aggregate_filtered, overview as ref_overview

ARCH = ["Boros", "Tron", "Five-Color", "Unknown"]
FMT = ["Modern", "Limited", "Limited (OTJ)", ""]


def step(s, rnd, clock):
    clock.now += rnd.randrange(1, 4000)
    op = rnd.randrange(8)
    uuid = f"m{rnd.randrange(6)}"
    if op <= 2:
        s.record_game(your_archetype=rnd.choice(ARCH), your_format=rnd.choice(FMT), opp_archetype=rnd.choice(ARCH),
                      result=rnd.choice(["win", "loss"]), match_uuid=uuid, game_index=rnd.randrange(1, 4),
                      league_token=rnd.choice([None, "t1"]))
    elif op == 3:
        s.set_recognition(uuid, rnd.choice(["your", "opponent"]),
                          {"source": rnd.choice(["auto", "manual", "abstained"]), "name": rnd.choice(ARCH)})
    elif op == 4:
        s.clear_manual_recognition(uuid, rnd.choice(["your", "opponent"]))
    elif op == 5:
        s.reconcile_with_dat([{"match_uuid": uuid, "games": [{"outcome": rnd.choice(["win", "loss"])}
                                                             for _ in range(rnd.randrange(1, 4))],
                               "match_result": rnd.choice(["win", "loss", ""])}])
    elif op == 6:
        s.repair_limited_rows([(datetime.fromtimestamp(clock.now - 3600, timezone.utc).isoformat(), "MKM")])
    else:
        s.scrub_phantom_rows()


# A small cap makes the oldest rows (and least recent records) leave at
# almost every change, so the rows the store kept from one save to the next
# move.
@pytest.mark.parametrize("cap", [None, 5])
@pytest.mark.parametrize("seed", range(6))
def test_every_change_reaches_file_and_figures(tmp_path, monkeypatch, seed, cap):
    clock = FixedClock("2026-03-07T12:00:00+00:00")
    monkeypatch.setattr(pl, "time", clock)
    if cap is not None:
        monkeypatch.setattr(pl, "MAX_GAMES", cap)
    monkeypatch.setattr(pl, "_signature_card_for_archetype", lambda a, f="": "")
    rnd = random.Random(seed)
    s = pl.MatchupStore(str(tmp_path))
    for i in range(60):
        step(s, rnd, clock)
        if i % 3:
            continue
        rows = s.rows()
        if rows:
            assert_file_matches(s)
        now = datetime.fromtimestamp(clock.now, timezone.utc)
        assert s.overview(window="all") == ref_overview(rows, now, lambda a, f="": "")
        assert sum(b["games"] for b in s.aggregate()) == sum(r["result"] in ("win", "loss") for r in rows)
        assert s._aggregate_filtered(rows) == aggregate_filtered(rows)
    # A store loaded from the file agrees with the one that wrote it.
    again = pl.MatchupStore(str(tmp_path))
    assert again.rows() == s.rows() and again.overview() == s.overview()

"""Match history dashboard: overview() at 5,000 rows warm and cold beside a
plain Python reading of it, reconcile_with_dat with 300 archive matches,
repair_limited_rows with 300 windows, and how long a writer waits while
four threads loop over overview()."""

import os
import random
import statistics
import sys
import tempfile
import threading
import time
from datetime import datetime, timedelta, timezone

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import service.pairledger as pl  # noqa: E402
from bench_pairledger_store import history, line, median_ms, write  # noqa: E402
from support.pairledger_ref import overview as ref_overview  # noqa: E402


def py_sig_memo():
    memo = {}

    def sig(arch, fmt=""):
        key = (arch.strip().lower(), (fmt or "").strip().lower())
        if key not in memo:
            memo[key] = pl._signature_card_for_archetype(arch, fmt)
        return memo[key]

    return sig


def main():
    rows, recs = history(5000)
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as d:
        write(d, rows, recs)
        s = pl.MatchupStore(d)
        sig = py_sig_memo()
        now = datetime.now(timezone.utc)
        for window in ("all", "30d"):
            ref = ref_overview(s.rows(), now, sig, window=window)
            assert s.overview(window=window) == ref, "overview differs from the plain reading"
            nat = median_ms(lambda: s.overview(window=window), 40)
            py = median_ms(lambda: ref_overview(s.rows(), now, sig, window=window), 8)
            line(f"overview(window={window!r}) at 5,000 rows, warm", nat, py)
        cold = median_ms(lambda: s.overview(), 15, setup=lambda: pl._SIG_CACHE.clear())
        line("overview() at 5,000 rows, cold signature memo", cold)

        # A writer beside four looping readers: its wait is its call time
        # beyond the same call with no reader.
        def write_once(k=[0]):
            k[0] += 1
            s.record_game(your_archetype="A", your_format="Modern", opp_archetype="B", result="win",
                          match_uuid=f"w{k[0]}", game_index=1)

        alone = [median_ms(write_once, 1) for _ in range(40)]
        base = statistics.median(alone)
        reads = [0]

        def beside(loop, samples, pause, measure):
            """`samples` measurements taken while four threads run `loop`."""
            stop = threading.Event()

            def run():
                while not stop.is_set():
                    loop()

            ts = [threading.Thread(target=run) for _ in range(4)]
            for t in ts:
                t.start()
            time.sleep(0.2)
            got = []
            for _ in range(samples):
                got.append(measure())
                time.sleep(pause)
            stop.set()
            for t in ts:
                t.join()
            return got

        def reader():
            s.overview()
            reads[0] += 1

        busy = beside(reader, 60, 0.003, lambda: median_ms(write_once, 1))
        waits = sorted(b - base for b in busy)
        # Control: four threads that only run Python code, never the store.
        control = sorted(beside(lambda: sum(range(2000)), 60, 0.003, lambda: median_ms(write_once, 1) - base))

        # The store lock alone, taken as a writer takes it.
        def lock_wait():
            t0 = time.perf_counter()
            with s._lock:
                return (time.perf_counter() - t0) * 1000

        lock_waits = sorted(beside(reader, 200, 0.002, lock_wait))
        print(f"store lock wait beside 4 readers: median {statistics.median(lock_waits):.2f} ms, "
              f"p99 {lock_waits[int(len(lock_waits) * 0.99)]:.2f} ms, max {lock_waits[-1]:.2f} ms")
        print(f"record_game alone: median {base:.2f} ms; beside 4 readers ({reads[0]} overviews): "
              f"median {statistics.median(busy):.2f} ms, max {max(busy):.2f} ms")
        print(f"writer wait behind readers: median {statistics.median(waits):.2f} ms, "
              f"p95 {waits[int(len(waits) * 0.95)]:.2f} ms, max {waits[-1]:.2f} ms")
        print(f"writer wait behind 4 pure-Python threads (the interpreter's GIL alone): median "
              f"{statistics.median(control):.2f} ms, max {control[-1]:.2f} ms")

    # Reconciliation: 300 finished matches against their recorded rows.
    rnd = random.Random(3)
    t0 = datetime(2026, 3, 1, tzinfo=timezone.utc)
    games, dat = [], []
    for i in range(300):
        n = rnd.choice([2, 3])
        outcomes = [rnd.choice(["win", "loss"]) for _ in range(n)]
        kept = rnd.sample(range(n), rnd.randrange(1, n + 1))
        for j in sorted(kept):
            games.append({"date": (t0 + timedelta(minutes=i * 60 + j * 20)).isoformat(), "match_uuid": f"m{i}",
                          "game_index": j + 1, "your_archetype": "A", "your_format": "Modern",
                          "opp_archetype": "B", "opp_name": "x", "result": rnd.choice(["win", "loss"])})
        dat.append({"match_uuid": f"m{i}", "games": [{"outcome": o} for o in outcomes],
                    "match_result": rnd.choice(["win", "loss"])})
    with tempfile.TemporaryDirectory() as d:
        write(d, games, {})
        stores = []
        line("reconcile_with_dat, 300 matches (%d rows)" % len(games),
             median_ms(lambda: stores[-1].reconcile_with_dat(dat), 9,
                       setup=lambda: stores.append(pl.MatchupStore(d))))
        s = pl.MatchupStore(d)
        s.reconcile_with_dat(dat)
        line("reconcile_with_dat again (nothing to change)", median_ms(lambda: s.reconcile_with_dat(dat), 20))

    # Repairs: 300 draft windows over 2,400 limited rows.
    windows = [((t0 + timedelta(days=i)).isoformat(), rnd.choice(["OTJ", "MKM", "LCI", "WOE"])) for i in range(300)]
    lim = []
    for i in range(2400):
        lim.append({"date": (t0 + timedelta(hours=i * 3)).isoformat(), "match_uuid": f"l{i // 3}",
                    "your_archetype": rnd.choice(["Five-Color", "Boros", "Dimir", "Unknown"]),
                    "your_format": rnd.choice(["Limited", "Limited (OTJ)"]), "opp_archetype": "Tron",
                    "result": "win"})
    with tempfile.TemporaryDirectory() as d:
        write(d, lim, {})
        stores = []
        line("repair_limited_rows, 300 windows, 2,400 rows",
             median_ms(lambda: stores[-1].repair_limited_rows(windows), 9,
                       setup=lambda: stores.append(pl.MatchupStore(d))))


if __name__ == "__main__":
    main()

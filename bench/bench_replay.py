"""Start-up replay over a realistic 16 MB text log: wall time, peak memory and
the longest pause it causes to another Python thread, against a plain Python
reading of the same log (the reference the tests hold the module to).

The log: lobby chatter, thousands of large game-state snapshots with their
deck lines, two drafts of 45 packs and picks, league panels, pool grants and
match-management blocks.

    .venv/bin/python bench/bench_replay.py [--mb 16] [--runs 5]
"""

import argparse
import importlib.util
import io
import json
import os
import queue
import resource
import subprocess
import sys
import tempfile
import time
import tracemalloc
from contextlib import redirect_stdout

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _pauses import PauseMeter  # noqa: E402
from _textlog import build_log  # noqa: E402


def load_reference():
    spec = importlib.util.spec_from_file_location("replay_ref", os.path.join(ROOT, "tests", "test_watchers_replay.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod.reference_replay


def measure(path, runs, which):
    import service.watchers as w

    w.TournamentSampler = lambda *a: None  # the replay does not feed it
    run = (lambda wt: wt._seek_to_end_of_existing(path)) if which == "module" else None
    if which == "reference":
        ref = load_reference()
        run = lambda wt: ref(wt, path)  # noqa: E731

    def once(track_memory=False):
        q = queue.Queue()
        wt = w.MtgoLogWatcher(q)
        out = io.StringIO()
        if track_memory:
            tracemalloc.start()
        start = time.perf_counter()
        with redirect_stdout(out):
            run(wt)
        elapsed = time.perf_counter() - start
        peak = tracemalloc.get_traced_memory()[1] if track_memory else 0
        if track_memory:
            tracemalloc.stop()
        return elapsed, peak, q.qsize(), out.getvalue()

    rss0 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    first, tm_peak, n_events, console = once(track_memory=False)
    rss1 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    times = [first] + [once()[0] for _ in range(runs - 1)]
    _, tm_peak, _, _ = once(track_memory=True)

    with PauseMeter() as pauses:
        once()
    times.sort()
    print(json.dumps({"median_s": times[len(times) // 2], "best_s": times[0], "events": n_events,
                      "tracemalloc_peak": tm_peak, "rss_delta": (rss1 - rss0) * 1024,
                      "max_gap_s": pauses.longest, "console": console}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=16)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--measure", nargs=2, metavar=("PATH", "WHICH"), help=argparse.SUPPRESS)
    ap.add_argument("--build", metavar="PATH", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.measure:
        measure(args.measure[0], args.runs, args.measure[1])
        return
    if args.build:
        build_log(args.build, args.mb)
        return
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "mtgo.log")
        # Built in a process of its own: a child inherits its parent's peak
        # RSS, and the measuring children must start small.
        subprocess.run([sys.executable, __file__, "--build", path, "--mb", str(args.mb)], check=True)
        size = os.path.getsize(path)
        n_lines = 0
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                n_lines += block.count(b"\n")
        print(f"log: {size / 1e6:.1f} MB, {n_lines} lines (window: 16,000,000 bytes)")
        results = {}
        for which in ("module", "reference"):
            # A fresh process each, so that peak RSS belongs to the replay.
            got = subprocess.run([sys.executable, __file__, "--measure", path, which, "--runs",
                                  str(args.runs if which == "module" else 2)],
                                 capture_output=True, text=True, check=True)
            results[which] = json.loads(got.stdout)
        m, r = results["module"], results["reference"]
        assert m["console"] == r["console"], "module and plain reading disagree"
        print("console of the replay:")
        for line in m["console"].splitlines():
            print("   ", line[:120])
        print(f"events re-emitted: {m['events']}")
        for name, res in (("module replay", m), ("plain Python reading", r)):
            print(f"{name}: median {res['median_s'] * 1000:.1f} ms, best {res['best_s'] * 1000:.1f} ms, "
                  f"tracemalloc peak {res['tracemalloc_peak'] / 1e6:.1f} MB, "
                  f"peak RSS delta {res['rss_delta'] / 1e6:.1f} MB, "
                  f"longest pause of another thread {res['max_gap_s'] * 1000:.1f} ms")
        print(f"speed-up: {r['median_s'] / m['median_s']:.1f}x")


if __name__ == "__main__":
    main()

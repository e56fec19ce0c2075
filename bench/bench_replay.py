"""Start-up replay over a realistic 16 MB text log: the module against a
plain Python reading of the same replay (standin.replay_ref with the plain
scanners of standin.watchers_ref: no native code inside), and one pass over
the same bytes (reading the window and counting its line feeds); same
console output checked first; one process pinned to one core, interleaved
rounds. Run on two logs that differ only in whether the draft's pick
messages carry the client's full pick history, so the replay's time can be
seen not to depend on it. Then the longest pause another thread sees and
the replay's peak of traced memory.

    PYTHONPATH=host .venv/bin/python bench/bench_replay.py [--mb 16] [--rounds 7]
"""

import argparse
import io
import os
import queue
import sys
import tempfile
import tracemalloc
from contextlib import redirect_stdout

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _compare import fmt_s, interleaved, pin_one_core  # noqa: E402
from _pauses import PauseMeter  # noqa: E402
from _textlog import build_log  # noqa: E402

import service.watchers as w  # noqa: E402
from standin import watchers_ref  # noqa: E402
from standin.replay_ref import reference_replay  # noqa: E402


def module_replay(path):
    q = queue.Queue()
    wt = w.MtgoLogWatcher(q)
    out = io.StringIO()
    with redirect_stdout(out):
        wt._seek_to_end_of_existing(path)
    return out.getvalue(), q.qsize()


def reading_replay(path):
    q = queue.Queue()
    wt = w.MtgoLogWatcher(q)
    out = io.StringIO()
    with redirect_stdout(out):
        reference_replay(wt, path, w, lambda: watchers_ref.LeagueLineScanner(w),
                         lambda: watchers_ref.MatchMetadataScanner(w), watchers_ref.parse_draft_json)
    return out.getvalue(), q.qsize()


def one_pass(path):
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        f.seek(max(0, size - 16_000_000))
        return f.read().count(b"\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=16)
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()
    core = pin_one_core()
    w.TournamentSampler = lambda *a: None  # the replay does not feed it
    with tempfile.TemporaryDirectory() as d:
        for history in (True, False):
            path = os.path.join(d, f"mtgo-{history}.log")
            build_log(path, args.mb, history=history)
            size = os.path.getsize(path)
            got = module_replay(path)
            assert got == reading_replay(path), "module and reading disagree"
            med = interleaved({"module": lambda: module_replay(path), "reading": lambda: reading_replay(path),
                               "one pass": lambda: one_pass(path)}, rounds=args.rounds, warmup=1)
            label = "with" if history else "without"
            print(f"replay of a {size / 1e6:.1f} MB log, picks {label} their full history "
                  f"({got[1]} events; one core: {core}; median of {args.rounds} interleaved rounds)")
            for name in ("module", "reading", "one pass"):
                print(f"  {name:<9} {fmt_s(med[name]):>10}")
            print(f"  module = {med['reading'] / med['module']:.1f}x the reading's speed, "
                  f"{med['module'] / med['one pass']:.2f}x one pass")
        tracemalloc.start()
        module_replay(path)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        with PauseMeter() as pauses:
            module_replay(path)
    print("console of the replay:")
    for line in got[0].splitlines():
        print("   ", line[:120])
    print(f"module: traced memory peak {peak / 1e6:.1f} MB, longest pause of another thread "
          f"{pauses.longest * 1000:.1f} ms")


if __name__ == "__main__":
    main()

"""The text-log line scanners' `feed`, line by line over a realistic log:
the module, a plain Python reading of the same scanners, and a native call
that reads each line once (`str.count` of one character), all on the same lines.

    PYTHONPATH=host .venv/bin/python bench/bench_watchers_scanners.py [--mb 4] [--rounds 9]
"""

import argparse
import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _compare import interleaved, pin_one_core  # noqa: E402
from _textlog import build_log  # noqa: E402

from service import watchers  # noqa: E402
from standin import watchers_ref  # noqa: E402


def run(feed, lines):
    n = 0
    for line in lines:
        n += len(feed(line))
    return n


def read_once(lines):
    # One native pass over each line (a single-character search runs at
    # memchr speed): the cheapest call that reads the whole line.
    count = str.count
    for line in lines:
        count(line, "\x00")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=9)
    args = ap.parse_args()
    core = pin_one_core()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "mtgo.log")
        build_log(path, args.mb)
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
    print(f"{len(lines)} lines, {sum(map(len, lines)) / 1e6:.1f} M characters (one core: {core}); "
          f"median of {args.rounds} interleaved rounds")
    for name in ("LeagueLineScanner", "MatchMetadataScanner"):
        # Same output first: every event of every line.
        mod, ref = getattr(watchers, name)(), getattr(watchers_ref, name)(watchers)
        got = [mod.feed(line) for line in lines]
        assert got == [ref.feed(line) for line in lines], f"{name}: module and reading disagree"
        events = sum(map(len, got))
        mod, ref = getattr(watchers, name)(), getattr(watchers_ref, name)(watchers)
        med = interleaved({"module": lambda: run(mod.feed, lines), "reading": lambda: run(ref.feed, lines),
                           "read once": lambda: read_once(lines)}, rounds=args.rounds, warmup=1)
        per = {k: v / len(lines) * 1e9 for k, v in med.items()}
        print(f"{name}: {events} events; per line: module {per['module']:.0f} ns, reading {per['reading']:.0f} ns "
              f"({per['reading'] / per['module']:.1f}x the module's speed), native read once {per['read once']:.0f} ns "
              f"(module = {per['module'] / per['read once']:.2f}x a native read)")


if __name__ == "__main__":
    main()

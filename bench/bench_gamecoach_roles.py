"""Roles read from rules text per second, over every card of the shared
Scryfall staples file: `service.gamecoach._roles_for` beside the plain
Python reading of the same rules, on the same entries, in the same run.
Each call classifies afresh (roles are remembered within one request only).
One core, one thread."""

import json
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _compare import shared_data  # noqa: E402
from service import gamecoach  # noqa: E402
from service.oracle_text import _entry_of  # noqa: E402
from support import gamecoach_ref  # noqa: E402


def per_second(fn, names, meta, rounds, repeats=7):
    rates = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        for _ in range(rounds):
            for n in names:
                fn(n, meta)
        rates.append(rounds * len(names) / (time.perf_counter() - t0))
    return statistics.median(rates)


def main():
    with open(os.path.join(shared_data(), "scryfall-constructed-staples.json"), encoding="utf-8") as f:
        cards = json.load(f)["cards"]
    meta = {c["name"].lower(): _entry_of(c) for c in cards}  # lower case, as the host files them
    names = list(meta)
    wrong = [n for n in names if gamecoach._roles_for(n, meta) != gamecoach_ref._roles_for(n, meta)]
    if wrong:
        sys.exit(f"MISMATCH: {wrong}")
    fast = per_second(gamecoach._roles_for, names, meta, 400)
    ref = per_second(gamecoach_ref._roles_for, names, meta, 40)
    print(f"texts: {len(names)} real rules texts, repeated; median of 7 runs")
    print(f"service.gamecoach._roles_for: {fast:,.0f} texts/s ({1e6 / fast:.2f} us each)")
    print(f"plain Python reading:         {ref:,.0f} texts/s ({1e6 / ref:.2f} us each)")
    print(f"speed-up: {fast / ref:.1f}x")


if __name__ == "__main__":
    main()

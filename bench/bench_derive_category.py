"""Answer categories derived per second over real rules texts.

Runs `service.swapguide.derive_category` over every card of the shared
Scryfall staples file, repeated, and the plain Python reading of the same
rules for comparison. One core, one thread."""

import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))


def _staples():
    d = ROOT
    while os.path.dirname(d) != d:
        d = os.path.dirname(d)
        cand = os.path.join(d, "shared", "data", "scryfall-constructed-staples.json")
        if os.path.exists(cand):
            return cand
    sys.exit("scryfall-constructed-staples.json not found beside the checkout")


from service import swapguide  # noqa: E402
from standin import textrules_ref  # noqa: E402


def rate(fn, names, meta, rounds):
    best = 0.0
    for _ in range(3):
        t0 = time.perf_counter()
        for _ in range(rounds):
            for n in names:
                fn(n, meta)
        dt = time.perf_counter() - t0
        best = max(best, rounds * len(names) / dt)
    return best


def main():
    meta, _ = textrules_ref.oracle_meta_from_scryfall(_staples())
    names = list(meta)  # the lower-case keys, as the host files them
    mismatches = [n for n in names if swapguide.derive_category(n, meta) != textrules_ref.derive_category(n, meta)]
    if mismatches:
        print("MISMATCH:", mismatches)
        sys.exit(1)
    rounds = 2000
    fast = rate(swapguide.derive_category, names, meta, rounds)
    ref = rate(textrules_ref.derive_category, names, meta, rounds // 10)
    print(f"texts: {len(names)} real rules texts, repeated")
    print(f"service.swapguide.derive_category: {fast:,.0f} texts/s")
    print(f"plain Python reading:              {ref:,.0f} texts/s")
    print(f"speed-up: {fast / ref:.1f}x")


if __name__ == "__main__":
    main()

"""Answer categories derived from real rules texts: the module's
`derive_category` against the plain Python reading of the same rules
(standin.textrules_ref), on every card of the shared Scryfall staples file,
same input, same output checked first; one process pinned to one core,
interleaved rounds after a warm-up.

    PYTHONPATH=host .venv/bin/python bench/bench_derive_category.py [--rounds 15]
"""

import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _compare import interleaved, pin_one_core, shared_data  # noqa: E402


from service import swapguide  # noqa: E402
from standin import textrules_ref  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=15)
    args = ap.parse_args()
    core = pin_one_core()
    meta, _ = textrules_ref.oracle_meta_from_scryfall(os.path.join(shared_data(), "scryfall-constructed-staples.json"))
    names = list(meta)  # the lower-case keys, as the host files them
    mismatches = [n for n in names if swapguide.derive_category(n, meta) != textrules_ref.derive_category(n, meta)]
    if mismatches:
        sys.exit(f"module and reading disagree on: {mismatches}")

    def over(fn, reps):
        def run():
            for _ in range(reps):
                for n in names:
                    fn(n, meta)
        return run

    reps = 20
    med = interleaved({"module": over(swapguide.derive_category, reps),
                       "reading": over(textrules_ref.derive_category, reps),
                       "bare call": over(lambda n, m: None, reps)}, rounds=args.rounds, warmup=2)
    per = {k: v / (reps * len(names)) * 1e9 for k, v in med.items()}
    print(f"{len(names)} real rules texts (one core: {core}); median of {args.rounds} interleaved rounds")
    print(f"  module  {per['module']:8.0f} ns per text  ({1e9 / per['module']:,.0f} texts/s)")
    print(f"  reading {per['reading']:8.0f} ns per text  ({1e9 / per['reading']:,.0f} texts/s)")
    print(f"  module = {per['reading'] / per['module']:.1f}x the reading's speed "
          f"(a bare Python call costs {per['bare call']:.0f} ns)")


if __name__ == "__main__":
    main()

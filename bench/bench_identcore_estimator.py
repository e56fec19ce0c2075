"""identify_names and tied_names of service.identcore: 20 cards seen against
archetype indexes of 50, 150 and 600 archetypes built from real MTGO
challenge decklists, beside a plain Python reading of the same work on the
same input. Checks both give the same answers first; prints median and p95
per call and the ratio of the medians. Goal: under 2.5 ms per identification
at 150 archetypes, at least 20 times the plain reading, linear growth."""

import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from _compare import shared_data  # noqa: E402

import service.identcore as ic  # noqa: E402
from support import identcore_ref as ref  # noqa: E402
from support.identcore_index import all_indexes, observation, sized_index  # noqa: E402




def per_call(fn, cases, rounds):
    times = []
    for _ in range(rounds):
        for names, lands in cases:
            t0 = time.perf_counter()
            fn(names, lands)
            times.append(time.perf_counter() - t0)
    times.sort()
    return statistics.median(times) * 1e3, times[int(len(times) * 0.95)] * 1e3


def main():
    indexes, decks = all_indexes(shared_data())
    cases = [observation(d, 20, seed=i) for i, d in enumerate(decks)]
    print(f"{len(cases)} observations of 20 cards from real decks; "
          f"{sum(len(i['archetypes']) for i in indexes.values())} archetypes before repetition")
    print(f"{'archetypes':>10} {'call':>15} {'native med':>11} {'p95':>8} {'python med':>11} {'p95':>8} {'ratio':>6}  accepted")
    for n in (50, 150, 600):
        index = sized_index(indexes, n)
        accepted = 0
        for names, lands in cases:
            got, want = ic.identify_names(names, lands, index), ref.identify_names(names, lands, index)
            assert got == want, (names, got, want)
            assert got is None or any(got["entry"] is a for a in index["archetypes"])
            accepted += got is not None
            assert ic.tied_names(names, lands, index) == ref.tied_names(names, lands, index)
        sample = cases[::4]
        for label, nat, py in (
            ("identify_names", ic.identify_names, ref.identify_names),
            ("tied_names", ic.tied_names, ref.tied_names),
        ):
            n_med, n_p95 = per_call(lambda a, b: nat(a, b, index), cases, 5)
            p_med, p_p95 = per_call(lambda a, b: py(a, b, index), sample, 1)
            print(f"{n:>10} {label:>15} {n_med:>8.3f} ms {n_p95:>5.3f} ms {p_med:>8.2f} ms {p_p95:>5.2f} ms "
                  f"{p_med / n_med:>6.1f}  {accepted}/{len(cases)}")


if __name__ == "__main__":
    main()

"""Cost of naming real decks: classify_decklist with and without a format
hint and label_deck_for_history, median per call over the real Challenge
decks, beside a plain Python reading of the same work on the same decks
(checked to give the same answers first); and the text parser on one long
line of 10 and 100 KB, beside the pattern reading at 10 KB. Prints its figures.

    PYTHONPATH=host .venv/bin/python bench/bench_decknamer_classify.py
"""

import json
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))

import service.decknamer as dn  # noqa: E402
import service.swapguide as sg  # noqa: E402
from support import decknamer_ref as ref  # noqa: E402

SHARED = os.path.join(os.path.dirname(ROOT), "shared", "data")
for _ in range(3):
    if os.path.isdir(SHARED):
        break
    SHARED = os.path.join(os.path.dirname(os.path.dirname(SHARED)), "..", "shared", "data")
    SHARED = os.path.normpath(SHARED)
DECKS = os.path.join(SHARED, "mtgo-challenges-2025h1-monthly.jsonl")
COMPLETE = ("main", "sideboard")


def load_decks(step):
    with open(DECKS, encoding="utf-8") as fh:
        recs = [json.loads(line) for line in fh if line.strip()][::step]
    return [(r["format"], {"main": [{"name": n, "count": c} for c, n in r["main"]],
                           "sideboard": [{"name": n, "count": c} for c, n in r["side"]]}) for r in recs]


def per_call(fn, items, repeat):
    """Median over `repeat` passes of the mean seconds per call in a pass."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        for it in items:
            fn(*it)
        times.append((time.perf_counter() - t0) / len(items))
    return statistics.median(times)


def show(what, native, plain):
    print(f"{what:<34} native {native * 1e6:9.1f} us   plain Python {plain * 1e6:9.1f} us   "
          f"x{plain / native:6.1f}")


def main():
    seed = sg.load_curated("archetypes_seed.json")
    dn.load_archetypes()
    decks = load_decks(step=6)
    print(f"{len(decks)} real decks; seed of {sum(len(v) for k, v in seed.items() if not k.startswith('_'))} "
          f"archetypes in {sum(1 for k in seed if not k.startswith('_'))} formats")

    hinted = [(d, f, None, COMPLETE) for f, d in decks]
    open_ = [(d, None, None, ()) for f, d in decks]
    labels = [(d["main"], None, None, d["sideboard"]) for f, d in decks]
    for args in hinted + open_:
        assert dn.classify_decklist(*args) == ref.classify_decklist(seed, *args)
    for args in labels:
        assert dn.label_deck_for_history(*args) == ref.label_deck_for_history(seed, *args)

    show("classify_decklist, format hint", per_call(dn.classify_decklist, hinted, 7),
         per_call(lambda *a: ref.classify_decklist(seed, *a), hinted, 1))
    show("classify_decklist, every format", per_call(dn.classify_decklist, open_, 7),
         per_call(lambda *a: ref.classify_decklist(seed, *a), open_, 1))
    show("label_deck_for_history", per_call(dn.label_deck_for_history, labels, 7),
         per_call(lambda *a: ref.label_deck_for_history(seed, *a), labels, 1))

    # One long line with a long run of blanks inside the name: the pattern's
    # lazy name retries the trailing blanks at every step, the hand reading
    # walks the line once.
    def line(kb):
        return "4 x" + " " * (kb * 1024 - 4) + "y"
    small, big = line(10), line(100)
    assert dn._parse_decklist_text(small) == ref.parse_decklist_text(small)
    t10 = per_call(dn._parse_decklist_text, [(small,)], 21)
    t100 = per_call(dn._parse_decklist_text, [(big,)], 21)
    t_re = per_call(ref.parse_decklist_text, [(small,)], 1)
    print(f"{'text line of 10 KB':<34} native {t10 * 1e6:9.1f} us   pattern reading {t_re * 1e6:9.1f} us   "
          f"x{t_re / t10:6.0f}")
    print(f"{'text line of 100 KB':<34} native {t100 * 1e6:9.1f} us   ({t100 / t10:.1f} times the 10 KB line)")


if __name__ == "__main__":
    main()

"""Cost of suggest_deck on real OTJ pools: a 45-pick draft pool and an
84-card sealed pool, with a cold memo (a fresh process each) and a warm one,
beside the plain Python reading of the same work (checked equal first), with
the counts of assemblies, card-model calls and host calls of one call, and
the scaling at 45, 60 and 90 picks.

    PYTHONPATH=host .venv/bin/python bench/bench_listforge_suggest.py [--data DIR]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from support import listforge_pools as P  # noqa: E402
from support.listforge_env import STANDIN_INSTALLED, lf  # noqa: E402
from support.listforge_ref import Reference  # noqa: E402


def times(fn, n):
    out = []
    for _ in range(n):
        t = time.perf_counter()
        fn()
        out.append(time.perf_counter() - t)
    return out


def fmt(ts):
    ts = sorted(ts)
    p95 = ts[min(len(ts) - 1, int(round(0.95 * (len(ts) - 1))))]
    return statistics.median(ts) * 1e3, p95 * 1e3


class Counting:
    """Counts calls through a module's callables."""

    def __init__(self, target, counts, tag):
        self._t, self._c, self._tag = target, counts, tag

    def __getattr__(self, name):
        f = getattr(self._t, name)
        if not callable(f):
            return f

        def wrapped(*a, **k):
            self._c[f"{self._tag}.{name}"] = self._c.get(f"{self._tag}.{name}", 0) + 1
            return f(*a, **k)
        return wrapped


def counts_of(pool, agg, pairs, traits, themes):
    counts = {}
    saved = {n: getattr(lf, n) for n in ("DS", "lookup_local", "castable_in", "pips_or_colors")}
    lf.DS = Counting(saved["DS"], counts, "DS")
    for n in ("lookup_local", "castable_in", "pips_or_colors"):
        f = saved[n]

        def w(*a, _f=f, _n=n):
            counts[f"host.{_n}"] = counts.get(f"host.{_n}", 0) + 1
            return _f(*a)
        setattr(lf, n, w)
    before = lf._assembly_count()
    try:
        lf.suggest_deck(pool, agg, pairs, traits, themes)
    finally:
        for n, f in saved.items():
            setattr(lf, n, f)
    counts["assemblies"] = lf._assembly_count() - before
    return counts


COLD = r"""
import os, sys, time
sys.path.insert(0, os.path.join(ROOT, "host")); sys.path.insert(0, os.path.join(ROOT, "tests"))
from support import listforge_pools as P
from support.listforge_env import lf
cards = P.load_cards(DATA); agg, pairs = P.load_ratings(DATA)
traits, themes = P.real_traits(DATA)
pool = POOL
t = time.perf_counter(); lf.suggest_deck(pool, agg, pairs, traits, themes); print(time.perf_counter() - t)
"""


def cold(pool, data, n=5):
    code = COLD.replace("ROOT", repr(ROOT)).replace("DATA", repr(data)).replace("POOL", repr(pool))
    env = dict(os.environ)
    out = []
    for _ in range(n):
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
        out.append(float(r.stdout.strip().splitlines()[-1]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=P.find_data(ROOT))
    ap.add_argument("--runs", type=int, default=40)
    args = ap.parse_args()
    data = args.data
    if not data:
        sys.exit("shared data not found: pass --data DIR")
    os.environ["PELLUCOR_CARD_DATA"] = os.path.join(data, P.CARDS_FILE)
    cards = P.load_cards(data)
    agg, pairs = P.load_ratings(data)
    traits, themes = P.real_traits(data)
    ref = Reference(lf)
    print(f"trait records: {'from service.cardlens' if traits else 'none'}")
    print(f"card model: {'stand-in (service.cardworth not installed)' if STANDIN_INSTALLED else lf.DS.__name__}")
    pools = {"draft 45 picks": P.draft_pool(cards, agg, 11), "sealed 84 cards": P.sealed_pool(cards, 11)}
    for label, pool in pools.items():
        assert lf.suggest_deck(pool, agg, pairs, traits, themes) == ref.suggest(pool, agg, pairs, traits, themes), label
        nat = times(lambda: lf.suggest_deck(pool, agg, pairs, traits, themes), args.runs)
        py = times(lambda: ref.suggest(pool, agg, pairs, traits, themes), max(5, args.runs // 4))
        c = cold(pool, data)
        (nm, n95), (pm, p95), (cm, c95) = fmt(nat), fmt(py), fmt(c)
        print(f"{label}: warm median {nm:.2f} ms, p95 {n95:.2f} ms; cold median {cm:.2f} ms, p95 {c95:.2f} ms")
        print(f"  plain reading (warm memo of its own): median {pm:.2f} ms, p95 {p95:.2f} ms; ratio {pm / nm:.1f}x")
        cnt = counts_of(pool, agg, pairs, traits, themes)
        model = sum(v for k, v in cnt.items() if k.startswith("DS."))
        host = sum(v for k, v in cnt.items() if k.startswith("host."))
        print(f"  one call: {cnt['assemblies']} assemblies, {model} card-model calls "
              f"({', '.join(f'{k[3:]} {v}' for k, v in sorted(cnt.items()) if k.startswith('DS.'))}), "
              f"{host} host calls")
    print("scaling (warm median):")
    for n in (45, 60, 90):
        pool = P.draft_pool(cards, agg, 5, picks=n) if n <= 45 else P.sealed_pool(cards, 5, boosters=(n + 13) // 14)[:n]
        nm, n95 = fmt(times(lambda: lf.suggest_deck(pool, agg, pairs, traits, themes), max(10, args.runs // 2)))
        print(f"  {n} picks: {nm:.2f} ms (p95 {n95:.2f} ms)")


if __name__ == "__main__":
    main()

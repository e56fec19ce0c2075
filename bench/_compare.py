"""Side-by-side timing of the module and a plain Python reading of the same
work: one process pinned to one core, a warm-up, then interleaved rounds
(module, reading, module, ...), so that drift of the machine hits both alike.
Each benchmark checks that both give the same output before timing them."""

import math
import os
import statistics
import sys
import time


def shared_data():
    """The shared real-data folder: shared/data beside the nearest ancestor
    of the checkout that has one (a worktree may be nested)."""
    d = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    while os.path.dirname(d) != d:
        d = os.path.dirname(d)
        if os.path.isdir(os.path.join(d, "shared", "data")):
            return os.path.join(d, "shared", "data")
    sys.exit("shared data not found")


def pin_one_core():
    """Pins this process to one core it may run on; returns it (None when
    the platform cannot pin)."""
    try:
        cores = sorted(os.sched_getaffinity(0))
        os.sched_setaffinity(0, {cores[-1]})
        return cores[-1]
    except (AttributeError, OSError):
        return None


def interleaved(fns, rounds=15, warmup=2, inner=1):
    """{name: median seconds per call} of each function of `fns` ({name: fn}),
    called `inner` times per round, the functions taking turns each round."""
    for _ in range(warmup):
        for fn in fns.values():
            fn()
    times = {name: [] for name in fns}
    for _ in range(rounds):
        for name, fn in fns.items():
            t0 = time.perf_counter()
            for _ in range(inner):
                fn()
            times[name].append((time.perf_counter() - t0) / inner)
    return {name: statistics.median(ts) for name, ts in times.items()}


def growth_exponent(sizes, seconds):
    """Least-squares slope of log(time) over log(size): 1 is linear, 2 quadratic."""
    xs = [math.log(s) for s in sizes]
    ys = [math.log(max(t, 1e-12)) for t in seconds]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    num = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    den = sum((x - mx) ** 2 for x in xs) or 1.0
    return num / den


def fmt_s(s):
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.2f} ms"
    return f"{s * 1e6:.2f} us"

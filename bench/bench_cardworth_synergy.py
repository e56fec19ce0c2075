"""adjust per call against 23-card contexts, context per deck and the prior
ladder per card, over real OTJ decks (trait records from service.cardlens,
17Lands ratings), beside the plain Python reading; and adjust through the
C-level entry point (timed by a small C loop built here against
common/cardworth_capi.h)."""

import ctypes
import os
import statistics
import subprocess
import sys
import sysconfig
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from _compare import shared_data as _shared_data  # noqa: E402

from service import cardworth as W  # noqa: E402
from support import cardworth_decks as D  # noqa: E402
from support import cardworth_ref as R  # noqa: E402

PAIRS = ["WU", "UB", "BR", "RG", "WG", "WB", "UR", "BG", "WR", "UG"]

LOOP_C = r"""
#include <Python.h>
#include <time.h>
#include "cardworth_capi.h"
/* Seconds for `rounds` passes of adjust over every card of `cards`. */
double adjust_loop(PyObject* cap, PyObject* cards, PyObject* ctx, long rounds, int with_notes) {
    const CardworthCAPI* api = (const CardworthCAPI*)PyCapsule_GetPointer(cap, CARDWORTH_CAPI_NAME);
    if (!api) return -1.0;
    Py_ssize_t n = PyList_GET_SIZE(cards);
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (long r = 0; r < rounds; ++r)
        for (Py_ssize_t i = 0; i < n; ++i) {
            double d;
            PyObject* notes = NULL;
            if (api->adjust(PyList_GET_ITEM(cards, i), ctx, 1.0, &d, with_notes ? &notes : NULL) < 0) return -1.0;
            Py_XDECREF(notes);
        }
    clock_gettime(CLOCK_MONOTONIC, &b);
    return (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) * 1e-9;
}
/* The same with prepared cards and context (prepared once, outside the
 * timing, as a deck builder prepares its pool once). */
double prepared_loop(PyObject* cap, PyObject* cards, long rounds, double* check) {
    const CardworthCAPI* api = (const CardworthCAPI*)PyCapsule_GetPointer(cap, CARDWORTH_CAPI_NAME);
    if (!api) return -1.0;
    Py_ssize_t n = PyList_GET_SIZE(cards);
    void* h[64];
    if (n > 64) return -1.0;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!(h[i] = api->card_prepare(PyList_GET_ITEM(cards, i)))) return -1.0;
    void* ctx = api->context_prepared(h, (size_t)n);
    struct timespec a, b;
    double sum = 0.0;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (long r = 0; r < rounds; ++r)
        for (Py_ssize_t i = 0; i < n; ++i) sum += api->adjust_prepared(h[i], ctx, 1.0);
    clock_gettime(CLOCK_MONOTONIC, &b);
    *check = sum / rounds;
    api->context_release(ctx);
    for (Py_ssize_t i = 0; i < n; ++i) api->card_release(h[i]);
    return (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) * 1e-9;
}
"""



def c_loop():
    out = os.path.join(ROOT, "build", "bench_cardworth_loop.so")
    src = out[:-3] + ".c"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(src, "w") as fh:
        fh.write(LOOP_C)
    cmd = ["cc", "-O2", "-shared", "-fPIC", "-I", sysconfig.get_paths()["include"], "-I",
           os.path.join(ROOT, "common"), src, "-o", out]
    try:
        subprocess.run(cmd, check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    lib = ctypes.PyDLL(out)
    lib.adjust_loop.restype = ctypes.c_double
    lib.adjust_loop.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.c_long, ctypes.c_int]
    lib.prepared_loop.restype = ctypes.c_double
    lib.prepared_loop.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.c_long,
                                  ctypes.POINTER(ctypes.c_double)]
    return lib


def median_us(fn, calls, rounds=7):
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) / calls * 1e6)
    return statistics.median(times)


def main():
    cards, traits, ratings = D.load(_shared_data())
    decks = [D.pair_deck(p, cards, traits, ratings) for p in PAIRS]
    ctxs = [W.context(d) for d in decks]
    for d, c in zip(decks, ctxs):
        assert c == R.context(d)
        for card in d:
            assert W.adjust(card, c, 1.0) == R.adjust(card, c, 1.0)
    calls = sum(len(d) for d in decks)
    reps = 40

    def run_adjust(mod):
        def go():
            for _ in range(reps):
                for d, c in zip(decks, ctxs):
                    for card in d:
                        mod.adjust(card, c, 1.0)
        return go

    mod = median_us(run_adjust(W), calls * reps)
    ref = median_us(run_adjust(R), calls * reps, 3)
    print(f"adjust (23-card contexts): {mod:.3f} us/call   plain reading {ref:.3f} us/call   ratio {ref / mod:.1f}x")
    lib = c_loop()
    if lib:
        ts = []
        for _ in range(7):
            t = 0.0
            for d, c in zip(decks, ctxs):
                check = ctypes.c_double()
                t += lib.prepared_loop(W._capi, d, reps * 10, ctypes.byref(check))
                want = sum(W.adjust(card, c, 1.0)[0] for card in d)
                assert abs(check.value - want) < 1e-12
            ts.append(t / (calls * reps * 10) * 1e6)
        cap = statistics.median(ts)
        print(f"adjust via the C entry point, prepared cards and context: {cap:.3f} us/call   ratio to plain "
              f"reading {ref / cap:.1f}x")
        for with_notes in (0, 1):
            ts = []
            for _ in range(7):
                t = 0.0
                for d, c in zip(decks, ctxs):
                    t += lib.adjust_loop(W._capi, d, c, reps, with_notes)
                ts.append(t / (calls * reps) * 1e6)
            cap = statistics.median(ts)
            what = "with notes" if with_notes else "delta only"
            print(f"adjust via the C entry point ({what}): {cap:.3f} us/call   ratio to plain reading "
                  f"{ref / cap:.1f}x")
    else:
        print("adjust via the C entry point: no C compiler, not timed")

    def run_context(mod):
        def go():
            for _ in range(reps):
                for d in decks:
                    mod.context(d)
        return go

    mod = median_us(run_context(W), len(decks) * reps)
    ref = median_us(run_context(R), len(decks) * reps, 3)
    print(f"context (23-card deck): {mod:.2f} us/deck   plain reading {ref:.2f} us/deck   ratio {ref / mod:.1f}x")

    rows = [r["deck_colors"]["All Decks"] for r in ratings.values()]
    by_name = {r["name"]: r["deck_colors"]["All Decks"] for r in ratings.values()}
    stats = W.ata_stats(rows)
    work = [(traits[c["name"]], W.rarity_letter(c["rarity"]), c["cmc"], len(c["colors"]) > 1,
             by_name.get(c["name"])) for c in cards]

    def ladder(mod):
        def go():
            out = []
            for tr, rar, cmc, gold, row in work:
                p = mod.text_prior(tr, rar, cmc, gold)
                if row and row["ata"] > 0:
                    p = mod.ata_prior(row["ata"], stats)
                if row and row["gihwr"]:
                    p = mod.blend(row["gihwr"] / 100.0, row["gih"], p)
                out.append(p)
            return out
        return go

    assert ladder(W)() == ladder(R)()
    mod = median_us(ladder(W), len(work))
    ref = median_us(ladder(R), len(work))
    print(f"prior ladder: {mod:.2f} us/card   plain reading {ref:.2f} us/card   ratio {ref / mod:.1f}x")


if __name__ == "__main__":
    main()

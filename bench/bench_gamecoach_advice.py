"""suggest_sideboard per request: median and p95, the native module beside
the plain Python reading of the same advice, on the same inputs, in the
same run, host stand-in time included (the stand-in card index, rules-text
cache and mana reader answer every call; as the host's, the card index is an
in-memory table whose file is looked at at most once a second, and the
rules-text warm-up starts a thread only for names not yet cached).

Inputs: a real Modern Challenge deck (60 + 15) against 25 observed casts
drawn from a real opposing deck, with the census counted from the casts
and with the census of the opposing deck's list; and a real OTJ limited
deck with 17Lands-shaped rating tables.

A second pair of figures replaces the stand-in host with constant-time
lookups of the same answers, to show the module's own cost."""

import os
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))


def _shared():
    d = ROOT
    while os.path.dirname(d) != d:
        d = os.path.dirname(d)
        cand = os.path.join(d, "shared", "data")
        if os.path.isdir(cand):
            return cand
    sys.exit("shared data not found beside the checkout")


from support import gamecoach_matches as gm  # noqa: E402

SHARED = _shared()
gm.use_card_data(gm.card_data_file(SHARED, tempfile.mkdtemp()))

from service import card_index, gamecoach, oracle_text  # noqa: E402
from support import gamecoach_ref  # noqa: E402


def timings(fn, args, kw, n):
    out = []
    for _ in range(n):
        t0 = time.perf_counter()
        fn(*args, **kw)
        out.append(time.perf_counter() - t0)
    oracle_text.wait_idle()
    out.sort()
    return statistics.median(out) * 1e3, out[int(len(out) * 0.95) - 1] * 1e3


def scenarios():
    decks = gm.modern_decks(SHARED)
    me = decks[gm.DIMIR_OCULUS]
    main, side = gm.deck_rows(me, "main"), gm.deck_rows(me, "side")
    seen = gm.OPPONENT_CASTS[gm.BOROS_ENERGY]
    casts = gm.casts((seen * 2)[:25])
    census = gm.census_from_list(decks[gm.BOROS_ENERGY], card_index)
    lmain, lside, _ = gm.limited_pool(SHARED, "GW")
    _, _, opp_names = gm.limited_pool(SHARED, "BR")
    lcasts = gm.casts((opp_names[:14] * 2)[:25])
    return [
        ("constructed, census from casts", (main, side, casts, None), {}),
        ("constructed, list census", (main, side, casts, None),
         {"census_override": census, "opp_label": "Boros Energy", "opp_tags": ["aggro"], "your_format": "Modern"}),
        ("limited, rating tables", (lmain, lside, lcasts, gm.otj_ratings(SHARED)),
         {"my_arch_ratings": gm.otj_ratings(SHARED, "GW", "GW"), "opp_arch_ratings": gm.otj_ratings(SHARED, "BR", "BR")}),
    ]


class ConstantHost:
    """The same answers as the stand-in host, from dictionaries filled once."""

    def __init__(self):
        self.rec, self.meta = {}, {}

    def resolve_card(self, cat_id, name):
        try:
            r = self.rec[name]
        except KeyError:
            r = self.rec[name] = card_index.resolve_card(cat_id, name)
        return dict(r) if r else r

    def lookup_by_name(self, name):
        return self.resolve_card(0, name)

    def get_cached_meta(self, names):
        key = tuple(names)
        if key not in self.meta:
            self.meta[key] = oracle_text.get_cached_meta(names)
        return {k: dict(v) for k, v in self.meta[key].items()}

    def prefetch_async(self, names):
        return None


def run(label_host, n):
    print(f"-- {label_host}")
    for label, args, kw in scenarios():
        a = gamecoach.suggest_sideboard(*args, **kw)
        b = gamecoach_ref.suggest_sideboard(*args, **kw)
        if a != b:
            sys.exit(f"MISMATCH in {label}")
        fast = timings(gamecoach.suggest_sideboard, args, kw, n)
        slow = timings(gamecoach_ref.suggest_sideboard, args, kw, max(n // 10, 20))
        print(f"{label:32s} native median {fast[0]:.3f} ms  p95 {fast[1]:.3f} ms | "
              f"Python median {slow[0]:.3f} ms  p95 {slow[1]:.3f} ms | ratio {slow[0] / fast[0]:.1f}x")


def main():
    run("stand-in host (every host call answered by the stand-in modules)", 400)
    host = ConstantHost()
    for mod in (gamecoach, gamecoach_ref):
        for name in ("resolve_card", "lookup_by_name", "get_cached_meta", "prefetch_async"):
            setattr(mod, name, getattr(host, name))
    run("constant-time host (the module's own cost)", 2000)


if __name__ == "__main__":
    main()

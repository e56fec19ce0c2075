"""Random odd records and arguments through every operation: each call
returns or raises a Python exception; none crashes or hangs the process."""

import math
import random

from support.listforge_env import lf


def test_random_values_never_crash():
    r = random.Random(20261227)
    atoms = [None, 0, 1, -1, 2**70, 0.5, math.nan, math.inf, -0.0, "", "W", "WU", "x", True, b"x", (), [], {}, frozenset("W"), {"W"}]
    keys = ["cid", "name", "wr", "v", "cmc", "info", "pips", "iwd", "stars", "rarity", "fix_colors", "tapland", "wr_archetype", "wr_aggregate", "colors", "mana_cost", "traits", "value_src", "wr_estimated"]
    def val(d=0):
        x = r.random()
        if d > 2 or x < 0.5: return r.choice(atoms)
        if x < 0.7: return [val(d+1) for _ in range(r.randint(0, 4))]
        if x < 0.8: return tuple(val(d+1) for _ in range(r.randint(0, 3)))
        return card(d+1)
    def card(d=0):
        c = {"cid": r.choice([1, 2, 3, "1", None]), "name": r.choice(["a", "b", "A", None, 3]), "wr": r.choice([0.5, 0.6, None, math.nan, "x", 1])}
        for k in r.sample(keys, r.randint(0, 8)):
            if k == "info": c[k] = r.choice([{"is_creature": r.random() < .5, "role": r.choice(["removal", "x", None]), "is_land": r.random() < .2}, None, [], "x"])
            elif k == "pips": c[k] = r.choice([[(frozenset("W"), False)], [(frozenset("WU"), True), ("B", 0)], [("W",)], None, "WU", [1], [[{"W"}, False, 3]]])
            else: c[k] = val(d + 1)
        return c
    def cards(): return [card() for _ in range(r.randint(0, 30))]
    fns = [
     lambda: lf._val(card()), lambda: lf._rank(card()), lambda: lf._rank_worst(card()), lambda: lf._payoff_scale(card()),
     lambda: lf._contextualize(cards()), lambda: lf._curve_of(cards()), lambda: lf._scale_curve({r.randint(-3, 8): r.randint(-5, 9) for _ in range(r.randint(0, 6))}, r.randint(-5, 30)),
     lambda: lf._build_main_smart(cards(), r.choice(list(lf._PROFILES.values()) + [{"lands": r.randint(-5, 50), "curve": {b: r.randint(0, 5) for b in range(1, 7)}, "creatures": r.randint(-3, 30)}])),
     lambda: lf._viable_profiles(cards()), lambda: lf._p_at_least(r.randint(-3, 60), r.randint(-3, 60), r.randint(-3, 70), r.randint(-3, 80)),
     lambda: lf._castability(card(), [(val(), r.randint(-3, 20), val()) for _ in range(r.randint(0, 5))]),
     lambda: lf._source_units({r.choice(["Plains", "Island", "x"]): r.randint(-2, 9) for _ in range(3)}, cards()),
     lambda: lf._k_for_splash(val()), lambda: lf._build_mana_base(r.choice(["W", "WU", "WUB", "", "X"]), cards(), r.choice(["", "B", "W"]), r.choice([None, cards()]), r.randint(-3, 30), r.randint(-3, 6)),
     lambda: lf._is_interaction(card()), lambda: lf._enforce_interaction_floor(cards(), cards()),
     lambda: lf._score_candidate(cards(), {b: r.randint(0, 5) for b in range(1, 7)}, r.randint(-3, 30), lf._PROFILES["normal"], r.randint(-5, 40), [({"W"}, 9, False)]),
     lambda: lf._assemble(r.choice(["W", "WU"]), r.choice(["normal", "aggro"]), cards(), cards(), ["n"], cards(), r.choice([None, {"splash_color": "B", "sources": 3, "splash_cards": cards()}]), r.randint(0, 40)),
     lambda: lf._wr_agg(card()), lambda: lf._splash_qualifies(card(), 0.5), lambda: lf._splash_candidates("WU", cards(), cards(), 0.5),
     lambda: lf._aggregate_by_name(cards()), lambda: lf._theme_line(val(), val()), lambda: lf.format_deck_text(val()),
     lambda: lf._dedupe([{"score": r.random(), "combo": "W", "picks": cards(), "lands": {"Plains": r.randint(0, 20)}} for _ in range(3)]),
     lambda: lf._signature({"score": 1.0, "combo": "W", "picks": cards(), "lands": {"Plains": 3}}),
     lambda: lf._resolve_picks([r.randint(0, 5) for _ in range(10)], {"a": val()}, val()),
    ]
    for _ in range(3000):
        try:
            r.choice(fns)()
        except Exception:
            pass

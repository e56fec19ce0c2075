"""Exact castability: the hypergeometric tail and its memo, source units,
a card's castability, splash source counts, and the mana base builder."""

import itertools
import threading
from fractions import Fraction
from math import comb

import pytest

from support.listforge_env import lf

P = lf._p_at_least


def exact(m, k, n, deck=40):
    if m <= 0:
        return 1.0
    if k < m:
        return 0.0
    miss = sum(comb(k, i) * comb(deck - k, n - i) for i in range(m))
    return max(0.0, 1.0 - miss / comb(deck, n))


@pytest.mark.parametrize("args,want", [((0, 0, 7), 1.0), ((1, 0, 7), 0.0), ((3, 2, 20), 0.0)])
def test_p_at_least_edges(args, want):
    assert P(*args) == want


def test_p_at_least_values_are_exact():
    assert P(1, 4, 8) == pytest.approx(0.6065, abs=1e-4)
    for m, k, n in itertools.product(range(0, 5), range(0, 41, 3), range(0, 41, 4)):
        try:
            want = exact(m, k, n)
        except ValueError:  # a negative binomial argument, as in math.comb
            with pytest.raises(ValueError):
                P(m, k, n)
            continue
        assert P(m, k, n) == want, (m, k, n)
    # larger decks: exact while the counts stay exact doubles, else ValueError
    assert P(2, 17, 10, 56) == exact(2, 17, 10, 56)
    assert P(1, 5, 3, 1000) == exact(1, 5, 3, 1000)
    with pytest.raises(ValueError):
        P(3, 20, 30, 60)
    with pytest.raises(ValueError):
        P(1, 50, 10, 40)  # deck - k below 0, as math.comb says
    with pytest.raises(ZeroDivisionError):
        P(1, 5, 41, 40)


def test_memo_is_least_recently_used():
    maxsize = P.cache_info()[2]
    assert maxsize == 8192
    fresh = ((3, k, n, d) for d in range(41, 57) for k in range(3, d + 1) for n in range(3, d + 1))
    a = next(fresh)
    P(*a)
    for _ in range(maxsize):
        P(*next(fresh))
    assert not P.cached(*a) and P.cache_info()[3] == maxsize
    b = next(fresh)
    P(*b)
    for _ in range(8000):
        P(*next(fresh))
    hits = P.cache_info()[0]
    assert P(*b) == exact(*b) and P.cache_info()[0] == hits + 1
    for _ in range(1000):
        P(*next(fresh))
    assert P.cached(*b)  # a FIFO memo would have dropped it


def test_memo_under_many_threads():
    keys = [(m, k, n) for m in range(1, 4) for k in range(0, 41, 2) for n in range(7, 20)]
    want = {key: exact(*key) for key in keys}
    errors = []

    def work(seed):
        for i in range(4000):
            key = keys[(i * 7919 + seed * 104729) % len(keys)]
            if P(*key) != want[key]:
                errors.append(key)

    threads = [threading.Thread(target=work, args=(s,)) for s in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and P.cache_info()[3] <= 8192


UNITS = [({"W"}, 9, False), ({"U"}, 8, False)]


@pytest.mark.parametrize("cmc,pips,want", [
    (3, [], 0.9504),
    (1, [({"W"}, False)], 0.9422),
    (2, [({"W"}, False), ({"W"}, False)], 0.8016),
    (2, [({"B"}, False)], 0.0),
    (2, [({"B"}, True)], 0.9812),
    (2, [({"W", "U"}, False)], 0.9794),
    (0, [], 0.9960),
])
def test_castability_table(cmc, pips, want):
    c = {"cmc": cmc, "pips": pips}
    assert lf._castability(c, UNITS) == pytest.approx(want, abs=1e-4)
    assert lf._castability(c, UNITS) == lf._castability(c, [u[:2] for u in UNITS])


def test_castability_formula_bit_for_bit():
    c = {"cmc": 3, "pips": []}
    assert lf._castability(c, UNITS) == (1 - 0.3) * P(3, 17, 15) + 0.3 * P(3, 17, 9)
    assert P(3, 17, 9) == pytest.approx(0.8446, abs=1e-4) and P(3, 17, 15) == pytest.approx(0.9958, abs=1e-4)
    assert lf._castability(c, []) == 0.0


def test_tapped_dual_counts_late_and_for_expensive_cards():
    units = [({"W", "U"}, 1, True), ({"W"}, 8, False), ({"U"}, 8, False)]
    assert lf._sources_for(frozenset("U"), units) == 9
    assert lf._sources_for(frozenset("U"), units, True) == 8
    assert lf._sources_for(frozenset("WU"), units) == 17
    assert lf._sources_for(frozenset("U"), [({"U"}, 3)], True) == 3
    early = {"cmc": 3, "pips": [({"U"}, False)]}
    late = {"cmc": 4, "pips": [({"U"}, False)]}
    p_curve = P(3, 17, 9) * P(1, 8, 9)
    p_late = P(3, 17, 15) * P(1, 9, 15)
    assert lf._castability(early, units) == 0.7 * p_late + 0.3 * p_curve
    assert lf._castability(late, units) == 0.7 * (P(4, 17, 16) * P(1, 9, 16)) + 0.3 * (P(4, 17, 10) * P(1, 9, 10))


def test_castability_caps_the_late_window():
    c = {"cmc": 12, "pips": []}
    assert lf._castability(c, [({"W"}, 17, False)]) == 0.7 * P(10, 17, 22) + 0.3 * P(10, 17, 16)


def test_source_units():
    island = {"name": "Island", "fix_colors": "U", "tapland": False}
    dual = {"name": "Dual", "fix_colors": "wu", "tapland": 1}
    odd = {"name": "Odd"}
    units = lf._source_units({"Dual": 1, "Odd": 1, "Island": 8, "Plains": 7}, [dual, odd, island])
    assert units == [({"W", "U"}, 1, True), (set(), 1, False), ({"U"}, 1, False), ({"U"}, 7, False),
                     ({"W"}, 7, False)]
    assert lf._source_units({"Island": 1}, [island]) == [({"U"}, 1, False)]


@pytest.mark.parametrize("cmc,k", [(0, None), (None, None), (1, None), (2, 4), (3, 4), (4, 4), (5, 3), (6, 3),
                                   (7, 3), (12, 3)])
def test_k_for_splash(cmc, k):
    assert lf._k_for_splash(cmc) == k


def spell(cmc, pips, name="s"):
    return {"cid": 1, "name": name, "wr": 0.5, "cmc": cmc, "pips": [(frozenset(p), False) for p in pips]}


def test_mana_base_worked_figures():
    # weighted pips W 11.0, U 7.0: shares 10.39 and 6.61, the extra land goes to U's larger remainder
    w_cards = [spell(2, "WW"), spell(2, "WW"), spell(4, "W"), spell(5, "W"), spell(6, ["W", "B"])]
    u_cards = [spell(2, "UU"), spell(3, "U"), spell(7, "U")]
    assert lf._build_mana_base("WU", w_cards + u_cards) == {"Plains": 10, "Island": 7}
    # W 5.0, U 5.0: equal remainders, the earlier letter wins the tie
    even = [spell(2, "WW"), spell(4, "W"), spell(2, "UU"), spell(4, "U")]
    assert lf._build_mana_base("WU", even) == {"Plains": 9, "Island": 8}


def test_mana_base_splash_and_dual():
    picks = [spell(2, "WW"), spell(2, "WW"), spell(4, "W"), spell(2, "UU"), spell(5, "U"), spell(4, "B")]
    dual = {"cid": 9, "name": "Dual", "fix_colors": "UB", "tapland": True}
    lands = lf._build_mana_base("WUB", picks, "B", [dual], 17, 3)
    assert lands == {"Dual": 1, "Plains": 9, "Island": 4, "Swamp": 3}
    assert list(lands) == ["Dual", "Plains", "Island", "Swamp"]


def test_mana_base_edges():
    hyb = [spell(2, ["WU"])]
    assert lf._build_mana_base("WU", hyb) == {"Plains": 9, "Island": 8}
    none = [spell(2, "")]
    assert lf._build_mana_base("WU", none) == {"Plains": 1, "Island": 1}
    assert lf._build_mana_base("WU", hyb, drafted_lands=None) == lf._build_mana_base("WU", hyb, "", [])
    odd = {"cid": 3, "name": "Wastes", "fix_colors": ""}
    two = [{"cid": 4, "name": "Gate", "fix_colors": "WU"}] * 2
    assert lf._build_mana_base("WU", hyb, "", two) == {"Gate": 2, "Plains": 7, "Island": 8}
    assert lf._build_mana_base("WU", hyb, "", [odd]) == {"Wastes": 1, "Plains": 8, "Island": 8}
    missing = {"cid": 5, "name": "M", "wr": 0.5, "mana_cost": "{1}{U}", "colors": "U"}
    assert lf._build_mana_base("U", [missing], lands_total=16) == {"Island": 16}


@pytest.mark.parametrize("fix", ["wu", "  w-u  " * 40, "Ûw" * 50 + "u"])
def test_fixing_letters_of_a_long_text(fix):
    # Text beyond a short-string buffer: the letters are read from a live copy.
    dual = {"name": "Dual", "fix_colors": fix, "tapland": False}
    assert lf._source_units({"Dual": 1}, [dual]) == [({"W", "U"}, 1, False)]

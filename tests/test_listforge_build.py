"""Curve buckets and scaling, the main-deck slot filler and build profiles."""

import copy

import pytest

from support.listforge_env import lf

NORMAL, AGGRO, HEAVY = (lf._PROFILES[k] for k in ("normal", "aggro", "heavy"))


def card(i, cmc, creature=True, wr=0.55, name=None):
    return {"cid": i, "name": name or f"card{i:03d}", "wr": wr, "cmc": cmc, "info": {"is_creature": creature}}


@pytest.mark.parametrize("cmc,bucket", [(None, 1), (0, 1), (1, 1), (5, 5), (6, 6), (9, 6), (2.7, 2), (-3, 1)])
def test_buckets(cmc, bucket):
    c = {"cid": 1, "name": "x", "wr": 0.5}
    if cmc is not None:
        c["cmc"] = cmc
    h = lf._curve_of([c])
    assert h[bucket] == 1 and sum(h.values()) == 1 and list(h) == [1, 2, 3, 4, 5, 6]


def test_missing_cmc_bucket_and_empty_curve():
    assert lf._curve_of([]) == {1: 0, 2: 0, 3: 0, 4: 0, 5: 0, 6: 0}


@pytest.mark.parametrize("curve,total,want", [
    (NORMAL["curve"], 15, [1, 4, 4, 3, 2, 1]),
    (NORMAL["curve"], 8, [1, 2, 2, 1, 1, 1]),
    (NORMAL["curve"], 23, [2, 6, 6, 4, 3, 2]),
    (AGGRO["curve"], 17, [3, 6, 5, 2, 1, 0]),
    (AGGRO["curve"], 7, [1, 3, 2, 1, 0, 0]),
    (AGGRO["curve"], 24, [4, 8, 7, 4, 1, 0]),
    (HEAVY["curve"], 14, [0, 3, 3, 3, 3, 2]),
    (HEAVY["curve"], 8, [0, 2, 2, 2, 1, 1]),
    ({"a": 0, "b": 0}, 3, [1, 1]),
    ({"a": 0, "b": 0}, 0, [0, 0]),
])
def test_scale_curve(curve, total, want):
    got = lf._scale_curve(curve, total)
    assert list(got) == list(curve) and list(got.values()) == want


def pool_for(profile_curve_counts, creatures=True, start=0, wr=0.55):
    out = []
    i = start
    for bucket, n in profile_curve_counts.items():
        for _ in range(n):
            out.append(card(i, bucket, creatures, wr - i / 10000))
            i += 1
    return out


def test_full_pool_follows_the_allocation():
    pool = pool_for({b: 8 for b in range(1, 7)}) + pool_for({b: 8 for b in range(1, 7)}, False, 100)
    before = copy.deepcopy(pool)
    for prof in (NORMAL, AGGRO, HEAVY):
        b = lf._build_main_smart(pool, prof)
        assert len(b["picks"]) == 40 - prof["lands"] and b["notes"] == []
        assert b["creature_count"] == prof["creatures"]
        assert all(any(p is q for q in pool) for p in b["picks"])
    assert pool == before
    b = lf._build_main_smart(pool, AGGRO)
    assert list(b["curve"].values()) == [4, 9, 7, 3, 1, 0]


def test_empty_pool_notes():
    b = lf._build_main_smart([], NORMAL)
    assert b == {"picks": [], "curve": {k: 0 for k in range(1, 7)}, "creature_count": 0, "notes": [
        f"{k}-CMC bucket short by {n} (no creatures or spells)" for k, n in zip(range(1, 7), [1, 4, 4, 3, 2, 1])]}
    assert len(lf._build_main_smart([], HEAVY)["notes"]) == 5


def test_bucket_borrows_non_creatures():
    # bucket 2 under normal: 4 creature slots, 2 non-creature slots
    cre = [card(i, 2, True, 0.6 - i / 100) for i in range(2)]
    non = [card(10 + i, 2, False, 0.6 - i / 100) for i in range(5)]
    b = lf._build_main_smart(cre + non, NORMAL)
    assert b["picks"][:6] == cre + non[:4]
    assert not any(n.startswith("2-CMC") for n in b["notes"])


def test_missing_bucket_is_backfilled():
    pool = pool_for({b: 6 for b in range(2, 7)}) + pool_for({b: 3 for b in range(2, 7)}, False, 100)
    b = lf._build_main_smart(pool, NORMAL)
    assert [n for n in b["notes"] if n.startswith("1-")] == ["1-CMC bucket short by 1 (no creatures or spells)"]
    assert len(b["picks"]) == 23


def test_creature_floor_swaps():
    # 11 creatures fit, 5 more in the reserve: two swaps, best reserve first
    non = [card(100 + i, 2 + i % 4, False, 0.50 + i / 100) for i in range(12)]
    cre = [card(i, 3, True, 0.58 - i / 100) for i in range(16)]
    prof = {"lands": 17, "curve": {1: 0, 2: 0, 3: 11, 4: 12, 5: 0, 6: 0}, "creatures": 11}
    b = lf._build_main_smart(cre + non, prof)
    assert b["creature_count"] == 13
    swaps = [n for n in b["notes"] if n.startswith("swapped")]
    assert swaps == [
        f"swapped {non[0]['name']} (0.50 WR) for {cre[11]['name']} (0.47 WR) to hit creature floor",
        f"swapped {non[1]['name']} (0.51 WR) for {cre[12]['name']} (0.46 WR) to hit creature floor"]
    assert b["picks"][-2:] == [cre[11], cre[12]]


def test_creature_floor_stops_when_the_reserve_runs_out():
    # bucket 2 takes four of the five creatures; the fifth is the whole reserve
    pool = pool_for({2: 5}) + pool_for({b: 6 for b in range(1, 7)}, False, 100)
    b = lf._build_main_smart(pool, NORMAL)
    assert b["creature_count"] == 5
    assert [n for n in b["notes"] if n.startswith("swapped")] == [
        "swapped card131 (0.54 WR) for card004 (0.55 WR) to hit creature floor"]
    only = pool_for({2: 4}) + pool_for({b: 6 for b in range(1, 7)}, False, 100)
    b = lf._build_main_smart(only, NORMAL)
    assert b["creature_count"] == 4 and not any(n.startswith("swapped") for n in b["notes"])


def test_copies_are_told_apart():
    a = card(1, 2, True)
    twin = dict(a)
    b = lf._build_main_smart([a, twin], NORMAL)
    assert len(b["picks"]) == 2 and b["picks"][0] is a and b["picks"][1] is twin


@pytest.mark.parametrize("cmcs,names,cheap,top", [
    ([], ["normal"], 0, 0),
    ([1] * 9 + [5] * 3, ["normal", "aggro"], 9, 3),
    ([1] * 8 + [5] * 3, ["normal"], 8, 3),
    ([2] * 12 + [6] * 4, ["normal"], 12, 4),
    ([3] * 2 + [7] * 6, ["normal", "heavy"], 0, 6),
    ([None, 0, 2.5, 4.5, 3, 4], ["normal"], 3, 0),
])
def test_viable_profiles(cmcs, names, cheap, top):
    pool = [{"cid": i, "name": "x", "wr": 0.5, **({} if m is None else {"cmc": m})} for i, m in enumerate(cmcs)]
    assert lf._viable_profiles(pool) == (names, cheap, top)

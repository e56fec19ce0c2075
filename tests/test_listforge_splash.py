"""Splash candidates and variants, de-duplication and refinement."""

import copy

import pytest

from support import listforge_cardworth as CW
from support.listforge_env import lf


@pytest.fixture(autouse=True)
def standin_model(monkeypatch):
    monkeypatch.setattr(lf, "DS", CW)


def c(i, name=None, wr=0.55, cmc=3, creature=True, pips="W", stars=None, rarity="common", role=None, **kw):
    info = {"is_creature": creature}
    if role:
        info["role"] = role
    d = {"cid": i, "name": name or f"c{i:02d}", "wr": wr, "cmc": cmc, "iwd": 0, "info": info, "stars": stars,
         "rarity": rarity, "pips": [(frozenset(p), False) for p in pips], "traits": None}
    d.update(kw)
    return d


@pytest.mark.parametrize("kw,p75,want", [
    (dict(stars=4.0, wr=0.40), 0.60, True),
    (dict(stars=3.9, wr=0.70), 0.60, False),
    (dict(role="removal", wr=0.60), 0.60, True),
    (dict(role="removal", wr=0.5999), 0.60, False),
    (dict(role="sweeper", wr=0.61), 0.60, True),
    (dict(role="trick", wr=0.70), 0.60, False),
    (dict(rarity="Rare", wr=0.60), 0.60, True),
    (dict(rarity="MYTHIC", wr=0.60), 0.60, True),
    (dict(rarity="uncommon", wr=0.70), 0.60, False),
    (dict(rarity=None, wr=0.70), 0.60, False),
    (dict(wr=0.9, wr_aggregate=0.0, rarity="rare"), 0.5, False),
    (dict(wr=0.9, wr_aggregate=None, rarity="rare"), 0.5, True),
])
def test_impact_gate(kw, p75, want):
    assert lf._splash_qualifies(c(1, **kw), p75) is want


@pytest.mark.parametrize("pips,colors", [
    (["B"], ["B"]), (["B", "B"], []), (["B", "R"], []), (["WB"], []), (["BG"], ["B", "G"]), ([], []),
])
def test_splash_candidate_pips(pips, colors):
    card = c(1, pips=pips, rarity="rare", wr=0.7)
    got = lf._splash_candidates("WU", [], [card], 0.6)
    assert list(got) == colors and all(v == [card] for v in got.values())


def test_splash_candidates_examine_only_extra_copies_and_need_support():
    main = [c(1, "X", pips="B", rarity="rare", wr=0.7)] * 2
    pool = [dict(main[0]) for _ in range(3)]
    got = lf._splash_candidates("WU", main, pool, 0.6)
    assert got["B"] == [pool[2]]
    one_drop = c(5, pips="B", rarity="rare", wr=0.7, cmc=1)
    on_colour = c(6, pips="W", rarity="rare", wr=0.9)
    assert lf._splash_candidates("WU", [], [one_drop, on_colour], 0.6) == {}


def base_build(weak=(0.55, 0.57)):
    picks = [c(i, wr=0.58 + i / 1000, creature=i < 15) for i in range(21)]
    picks += [c(30, "weak1", wr=weak[0]), c(31, "weak2", wr=weak[1])]
    return lf._assemble("W", "normal", picks, picks, ["note"], [], None, 30)


def test_splash_variant_swaps_against_the_weakest():
    b = base_build()
    before = list(b["picks"])
    cands = [c(41, "s56", wr=0.56, pips="B", cmc=5), c(40, "s60", wr=0.60, pips="B", cmc=2)]
    v = lf._splash_variant("W", "normal", b, cands, "B", b["playable"], [], 30)
    assert b["picks"] == before
    assert [x["name"] for x in v["splash"]["splash_cards"]] == ["s60"]
    assert "weak1" not in [x["name"] for x in v["picks"]] and "weak2" in [x["name"] for x in v["picks"]]
    assert v["splash"]["sources"] == 4 and v["combo"] == "WB" and v["lands"]["Swamp"] == 4
    sc = v["splash"]["splash_cards"][0]
    assert sc is not cands[1] and sc["wr_aggregate"] == 0.60 and "wr_aggregate" not in cands[1]
    assert v["build_notes"] == b["build_notes"]


def test_splash_variant_sources_and_ties():
    b = base_build(weak=(0.50, 0.51))
    cands = [c(41, "b", wr=0.70, pips="B", cmc=5), c(40, "a", wr=0.70, pips="B", cmc=2)]
    v = lf._splash_variant("W", "normal", b, cands, "B", b["playable"], [], 30)
    assert [x["name"] for x in v["splash"]["splash_cards"]] == ["a", "b"] and v["splash"]["sources"] == 4


def test_splash_variant_none_when_not_better():
    b = base_build()
    assert lf._splash_variant("W", "normal", b, [c(40, wr=0.55, pips="B")], "B", b["playable"], [], 30) is None


def cand(names, lands, score, combo="WU", **kw):
    d = {"score": score, "combo": combo, "picks": [{"cid": i, "name": n, "wr": 0.5} for i, n in enumerate(names)],
         "lands": lands}
    d.update(kw)
    return d


@pytest.mark.parametrize("n,lands,want", [(23, {"Plains": 17}, True), (22, {"Plains": 17}, False),
                                          (23, {"Plains": 10, "Island": 8}, False)])
def test_complete(n, lands, want):
    assert lf._is_complete(cand(["x"] * n, lands, 1.0)) is want


def test_signature_and_dedupe():
    a = cand(["b", "a", "a"], {"Island": 2, "Plains": 1}, 1.0)
    assert lf._signature(a) == ((("a", 2), ("b", 1)), (("Island", 2), ("Plains", 1)))
    b = cand(["a", "b", "a"], {"Plains": 1, "Island": 2}, 1.0 + 5e-13, combo="WUB")
    c2 = cand(["a", "b", "a"], {"Plains": 1, "Island": 2}, 1.0 + 5e-13, combo="U")
    assert lf._dedupe([a, b]) == [a]
    assert lf._dedupe([a, c2])[0] is c2
    d = cand(["a", "b", "a"], {"Plains": 1, "Island": 2}, 1.0 + 2e-12, combo="WUB")
    assert lf._dedupe([a, d])[0] is d
    e = cand(["z"], {}, 2.0, combo="WUB")
    f = cand(["y"], {}, 2.0, combo="WR")
    g = cand(["x"], {}, 2.0, combo="UB")
    assert [x["combo"] for x in lf._dedupe([e, f, g, a])] == ["UB", "WR", "WUB", "WU"]
    assert lf._dedupe([]) == []


def refine_setup():
    # a W deck with a weak creature and a much better creature left in the pool
    pool = [c(i, wr=0.56 + i / 1000, creature=i < 16, cmc=1 + i % 5) for i in range(23)]
    pool.append(c(50, "weakling", wr=0.40, cmc=2))
    pool.append(c(51, "star", wr=0.70, cmc=2))
    pool.append(c(52, "spell", wr=0.445, cmc=2, creature=False))
    main = pool[:22] + [pool[23]]
    v = lf._assemble("W", "normal", main, pool, [], [], None, len(pool))
    v.update(pool_cheap=7, pool_top=3, had_splash_option=False)
    return v


def test_refine_swaps_and_copies_the_keys():
    v = refine_setup()
    before = copy.copy(v)
    r = lf._refine(v, [])
    assert r is not v and v == before
    assert "star" in [x["name"] for x in r["picks"]] and "weakling" not in [x["name"] for x in r["picks"]]
    assert r["score"] > v["score"] + 1e-9
    assert (r["pool_cheap"], r["pool_top"], r["had_splash_option"]) == (7, 3, False)


def test_refine_leaves_splashes_and_unbeatable_decks():
    v = refine_setup()
    v["splash"] = {"splash_color": "B", "splash_cards": [], "sources": 3}
    assert lf._refine(v, []) is v
    v = refine_setup()
    v["playable"] = list(v["picks"])
    assert lf._refine(v, []) is v


def test_refine_cross_type_margin():
    # a creature out, a non-creature in: tried only with a lead of 0.04 or more
    pool = [c(i, wr=0.60, creature=i < 16, cmc=1 + i % 5) for i in range(22)]
    weak = c(50, "weak", wr=0.50, cmc=2)
    close = c(51, "close", wr=0.535, cmc=2, creature=False)
    pool += [weak, close]
    v = lf._assemble("W", "normal", pool[:22] + [weak], pool, [], [], None, len(pool))
    r = lf._refine(v, [])
    assert r is v
    close["wr"] = 0.55
    v = lf._assemble("W", "normal", pool[:22] + [weak], pool, [], [], None, len(pool))
    assert "close" in [x["name"] for x in lf._refine(v, [])["picks"]]

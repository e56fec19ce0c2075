"""Interaction detection and floor, the candidate score and assembly."""

import copy

import pytest

from support import listforge_cardworth as CW
from support.listforge_env import lf


@pytest.fixture(autouse=True)
def standin_model(monkeypatch):
    monkeypatch.setattr(lf, "DS", CW)


def c(i, name=None, wr=0.55, cmc=2, creature=True, role=None, iwd=0.0, pips="W"):
    info = {"is_creature": creature}
    if role:
        info["role"] = role
    return {"cid": i, "name": name or f"c{i:02d}", "wr": wr, "cmc": cmc, "iwd": iwd, "info": info,
            "pips": [(frozenset(p), False) for p in pips], "traits": None}


@pytest.mark.parametrize("kw,want", [
    (dict(creature=True, role="removal"), False),
    (dict(creature=False, role="sweeper", cmc=7), True),
    (dict(creature=False, role="trick", cmc=1), True),
    (dict(creature=False, cmc=4, iwd=0.015), True),
    (dict(creature=False, cmc=5, iwd=0.05), False),
    (dict(creature=False, cmc=4, iwd=0.0149), False),
    (dict(creature=False, role="card draw", cmc=3, iwd=0.02), True),
    (dict(creature=False, role="card draw", cmc=3, iwd=0.0), False),
])
def test_is_interaction(kw, want):
    assert lf._is_interaction(c(1, **kw)) is want
    assert lf._is_interaction({"cid": 1, "name": "x", "wr": 0.5}) is False


def deck(n_creatures, n_spells=0, start=0):
    return [c(start + i, wr=0.50 + i / 1000) for i in range(n_creatures)] + \
        [c(start + 100 + i, creature=False, wr=0.5) for i in range(n_spells)]


def removal(i, wr, iwd=0.02):
    return c(i, name=f"r{i:02d}", wr=wr, creature=False, role="removal", iwd=iwd)


def test_floor_already_met_is_the_same_list():
    picks = deck(10) + [removal(200 + i, 0.5) for i in range(3)]
    out, notes = lf._enforce_interaction_floor(picks, picks)
    assert out is picks and notes == []


def test_floor_without_spare_interaction():
    picks = deck(16) + [removal(200, 0.5)]
    out, notes = lf._enforce_interaction_floor(picks, picks + deck(3, start=50))
    assert out is picks
    assert notes == ["only 1 interaction pieces available (target 3); pool is too creature-heavy"]


def test_floor_stops_at_the_creature_floor():
    picks = deck(14)
    pool = picks + [removal(200 + i, 0.6 - i / 100) for i in range(5)]
    out, notes = lf._enforce_interaction_floor(picks, pool)
    assert len(notes) == 1 and out[-1] is pool[14] and picks[0] not in out[:13]
    assert sum(1 for x in out if x["info"]["is_creature"]) == 13


def test_floor_three_swaps_with_notes():
    picks = deck(16)
    spare = [removal(200, 0.5678, 0.021), removal(201, 0.56, -0.004), removal(202, 0.55, 0.0)]
    before = copy.deepcopy(picks)
    out, notes = lf._enforce_interaction_floor(picks, picks + spare[::-1])
    assert out[-3:] == spare and out is not picks and picks == before
    assert notes[0] == "swapped c00 (0.50 WR) for r200 (interaction, 0.57 WR, IWD +0.021) to hit interaction floor"
    assert notes[1].endswith("(interaction, 0.56 WR, IWD -0.004) to hit interaction floor")
    assert notes[2].endswith("(interaction, 0.55 WR, IWD +0.000) to hit interaction floor")


def test_floor_below_creature_floor_gives_a_new_equal_list():
    picks = deck(13)
    out, notes = lf._enforce_interaction_floor(picks, picks + [removal(200, 0.6)])
    assert out == picks and out is not picks and notes == []


def test_floor_takes_the_pool_copy_and_breaks_ties_by_name():
    r = removal(200, 0.56)
    twin = dict(r)
    picks = deck(16) + [r]
    b, a = c(300, name="B", creature=False, role="trick"), c(301, name="A", creature=False, role="trick")
    out, notes = lf._enforce_interaction_floor(picks, picks + [twin, b, a])
    assert out[-2] is twin and out[-1]["name"] == "A"


UNITS = [({"W"}, 17, False)]


def score(picks, curve=None, cc=None, profile="normal", pool=25, units=UNITS):
    curve = curve or lf._curve_of(picks)
    cc = sum(1 for p in picks if p["info"]["is_creature"]) if cc is None else cc
    return lf._score_candidate(picks, curve, cc, lf._PROFILES[profile], pool, units)


def test_score_empty_and_floor():
    assert lf._score_candidate([], {}, 0, lf._PROFILES["normal"], 25, UNITS) == -1
    assert score([c(1, wr=0.45)]) == 0.0
    assert score([c(1, wr=0.9, pips="B")]) == 0.0


def curve_like(n, dist_buckets):
    base = dict(lf._scale_curve(lf._PROFILES["normal"]["curve"], 23))
    for b, d in dist_buckets.items():
        base[b] += d
    return base


@pytest.mark.parametrize("dist,cf", [({}, 1.0), ({2: 2, 3: 1}, 1.0 - 5 / 25.0), ({2: 2, 3: 1, 4: 1, 5: 1}, 1.0 - 7 / 25.0),
                                     ({2: 2, 3: 2}, 0.7)])
def test_curve_factor(dist, cf):
    p = [c(1, wr=0.55)]
    base = score(p, curve=curve_like(23, {}), cc=13)
    assert score(p, curve=curve_like(23, dist), cc=13) == base * cf


@pytest.mark.parametrize("cc,f", [(13, 1.0), (20, 1.0), (12, 12 / 13), (8, 8 / 13), (7, 0.6), (0, 0.6)])
def test_creature_factor(cc, f):
    p = [c(1, wr=0.55)]
    full = score(p, curve=curve_like(23, {}), cc=13)
    assert score(p, curve=curve_like(23, {}), cc=cc) == full * f


@pytest.mark.parametrize("pool,f", [(25, 1.0), (40, 1.0), (20, 0.8), (0, 0.0)])
def test_depth_factor(pool, f):
    p = [c(1, wr=0.55)]
    full = score(p, curve=curve_like(23, {}), cc=13)
    assert score(p, curve=curve_like(23, {}), cc=13, pool=pool) == full * f


def test_score_worked_example_and_order_of_operations():
    p = [c(1, wr=0.61, cmc=3), c(2, wr=0.58, cmc=5, pips="WW")]
    ctx = CW.context(p)
    raw = 0.0
    for x in p:
        raw += max(0.0, x["wr"] + CW.adjust(x, ctx, 1.0)[0] - 0.45) * lf._castability(x, UNITS)
    curve = curve_like(23, {2: 2, 3: 1})
    assert score(p, curve=curve, cc=11, pool=20) == raw * 0.8 * max(0.6, 11 / 13) * min(1.0, 20 / 25)
    # the example of 2.0 raw: 2.0 x 0.8 x 11/13 x 0.8
    assert 2.0 * 0.8 * (11 / 13) * 0.8 == pytest.approx(1.0831, abs=1e-4)


def test_score_uses_the_profiles_spell_target():
    p = [c(1, wr=0.55)]
    aggro = dict(lf._scale_curve(lf._PROFILES["aggro"]["curve"], 24))
    assert score(p, curve=aggro, cc=13, profile="aggro") == score(p, curve=curve_like(23, {}), cc=13)


def land(i, name, fix, tap=False, wr=None):
    return {"cid": i, "name": name, "wr": wr, "fix_colors": fix, "tapland": tap, "info": {"is_land": True}}


def main_deck(colors="WU"):
    out = []
    for i in range(23):
        col = colors[i % len(colors)]
        cre = i < 15
        role = None if cre or i > 17 else "removal"
        out.append(c(i, wr=0.55 + i / 1000, cmc=1 + i % 5, creature=cre, role=role, pips=col))
    return out


def test_assemble_keys_and_land_fitting():
    picks = main_deck()
    pool_lands = [land(50, "WB untapped", "WB"), land(51, "WB tapped", "WB", True), land(52, "WU tapped", "WU", True),
                  land(53, "BR", "BR"), land(54, "WU untapped", "WU", wr=0.6), land(55, "W only", "W", wr=0.7)]
    v = lf._assemble("WU", "normal", picks, picks, ["n1"], pool_lands, None, 30)
    assert list(v) == ["score", "combo", "base_combo", "profile", "picks", "playable", "notes", "build_notes",
                       "used_lands", "lands", "source_units", "curve", "creature_count", "splash"]
    assert [l["name"] for l in v["used_lands"]] == ["W only", "WB untapped", "WU untapped", "WU tapped"]
    assert v["combo"] == "WU" and v["splash"] is None and v["playable"] is picks
    assert v["notes"] == ["n1"] and v["build_notes"] == ["n1"] and v["creature_count"] == 15
    assert sum(v["lands"].values()) == 17 and len(v["picks"]) == 23
    assert v["source_units"] == lf._source_units(v["lands"], v["used_lands"])
    assert v["score"] == lf._score_candidate(v["picks"], v["curve"], 15, lf._PROFILES["normal"], 30,
                                             v["source_units"])


def test_assemble_tapped_cap_and_truncation():
    picks = main_deck()
    taps = [land(60 + i, f"Tap{i}", "WU", True, 0.5 - i / 100) for i in range(3)]
    v = lf._assemble("WU", "aggro", picks, picks, [], taps, None, 30)
    assert [l["name"] for l in v["used_lands"]] == ["Tap0", "Tap1"]
    v = lf._assemble("WU", "normal", picks, picks, [], taps, None, 30)
    assert len(v["used_lands"]) == 3
    many = [land(70 + i, f"L{i:02d}", "W") for i in range(20)]
    v = lf._assemble("W", "heavy", picks, picks, [], many, None, 30)
    assert [l["name"] for l in v["used_lands"]] == [f"L{i:02d}" for i in range(18)]


def test_assemble_splash_lands_and_floor_notes():
    picks = [x for x in main_deck() if x["info"].get("role") is None] + [c(90 + i, wr=0.5) for i in range(3)]
    pool = picks + [removal(200, 0.6)]
    sl = land(80, "Swamp-ish", "B")
    base = lf._assemble("WU", "normal", picks, pool, ["b"], [sl], None, 30)
    assert base["used_lands"] == [] and base["notes"][0] == "b" and len(base["notes"]) == 2
    assert base["build_notes"] == ["b"]
    sp = {"splash_color": "B", "splash_cards": [], "sources": 3}
    v = lf._assemble("WU", "normal", picks, pool, base["build_notes"], [sl], sp, 30)
    assert v["combo"] == "WUB" and v["used_lands"] == [sl] and v["lands"]["Swamp"] == 2 and v["splash"] is sp
    assert v["notes"] == base["notes"]

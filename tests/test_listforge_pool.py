"""Pick resolution down the quality ladder, archetype rescoring, ranking keys
and the pool context step (with the stand-in card model rebound as DS)."""

import copy

import pytest

from support import listforge_cardworth as CW
from support.listforge_env import lf


def rec(name, **kw):
    base = {"name": name, "colors": "W", "mana_cost": "{1}{W}", "cmc": 2, "rarity": "C",
            "is_land": False, "is_creature": True}
    base.update(kw)
    return base


@pytest.fixture
def index(monkeypatch):
    """A card index of hand-written records: {cid: record}."""
    cards = {}
    monkeypatch.setattr(lf, "lookup_local", lambda cid: copy.deepcopy(cards.get(cid)))
    monkeypatch.setattr(lf, "DS", CW)
    return cards


def one(index, record, row=None, traits=None, table=None):
    index[1] = record
    table = dict(table or {})
    if row is not None:
        table[record["name"]] = row
    spells, lands = lf._resolve_picks([1], table, traits)
    return (spells + lands)[0]


def big_ata_table():
    # 30 usable ATAs: mean 5.5, sd > 0
    return {f"filler{i}": {"ata": 1 + (i % 10)} for i in range(30)}


@pytest.mark.parametrize("row,wr,src", [
    ({"gih_wr": 0.60, "n_gih": 100}, (200 * 0.52 + 100 * 0.60) / 300, "wr"),
    ({"gih_wr": 0.60, "n_gih": None, "n_games": 400}, (200 * 0.52 + 0.55 * 400 * 0.60) / (200 + 220.00000000000003), "wr"),
    ({"gih_wr": 0.61}, 0.61, "wr"),
    ({"gih_wr": 0.61, "n_gih": 0}, 0.52, "wr"),
    ({"gih_wr": 0, "n_gih": 100}, 0.52, "est"),
    ({"gih_wr": None}, 0.52, "est"),
    ({}, 0.52, "est"),
])
def test_ladder(index, row, wr, src):
    c = one(index, rec("A"), row)
    assert c["wr"] == pytest.approx(wr, abs=1e-15) and c["value_src"] == src
    assert c["wr_estimated"] is (src != "wr")


def test_ladder_shrinks_toward_the_prior_exactly(index):
    c = one(index, rec("A", rarity="R"), {"gih_wr": 0.60, "n_gih": 100})
    assert c["wr"] == CW.blend(0.60, 100, 0.54)


@pytest.mark.parametrize("ata,usable", [(3.0, True), (2, True), (0, False), (-1.0, False), ("3", False)])
def test_ata_gate(index, ata, usable):
    table = big_ata_table()
    c = one(index, rec("A"), {"ata": ata}, table=table)
    assert c["value_src"] == ("ata" if usable else "est")
    if usable:
        st = CW.ata_stats(list({**table, "A": {"ata": ata}}.values()))
        assert c["wr"] == CW.ata_prior(ata, st)


def test_ata_needs_thirty_usable_values(index):
    table = {f"f{i}": {"ata": 1 + i % 7} for i in range(28)}
    assert one(index, rec("A"), {"ata": 3.0}, table=table)["value_src"] == "est"  # 29 values
    table["f28"] = {"ata": 9.0}
    assert one(index, rec("A"), {"ata": 3.0}, table=table)["value_src"] == "ata"  # 30 values


@pytest.mark.parametrize("row_rarity,index_letter,field,prior", [
    (None, "C", "common", 0.52), (None, "U", "uncommon", 0.53), (None, "R", "rare", 0.54),
    (None, "M", "mythic", 0.55), ("Rare", "C", "Rare", 0.54), (None, "", None, 0.52),
])
def test_rarity_letters(index, row_rarity, index_letter, field, prior):
    row = {"rarity": row_rarity} if row_rarity else {}
    c = one(index, rec("A", rarity=index_letter), row)
    assert c["rarity"] == field and c["wr"] == prior


@pytest.mark.parametrize("cost,gold", [("{W}{U}", True), ("{W/U}", False), ("{W}{W}", False), ("{2}{W}{U/P}", False)])
def test_gold(index, monkeypatch, cost, gold):
    seen = []

    def prior(tr, rarity, cmc, g=False):
        seen.append(g)
        return 0.5

    fake = type("DS", (), {k: staticmethod(getattr(CW, k)) for k in dir(CW) if not k.startswith("_")})
    fake.text_prior = staticmethod(prior)
    monkeypatch.setattr(lf, "DS", fake)
    one(index, rec("A", mana_cost=cost, colors="WU"))
    assert seen == [gold]


def test_record_fields_and_order(index):
    info = rec("A", colors="wu", mana_cost="{W}{U}")
    tr = {"score": 0.01}
    index[1] = info
    spells, _ = lf._resolve_picks(["1"], {"A": {"gih_wr": 0.6, "iwd": 0.02, "stars": 3.5}}, {"A": tr})
    c = spells[0]
    assert list(c) == ["cid", "name", "info", "wr", "wr_estimated", "value_src", "iwd", "stars", "rarity",
                       "colors", "cmc", "mana_cost", "pips", "traits"]
    assert c["cid"] == 1 and c["colors"] == "WU" and c["traits"] is tr and c["info"] == info
    assert c["iwd"] == 0.02 and c["stars"] == 3.5


@pytest.mark.parametrize("fields,fix,tapped", [
    ({"colors": "", "land_colors": "wubrg"}, "WUBRG", False),
    ({"colors": "", "land_colors": ""}, "", False),
    ({"colors": "WB", "land_colors": "w"}, "WB", False),
    ({"colors": "W", "tapland": False, "tapcond": "unless you control two lands"}, "W", True),
    ({"colors": "W", "tapland": True}, "W", True),
])
def test_land_fields(index, fields, fix, tapped):
    c = one(index, rec("L", is_land=True, is_creature=False, mana_cost="", **fields))
    assert c["fix_colors"] == fix and c["tapland"] is tapped


def test_duplicates_unknown_ids_and_order(index):
    index.update({5: rec("Bravo"), 3: rec("Alpha"), 4: rec("Alpha"), 9: {"name": ""},
                  7: rec("Plains", is_land=True, is_creature=False, colors="W", mana_cost="")})
    spells, lands = lf._resolve_picks([5, 4, 3, 5, 42, 9, 7], {})
    assert [(c["name"], c["cid"]) for c in spells] == [("Alpha", 3), ("Alpha", 4), ("Bravo", 5), ("Bravo", 5)]
    assert spells[2] == spells[3] and spells[2] is not spells[3]
    assert [c["name"] for c in lands] == ["Plains"] and lands[0]["fix_colors"] == "W"
    seq = list(spells)
    lf._remove_identity(seq, spells[3])
    assert seq[2] is spells[2]


def test_unconvertible_pick_raises(index):
    with pytest.raises(ValueError):
        lf._resolve_picks(["x"], {})


def cards(*specs):
    return [{"cid": i, "name": n, "wr": w, "cmc": 2, "info": {"is_creature": True}} for i, (n, w) in enumerate(specs)]


@pytest.mark.parametrize("n,wr,aw,taken", [(49, 0.55, 0.70, False), (50, 0.55, 0.70, True), (50, 0.55, 0, True)])
def test_rescoring_boundary(n, wr, aw, taken):
    c = cards(("A", wr))
    out = lf._rescored_for_archetype(c, {"cards": {"A": {"gih_wr": aw, "n_games": n}}})
    r = out[0]
    assert r is not c[0] and "wr_archetype" not in c[0]
    assert r["n_games_archetype"] == n and r["wr_aggregate"] == wr
    if taken:
        assert (r["wr"], r["wr_archetype"], r["value_src"], r["wr_estimated"]) == (aw, aw, "wr", False)
    else:
        assert r["wr"] == wr and r["wr_archetype"] is None


def test_rescoring_without_table():
    c = cards(("A", 0.5))
    assert lf._rescored_for_archetype(c, None) is c
    out = lf._rescored_for_archetype(c, {"archetype": "WU"})
    assert out[0]["wr_archetype"] is None and out[0]["n_games_archetype"] == 0 and out[0]["wr_aggregate"] == 0.5


def test_ranking_ties():
    a = {"cid": 2, "name": "apple", "wr": 0.5}
    b = {"cid": 1, "name": "Zed", "wr": 0.5}
    c = {"cid": 3, "name": "Zed", "wr": 0.5}
    d = {"cid": 3, "name": "Zed", "wr": 0.5, "v": 0.0}
    e = {"cid": 4, "name": "Q", "wr": 0.1, "v": None}
    assert lf._val(d) == 0.0 and lf._val(e) == 0.1
    items = [a, c, b]
    assert [x["cid"] for x in sorted(items, key=lf._rank)] == [1, 3, 2]
    assert [x["cid"] for x in sorted(items, key=lf._rank_worst)] == [1, 3, 2]
    assert (lf._payoff_scale({"wr_archetype": 0.0}), lf._payoff_scale({"wr_archetype": None}),
            lf._payoff_scale({})) == (0.5, 1.0, 1.0)


def test_remove_identity_falls_back_to_equality_then_raises():
    x = {"name": "A"}
    seq = [{"name": "A"}, {"name": "B"}]
    lf._remove_identity(seq, x)
    assert seq == [{"name": "B"}]
    with pytest.raises(ValueError):
        lf._remove_identity(seq, x)


def test_contextualize_proxy(monkeypatch):
    seen = []

    class DS:
        @staticmethod
        def context(cards):
            seen.append([c["name"] for c in cards])
            return {"supply": {}, "demand": {}}

        @staticmethod
        def adjust(card, ctx, scale=1.0):
            return (0.01 if scale == 1.0 else 0.002), []

    monkeypatch.setattr(lf, "DS", DS)
    pool = [{"cid": i, "name": f"c{i:02d}", "wr": 0.40 + i / 100, "v": 9.0} for i in range(30)]
    pool[0]["wr_archetype"] = 0.4
    before = copy.deepcopy(pool)
    out = lf._contextualize(pool)
    assert seen == [[f"c{i:02d}" for i in range(29, 3, -1)]]
    assert [c["v"] for c in out] == [pool[0]["wr"] + 0.002] + [c["wr"] + 0.01 for c in pool[1:]]
    assert pool == before and all(o is not p for o, p in zip(out, pool))
    assert lf._contextualize([]) == []

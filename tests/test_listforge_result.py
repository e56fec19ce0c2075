"""Display rows, the theme line, deck text, the explanation lines, and the
two mended faults: drafted lands are told apart by identity when the
sideboard is formed, and a splash whose cards the interaction floor swaps
out again is no splash."""

import os
import re
from collections import Counter

import pytest

from support import listforge_cardworth as CW
from support import listforge_pools as P
from support.listforge_pools import otj  # noqa: F401  (fixture)
from support.listforge_env import lf


def row_card(i, name, cmc=2, wr=0.5, creature=False, land=False, stars=None):
    return {"cid": i, "name": name, "wr": wr, "stars": stars, "colors": "W", "mana_cost": "{W}", "cmc": cmc,
            "info": {"is_creature": creature, "is_land": land}, "value_src": "wr"}


def test_aggregate_order_and_representative():
    cards = [row_card(1, "Bear", wr=0.5, creature=True), row_card(2, "Bear", wr=0.6, creature=True),
             row_card(3, "Elk", cmc=2.5, wr=0.7, creature=True), row_card(4, "Zero", cmc=None, creature=True),
             row_card(5, "Bolt", stars=2.0), row_card(6, "Nostars", wr=0.9), row_card(7, "Plains", land=True),
             row_card(8, "Plains", land=True), row_card(9, "Plains", land=True), row_card(10, "island", land=True),
             row_card(11, "Bayou", land=True, creature=True), {"cid": 12, "name": "Bare", "wr": 0.4, "stars": None,
                                                                 "colors": "", "mana_cost": "", "cmc": 0}]
    rows = lf._aggregate_by_name(cards)
    assert [r["name"] for r in rows] == ["Zero", "Elk", "Bear", "Bolt", "Nostars", "Bare", "Plains", "Bayou",
                                         "island"]
    bear = rows[2]
    assert (bear["cid"], bear["count"], bear["wr"]) == (2, 2, 0.6)
    assert list(bear) == ["cid", "name", "count", "wr", "wr_estimated", "value_src", "stars", "rarity", "colors",
                          "mana_cost", "cmc", "is_creature", "is_land"]
    assert rows[5]["value_src"] == "wr" and rows[5]["is_creature"] is False and rows[5]["rarity"] is None
    assert lf._aggregate_by_name([]) == []


@pytest.mark.parametrize("combo,themes,want", [
    ("WU", {"WU": [["scry_surveil", 3.0], ["tokens", 2.0], ["lifegain", 1.0]]},
     "WU theme in this set: scry & surveil, go-wide"),
    ("WU", {"WU": [["tribe:rogue", 1.0]]}, "WU theme in this set: Rogues"),
    ("W", {"W": [["tokens", 1.0]]}, ""),
    ("WUB", {"WUB": [["tokens", 1.0]]}, ""),
    ("WU", {}, ""),
    ("WU", None, ""),
    ("WU", {"UB": [["tokens", 1.0]]}, ""),
])
def test_theme_line(monkeypatch, combo, themes, want):
    monkeypatch.setattr(lf, "DS", CW)
    assert lf._theme_line(combo, themes) == want


def test_format_deck_text():
    s = {"main": [{"count": 2, "name": "zap"}, {"count": 1, "name": "Bear"}, {"count": 1, "name": "apple"}],
         "lands": {"Island": 8, "Plains": 9},
         "side": [{"count": 1, "name": "Wall"}, {"count": 3, "name": "ant"}]}
    assert lf.format_deck_text(s) == "1 apple\n1 Bear\n2 zap\n8 Island\n9 Plains\n\nSideboard\n3 ant\n1 Wall"
    s["side"] = []
    assert lf.format_deck_text(s) == "1 apple\n1 Bear\n2 zap\n8 Island\n9 Plains"
    assert lf.format_deck_text(None) == "" and lf.format_deck_text({}) == ""
    with pytest.raises(KeyError):
        lf.format_deck_text({"main": []})


@pytest.fixture
def index(monkeypatch):
    cards = {}
    monkeypatch.setattr(lf, "lookup_local", lambda cid: dict(cards[cid]) if cid in cards else None)
    monkeypatch.setattr(lf, "DS", CW)
    return cards


def spell(name, cost, cmc, creature=True, rarity="C", role=None):
    colors = "".join(ch for ch in "WUBRG" if ch in cost)
    return {"name": name, "mana_cost": cost, "cmc": cmc, "colors": colors, "rarity": rarity, "is_land": False,
            "is_creature": creature, "role": role or ("creature" if creature else "spell")}


def test_sideboard_keeps_every_drafted_land_copy(index):
    for i in range(26):
        index[100 + i] = spell(f"W{i:02d}", "{1}{W}" if i % 3 else "{W}", 1 + i % 5, creature=i < 17)
    index[7] = {"name": "Plains", "mana_cost": "", "cmc": 0, "colors": "W", "rarity": "C", "is_land": True,
                "is_creature": False}
    picks = [100 + i for i in range(26)] + [7] * 20
    s = lf.suggest_deck(picks, None)
    assert s["lands"] == {"Plains": s["lands_count"]}
    sideboard_plains = sum(r["count"] for r in s["side"] if r["name"] == "Plains")
    assert sideboard_plains == 20 - s["lands_count"] > 0
    assert s["main_count"] + s["side_count"] + s["lands_count"] == len(picks)


def test_splash_swapped_out_by_the_floor_is_no_variant(monkeypatch):
    monkeypatch.setattr(lf, "DS", CW)

    def card(i, name, wr, agg, creature=True, role=None, pips="W", cmc=3):
        info = {"is_creature": creature}
        if role:
            info["role"] = role
        return {"cid": i, "name": name, "wr": wr, "wr_aggregate": agg, "cmc": cmc, "iwd": 0, "info": info,
                "pips": [(frozenset(pips), False)], "traits": None, "stars": None, "rarity": "common"}

    main = [card(i, f"cre{i:02d}", 0.65, 0.60) for i in range(14)]
    main += [card(20 + i, f"spl{i}", 0.65, 0.52 if i else 0.50, creature=False, cmc=5) for i in range(9)]
    removal = [card(40 + i, f"rem{i}", 0.60, 0.60, creature=False, role="removal") for i in range(2)]
    pool = main + removal
    base = lf._assemble("W", "normal", main, pool, [], [], None, len(pool))
    assert sum(1 for c in base["picks"] if c["info"]["is_creature"]) == 13
    splash_creature = {**card(60, "splashed", 0.55, None, pips="B"), "wr_aggregate": None}
    del splash_creature["wr_aggregate"]
    v = lf._splash_variant("W", "normal", base, [splash_creature], "B", pool, [], len(pool))
    assert v is None


FIRST = re.compile(r"^(16|17|18) lands \u2014 (normal|aggro|heavy) build \(\d+ playables at 2 CMC or less, \d+ at 5\+\)$")
SPLASH = re.compile(r"^(splashing [WUBRG] for .+: [234] sources \(~\d+% castable by turn [1-8]\)|"
                    r"no splash: the two-color build scored higher|no splash: no card cleared the impact gate)$")
RUNNER = re.compile(r"^[WUBRG]{1,2} over [WUBRG]{1,2}: \d+ different cards, -?\d+% lower score$")


def test_explanation_lines_on_real_pools(otj):
    cards, agg, pairs = otj
    runner_seen = splash_seen = 0
    for seed in range(8):
        for pool in (P.sealed_pool(cards, seed), P.draft_pool(cards, agg, seed)):
            s = lf.suggest_deck(pool, agg, pairs)
            assert FIRST.match(s["why"][0]) and SPLASH.match(s["why"][1]), s["why"]
            rest = s["why"][2:]
            if rest and RUNNER.match(rest[0]):
                runner_seen += 1
                a, b = rest[0].split(":")[0].split(" over ")
                assert a != b and a == s["colors"] if not s["splash"] else a != b
                assert int(rest[0].split(": ")[1].split(" ")[0]) >= lf._RUNNER_UP_MIN_DIFF
                rest = rest[1:]
            assert all(line.startswith(("synergy: ", s["colors"][:2])) for line in rest)
            if s["splash"]:
                splash_seen += 1
                names = [c["name"] for c in s["splash"]["cards"]]
                main_names = {r["name"] for r in s["main"]}
                assert set(names) <= main_names and s["splash"]["color"] in s["colors"]
                assert s["why"][1].startswith(f"splashing {s['splash']['color']} for {', '.join(names)}: "
                                              f"{s['splash']['sources']} sources")
            drafted = [n for n in s["lands"] if n not in lf._BASIC_TO_COLOR]
            if drafted:
                n = sum(s["lands"][d] for d in drafted)
                assert s["notes"][-1] == f"{n} drafted land{'s' if n != 1 else ''} in the mana base"
            assert s["assessment"] in ("ratings", "partial", "estimated")
            assert all("role" in r and "synergy" in r for r in s["main"])
    assert runner_seen and splash_seen

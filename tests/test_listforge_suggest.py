"""suggest_deck end to end on real set data: agreement with the plain
reading, the deck's invariants, determinism, gates and the result's shape."""

import copy
import os
import random
from collections import Counter

import pytest

from support import listforge_pools as P
from support.listforge_pools import otj  # noqa: F401  (fixture)
from support.listforge_env import lf
from support.listforge_ref import Reference, format_deck_text as ref_text

KEYS = ["colors", "main", "lands", "side", "main_count", "lands_count", "side_count", "score", "curve",
        "creature_count", "interaction_count", "profile", "why", "notes", "archetype_aware", "splash", "plan",
        "assessment"]


def pools(otj, n=6):
    cards, agg, _ = otj
    out = []
    for seed in range(n):
        out.append(("sealed", seed, P.sealed_pool(cards, seed)))
        out.append(("draft", seed, P.draft_pool(cards, agg, seed)))
    return out


def test_matches_plain_reading_bit_for_bit(otj):
    cards, agg, pairs = otj
    ref = Reference(lf)
    for kind, seed, pool in pools(otj):
        for args in ((pool, agg, pairs), (pool, agg), (pool, None)):
            got, want = lf.suggest_deck(*args), ref.suggest(*args)
            assert got == want, (kind, seed, len(args))
            assert lf.format_deck_text(got) == ref_text(want)


def test_matches_plain_reading_with_synergy(otj, monkeypatch):
    from support import listforge_cardworth as CW

    monkeypatch.setattr(lf, "DS", CW)
    cards, agg, pairs = otj
    traits, themes = P.synthetic_traits(cards)
    ref = Reference(lf)
    for kind, seed, pool in pools(otj, 4):
        for args in ((pool, agg, pairs, traits, themes), (pool, {"cards": {}}, None, traits, themes)):
            got, want = lf.suggest_deck(*args), ref.suggest(*args)
            assert got == want, (kind, seed, len(args))


def test_deck_invariants_on_real_pools(otj):
    cards, agg, pairs = otj
    for kind, seed, pool in pools(otj):
        s = lf.suggest_deck(pool, agg, pairs)
        assert list(s) == KEYS
        assert s["main_count"] + s["lands_count"] == 40
        assert s["lands_count"] == lf._PROFILES[s["profile"]]["lands"]
        assert sum(s["curve"].values()) == s["main_count"]
        # every main card castable in the deck's colours
        colours = set(s["colors"])
        for row in s["main"]:
            assert lf.castable_in(lf.pips_or_colors(row["mana_cost"], row["colors"]), colours), row["name"]
        # the pool is conserved copy for copy: main + sideboard + drafted lands used
        drafted_in_main = Counter()
        for name, n in s["lands"].items():
            drafted_in_main[name] += n
        whole = Counter()
        for cid in pool:
            rec = lf.lookup_local(cid)
            if rec:
                whole[rec["name"]] += 1
        seen = Counter({r["name"]: r["count"] for r in s["main"]})
        seen.update({r["name"]: r["count"] for r in s["side"]})
        for name, n in whole.items():
            if name in lf._BASIC_TO_COLOR:
                continue
            used = drafted_in_main[name] if name not in lf._BASIC_TO_COLOR else 0
            assert seen[name] + used == n, name
        assert s["side_count"] + s["main_count"] + sum(
            n for name, n in s["lands"].items() if name not in lf._BASIC_TO_COLOR) == sum(
            n for name, n in whole.items() if name not in lf._BASIC_TO_COLOR)
        assert 2 <= len(s["why"]) <= 6
        assert s["why"][0].startswith(f"{lf._PROFILES[s['profile']]['lands']} lands \u2014 {s['profile']} build (")


def test_deterministic_under_shuffled_picks_and_warm_memo(otj):
    cards, agg, pairs = otj
    pool = P.sealed_pool(cards, 3)
    first = lf.suggest_deck(pool, agg, pairs)
    shuffled = list(pool)
    random.Random(7).shuffle(shuffled)
    assert lf.suggest_deck(shuffled, agg, pairs) == first
    assert lf.suggest_deck(pool, agg, pairs) == first


def test_inputs_unchanged(otj):
    cards, agg, pairs = otj
    pool = P.draft_pool(cards, agg, 2)
    before = copy.deepcopy((pool, agg, pairs))
    lf.suggest_deck(pool, agg, pairs)
    assert (pool, agg, pairs) == before


def test_spell_gate(otj):
    cards, agg, pairs = otj
    spells = [c["mtgo_id"] for c in cards if "Land" not in c["type_line"] and c["rarity"] == "common"]
    lands = [c["mtgo_id"] for c in cards if "Land" in c["type_line"] and "Basic" not in c["type_line"]][:5]
    calls = []
    orig = lf.castable_in

    def counting(*a):
        calls.append(a)
        return orig(*a)

    lf.castable_in = counting
    try:
        assert lf.suggest_deck(spells[:19] + lands, agg) is None
        assert calls == []
        lf.suggest_deck(spells[:20], agg)
        assert len(calls) >= 15 * 20
    finally:
        lf.castable_in = orig


def test_no_picks_and_unknown_ids():
    assert lf.suggest_deck([], None) is None
    assert lf.suggest_deck([987654321] * 40, None) is None


def test_card_model_entry_point_and_rebinding_agree(otj, monkeypatch):
    import types

    cards, agg, pairs = otj
    traits, themes = P.real_traits(os.path.dirname(os.environ["PELLUCOR_CARD_DATA"]))
    if traits is None or not hasattr(lf.DS, "_capi"):
        pytest.skip("the card model module is not installed")
    real = lf.DS
    pool = P.sealed_pool(cards, 4)
    fast = lf.suggest_deck(pool, agg, pairs, traits, themes)
    proxy = types.SimpleNamespace(**{n: getattr(real, n) for n in dir(real) if not n.startswith("__")})
    calls = []
    orig_adjust = real.adjust

    def counting_adjust(*a):
        calls.append(1)
        return orig_adjust(*a)

    proxy.adjust = counting_adjust
    monkeypatch.setattr(lf, "DS", proxy)
    slow = lf.suggest_deck(pool, agg, pairs, traits, themes)
    assert slow == fast and calls
    assert slow == Reference(lf).suggest(pool, agg, pairs, traits, themes)
    # the module itself with adjust rebound: the rebound function is called
    monkeypatch.setattr(lf, "DS", real)
    monkeypatch.setattr(real, "adjust", counting_adjust)
    calls.clear()
    assert lf.suggest_deck(pool, agg, pairs, traits, themes) == fast and calls



class _Axis(str):
    """An axis name of a str subclass: the card model takes it, its prepared
    snapshot of a card does not (so that card's calls go the unprepared way)."""


def _odd_traits(traits, names, odd, mode):
    """`odd` cards get str-subclass axes (or int weights); every other card
    supplies "oddity", which the odd ones reward."""
    out = {}
    for n in names:
        rec = dict(traits.get(n) or {})
        if n in odd and mode == "subclass":
            for side in ("g", "w"):
                if rec.get(side):
                    rec[side] = {_Axis(k): v for k, v in rec[side].items()}
            rec["w"] = dict(rec.get("w") or {}, **{_Axis("oddity"): 3.0})
        elif n in odd:
            for side in ("g", "w"):
                if rec.get(side):
                    rec[side] = {k: int(round(v)) or 1 for k, v in rec[side].items()}
            rec["w"] = dict(rec.get("w") or {}, oddity=3)
        else:
            rec["g"] = dict(rec.get("g") or {}, oddity=1.0)
        out[n] = rec
    return out


@pytest.mark.parametrize("mode, which", [("subclass", "all"), ("subclass", "below_best_26"),
                                         ("ints", "below_best_26")])
def test_card_model_entry_point_with_odd_traits(otj, mode, which):
    cards, agg, pairs = otj
    traits, themes = P.real_traits(os.path.dirname(os.environ["PELLUCOR_CARD_DATA"]))
    if traits is None or not hasattr(lf.DS, "_capi"):
        pytest.skip("the card model module is not installed")
    ref = Reference(lf)
    for seed in (2, 7):
        pool = P.sealed_pool(cards, seed)
        names = sorted({lf.lookup_local(cid)["name"] for cid in pool if lf.lookup_local(cid)})
        odd = set(names)
        if which == "below_best_26":
            # outside the best 26 that the pool context is taken from
            rated = [n for n in names if agg["cards"].get(n, {}).get("gih_wr")]
            odd = set(sorted(rated, key=lambda n: -agg["cards"][n]["gih_wr"])[34:50])
        tr = _odd_traits(traits, names, odd, mode)
        spells, _lands = lf._resolve_picks(pool, agg["cards"], tr)
        assert lf._contextualize(spells) == ref.contextualize(spells), seed
        assert lf.suggest_deck(pool, agg, pairs, tr, themes) == ref.suggest(pool, agg, pairs, tr, themes), seed

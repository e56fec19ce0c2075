"""Every operation leaves its inputs as they were (deep-equal), on a real
resolved pool; refinement's trial count stays within its bound."""

import copy
import os

import pytest

from support import listforge_pools as P
from support.listforge_env import lf


@pytest.fixture(scope="module")
def pool(shared_data):
    old = os.environ.get("PELLUCOR_CARD_DATA")
    os.environ["PELLUCOR_CARD_DATA"] = os.path.join(shared_data, P.CARDS_FILE)
    cards = P.load_cards(shared_data)
    agg, pairs = P.load_ratings(shared_data)
    picks = P.sealed_pool(cards, 21)
    spells, lands = lf._resolve_picks(picks, agg["cards"])
    yield picks, agg, pairs, spells, lands
    if old is None:
        os.environ.pop("PELLUCOR_CARD_DATA", None)
    else:
        os.environ["PELLUCOR_CARD_DATA"] = old


def unchanged(fn, *args):
    before = copy.deepcopy(args)
    out = fn(*args)
    assert args == before, fn
    return out


def test_every_step_leaves_its_inputs(pool):
    picks, agg, pairs, spells, lands = pool
    unchanged(lf._resolve_picks, picks, agg["cards"], None)
    playable = [c for c in spells if lf.castable_in(c["pips"], set("BG"))]
    res = unchanged(lf._rescored_for_archetype, playable, pairs["BG"])
    res = unchanged(lf._contextualize, res)
    names, cheap, top = unchanged(lf._viable_profiles, res)
    b = unchanged(lf._build_main_smart, res, lf._PROFILES["normal"])
    unchanged(lf._enforce_interaction_floor, b["picks"], res)
    v = unchanged(lf._assemble, "BG", "normal", b["picks"], res, b["notes"], lands, None, len(res))
    unchanged(lf._build_mana_base, "BG", b["picks"], "", lands)
    unchanged(lf._source_units, v["lands"], v["used_lands"])
    for c in b["picks"][:5]:
        unchanged(lf._castability, c, v["source_units"])
    agg_sorted = sorted(lf._wr_agg(c) for c in spells)
    p75 = agg_sorted[int((len(agg_sorted) - 1) * 0.75)]
    by = unchanged(lf._splash_candidates, "BG", b["picks"], spells, p75)
    for col, cl in by.items():
        unchanged(lf._splash_variant, "BG", "normal", v, cl, col, res, lands, len(res))
    v.update(pool_cheap=cheap, pool_top=top, had_splash_option=bool(by))
    unchanged(lf._dedupe, [v, v])
    before_count = lf._assembly_count()
    r = unchanged(lf._refine, v, lands)
    assert lf._assembly_count() - before_count <= 2 * 36
    unchanged(lf._aggregate_by_name, r["picks"])
    s = unchanged(lf.suggest_deck, picks, agg, pairs, None, None)
    unchanged(lf.format_deck_text, s)

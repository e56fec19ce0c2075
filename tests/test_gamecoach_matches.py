"""Whole matches on real data: a real Modern deck against three real
opposing decks' casts after game one (census from casts, and the census of
a typical list with the identified archetype), and a real limited match
with 17Lands-shaped ratings. The advice must read as a competent player
would accept it, and agree with the plain Python reading."""

import pytest

import service.gamecoach as g
from service import card_index
from support import gamecoach_matches as gm
from support import gamecoach_ref as ref


@pytest.fixture(scope="module")
def modern(shared_data, tmp_path_factory):
    import os
    from service import oracle_text
    before = os.environ.get("PELLUCOR_CARD_DATA")
    gm.use_card_data(gm.card_data_file(shared_data, str(tmp_path_factory.mktemp("cards"))))
    yield gm.modern_decks(shared_data)
    if before is None:
        os.environ.pop("PELLUCOR_CARD_DATA", None)
    else:
        os.environ["PELLUCOR_CARD_DATA"] = before
    oracle_text.clear_cache()


def advise(*args, **kw):
    a = g.suggest_sideboard(*args, **kw)
    assert a == ref.suggest_sideboard(*args, **kw)
    return a


def check_competent(ans, main, side):
    main_names = {r["name"] for r in main}
    side_names = {r["name"] for r in side}
    for e in ans["swaps"] + ans["close_calls"]:
        i, o = e["in"], e["out"]
        assert i["name"] in side_names and o["name"] in main_names
        assert not (card_index.lookup_by_name(i["name"]) or {}).get("is_land"), "a land brought in"
        assert not o["is_creature"], "a creature cut without win-rate tables"
        assert e["reason"] and e["delta"] > 0.02
    outs = [e["out"]["name"] for e in ans["swaps"]]
    for name in set(outs):
        assert outs.count(name) <= sum(r["count"] for r in main if r["name"] == name)


EXPECTED = {
    gm.BOROS_ENERGY: ("aggro", [("Celestial Purge", "Counterspell", "they're playing red: 6 red cards seen",
                                 "too slow vs their curve-out"),
                                ("Shoot the Sheriff", "Force of Negation", "live removal: 8 creatures seen",
                                 "too slow vs their curve-out")]),
    gm.ELDRAZI_RAMP: ("unread", []),
    gm.DOMAIN_ZOO: ("unread", []),
}


@pytest.mark.parametrize("opponent", [gm.BOROS_ENERGY, gm.ELDRAZI_RAMP, gm.DOMAIN_ZOO])
def test_real_deck_against_real_casts(modern, opponent):
    me = modern[gm.DIMIR_OCULUS]
    main, side = gm.deck_rows(me, "main"), gm.deck_rows(me, "side")
    ans = advise(main, side, gm.casts(gm.OPPONENT_CASTS[opponent]), None)
    check_competent(ans, main, side)
    bucket, swaps = EXPECTED[opponent]
    assert ans["opponent_archetype"] == bucket
    assert [(e["in"]["name"], e["out"]["name"], e["reason"], e["out_reason"]) for e in ans["swaps"]] == swaps
    # Harbinger (static hate) and every creature stay; no dead card is invented
    assert all(d["reason"].startswith("dead card") for d in ans["dead_cards"])


def test_identified_archetype_with_a_typical_list(modern):
    me = modern[gm.DIMIR_OCULUS]
    main, side = gm.deck_rows(me, "main"), gm.deck_rows(me, "side")
    census = gm.census_from_list(modern[gm.BOROS_ENERGY], card_index)
    staples = [{"name": "Wrath of the Skies", "c": 1.0, "p": 60}]
    ans = advise(main, side, gm.casts(gm.OPPONENT_CASTS[gm.BOROS_ENERGY][:5]), None, census_override=census,
                 opp_label="Boros Energy", expect_side=staples, your_format="Modern", opp_tags=["aggro", "must_race"])
    assert ans["opponent_summary"] is census and ans["expect_side"] is staples and ans["expect"] == []
    check_competent(ans, main, side)
    assert [(e["in"]["name"], e["reason"]) for e in ans["swaps"]] == [
        ("Celestial Purge", "they're playing red: 15 red cards in their lists"),
        ("Shoot the Sheriff", "live removal: 25 creatures in their lists")]
    assert ans["notes"][:3] == [
        "Opponent identified as Boros Energy from the cards they've cast — the profile below is that archetype's "
        "typical list.",
        "Opponent looks aggressive. Lean toward cheap interaction and early plays; cut top-end cards that come "
        "down too late.",
        "Their typical list runs 2 enchantment(s)."]


def test_real_limited_match(modern, shared_data):
    main, side, _ = gm.limited_pool(shared_data, "GW")
    _, _, opp_names = gm.limited_pool(shared_data, "BR")
    ratings = gm.otj_ratings(shared_data)
    mine = gm.otj_ratings(shared_data, "GW", "GW")
    theirs = gm.otj_ratings(shared_data, "BR", "BR")
    opp = gm.casts(opp_names[:14])
    assert g.infer_pairs(main, opp) == ("WG", "BR") == ref.infer_pairs(main, opp)
    ans = advise(main, side, opp, ratings, mine, theirs)
    assert ans["notes"][-1] == "Card values weighted by GW archetype data for this set."
    assert ans["opponent_summary"]["bombs"] and len(ans["expect"]) == 4
    seen = {n.lower() for n in opp_names[:14]}
    assert all(e["name"].lower() not in seen for e in ans["expect"])
    for e in ans["swaps"] + ans["close_calls"]:
        assert e["reason"] and not (card_index.lookup_by_name(e["in"]["name"]) or {}).get("is_land")
    assert ans["swaps"] and ans["swaps"][0]["delta"] > 0.06

"""The limited road end to end over the real modules and the stand-in host:
the league deck read from MTGO's deck lines through the card index, both
players' colour pairs, the sample league's set table and the two pairs'
tables, and the advice counted from the opponent's casts (no census)."""

import collections
import re

import pytest

from support.roads_host import (ADVICE_KEYS, CENSUS_KEYS, assert_swaps, casts_of, player, roads,
                                sample_host)  # noqa: F401  (fixture)


@pytest.fixture
def league_deck(sample_host):
    main = roads.rows_of_catalogue(player.LIMITED_MAIN)
    side = roads.rows_of_catalogue(player.LIMITED_SIDE)
    return main, side


def test_league_match_from_game_one_to_the_advice(league_deck):
    main, side = league_deck
    # MTGO's deck lines carry catalogue ids only; the card index names them.
    assert not any(r["name"].startswith("#") for r in main + side)
    assert sum(r["count"] for r in main) == 40
    league = roads.load_league()
    observed = casts_of(player.LIMITED_GAME, player.OPP)
    steps = roads.limited_advice(main, side, observed, league)

    assert steps["pairs"] == ("WR", "BR")
    assert steps["my_table"]["archetype"] == "WR" and steps["opp_table"]["archetype"] == "BR"

    advice = steps["advice"]
    assert list(advice) == ADVICE_KEYS
    census = advice["opponent_summary"]
    # Counted from the casts: no list behind it, and lands are not cards seen.
    assert list(census) == CENSUS_KEYS
    nonland = {c["name"] for c in observed} - {"Swamp"}
    assert census["cards_observed"] == len(nonland)
    assert census["top_colors"] == "BR"
    assert advice["opp_label"] == "" and advice["expect_side"] == []
    assert "Card values weighted by WR archetype data for this set." in advice["notes"]
    assert f"Profile built from only {len(nonland)} observed cards — treat it as directional, not proven." \
        in advice["notes"]

    # The forecast reads the opponent's pair table: cards they have not shown.
    opp_cards = league["pair_ratings"]["BR"]["cards"]
    assert advice["expect"]
    for e in advice["expect"]:
        assert list(e) == ["name", "gih_wr", "rarity"]
        assert e["name"] in opp_cards and e["name"] not in nonland
        assert e["gih_wr"] == round(opp_cards[e["name"]]["gih_wr"], 3)
        assert e["rarity"] in ("C", "U", "R", "M")

    # Swaps bring in only what the deck's colours cast: the black sideboard stays out.
    assert_swaps(advice["swaps"] + advice["close_calls"], main, side)
    for s in advice["swaps"]:
        assert set(s["in"]["colors"]) <= set("WR"), s


def test_a_game_that_showed_too_little_gets_the_short_answer(league_deck):
    main, side = league_deck
    observed = casts_of(player.LIMITED_GAME, player.OPP)[:4]  # a Swamp and three spells
    league = roads.load_league()
    advice = roads.limited_advice(main, side, observed, league)["advice"]
    assert list(advice) == ADVICE_KEYS[:8]
    assert advice["opponent_summary"] == {"cards_observed": 3, "reason": "too few opponent plays to profile"}
    assert advice["notes"] == ["Need at least 4 of their cards seen to suggest swaps."]


def test_the_sample_league_tables_are_17lands_shaped():
    league = roads.load_league()
    names = {c["name"] for c in league["cards"]}
    assert set(league["ratings"]["cards"]) <= names
    for row in league["ratings"]["cards"].values():
        assert 0.4 < row["gih_wr"] < 0.7 and row["n_gih"] > 0 and row["n_games"] >= row["n_gih"]
        assert row["rarity"] in ("common", "uncommon", "rare", "mythic")
    for label, table in league["pair_ratings"].items():
        assert table["archetype"] == label
        assert set(table["cards"]) <= set(league["ratings"]["cards"])
    # Every catalogue id the sample player writes is in the league's cards.
    ids = {c["mtgo_id"] for c in league["cards"]}
    written = {cid for cid, _ in player.LIMITED_MAIN + player.LIMITED_SIDE}
    written |= {cid for _, _, _, cid in player.LIMITED_GAME}
    written |= {cid for pack in range(1, 4) for pick in range(1, 16) for cid in player.pack_offers(pack, pick)}
    assert written <= ids
    assert len(ids) == len(league["cards"])  # one card per catalogue id


def test_the_league_draft_is_three_packs_of_fifteen_that_the_deck_comes_from():
    league = roads.load_league()
    assert [len(pack) for pack in league["draft"]] == [15, 15, 15]
    picked = collections.Counter(cid for cid in player.draft_picks())
    assert sum(picked.values()) == 45
    for pack in range(1, 4):
        for pick in range(1, 16):
            offers = player.pack_offers(pack, pick)
            assert len(offers) == 16 - pick and offers[0] == player.PICKS[pack - 1][pick - 1][0]
    # The league deck and its sideboard are the picks and basic lands, nothing else.
    basics = {c["mtgo_id"] for c in league["cards"] if c["type_line"].startswith("Basic Land")}
    played = collections.Counter()
    for cid, n in player.LIMITED_MAIN + player.LIMITED_SIDE:
        played[cid] += n
    assert {cid: n for cid, n in played.items() if cid not in basics} == dict(picked)
    assert sum(n for cid, n in player.LIMITED_MAIN) == 40
    # Every picked card has a rating, and the card record agrees with its mana cost.
    by_id = {c["mtgo_id"]: c for c in league["cards"]}
    for cid in picked:
        card = by_id[cid]
        assert card["name"] in league["ratings"]["cards"], card["name"]
        assert league["ratings"]["cards"][card["name"]]["rarity"] == card["rarity"]
        cost_colours = set(re.findall(r"\{([WUBRG])\}", card["mana_cost"]))
        assert set(card["colors"]) == cost_colours <= set(card["color_identity"]), card["name"]
        assert ("Creature" in card["type_line"]) == ("power" in card and "toughness" in card), card["name"]

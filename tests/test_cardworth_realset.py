"""The card worth model over a real limited set: OTJ trait records from
service.cardlens and its 17Lands ratings."""

import pytest

from service import cardworth as W
from support import cardworth_decks as D
from support import cardworth_ref as R


@pytest.fixture(scope="module")
def otj(shared_data):
    return D.load(shared_data)


def test_priors_for_every_card(otj):
    cards, traits, ratings = otj
    rows = [r["deck_colors"]["All Decks"] for r in ratings.values()]
    stats = W.ata_stats(rows)
    assert stats == R.ata_stats(rows) and 3 < stats[0] < 10
    by_name = {r["name"]: r for r in ratings.values()}
    for c in cards:
        tr, rarity = traits[c["name"]], W.rarity_letter(c["rarity"])
        gold = len(c["colors"]) > 1
        prior = W.text_prior(tr, rarity, c["cmc"], gold)
        assert prior == R.text_prior(tr, rarity, c["cmc"], gold)
        assert 0.50 < prior < 0.62, (c["name"], prior)
        row = (by_name.get(c["name"]) or {}).get("deck_colors", {}).get("All Decks")
        if row and row["ata"] > 0:
            prior = W.ata_prior(row["ata"], stats)
            assert prior == R.ata_prior(row["ata"], stats)
        if row and row["gihwr"]:
            wr = W.blend(row["gihwr"] / 100.0, row["gih"], prior)
            assert wr == R.blend(row["gihwr"] / 100.0, row["gih"], prior)
            assert min(prior, row["gihwr"] / 100) <= wr <= max(prior, row["gihwr"] / 100)


def test_removal_rates_above_filler(otj):
    cards, traits, _ = otj
    tp = {c["name"]: W.text_prior(traits[c["name"]], W.rarity_letter(c["rarity"]), c["cmc"]) for c in cards}
    assert tp["Bovine Intervention"] > tp["Take Up the Shield"]


@pytest.mark.parametrize("pair", ["WU", "UB", "BR", "RG", "WG", "WB", "UR", "BG", "WR", "UG"])
def test_decks_context_adjust_and_plan(otj, pair):
    deck = D.pair_deck(pair, *otj)
    assert len(deck) == 23
    ctx = W.context(deck)
    assert ctx == R.context(deck) and list(ctx["supply"]) == list(R.context(deck)["supply"])
    for card in deck:
        for scale in (1.0, 0.5):
            assert W.adjust(card, ctx, scale) == R.adjust(card, ctx, scale)
        assert W.role_label(card) == R.role_label(card)
        assert W.synergy_note(W.adjust(card, ctx)[1]) == R.synergy_note(R.adjust(card, ctx)[1])
    assert W.plan_summary(deck) == R.plan_summary(deck)


def test_boros_goes_wide(otj):
    plan = W.plan_summary(D.pair_deck("WR", *otj))
    assert plan[0]["axis"] == "tokens" and plan[0]["label"] == "go-wide"
    assert "Great Train Heist" in plan[0]["names"]


def test_roles_read_as_a_player_would(otj):
    cards, traits, _ = otj
    pool = {c["name"]: D.pool_card(c, traits) for c in cards}
    assert W.role_label(pool["Bovine Intervention"]) == "Removal"
    assert W.role_label(pool["Wanted Griffin"]) == "Evasive threat"
    assert W.role_label(pool["Hellspur Posse Boss"]) == "Token maker"

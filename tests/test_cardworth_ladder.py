"""The card quality prior ladder: rarity letters, the text model, pick
order and the blend of thin ratings."""

import math

import pytest

from service import cardworth as W
from support import cardworth_ref as R


@pytest.mark.parametrize("r,want", [(" Mythic ", "M"), ("u", "U"), ("COMMON", "C"), ("rare", "R"), (None, ""),
                                    ("", ""), ("mythic rare", ""), ("special", "")])
def test_rarity_letter(r, want):
    assert W.rarity_letter(r) == want


def test_rarity_letter_of_a_non_text_raises():
    with pytest.raises(AttributeError):
        W.rarity_letter(5)


@pytest.mark.parametrize("tr,rarity,cmc,gold,z", [
    ({"t": "C"}, "C", 2, False, -0.235),
    ({"t": "C"}, "C", 0, False, -0.15),
    ({"t": "S", "q": {"rm": 1}}, "U", 2, False, 0.355),
    ({"t": "S"}, "C", 3, False, -0.4575),
    ({"t": "C"}, "C", 0, True, 0.0),
])
def test_text_prior_worked_values(tr, rarity, cmc, gold, z):
    got = W.text_prior(tr, rarity, cmc, gold)
    assert abs(got - (0.556 + 0.039 * z)) < 1e-12
    assert got == R.text_prior(tr, rarity, cmc, gold)


@pytest.mark.parametrize("tr,rarity,want", [(None, "R", 0.54), ({}, "M", 0.55), (None, "X", 0.52), (None, "", 0.52)])
def test_rarity_prior_without_a_record(tr, rarity, want):
    assert W.text_prior(tr, rarity, 3) == want


@pytest.mark.parametrize("tr,cmc,feature,want", [
    ({"t": "C"}, 9, "cmc", 1.75),
    ({"t": "C"}, 2.9, "cmc", 0.5),
    ({"t": "C"}, None, "cmc", 0.0),
    ({"t": "S", "q": {"tok": 5}}, 0, "tokens", 1.5),
    ({"t": "C", "w": {"a": 1, "b": 1, "c": 1}}, 0, "payoff", 1.0),
    ({"t": "E", "kw": ["flying"]}, 0, "evasion", 0.0),
    ({"t": "C", "kw": ["menace"]}, 0, "evasion", 1.0),
    ({"t": "C"}, 0, "filler_spell", 0.0),
    ({"t": "I", "q": {"draw": 2}}, 0, "filler_spell", 0.0),
    ({"t": "C", "kw": ["defender", "lifelink"]}, 0, "defender", 1.0),
])
def test_prior_features(tr, cmc, feature, want):
    f = W._prior_features(tr, "C", cmc)
    assert list(f) == list(W._PRIOR_COEF) and f["gold"] == 0.0
    assert f[feature] == want
    assert f == R.prior_features(tr, "C", cmc)


def test_gold_adds_its_coefficient():
    tr = {"t": "C", "kw": ["flying"]}
    assert abs(W.text_prior(tr, "U", 3, True) - W.text_prior(tr, "U", 3) - 0.15 * 0.039) < 1e-12


@pytest.mark.parametrize("rows,want", [
    ([{"ata": 2.0}] * 29, None),
    ([{"ata": 4.0}] * 30, None),
    ([{"ata": 1.0}, {"ata": 3.0}] * 15, (2.0, 1.0)),
    ([{"ata": 1.0}, {"ata": 3.0}] * 14 + [{"ata": 0}, {"ata": -1}, {"ata": None}, {"ata": "3"}, {}], None),
])
def test_ata_stats(rows, want):
    assert W.ata_stats(rows) == want


def test_ata_stats_of_a_non_mapping_row_raises():
    with pytest.raises(AttributeError):
        W.ata_stats([{"ata": 1.0}, [1, 2]])


@pytest.mark.parametrize("ata,stats,want", [(3.0, (5.0, 2.0), 0.58057), (5.0, (5.0, 2.0), 0.556),
                                            (7, (5, 2), 0.556 - 0.63 * 0.039)])
def test_ata_prior(ata, stats, want):
    assert abs(W.ata_prior(ata, stats) - want) < 1e-12
    assert W.ata_prior(ata, stats) == R.ata_prior(ata, stats)


@pytest.mark.parametrize("wr,n,prior,want", [(0.60, 100, 0.55, 0.55 + 0.05 / 3), (0.60, 0, 0.55, 0.55),
                                             (0.60, None, 0.55, 0.55), (0.60, -5, 0.55, 0.55),
                                             (0.60, 200, 0.50, 0.55)])
def test_blend(wr, n, prior, want):
    assert abs(W.blend(wr, n, prior) - want) < 1e-12
    assert W.blend(wr, n, prior) == R.blend(wr, n, prior)


@pytest.mark.parametrize("tr, rarity, cmc, steps", [
    ({"t": "C"}, "U", 0, 0.04),
    ({"t": "C"}, "R", 0, 0.45),
    ({"t": "C"}, "M", 0, 0.86),
    ({"t": "C", "kw": ["lifelink"]}, "C", 0, 0.42),
    ({"t": "C", "kw": ["menace"]}, "C", 0, 0.12),
    ({"t": "C", "kw": ["defender"]}, "C", 0, -0.17),
    ({"t": "C"}, "C", 4, -0.17),
    ({"t": "C"}, "C", 7, -0.2975),
    ({"t": "C"}, "C", 12, -0.2975),  # mana value counts up to 7
])
def test_each_trait_moves_the_prior_by_its_weight(tr, rarity, cmc, steps):
    # Against a plain common creature of mana value 0: the trait's weight in
    # set standard deviations of win rate.
    base = W.text_prior({"t": "C"}, "C", 0)
    assert abs(W.text_prior(tr, rarity, cmc) - base - steps * 0.039) < 1e-12


def test_priors_agree_with_plain_reading_bit_for_bit():
    import random
    rnd = random.Random(3)
    for _ in range(500):
        tr = {"t": rnd.choice(["C", "S", "E", "CA", ""]),
              "q": {k: rnd.choice([0, 1, 0.35, 0.7, 2]) for k in rnd.sample(["rm", "draw", "tok", "recur", "etb"], 2)},
              "kw": rnd.sample(["flying", "lifelink", "defender", "menace"], rnd.randint(0, 2)),
              "w": {a: 1.0 for a in rnd.sample(["tokens", "spells", "lifegain"], rnd.randint(0, 3))}}
        args = (tr, rnd.choice("CURMX"), rnd.randint(0, 9), rnd.random() < 0.3)
        assert W.text_prior(*args) == R.text_prior(*args)
    rows = [{"ata": rnd.uniform(1, 14)} for _ in range(200)]
    assert W.ata_stats(rows) == R.ata_stats(rows)
    assert math.isclose(W.ata_stats(rows)[0], sum(r["ata"] for r in rows) / 200)

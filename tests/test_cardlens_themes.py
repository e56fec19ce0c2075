"""Set themes of the colour pairs."""

import pytest

from service import cardlens as C


def card(colors, rarity="C", g=None, w=None, t="C"):
    c = {"colors": colors, "rarity": rarity, "t": t}
    if g:
        c["g"] = g
    if w:
        c["w"] = w
    return c


def filler(n, colors="G"):
    return [card(colors) for _ in range(n)]


@pytest.mark.parametrize("colors,want", [("gw", "WG"), ("UUW", "WU"), ("RW", "WR"), ("WUB", None), ("C", None),
                                         ("", None), (None, None), ("bx", None), ("Bu", "UB")])
def test_pair_of(colors, want):
    assert C._pair_of(colors) == want


PAIRS = ("WU", "UB", "BR", "RG", "WG", "WB", "UR", "BG", "WR", "UG")


def test_themes_are_named_by_pair_in_the_pairs_order():
    # One theme in every pair, dealt in reverse order with the colours spelt backwards.
    cards = []
    for p in reversed(PAIRS):
        cards += [card(p[::-1].lower(), g={"axis_" + p: 1.0})] * 2
    cards += filler(40, "W")
    got = C.derive_set_themes(cards)
    assert list(got) == list(PAIRS)
    assert got == {p: [["axis_" + p, 6.0]] for p in PAIRS}


@pytest.mark.parametrize("rarity, n, themed", [("C", 2, True), ("U", 2, True), ("R", 3, False), ("R", 4, True),
                                               ("M", 4, False), ("M", 5, True)])
def test_rarity_weighs_the_signposts(rarity, n, themed):
    # A pair needs a weight of two: commons and uncommons count whole,
    # rares 0.6 and mythics 0.4.
    cards = [card("WB", rarity, g={"lifegain": 1.0})] * n + filler(40)
    assert C.derive_set_themes(cards) == ({"WB": [["lifegain", 6.0]]} if themed else {})


def test_two_gold_commons_cap_the_lift():
    cards = [card("WB", g={"lifegain": 1.0})] * 2 + filler(18)
    assert C.derive_set_themes(cards) == {"WB": [["lifegain", 6.0]]}
    # Lands count nowhere.
    lands = [card("WB", g={"lifegain": 1.0, "ramp": 1.0}, t="L")] * 5
    assert C.derive_set_themes(cards + lands) == {"WB": [["lifegain", 6.0]]}


def test_share_base_and_lift():
    cards = [card("WU", g={"tokens": 1.0})] * 2 + [card("WU", "U")] * 2
    cards += [card("G", g={"tokens": 1.0})] * 6 + filler(30)
    assert C.derive_set_themes(cards) == {"WU": [["tokens", 1.25]]}


@pytest.mark.parametrize("n,want", [(2, {}), (4, {"WB": [["lifegain", 6.0]]})])
def test_gold_rares_need_weight_two(n, want):
    cards = [card("WB", "R", g={"lifegain": 1.0})] * n + filler(40)
    assert C.derive_set_themes(cards) == want


def test_one_signpost_is_not_a_theme():
    cards = [card("BG", g={"graveyard": 1.0}), card("BG")] + filler(20)
    assert C.derive_set_themes(cards) == {}


@pytest.mark.parametrize("axis", ["spells", "legendary"])
def test_generic_axes_count_only_as_rewards(axis):
    provided = [card("UR", g={axis: 1.0})] * 3 + filler(20)
    assert C.derive_set_themes(provided) == {}
    rewarded = [card("UR", w={axis: 1.0})] * 3 + filler(20)
    assert C.derive_set_themes(rewarded) == {"UR": [[axis, 7.5]]}


def test_shared_mono_payoffs():
    def mono(c):
        return [card(c, w={"spells": 1.0})] * 2 + [card(c)] * 8
    cards = mono("U") + mono("R") + [card("W")] * 10 + [card("B")] * 10
    assert C.derive_set_themes(cards) == {"UR": [["spells", 2.0]]}
    assert C.derive_set_themes(mono("U") + mono("R")) == {}


@pytest.mark.parametrize("top,want", [
    (3, [["counters", 3.6], ["landfall", 2.88], ["ramp", 2.4]]),
    (1, [["counters", 3.6]]),
    (0, []),
])
def test_ranking_and_top(top, want):
    cards = [card("RG", g={"counters": 1.0, "landfall": 0.8})] * 3 + [card("RG", g={"ramp": 1.0})] * 2
    cards += filler(30, "W")
    assert C.derive_set_themes(cards, top) == {"RG": want}


def test_lower_case_rarity_weighs_point_eight():
    cards = [card("WB", "c", g={"lifegain": 1.0})] * 2 + filler(18)
    assert C.derive_set_themes(cards) == {}
    cards = [card("WB", "c", g={"lifegain": 1.0})] * 3 + filler(17)
    assert C.derive_set_themes(cards) == {"WB": [["lifegain", 6.0]]}


def test_empty_and_defaults():
    assert C.derive_set_themes([]) == {}
    assert C.derive_set_themes([{}, {"rarity": "U"}, {"colors": None, "g": None}]) == {}

"""Colour labels, limited colours and the labels stored with match results."""

import pytest

import service.decknamer as dn
from support import decknamer_ref as ref
from support.decknamer_fixtures import arch, cards, real_decks, rows, use_seed


@pytest.mark.parametrize("colors, label", [
    ("WU", "Azorius"), ("uw", "Azorius"), ("GW", "Selesnya"), ("WUBR", "Four-Color"),
    ("WUBRG", "Five-Color"), ("C", "Colorless"), (None, "Colorless"), ("", "Colorless"),
    ("BRG", "Jund"), ("r", "Mono-Red"), ("CG", "Mono-Green"),
])
def test_color_label(colors, label):
    assert dn.color_label(colors) == label == ref.color_label(colors)


def test_every_colour_string_has_its_name():
    import itertools
    for n in range(1, 4):
        for combo in itertools.combinations("WUBRG", n):
            assert dn.color_label("".join(combo)) == ref.COLOR_PAIR_NAMES["".join(combo)]
    # Past three colours the name counts them, in any spelling.
    for combo in itertools.permutations("WUBRG", 4):
        assert dn.color_label("".join(combo)) == "Four-Color"
        assert dn.color_label("".join(combo).lower() + "c") == "Four-Color"
    assert dn.color_label("GRBUW") == "Five-Color"


@pytest.mark.parametrize("main, colors", [
    ([{"name": "Bolt", "count": 2, "colors": "R"}], "R"),
    ([{"name": "Bolt", "count": 1, "colors": "R"}], ""),                       # one copy is a splash
    ([{"name": "Bolt", "colors": "R"}, {"name": "Shock", "count": 0, "colors": ["R"]}], "R"),
    ([{"name": "Mountain", "count": 9, "is_land": True, "colors": "R"}], ""),  # lands add nothing
    ([{"name": "Helix", "count": 2, "colors": "wr"}], "WR"),
    ([{"count": 5, "colors": "G"}, {"name": "", "count": 5, "colors": "G"}], ""),
    (None, ""),
])
def test_limited_deck_colors(main, colors):
    assert dn.limited_deck_colors(main) == colors == ref.limited_deck_colors(main)


def limited(n, colors="W"):
    return [{"name": f"Card {i}", "count": 1, "colors": colors} for i in range(n)]


@pytest.mark.parametrize("main, draft_set, hint, label", [
    (limited(40, "U"), "OTJ", None, ("Mono-Blue", "Limited (OTJ)")),
    (limited(40, "U"), None, None, ("Mono-Blue", "Limited")),
    (limited(45), None, None, ("Mono-White", "Limited")),
    (limited(46), None, None, (None, None)),                        # constructed: nothing known
    (limited(40), None, "Modern", (None, None)),
    ([{"name": "Card"}] * 40, None, None, (None, None)),             # no counts: a total of 0
    ([], None, None, (None, None)),
    ([{"name": ""}, {"count": 4}], None, None, (None, None)),
])
def test_limited_or_constructed(monkeypatch, main, draft_set, hint, label):
    use_seed(monkeypatch, dn, {"Modern": [arch("Burn", ["Lightning Bolt", "Goblin Guide", "Rift Bolt"])]})
    assert dn.label_deck_for_history(main, draft_set, hint) == label


def test_constructed_labels_need_three_signature_cards_or_rules(monkeypatch):
    sig = ["Lightning Bolt", "Goblin Guide", "Rift Bolt", "Lava Spike"]
    use_seed(monkeypatch, dn, {
        "Modern": [arch("Burn", sig)],
        "Legacy": [arch("Ruled", [], rules={"cards": ["Key"]})],
    })
    two = rows(sig[:2], 20) + rows(["Mountain"], 20)
    assert dn.label_deck_for_history(two) == (None, None)            # classified, but 2 < 3
    assert dn.label_deck_for_history(rows(sig[:3], 20)) == ("Burn", "Modern")
    assert dn.label_deck_for_history(rows(["Key"], 60)) == ("Ruled", "Legacy")   # rules: score 0 passes


def test_rows_without_counts_count_once_each(monkeypatch):
    seen = {}
    use_seed(monkeypatch, dn, {"Modern": [arch("Burn", ["A", "B", "C"], rules={"cards": ["A"], "min_copies": 1})]})
    real = dn.classify_constructed
    monkeypatch.setattr(dn, "classify_constructed",
                        lambda main, hint=None, side=None: seen.setdefault("main", main) and real(main, hint, side))
    main = [{"name": "A"}, {"name": "B", "count": 4}, {"name": "C"}]
    assert dn.label_deck_for_history(main, None, "Modern") == ("Burn", "Modern")
    assert seen["main"] == [{"name": "A", "count": 1}, {"name": "B", "count": 4}, {"name": "C", "count": 1}]


def test_bad_count_raises():
    with pytest.raises(ValueError):
        dn.label_deck_for_history([{"name": "A", "count": "many"}])


def test_sideboard_none_leaves_it_incomplete(monkeypatch):
    # "No sideboard answers" can only hold when the sideboard is known.
    use_seed(monkeypatch, dn, {"Modern": [arch("Pure", [], rules={"not": {"board": "sideboard",
                                                                          "cards": ["Hate"]}})]})
    main = rows(["Lightning Bolt"], 60)
    assert dn.classify_constructed(main) is None
    assert dn.classify_constructed(main, None, [])["archetype"] == "Pure"
    assert dn.label_deck_for_history(main, None, None, []) == ("Pure", "Modern")


def test_one_format_failing_still_labels_from_another(monkeypatch):
    sig = ["Lightning Bolt", "Goblin Guide", "Rift Bolt"]
    use_seed(monkeypatch, dn, {
        "Modern": [arch("Broken", sig, rules={"cards": ["Lightning Bolt"], "min_distinct": 0})],
        "Pioneer": [arch("Burn", sig)],
    })
    with pytest.raises(ValueError):
        dn.classify_decklist({"main": rows(sig, 20)}, "Modern")
    assert dn.label_deck_for_history(rows(sig, 20)) == ("Burn", "Pioneer")


def test_equal_keys_keep_the_earlier_history_format(monkeypatch):
    sig = ["A", "B", "C"]
    use_seed(monkeypatch, dn, {"Pauper": [arch("Pauper Deck", sig)], "Standard": [arch("Std Deck", sig)],
                               "Premodern": [arch("Old", sig + ["D"])]})
    res = dn.classify_constructed(rows(sig, 20))
    assert (res["archetype"], res["format"]) == ("Std Deck", "Standard")
    assert dn.classify_constructed(rows(sig, 20), "Pauper")["archetype"] == "Pauper Deck"


def test_real_decks_labelled_as_the_plain_reading_labels_them(shared_data):
    import service.swapguide as sg
    seed = sg.load_curated("archetypes_seed.json")
    if not seed.get("Modern"):
        pytest.skip("curated seed not installed")
    for fmt, d in real_decks(shared_data, step=46):
        for side in (d["sideboard"], None):
            assert dn.label_deck_for_history(d["main"], None, None, side) == \
                ref.label_deck_for_history(seed, d["main"], None, None, side)
        assert dn.label_deck_for_history(d["main"], None, fmt, d["sideboard"])[1] in (fmt, None)


def test_a_deck_list_changed_between_two_labels_is_read_anew(monkeypatch):
    burn, elves = ["Lightning Bolt", "Goblin Guide", "Rift Bolt"], ["Llanowar Elves", "Elvish Mystic", "Heritage Druid"]
    use_seed(monkeypatch, dn, {"Modern": [arch("Burn", burn)], "Legacy": [arch("Elves", elves)]})
    main = rows(burn, 20)
    assert dn.label_deck_for_history(main) == ("Burn", "Modern")
    main[:] = rows(elves, 20)
    assert dn.label_deck_for_history(main) == ("Elves", "Legacy")


class _Three:
    def __index__(self):
        return 3


def _label_calls():
    sig = ["Lightning Bolt", "Goblin Guide", "Rift Bolt"]
    return {
        "MIN_CARDS_PER_COLOR": lambda: dn.limited_deck_colors(limited(40, "U")),
        "LIMITED_MAX_MAIN": lambda: dn.label_deck_for_history(limited(40, "U")),
        "MIN_HISTORY_SCORE": lambda: dn.label_deck_for_history(rows(sig, 20)),
    }


@pytest.mark.parametrize("constant", sorted(_label_calls()))
@pytest.mark.parametrize("value, error", [("3", TypeError), (2.5, TypeError), (None, TypeError),
                                          (2 ** 80, OverflowError)])
def test_integer_constants_rebound_to_other_values_raise(monkeypatch, constant, value, error):
    use_seed(monkeypatch, dn, {"Modern": [arch("Burn", ["Lightning Bolt", "Goblin Guide", "Rift Bolt"])]})
    monkeypatch.setattr(dn, constant, value)
    with pytest.raises(error, match="integer|too big"):
        _label_calls()[constant]()


@pytest.mark.parametrize("constant", sorted(_label_calls()))
def test_integer_constants_take_any_integer_like_value(monkeypatch, constant):
    use_seed(monkeypatch, dn, {"Modern": [arch("Burn", ["Lightning Bolt", "Goblin Guide", "Rift Bolt"])]})
    before = _label_calls()[constant]()
    monkeypatch.setattr(dn, constant, _Three() if getattr(dn, constant) == 3 else int(getattr(dn, constant)))
    assert _label_calls()[constant]() == before


@pytest.mark.parametrize("count", [2 ** 62, 2 ** 63 - 1, 2 ** 80, -(2 ** 80)])
def test_counts_near_and_beyond_a_machine_integer_sum_as_the_plain_reading(monkeypatch, count):
    use_seed(monkeypatch, dn, {"Modern": [arch("Burn", ["Lightning Bolt", "Goblin Guide", "Rift Bolt"])]})
    main = [{"name": "A", "count": count, "colors": "U"}, {"name": "B", "count": count, "colors": "U"}]
    assert dn.limited_deck_colors(main) == ref.limited_deck_colors(main)
    assert dn.label_deck_for_history(main) == (None, None)

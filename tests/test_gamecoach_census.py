"""The opponent census counted from observed casts, and the archetype bucket."""

import pytest

import service.gamecoach as g
from support import gamecoach_ref as ref
from support.gamecoach_world import World, card

KEYS = ["cards_observed", "unknown_skipped", "type_coverage", "creatures", "fliers", "artifacts", "equipment",
        "enchantments", "planeswalkers", "removal_seen", "bombs", "avg_cmc", "creature_ratio", "top_colors",
        "color_counts"]


@pytest.fixture
def world(monkeypatch):
    w = World([
        card("Goblin", 1, "{R}", "R", creature=True),
        card("Bird", 2, "{W}", "W", creature=True, keywords=["Flying"]),
        card("Sky Line", 3, "{U}", "U", creature=True, text="Flying\nWhen this enters, draw a card."),
        card("Late Flier", 3, "{U}", "U", creature=True, text="Vigilance\nThis creature has flying as long as x."),
        card("Gust", 2, "{U}", "U", text="Flying"),  # a non-creature never counts as a flier
        card("Bolt", 1, "{R}", "R", text="Bolt deals 3 damage to any target."),
        card("Titan", 7, "{5}{G}{G}", "G", creature=True),
        card("Bear", 2, "{1}{G}", "G", creature=True),
        card("Sword", 2, "{2}", "", type_line="Artifact — Equipment"),
        card("Relic", 1, "{1}", "", type_line="Artifact"),
        card("Aura", 1, "{W}", "W", type_line="Enchantment — Aura"),
        card("Walker", 4, "{2}{U}{U}", "U", type_line="Legendary Planeswalker — Jace"),
        card("Mountain", 0, "", "", land=True),
        card("Mystery", 2, "{W}{U}", "WU", type_line=""),
    ])
    w.meta.pop("mystery")  # rules text not cached yet
    return w.install(monkeypatch)


def census(world, casts, ratings=None):
    a = g._census_opponent(casts, ratings or {}, world.meta)
    b = ref._census_opponent(casts, ratings or {}, world.meta)
    assert a == b and list(a) == KEYS
    for k in ("type_coverage", "avg_cmc", "creature_ratio"):
        assert type(a[k]) is type(b[k]), k
    return a


def casts(*names, method=None):
    return [{"cat_id": 0, "name": n, "method": method} for n in names]


def test_empty_cast_list(world):
    c = census(world, [])
    assert c == {"cards_observed": 0, "unknown_skipped": 0, "type_coverage": 0.0, "creatures": 0, "fliers": 0,
                 "artifacts": 0, "equipment": 0, "enchantments": 0, "planeswalkers": 0, "removal_seen": 0,
                 "bombs": [], "avg_cmc": 0, "creature_ratio": 0, "top_colors": "", "color_counts": {}}
    assert type(c["avg_cmc"]) is int and type(c["creature_ratio"]) is int
    assert g._archetype_from_census(c) == "unknown" == g._archetype_from_census(c, ["aggro"])


@pytest.mark.parametrize("rows,observed,skipped", [
    (casts("Mountain", "Mountain"), 0, 0),
    (casts("#123", "#9", "#9"), 0, 3),
    ([{"cat_id": 5}, {"name": ""}], 0, 2),           # nothing the index knows, no name
])
def test_lands_and_placeholders_count_nowhere(world, rows, observed, skipped):
    c = census(world, rows)
    assert (c["cards_observed"], c["unknown_skipped"], c["creatures"]) == (observed, skipped, 0)
    assert g._archetype_from_census(c) == "unknown"


def test_a_card_cast_three_times(world):
    c = census(world, casts("Goblin", "Goblin", "Goblin"))
    assert (c["cards_observed"], c["creatures"], c["creature_ratio"], c["avg_cmc"]) == (1, 3, 1.0, 1.0)
    assert c["color_counts"] == {"R": 3} and c["top_colors"] == "R"


@pytest.mark.parametrize("method,avg", [("evoke", 1.5), ("free", 1.5), (None, 4.5), ("", 4.5),
                                        ("without paying its mana cost", 4.5)])
def test_free_casting_methods_count_one_mana(world, method, avg):
    c = census(world, [{"name": "Titan", "method": method}, {"name": "Bear", "method": None}])
    assert c["avg_cmc"] == avg


def test_free_cast_of_a_zero_drop_stays_zero(world, monkeypatch):
    world.add(*card("Memnite", 0, "{0}", "", creature=True))
    c = census(world, [{"name": "Memnite", "method": "free"}, {"name": "Bear"}])
    assert c["avg_cmc"] == 1.0


def test_bombs(world):
    names = ["Goblin", "Bird", "Bolt", "Titan", "Bear"]
    ratings = {n: {"gih_wr": 0.60} for n in names}
    c = census(world, casts(*names, "Goblin"), ratings)
    assert c["bombs"] == ["Goblin", "Bird", "Bolt", "Titan"]
    ratings = {"Goblin": {"gih_wr": 0.58}, "Bird": {"gih_wr": 0.579}, "Bolt": {}, "Bear": {"gih_wr": 0}}
    assert census(world, casts("Goblin", "Bird", "Bolt", "Bear", "Goblin"), ratings)["bombs"] == ["Goblin"]


def test_fliers_from_keywords_or_the_first_text_line(world):
    c = census(world, casts("Bird", "Sky Line", "Late Flier", "Gust", "Goblin"))
    assert c["fliers"] == 2 and c["creatures"] == 4


def test_permanent_types_and_coverage(world):
    c = census(world, casts("Sword", "Relic", "Aura", "Walker", "Mystery", "Goblin", "Mountain"))
    assert (c["artifacts"], c["equipment"], c["enchantments"], c["planeswalkers"]) == (2, 1, 1, 1)
    assert c["type_coverage"] == 0.83 and c["cards_observed"] == 6  # 5 of 6 typed; the land counts nowhere
    assert c["creature_ratio"] == 0.17


def test_removal_seen_from_roles(world):
    c = census(world, casts("Bolt", "Bolt", "Goblin"))
    assert c["removal_seen"] == 2


@pytest.mark.parametrize("names,top,counts", [
    (["Aura", "Bird", "Sky Line", "Late Flier", "Aura", "Goblin"], "WU", {"W": 3, "U": 2, "R": 1}),
    (["Goblin", "Bolt", "Bird"], "RW", {"R": 2, "W": 1}),
    (["Bird", "Gust", "Goblin"], "WU", {"W": 1, "U": 1, "R": 1}),  # ties keep first-counted order
    (["Sword"], "", {}),                                           # colourless by cost
])
def test_top_colours_from_mana_costs(world, names, top, counts):
    c = census(world, casts(*names))
    assert c["top_colors"] == top and c["color_counts"] == counts and list(c["color_counts"]) == list(counts)


def test_rounding_half_to_even_on_the_exact_value(world):
    # 1 of 8 typed -> 0.125 -> 0.12; avg of 1,1,1,1,1,1,1,2 -> 1.125 -> 1.12
    world.meta.clear()
    world.meta["bear"] = {"text": "", "type_line": "creature", "keywords": []}
    c = census(world, casts("Goblin", "Goblin", "Goblin", "Goblin", "Goblin", "Goblin", "Goblin", "Bear"))
    assert c["type_coverage"] == 0.12 and c["avg_cmc"] == 1.12


def base(avg, ratio, n=5):
    return {"cards_observed": n, "avg_cmc": avg, "creature_ratio": ratio}


@pytest.mark.parametrize("census_,tags,bucket", [
    (base(1.8, 0.6), None, "aggro"),
    (base(1.81, 0.6), None, "unread"),
    (base(1.8, 0.59), None, "unread"),
    (base(1.8, 0.6), ["control"], "control"),
    (base(1.0, 1.0), [], "aggro"),                  # empty tags count as none
    (base(3.0, 0.2), ["must_race"], "aggro"),
    (base(3.0, 0.2), ["slow_combo", "control"], "combo"),
    (base(3.0, 0.2), ["aggro", "combo"], "aggro"),
    (base(3.0, 0.2), ["ramp"], "midrange"),
    (base(0, 0, n=0), ["aggro"], "unknown"),
    (base(0, 0, n=0.0), None, "unknown"),
])
def test_archetype_bucket(census_, tags, bucket):
    assert g._archetype_from_census(census_, tags) == bucket == ref._archetype_from_census(census_, tags)


@pytest.mark.parametrize("tags,bucket", [(None, "midrange"), ([], "midrange"), (("fast_combo",), "combo"),
                                         ({"control"}, "control"), (["aggro", "control"], "aggro")])
def test_bucket_from_tags(tags, bucket):
    assert g._bucket_from_tags(tags) == bucket


def test_archetype_needs_its_keys():
    with pytest.raises(KeyError):
        g._archetype_from_census({"cards_observed": 3})

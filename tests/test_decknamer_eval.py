"""The evaluation tool's plain reading of the community's archetype
definitions: conditions, variants, colour-named forms, conflicts, fallbacks."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import eval_decknamer as ev  # noqa: E402

DEFS = {
    "archetypes": [
        {"Name": "Energy", "IncludeColorInName": True, "Conditions": [
            {"Type": "InMainboard", "Cards": ["Guide of Souls"]},
            {"Type": "DoesNotContain", "Cards": ["Goblin Bombardment"]}],
         "Variants": [{"Name": "Jeskai Ascendancy Energy", "IncludeColorInName": False, "Conditions": [
             {"Type": "InMainboard", "Cards": ["Jeskai Ascendancy"]}]}]},
        {"Name": "Burn", "IncludeColorInName": False, "Conditions": [
            {"Type": "TwoOrMoreInMainboard", "Cards": ["Lightning Bolt", "Lava Spike", "Rift Bolt"]},
            {"Type": "DoesNotContainMainboard", "Cards": ["Guide of Souls"]}]},
        {"Name": "Hate", "IncludeColorInName": False, "Conditions": [
            {"Type": "InSideboard", "Cards": ["Blood Moon"]},
            {"Type": "OneOrMoreInMainOrSideboard", "Cards": ["Lava Spike"]}]},
    ],
    "fallbacks": [{"Name": "Aggro", "IncludeColorInName": True, "CommonCards": ["Goblin Guide", "Lightning Bolt"]}],
    "color_overrides": {"Lands": [{"Name": "Glimmervoid", "Color": "WUBRG"}], "NonLands": None},
}


def deck(main, side=()):
    return {"main": [[4, n] for n in main], "side": [[2, n] for n in side]}


@pytest.mark.parametrize("main, side, label, kind", [
    (["Guide of Souls", "Sacred Foundry"], [], "Boros Energy", "archetype"),
    (["Guide of Souls", "Sacred Foundry", "Godless Shrine"], [], "Mardu Energy", "archetype"),
    (["Guide of Souls", "Jeskai Ascendancy", "Plains"], [], "Jeskai Ascendancy Energy", "archetype"),
    (["Guide of Souls", "Plains"], ["Goblin Bombardment"], "Unknown", "none"),     # excluded, no fallback card
    (["Lightning Bolt", "Rift Bolt", "Mountain"], [], "Burn", "archetype"),
    (["Lightning Bolt", "Mountain"], [], "Mono Red Aggro", "fallback"),           # one Burn card is not two
    (["Lava Spike", "Rift Bolt", "Mountain"], ["Blood Moon"], "Burn / Hate", "conflict"),
    (["Goblin Guide", "Glimmervoid"], [], "5c Aggro", "fallback"),
    (["Island"], [], "Unknown", "none"),
])
def test_community_reading(main, side, label, kind):
    assert ev.community_label(DEFS, deck(main, side)) == (label, kind)


@pytest.mark.parametrize("a, b", [("Mono-Red Aggro", "Mono Red Aggro"), ("Ad Nauseam", "AdNauseam"),
                                  ("Jund Midrange", "Jund GenericMidrange")])
def test_labels_compare_loosely(a, b):
    assert ev.label_key(a) == ev.label_key(b)


def test_shipped_seed_names_real_decks_as_the_community_does(shared_data):
    import json

    import service.decknamer as dn
    import service.swapguide as sg
    if not sg.load_curated("archetypes_seed.json").get("Modern"):
        pytest.skip("curated seed not installed")
    with open(os.path.join(shared_data, "mtgo-format-archetypes-2025-06-30.json"), encoding="utf-8") as fh:
        defs = json.load(fh)["formats"]
    decks = ev.load_decks(os.path.join(shared_data, "mtgo-challenges-2025h1-monthly.jsonl"))
    rows, differ = ev.evaluate(decks, defs, lambda d, fmt: dn.classify_decklist(d, fmt, None, ("main", "sideboard")))
    total = {"differ": 0, "abstained": 0}
    for (fmt, month), t in rows.items():
        # Every month of every format: most decks named as the community names them.
        assert t["agree"] >= 0.8 * t["decks"], (fmt, month, dict(t))
        total["differ"] += t["differ"]
        total["abstained"] += t["abstained"]
    # And a wrong name rarer than an abstention.
    assert total["differ"] < total["abstained"], (total, differ)

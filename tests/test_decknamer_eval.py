"""The evaluation tool's plain reading of the community's archetype
definitions: conditions, variants, colour-named forms, conflicts, fallbacks;
and the seed generator built on it."""

import json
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


# ------------------------------------------------------------ the seed generator

import check_curated as cc  # noqa: E402
import make_seed as ms  # noqa: E402


def dated(month, main, side=()):
    return {"format": "Modern", "date": f"2025-{month:02d}-28", **deck(main, side)}


SAMPLE = [
    dated(1, ["Guide of Souls", "Ocelot Pride", "Sacred Foundry", "Mountain"]),
    dated(1, ["Guide of Souls", "Ocelot Pride", "Sacred Foundry", "Plains"]),
    dated(2, ["Lightning Bolt", "Rift Bolt", "Lava Spike", "Mountain", "Blood Crypt"]),
    dated(2, ["Goblin Guide", "Lightning Bolt", "Mountain"]),
]
CURRENT = {
    "_meta": {"rules_version": "old", "profile_notes": "kept"},
    "Modern": [{"name": "Boros Energy", "family": "old family", "colors": "W", "colors_seen": "WRG",
                "signature_cards": ["Old Card", "Other Card"], "rules": {"cards": ["Old Card"]},
                "tags": ["aggro", "must_race"], "creature_count": 24, "makes_tokens": True,
                "min_creature_toughness": 1}],
    "Premodern": [{"name": "Goblins", "signature_cards": ["Goblin Lackey", "Goblin Warchief"], "tags": ["aggro"]}],
    # Formats the definitions given do not cover come over as they are.
    **{f: [{"name": f"{f} deck", "signature_cards": ["Island", "Swamp"], "tags": ["control"]}]
       for f in ("Standard", "Pioneer", "Legacy", "Vintage", "Pauper")},
}


@pytest.fixture(scope="module")
def built():
    return ms.build({"Modern": DEFS}, SAMPLE, CURRENT)


def test_generator_rebuilds_naming_and_keeps_every_profile_field(built):
    boros = next(a for a in built["Modern"] if a["name"] == "Boros Energy")
    # Naming comes from the definitions and the sample...
    assert boros["family"] == "Boros Energy" and boros["colors"] == "WR"
    assert boros["signature_cards"][:2] == ["Guide of Souls", "Ocelot Pride"]
    # ...every other field from the current entry of that name, untouched.
    assert {k: boros[k] for k in ("colors_seen", "tags", "creature_count", "makes_tokens",
                                  "min_creature_toughness")} == {
        "colors_seen": "WRG", "tags": ["aggro", "must_race"], "creature_count": 24, "makes_tokens": True,
        "min_creature_toughness": 1}
    assert built["Premodern"] == CURRENT["Premodern"] and built["Legacy"] == CURRENT["Legacy"]
    assert built["_meta"]["profile_notes"] == "kept"
    assert cc.check_seed(built) == []


def test_generator_carries_definitions_no_list_shows(built):
    names = {a["name"]: a for a in built["Modern"]}
    # Neither the Hate archetype nor the Ascendancy variant is in the sample;
    # their cards are written as the definitions write them.
    assert names["Hate"]["rules"] == {"all": [{"cards": ["Blood Moon"], "board": "sideboard"},
                                              {"cards": ["Lava Spike"], "board": "either"}]}
    assert "Jeskai Ascendancy Energy" in names
    # A new colour form borrows its profile from another form of its definition.
    assert names["Mardu Energy"]["tags"] == ["aggro", "must_race"]
    assert "colors_seen" not in names["Mardu Energy"] or "B" in names["Mardu Energy"]["colors_seen"]


def _rule_names(seed, d):
    counts = {"main": {}, "sideboard": {}}
    for board, rows in (("main", d["main"]), ("sideboard", d["side"])):
        for c, n in rows:
            counts[board][cc.card_key(n)] = counts[board].get(cc.card_key(n), 0) + c
    return [a["name"] for a in seed["Modern"] if cc.evaluate_rule(a["rules"], counts)]


@pytest.mark.parametrize("main, side, label", [
    (["Guide of Souls", "Sacred Foundry", "Blood Crypt"], [], "Mardu Energy"),         # a form the sample lacks
    (["Guide of Souls", "Jeskai Ascendancy", "Sacred Foundry", "Hallowed Fountain"], [],
     "Jeskai Ascendancy Energy"),
    (["Lightning Bolt", "Lava Spike", "Mountain"], [], "Burn"),
    (["Lava Spike", "Mountain"], ["Blood Moon"], "Hate"),
    (["Goblin Guide", "Mountain"], [], "Mono-Red Aggro"),                              # the fallback
    (["Guide of Souls", "Plains"], ["Goblin Bombardment"], None),                     # excluded, nothing else
])
def test_generated_seed_names_new_decks_as_the_definitions_do(built, main, side, label):
    from support import decknamer_ref as ref
    d = deck(main, side)
    if label:
        assert ev.label_key(label) == ev.label_key(ev.community_label(DEFS, d)[0])
    res = ref.classify_decklist(built, ev.boards(d), "Modern", None, ("main", "sideboard"))
    assert res["archetype"] == (label or "Unknown")
    # Its own rules take it and no other archetype's; a generic deck's rules
    # may too (then the signature cards decide, as above).
    names = [n for n in _rule_names(built, d) if n != "Mono-Red Aggro" or label == n]
    assert names == ([label] if label else [])


def test_holdout_builds_from_earlier_months_only(tmp_path):
    (tmp_path / ms.DEFS_FILE).write_text(json.dumps({"formats": {"Modern": DEFS}}), encoding="utf-8")
    (tmp_path / ms.DECKS_FILE).write_text("".join(json.dumps(d) + "\n" for d in SAMPLE), encoding="utf-8")
    defs, decks = ms.load_inputs(str(tmp_path), "2025-01")
    assert [d["date"][:7] for d in decks] == ["2025-01", "2025-01"]
    seed_path = tmp_path / "seed.json"
    seed_path.write_text(json.dumps(CURRENT), encoding="utf-8")
    expected = ev.holdout_seed({"Modern": DEFS}, SAMPLE, "2025-01", str(seed_path))
    assert ms.main(["--data", str(tmp_path), "--upto", "2025-01", "--seed", str(seed_path)]) == 0
    written = json.loads(seed_path.read_text(encoding="utf-8"))
    assert written == json.loads(json.dumps(expected))
    # Burn's lists are all of February: its rule still comes from its definition.
    assert "Burn" in {a["name"] for a in written["Modern"]}

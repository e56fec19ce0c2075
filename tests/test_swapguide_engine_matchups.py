"""Whole matchups: the bundled Dimir Murktide list (Modern, with its
15-card sideboard) against three archetypes of different kinds, over the
stand-in host's card data and rules text. The curated tables here are small
hand-written ones in the shape of the real files."""

import pytest

import service.swapguide as sg
from service import oracle_text
from standin import swapdemo

FLEX = "Trim one \u2014 your most flexible slot"

SB_TAGS = {
    "Consign to Memory": {"good_vs": ["combo", "fast_combo", "ramp"], "typical_count": 3},
    "Engineered Explosives": {"good_vs": ["aggro", "creature_heavy", "tribal"], "typical_count": 2},
    "Nihil Spellbomb": {"good_vs": ["graveyard_relevant"], "typical_count": 2},
    "Stern Scolding": {"good_vs": ["aggro", "creature_heavy"], "typical_count": 2},
    "Sheoldred's Edict": {"good_vs": ["creature_heavy", "midrange"], "typical_count": 1},
    "The Meathook Massacre": {"good_vs": ["aggro", "creature_heavy", "tribal"], "typical_count": 1},
    "Harbinger of the Seas": {"good_vs": ["ramp", "ramps_via_lands", "mana_advantage"], "typical_count": 1},
    "Jace, the Mind Sculptor": {"good_vs": ["control", "midrange", "value_engine"], "typical_count": 1},
    "Kaito, Bane of Nightmares": {"good_vs": ["control", "midrange"], "typical_count": 1},
}
MAIN_CATS = {
    "Thoughtseize": "discard_disruption",
    "Fatal Push": "creature_removal",
    "Sheoldred's Edict": "creature_removal",
    "Spell Snare": "counter_generic",
    "Counterspell": "counter_generic",
    "Force of Negation": "counter_noncreature",
    "Stern Scolding": "counter_creature",
    "Psychic Frog": "midrange_threat",
    "Orcish Bowmasters": "midrange_threat",
    "Harbinger of the Seas": "midrange_threat",
    "Murktide Regent": "threat_not_hardcast",
    "Subtlety": "threat_not_hardcast",
    "Kaito, Bane of Nightmares": "slow_threat_4plus",
}
ANTI_FIT = {
    "discard_disruption": ["aggro", "must_race", "discard_useless"],
    "creature_removal": ["creatureless", "no_creatures_early", "removal_useless"],
    "counter_generic": ["aggro", "must_race"],
    "counter_creature": ["creatureless"],
    "counter_noncreature": ["creature_heavy", "aggro"],
    "slow_threat_4plus": ["fast_combo", "must_race"],
    "mass_removal": ["control", "creatureless"],
}


def profile(fmt, tags, colors, **counts):
    prof = dict(format=fmt, tags=tags, colors=colors, colors_seen=colors, min_permanent_mv=None,
                min_creature_toughness=None, creature_count=None, planeswalker_count=None,
                makes_tokens=None)
    prof.update(counts)
    return [prof]


PROFILES = {
    "Boros Energy": profile("Modern", ["aggro", "creature_heavy"], "RW", creature_count=24,
                            artifact_count=0, enchantment_count=2, planeswalker_count=0,
                            makes_tokens=True, min_creature_toughness=1),
    "Ruby Storm": profile("Modern", ["combo", "creatureless", "fast_combo", "graveyard_relevant"], "R",
                          creature_count=0, artifact_count=4, enchantment_count=0,
                          planeswalker_count=0, makes_tokens=False),
    "Eldrazi Ramp": profile("Modern", ["ramp", "ramps_via_lands"], "C", creature_count=14,
                            artifact_count=4, enchantment_count=0, planeswalker_count=2,
                            makes_tokens=True, min_creature_toughness=2),
}


@pytest.fixture
def deck(monkeypatch, tmp_path):
    monkeypatch.setenv("PELLUCOR_CARD_DATA", swapdemo.card_data_for("dimir-murktide", str(tmp_path)))
    oracle_text.clear_cache()
    monkeypatch.setattr(sg, "_archetype_profiles", lambda: PROFILES)
    monkeypatch.setattr(sg, "_with_derived", lambda prof, name, fmt: prof)
    monkeypatch.setattr(sg, "_in_index", lambda name, fmt: False)
    monkeypatch.setattr(sg, "_signature_cards", lambda fmt: set())
    monkeypatch.setattr(sg, "_sb_card_tags", lambda: SB_TAGS)
    monkeypatch.setattr(sg, "_main_card_categories", lambda: MAIN_CATS)
    monkeypatch.setattr(sg, "_anti_fit_rules", lambda: ANTI_FIT)
    main, side = swapdemo.read_deck(swapdemo.deck_path("dimir-murktide"))
    yield swapdemo.deck_rows(main), swapdemo.deck_rows(side)
    oracle_text.clear_cache()


def plan(deck, archetype, **kw):
    res = sg.suggest_swapguide(deck[0], deck[1], archetype, "Modern", **kw)
    assert res["available"], res
    assert sum(r["count"] for r in res["in"]) == sum(r["count"] for r in res["out"]) <= 8
    return res


def rows(res, key):
    return {r["name"]: (r["count"], r["reason"]) for r in res[key]}


def test_sample_deck_is_a_full_list(deck):
    main, side = deck
    assert sum(r["count"] for r in main) == 60 and sum(r["count"] for r in side) == 15
    assert {r["name"] for r in main if r["is_basicland"]} == {"Island", "Swamp"}


def test_against_boros_energy(deck):
    res = plan(deck, "Boros Energy")
    ins, outs = rows(res, "in"), rows(res, "out")
    # the sweepers and cheap creature answers come in...
    assert list(ins) == ["Engineered Explosives", "Stern Scolding", "The Meathook Massacre",
                         "Sheoldred's Edict"]
    assert ins["The Meathook Massacre"] == (1, "Stabilizes vs aggro")
    # ...for discard (half of it at most) and the counters that do little vs a creature curve
    assert outs == {"Thoughtseize": (2, "Doesn't affect their board"),
                    "Spell Snare": (4, "Doesn't affect their board")}
    assert res["opp_tags"] == ["aggro", "creature_heavy"] and res["notes"] == []


def test_against_ruby_storm(deck):
    res = plan(deck, "Ruby Storm")
    ins, outs = rows(res, "in"), rows(res, "out")
    assert ins == {"Consign to Memory": (3, "Disrupts their combo"),
                   "Nihil Spellbomb": (2, "Shuts off their graveyard")}
    # creature removal has nothing to hit; threats and counters stay
    assert outs == {"Fatal Push": (4, "No creatures to kill"),
                    "Sheoldred's Edict": (1, "No creatures to kill")}


def test_against_eldrazi_ramp(deck):
    res = plan(deck, "Eldrazi Ramp")
    ins, outs = rows(res, "in"), rows(res, "out")
    assert ins == {"Consign to Memory": (3, "Attacks their mana"),
                   "Harbinger of the Seas": (1, "Attacks their mana")}
    # nothing rots outright: single copies of flexible interaction make room,
    # the dearest first; free Force of Negation and every threat stay
    assert all(reason == FLEX and n == 1 for n, reason in outs.values())
    assert list(outs) == ["Counterspell", "Fatal Push", "Spell Snare", "Thoughtseize"]


def test_observed_cards_feed_the_profile(deck):
    # Seen: a red spell and a land. Nothing in this sideboard hoses red, so
    # the plan is unchanged, but the call reads both without failing.
    res = plan(deck, "Ruby Storm", observed_cards=[{"cat_id": 0, "name": "Lightning Bolt"},
                                                   {"name": "Mountain"}, {"name": "#123"}])
    assert "Consign to Memory" in rows(res, "in")


def test_main_job_prints_the_plan(deck, capsys):
    lines = []
    swapdemo.show_plan(sg, "Ruby Storm", out=lines.append)
    assert lines[0] == f"deck: {swapdemo.deck_path('dimir-murktide')}"
    assert lines[1] == "  read: main deck 60 cards, sideboard 15 cards"
    assert lines[2] == "swap plan: dimir-murktide.txt vs Ruby Storm (Modern)"
    assert "  IN  3 Consign to Memory \u2014 Disrupts their combo" in lines
    assert "  OUT 4 Fatal Push \u2014 No creatures to kill" in lines


# ---- against the shipped curated data ---------------------------------------------

@pytest.fixture
def real_deck(monkeypatch, tmp_path):
    monkeypatch.setenv("PELLUCOR_CARD_DATA", swapdemo.card_data_for("dimir-murktide", str(tmp_path)))
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", str(tmp_path))  # no cached index
    oracle_text.clear_cache()
    if not sg._archetype_profiles().get("Boros Energy"):
        pytest.skip("curated seed not installed")
    main, side = swapdemo.read_deck(swapdemo.deck_path("dimir-murktide"))
    yield swapdemo.deck_rows(main), swapdemo.deck_rows(side)
    oracle_text.clear_cache()


def test_curated_boros_energy(real_deck):
    res = plan(real_deck, "Boros Energy")
    ins, outs = rows(res, "in"), rows(res, "out")
    assert {"Stern Scolding", "The Meathook Massacre", "Engineered Explosives"} <= set(ins)
    assert outs["Thoughtseize"][0] == 2        # half the discard at most
    # creature answers and threats stay in against a creature deck
    assert not {"Fatal Push", "Sheoldred's Edict", "Psychic Frog", "Murktide Regent",
                "Orcish Bowmasters"} & set(outs)


def test_curated_eldrazi_ramp(real_deck):
    res = plan(real_deck, "Ramp Eldrazi")
    ins, outs = rows(res, "in"), rows(res, "out")
    assert "Consign to Memory" in ins and "Harbinger of the Seas" in ins
    assert not {"Stern Scolding", "Engineered Explosives", "The Meathook Massacre"} & set(ins)
    # nothing in the list rots against ramp: only single flexible copies go
    assert all(n == 1 and reason == FLEX for n, reason in outs.values())


def test_curated_tron(real_deck):
    res = plan(real_deck, "Eldrazi Tron")
    ins, outs = rows(res, "in"), rows(res, "out")
    assert "Consign to Memory" in ins and "Harbinger of the Seas" in ins
    # cheap creature removal waits for targets that come late, if at all
    assert outs["Fatal Push"][1] == "No targets early"
    assert not {"Counterspell", "Force of Negation", "Thoughtseize"} & set(outs)

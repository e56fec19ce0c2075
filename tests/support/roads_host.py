"""The stand-in host set up as the sample run has it, for the road tests:
its card index holding every card of the sample run, a configuration
folder of the test's own (the index cache) and the local backend on
127.0.0.1 serving the bundled archetype indexes."""

import json
import os

import pytest

from standin import player, roads

ARCHETYPE_READ_KEYS = ["name", "confidence", "matched", "entry", "family", "source", "classifier_version",
                       "index_version", "candidates", "experimental"]
CENSUS_KEYS = ["cards_observed", "unknown_skipped", "type_coverage", "creatures", "fliers", "artifacts",
               "equipment", "enchantments", "planeswalkers", "removal_seen", "bombs", "avg_cmc",
               "creature_ratio", "top_colors", "color_counts"]
ADVICE_KEYS = ["opponent_archetype", "opponent_summary", "plan", "expect", "swaps", "close_calls",
               "dead_cards", "notes", "opp_label", "expect_side"]
SWAP_KEYS = ["out", "in", "delta", "reason", "out_reason"]
CARD_SUMMARY_KEYS = ["cat_id", "name", "cost", "colors", "cmc", "count", "is_creature"]
PLAN_KEYS = ["role", "line", "play_draw"]


@pytest.fixture
def sample_host(monkeypatch, tmp_path):
    config = tmp_path / "config"
    config.mkdir()
    monkeypatch.setenv("PELLUCOR_CONFIG_DIR", str(config))
    monkeypatch.delenv("PELLUCOR_STRATEGY_INDEX_DIR", raising=False)
    monkeypatch.setenv("PELLUCOR_CARD_DATA", roads.sample_card_data(str(tmp_path)))
    with roads.LocalBackend() as backend:
        yield backend


def casts_of(game, who):
    """The ObservedCast rows of one player in a scripted sample game, as the
    game-log reader's card events give them."""
    return [roads.observed_cast({"cat_id": cid, "card": name, "method": None})
            for p, _, name, cid in game if p == who]


def bundled_index(fmt="Modern"):
    with open(os.path.join(roads.INDEX_DIR, fmt + ".json"), encoding="utf-8") as f:
        return json.load(f)


def assert_swaps(entries, main, side):
    """Every swap takes a main card out and brings a sideboard card in."""
    main_names = {r["name"] for r in main}
    side_names = {r["name"] for r in side}
    for s in entries:
        assert list(s) == SWAP_KEYS
        assert list(s["in"]) == CARD_SUMMARY_KEYS and list(s["out"]) == CARD_SUMMARY_KEYS
        assert s["in"]["name"] in side_names and s["out"]["name"] in main_names, s
        assert isinstance(s["reason"], str) and s["reason"].strip()
        assert s["delta"] == round(s["delta"], 2)


__all__ = ["player", "roads"]

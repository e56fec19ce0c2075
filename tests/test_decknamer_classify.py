"""The decklist classifier: thresholds and near ties, rules against
signatures, split cards, colours, result shapes, and agreement with a plain
Python reading on real decks (with the rule functions bound and rebound)."""

import pytest

import service.decknamer as dn
import service.identcore as ic
from support import decknamer_ref as ref
from support.decknamer_fixtures import arch, cards, deck, real_decks, use_seed

ACCEPTED_KEYS = ["archetype", "format", "confidence", "score", "colors", "candidates", "family",
                 "variant", "source", "classifier_version", "catalog_version", "matched"]
ABSTAINED_KEYS = ["archetype", "format", "confidence", "score", "colors", "candidates", "source",
                  "classifier_version"]
CANDIDATE_KEYS = ["format", "name", "colors", "score", "confidence", "family", "variant",
                  "rules_matched", "matched"]


def classify(monkeypatch, seed, d, *args, **kw):
    use_seed(monkeypatch, dn, seed)
    return dn.classify_decklist(d, *args, **kw)


# --------------------------------------------------------------- thresholds

@pytest.mark.parametrize("found, listed, source, confidence", [
    (2, 8, "seed_signatures", 0.25),   # exactly at the low-score bar
    (2, 9, "abstained", 0.0),          # 2/9 is under 0.25
    (3, 20, "seed_signatures", 0.15),  # above the fewest matches, whatever the share
    (1, 1, "abstained", 0.0),          # one card is never enough, even at 1.0
    (0, 5, "abstained", 0.0),
])
def test_signature_thresholds(monkeypatch, found, listed, source, confidence):
    sig = cards("Sig", listed)
    res = classify(monkeypatch, {"Modern": [arch("Deck", sig)]}, deck(sig[:found]))
    assert res["source"] == source
    assert res["confidence"] == confidence
    assert res["score"] == found
    assert list(res) == (ACCEPTED_KEYS if source != "abstained" else ABSTAINED_KEYS)


@pytest.mark.parametrize("runner_listed, runner_family, accepted", [
    (6, None, False),        # 1.5 < 1.15 x 1.5: near tie
    (7, None, True),         # 1.15 x 9/7 = 1.478 < 1.5
    (6, "Best", True),       # same family: never a near tie
])
def test_near_tie_with_another_family(monkeypatch, runner_listed, runner_family, accepted):
    best_sig = cards("Best", 6)
    runner_sig = cards("Runner", runner_listed)
    runner = arch("Runner", runner_sig, **({"family": runner_family} if runner_family else {}))
    res = classify(monkeypatch, {"Modern": [arch("Best", best_sig), runner]},
                   deck(best_sig[:3] + runner_sig[:3]))
    assert (res["archetype"] == "Best") is accepted
    assert [c["name"] for c in res["candidates"]] == ["Best", "Runner"]


def test_runner_is_the_first_candidate_of_another_family(monkeypatch):
    # Second place is of the best's family; the rival further down decides.
    best, same, rival = cards("A", 6), cards("B", 6), cards("C", 6)
    seed = {"Modern": [arch("A", best, family="F"), arch("B", same, family="F"), arch("C", rival)]}
    assert classify(monkeypatch, seed, deck(best[:4] + same[:3] + rival[:1]))["archetype"] == "A"
    assert classify(monkeypatch, seed, deck(best[:4] + same[:3] + rival[:4]))["source"] == "abstained"


def test_rules_win_over_any_signature_score(monkeypatch):
    strong = cards("Strong", 4)
    seed = {"Modern": [arch("Signatures", strong),
                       arch("Ruled", [], rules={"cards": ["Key Card"]})]}
    res = classify(monkeypatch, seed, deck(strong + ["Key Card"]))
    assert res["archetype"] == "Ruled" and res["source"] == "rules"
    assert res["score"] == 0 and res["confidence"] == 0
    assert res["matched"] == ["key card"]
    assert res["candidates"][0]["rules_matched"] is True


def test_rules_matched_confidence_is_rounded_and_candidates_are_not(monkeypatch):
    sig = cards("S", 3)
    seed = {"Modern": [arch("Ruled", sig, rules={"cards": [sig[0]]})]}
    res = classify(monkeypatch, seed, deck(sig[:1]))
    assert res["confidence"] == 0.333
    assert res["candidates"][0]["confidence"] == 1 / 3
    assert list(res["candidates"][0]) == CANDIDATE_KEYS


def test_false_rules_and_requires_rule_an_archetype_out(monkeypatch):
    sig = cards("S", 4)
    seed = {"Modern": [arch("NeedsX", sig, requires={"cards": ["X"]}),
                       arch("NotY", sig, rules={"not": {"cards": ["Y"]}}, family="other")]}
    d = deck(sig + ["Y"])
    # Undecided while the boards are not known complete: both stay.
    assert {c["name"] for c in classify(monkeypatch, seed, d)["candidates"]} == {"NeedsX"}
    res = dn.classify_decklist(d, None, None, ("main", "sideboard"))
    assert res["source"] == "abstained" and res["candidates"] == []


def test_variant_of_the_matched_rules(monkeypatch):
    seed = {"Modern": [arch("Energy", [], rules={"cards": ["Guide of Souls"]}, variants=[
        {"name": "Mardu", "rules": {"cards": ["Thoughtseize"]}},
        {"name": "Jeskai", "rules": {"cards": ["Phlage, Titan of Fire's Fury", "Stubborn Denial"],
                                     "min_distinct": 2}},
    ])]}
    res = classify(monkeypatch, seed, deck(["Guide of Souls", "Thoughtseize"]))
    assert res["variant"] == "Mardu" and res["family"] == "Energy"


# --------------------------------------------------------------- shapes

def test_empty_deck_abstains_with_empty_candidates(monkeypatch):
    res = classify(monkeypatch, {"Modern": [arch("A", cards("A", 3), rules={"cards": ["A 0"]})]}, {})
    assert res == {"archetype": "Unknown", "format": "", "confidence": 0.0, "score": 0, "colors": "",
                   "candidates": [], "source": "abstained", "classifier_version": "rules-exemplars-3"}


def test_hinted_format_missing_from_the_seed(monkeypatch):
    res = classify(monkeypatch, {"Modern": [arch("A", cards("A", 2))]}, deck(cards("A", 2)), "Vintage")
    assert res["source"] == "abstained" and res["format"] == "Vintage"


def test_accepted_result_reports_versions_and_shows_three_candidates(monkeypatch):
    seed = {"Modern": [arch(f"D{i}", cards("C", 10)[i:i + 4]) for i in range(5)],
            "_meta": {"rules_version": "v9"}}
    res = classify(monkeypatch, seed, deck(cards("C", 4)))
    assert res["archetype"] == "D0" and res["catalog_version"] == "v9"
    assert res["classifier_version"] == ic.VERSION
    assert len(res["candidates"]) == 3
    monkeypatch.setattr(dn, "_seed_cache", {"Modern": seed["Modern"]})
    assert dn.classify_decklist(deck(cards("C", 4)))["catalog_version"] == "legacy"


def test_equal_candidates_keep_the_seed_order(monkeypatch):
    sig = cards("S", 4)
    seed = {"Modern": [arch("First", sig, family="F")], "Pioneer": [arch("Second", sig, family="F")]}
    res = classify(monkeypatch, seed, deck(sig))
    assert [(c["format"], c["name"]) for c in res["candidates"]] == [("Modern", "First"), ("Pioneer", "Second")]


def test_archetype_without_name_that_becomes_a_candidate(monkeypatch):
    seed = {"Modern": [{"signature_cards": ["A", "B"]}]}
    assert classify(monkeypatch, seed, deck(["C"]))["source"] == "abstained"
    with pytest.raises(KeyError):
        dn.classify_decklist(deck(["A"]))


def test_malformed_rule_raises_the_rule_error(monkeypatch):
    seed = {"Modern": [arch("A", ["x", "y"], rules={"cards": ["x"], "min_copies": 2.0})]}
    with pytest.raises(ValueError, match="Invalid rule threshold"):
        classify(monkeypatch, seed, deck(["x"]))


@pytest.mark.parametrize("bad", [
    {"main": "4 Lightning Bolt"}, {"main": [["Lightning Bolt", 4]]}, {"main": [{"name": 7}]}, [],
])
def test_malformed_decks_raise_type_errors(monkeypatch, bad):
    with pytest.raises(TypeError):
        classify(monkeypatch, {"Modern": [arch("A", ["x", "y"])]}, bad)


# --------------------------------------------------------------- names and colours

@pytest.mark.parametrize("row, signature", [
    ("Fire/Ice", "fire // ice"),
    ("Roaring Furnace", "Roaring Furnace // Steaming Sauna"),
    ("Roaring Furnace // Steaming Sauna", "Roaring Furnace"),
    ("  FIRE  //ICE ", "Fire // Ice"),
])
def test_split_cards_match_by_every_spelling(row, signature):
    assert dn._signature_matches(dn._decklist_card_set({"main": [{"name": row}]}), [signature]) == 1


@pytest.mark.parametrize("name, normal", [
    ("Fire/Ice", "fire // ice"), ("Roaring Furnace // Steaming Sauna", "roaring furnace // steaming sauna"),
    ("  Lightning Bolt ", "lightning bolt"), ("Lórien Revealed", "lórien revealed"), (None, ""),
    ("a///b", "a //  // b"), ("ÆTHER\u00a0/\u2003Vial", "æther // vial"),
])
def test_name_normalisation(name, normal):
    assert dn._normalize_card_name(name) == normal == ref.normalize_card_name(name)


@pytest.mark.parametrize("colors, canon", [
    ("rw", "WR"), (" c ", "C"), ("CW", "W"), (None, ""), ("", ""), ("gbu", "UBG"), ("\u1e98", "W"),
])
def test_canonical_colours(colors, canon):
    assert dn._color_canonical(colors) == canon == ref.color_canonical(colors)


@pytest.mark.parametrize("deck_colors, arch_colors, ok", [
    ("C", "C", True), ("R", "C", False), ("C", "WU", True), ("WUB", "UB", True),
    ("WU", "UB", False), ("R", "", True),
])
def test_colour_compatibility(deck_colors, arch_colors, ok):
    assert dn._colors_compatible(deck_colors, arch_colors) is ok


def test_colour_filter_with_a_card_index(monkeypatch):
    sig = ["Lightning Bolt", "Goblin Guide", "Ornithopter"]
    seed = {"Modern": [arch("Red", sig, colors="R"), arch("Colourless", sig, colors="C", family="x")]}
    index = {"lightning bolt": {"colors": ["R"]}, "goblin guide": {"colors": "R"},
             "ornithopter": {"colors": []}}
    res = classify(monkeypatch, seed, deck(sig), None, index)
    assert res["colors"] == "R" and [c["name"] for c in res["candidates"]] == ["Red"]
    only_artifacts = deck(["Ornithopter", "Lightning Bolt", "Goblin Guide"])
    res = dn.classify_decklist(only_artifacts, None, {"ornithopter": {"colors": ""}, "x": {}})
    assert res["colors"] == "C"
    assert {c["name"] for c in res["candidates"]} == {"Red", "Colourless"}
    # Without an index nothing is filtered and the colours are unknown.
    assert dn.classify_decklist(deck(sig))["colors"] == ""


# --------------------------------------------------------------- real decks

@pytest.fixture(scope="module")
def shipped_seed():
    import service.swapguide as sg
    seed = sg.load_curated("archetypes_seed.json")
    if not seed.get("Modern"):
        pytest.skip("curated seed not installed")
    return seed


def test_real_decks_as_the_plain_reading_names_them(shared_data, shipped_seed, monkeypatch):
    use_seed(monkeypatch, dn, shipped_seed)
    for fmt, d in real_decks(shared_data, step=27):
        for hint, complete in ((fmt, ("main", "sideboard")), (None, ()), (fmt, ("main",))):
            got = dn.classify_decklist(d, hint, None, complete)
            assert got == ref.classify_decklist(shipped_seed, d, hint, None, complete)


def test_rebound_rule_functions_are_called_per_archetype(shared_data, shipped_seed, monkeypatch):
    use_seed(monkeypatch, dn, shipped_seed)
    calls = []

    def rule_details(a, d, complete=()):
        calls.append(a["name"])
        return ic.rule_details(a, d, complete)

    monkeypatch.setattr(dn, "rule_details", rule_details)
    for fmt, d in real_decks(shared_data, step=97):
        calls.clear()
        got = dn.classify_decklist(d, fmt, None, ("main", "sideboard"))
        assert calls == [a["name"] for a in shipped_seed[fmt]]
        assert got == ref.classify_decklist(shipped_seed, d, fmt, None, ("main", "sideboard"))
    # A rule function that says no for everything leaves signatures alone.
    monkeypatch.setattr(dn, "rule_details", lambda a, d, c=(): {"state": False, "matched": [],
                                                               "variant": None, "variant_candidates": []})
    assert dn.classify_decklist(real_decks(shared_data)[0][1])["candidates"] == []


def test_seed_list_swapped_after_a_call_is_read_anew(monkeypatch):
    sig = cards("S", 3)
    seed = use_seed(monkeypatch, dn, {"Modern": [arch("Old", sig)]})
    assert dn.classify_decklist(deck(sig))["archetype"] == "Old"
    seed["Modern"] = [arch("New", sig)]
    assert dn.classify_decklist(deck(sig))["archetype"] == "New"


def test_callbacks_that_swap_the_seed_or_change_the_deck(monkeypatch):
    sig = cards("S", 4)
    seed = use_seed(monkeypatch, dn, {"Modern": [arch(f"A{i}", sig, rules={"cards": [sig[0]]}) for i in range(3)]})
    d = deck(sig)

    def rule_details(a, dk, complete=()):
        # Classifies again against a fresh seed list, which drops the compiled one in use.
        if dk is d:
            seed["Modern"] = [arch("Other", cards("T", 3))] * 40
            dn.classify_decklist(deck(cards("T", 3)))
            dk["main"].clear()
        return ic.rule_details(a, dk, complete)

    monkeypatch.setattr(dn, "rule_details", rule_details)
    res = dn.classify_decklist(d)
    # The card set was read before the walk; the rules saw the emptied deck.
    assert [c["rules_matched"] for c in res["candidates"]] == [False, False, False]

    class Index(dict):
        def get(self, key, default=None):
            if len(d["main"]) < 8:
                d["main"].append({"name": "Late", "count": 1})
            return {"colors": "R"}

    monkeypatch.setattr(dn, "rule_details", ic.rule_details)
    d = deck(sig)
    assert dn.classify_decklist(d, None, Index(x=1))["colors"] == "R"


def test_a_name_whose_truth_test_classifies_again(monkeypatch):
    sig = cards("S", 3)
    use_seed(monkeypatch, dn, {"Modern": [arch("A", sig)]})

    class Sneaky:
        def __bool__(self):
            # Teaches the seed new names while the outer call reads its rows.
            dn._seed_cache["Modern"] = [arch("B", cards("New", 50))]
            dn.classify_decklist(deck(cards("New", 50)))
            return False

    d = {"main": [{"name": sig[0]}, {"name": Sneaky()}] + [{"name": c} for c in sig[1:] + cards("New", 50)]}
    assert dn.classify_decklist(d)["archetype"] == "A"


class _Collides:
    """A rule or seed key whose hash meets a field name's: comparing it
    empties the containers it was put in."""

    def __init__(self, field, *victims):
        self.field, self.victims = field, victims

    def __hash__(self):
        return hash(self.field)

    def __eq__(self, other):
        for v in self.victims:
            v.clear()
        return False


@pytest.mark.parametrize("field", ["rules", "name", "requires", "all"])
def test_seed_that_changes_while_it_is_read(monkeypatch, field):
    formats = {}
    variants = [{"name": "V", "rules": {"cards": ["Lightning Bolt"]}}] * 3
    entry = {"name": "Burn", "family": "Burn", "signature_cards": ["Lightning Bolt", "Goblin Guide"],
             "rules": {"cards": ["Lightning Bolt"]}, "variants": variants}
    variants[1] = dict(variants[1])
    variants[1][_Collides(field, variants, formats)] = 1
    if field == "all":
        entry["rules"] = {"any": [{"cards": ["Lightning Bolt"]}], _Collides(field, variants, formats): 1}
    formats["Modern"] = [entry]
    formats["Legacy"] = [dict(entry, name="Burn 2")]
    monkeypatch.setattr(dn, "load_archetypes", lambda hint=None: formats)
    deck = {"main": [{"name": "Lightning Bolt", "count": 4}, {"name": "Goblin Guide", "count": 4}]}
    try:
        dn.classify_decklist(deck)
    except (TypeError, ValueError, KeyError, RuntimeError):
        pass

"""Sample plans over the shipped curated data: for each format of the real
MTGO decklists, the winning list against that format's most played seed
archetypes gets a non-empty, balanced plan whose every row has a reason."""

import collections
import json
import os

import pytest

import service.swapguide as sg

DECKLISTS = "mtgo-challenges-2025h1.jsonl"


@pytest.fixture
def decks(shared_data):
    path = os.path.join(shared_data, DECKLISTS)
    if not os.path.exists(path):
        pytest.skip("shared decklists absent")
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def _most_played(fmt, decks, seed, n=3):
    """Seed archetypes of `fmt` ordered by how many real lists hold at least
    two of their signature cards."""
    counts = collections.Counter()
    for arch in seed.get(fmt, []):
        sig = set(arch.get("signature_cards") or [])
        for d in decks:
            names = {name for _, name in d["main"] + d["side"]}
            if len(sig & names) >= 2:
                counts[arch["name"]] += 1
    return [name for name, _ in counts.most_common(n)]


def _rows(pairs):
    return [{"name": name, "count": count} for count, name in pairs]


FORMATS = ["Modern", "Pioneer", "Legacy", "Pauper", "Standard", "Vintage"]


@pytest.mark.parametrize("fmt", FORMATS)
def test_winning_list_against_most_played(fmt, decks, monkeypatch, tmp_path):
    """IN rows come from the curated tables alone; OUT rows need each main
    card's rules text, which the stand-in card data holds only for some
    cards, so a plan may end as "no_balanced_plan" with its IN list."""
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", str(tmp_path))  # no cached index
    seed = sg.load_curated("archetypes_seed.json")
    if not seed.get(fmt):
        pytest.skip("curated seed not installed")
    decks = [d for d in decks if d["format"] == fmt]
    winner = decks[0]
    assert winner["result"].startswith("1st")
    opponents = _most_played(fmt, decks, seed)
    assert len(opponents) == 3, opponents
    side = {name for _, name in winner["side"]}
    main = {name for _, name in winner["main"]}
    with_ins = 0
    for opp in opponents:
        res = sg.suggest_swapguide(_rows(winner["main"]), _rows(winner["side"]), opp, fmt)
        assert res["available"] or res["reason"] == "no_balanced_plan", (opp, res)
        assert res["opp_tags"], opp
        for r in res["in"] + res["out"]:
            assert isinstance(r["reason"], str) and r["reason"].strip(), r
        assert {r["name"] for r in res["in"]} <= side
        assert {r["name"] for r in res["out"]} <= main
        if res["available"]:
            assert sum(r["count"] for r in res["in"]) == sum(r["count"] for r in res["out"]) <= 8
        with_ins += bool(res["in"])
    # A winning sideboard has something for the format's top decks.
    assert with_ins >= 2, fmt


@pytest.fixture
def murktide(monkeypatch, tmp_path):
    from service import oracle_text
    from standin import swapdemo
    monkeypatch.setenv("PELLUCOR_CARD_DATA", swapdemo.card_data_for("dimir-murktide", str(tmp_path)))
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", str(tmp_path))
    oracle_text.clear_cache()
    main, side = swapdemo.read_deck(swapdemo.deck_path("dimir-murktide"))
    yield swapdemo.deck_rows(main), swapdemo.deck_rows(side)
    oracle_text.clear_cache()


def test_full_card_data_list_gets_whole_plans_against_modern_top_decks(murktide, decks):
    seed = sg.load_curated("archetypes_seed.json")
    if not seed.get("Modern"):
        pytest.skip("curated seed not installed")
    decks = [d for d in decks if d["format"] == "Modern"]
    for opp in _most_played("Modern", decks, seed):
        res = sg.suggest_swapguide(murktide[0], murktide[1], opp, "Modern")
        assert res["available"], (opp, res)
        n = sum(r["count"] for r in res["in"])
        assert 0 < n == sum(r["count"] for r in res["out"]) <= 8, (opp, res)
        assert all(r["reason"].strip() for r in res["in"] + res["out"])


def _plan(main, side, opp, fmt="Modern"):
    from standin import swapdemo
    res = sg.suggest_swapguide(swapdemo.deck_rows(main), swapdemo.deck_rows(side), opp, fmt)
    return {r["name"] for r in res["in"]}, {r["name"] for r in res["out"]}


def test_curated_choices_a_player_would_make(murktide):
    """Noncreature counters stay in against aggro spell decks and come out
    against creature decks; a counter for blue spells is brought in against
    counter-heavy decks, not against every deck that splashes blue."""
    if not sg._archetype_profiles().get("Affinity"):
        pytest.skip("curated seed not installed")
    main = [(4, "Spell Pierce"), (4, "Lightning Bolt"), (4, "Ponder"), (4, "Counterspell"), (20, "Island")]
    side = [(2, "Mystical Dispute"), (2, "Wear // Tear"), (2, "Pyroclasm")]
    ins, outs = _plan(main, side, "Prowess")
    assert "Spell Pierce" not in outs and "Mystical Dispute" not in ins
    ins, outs = _plan(main, side, "Boros Energy")
    assert "Spell Pierce" in outs and "Mystical Dispute" not in ins
    ins, _ = _plan(main, side[:2], "Affinity")
    assert "Wear // Tear" in ins and "Mystical Dispute" not in ins
    ins, _ = _plan(main, side, "Azorius Control")
    assert "Mystical Dispute" in ins


def test_eval_tool_prints_plans_of_real_decks(shared_data, tmp_path):
    import subprocess
    import sys
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.path.join(root, "host"), TMPDIR=str(tmp_path))
    env.pop("PELLUCOR_CARD_DATA", None)
    got = subprocess.run([sys.executable, os.path.join(root, "tools", "eval_swapguide.py"), "--data", shared_data,
                          "--format", "modern", "--decks", "1", "--against", "3"],
                         capture_output=True, text=True, timeout=120, env=env)
    assert got.returncode == 0, got.stderr
    assert got.stdout.startswith("=== Modern: ") and "  vs " in got.stdout
    assert got.stdout.rstrip().splitlines()[-1].startswith("summary: ")
    assert os.listdir(tmp_path) == []  # its card file is gone


# What an archetype's profile must make of a plan, whatever deck faces it:
# removal comes out against Show and Tell (its threats are put onto the
# battlefield, not cast into removal); Shops decks are colourless, so no
# colour hoser comes in against them; Jewel Shops is an artifact combo deck,
# not creature aggro.
PROFILE_CHOICES = [
    ("Legacy", "Show and Tell",
     [(4, "Fatal Push"), (4, "Swords to Plowshares"), (4, "Brainstorm"), (4, "Force of Will"), (20, "Island")],
     [(2, "Force of Negation"), (2, "Surgical Extraction"), (2, "Pyroclasm")],
     {"Force of Negation"}, {"Pyroclasm"}, {"Fatal Push", "Swords to Plowshares"}),
    ("Vintage", "Raker Shops",
     [(4, "Brainstorm"), (4, "Force of Will"), (4, "Counterspell"), (20, "Island")],
     [(2, "Stony Silence"), (2, "Pyroblast"), (2, "Hydroblast")],
     {"Stony Silence"}, {"Pyroblast", "Hydroblast"}, set()),
    ("Vintage", "Jewel Shops",
     [(4, "Fatal Push"), (4, "Brainstorm"), (4, "Force of Will"), (20, "Island")],
     [(2, "Stony Silence"), (2, "Pyroclasm")],
     {"Stony Silence"}, {"Pyroclasm"}, set()),
]


@pytest.mark.parametrize("fmt,opp,main,side,must_in,never_in,must_out", PROFILE_CHOICES,
                         ids=[f"{c[0]}-{c[1]}" for c in PROFILE_CHOICES])
def test_archetype_profiles_steer_plans(murktide, fmt, opp, main, side, must_in, never_in, must_out):
    if not sg._archetype_profiles().get(opp):
        pytest.skip("curated seed not installed")
    from standin import swapdemo
    res = sg.suggest_swapguide(swapdemo.deck_rows(main), swapdemo.deck_rows(side), opp, fmt)
    ins, outs = {r["name"] for r in res["in"]}, {r["name"] for r in res["out"]}
    assert must_in <= ins and not (never_in & ins), res
    if must_out:  # what makes room is the weak card, for what it is, not a spare slot
        assert outs and outs <= must_out, res
        assert not [r for r in res["out"] if "most flexible slot" in r["reason"]], res

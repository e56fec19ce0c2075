"""`suggest_swapguide`: the module against a plain Python reading of the
same engine (standin.swapguide_ref), same input, same plan checked first;
one process pinned to one core, interleaved rounds after a warm-up, with a
collection before every round so that no collector pass lands in one.

Two workloads, both the bundled 60-card Dimir Murktide list and its
15-card sideboard:
- "full-size tables": curated tables of a few thousand entries, most of the
  deck's main cards missing from the category table (so they fall through
  to its front-face scan and to derivation), against an aggro archetype;
  the host services are in-memory stand-ins, so the figures are the
  engine's own;
- "curated data": the shipped curated tables and seed and the bundled
  Modern archetype index, against every archetype of that index, over the
  stand-in host's card index and rules-text cache (whose own cost dominates),
  and again with the host's answers held in memory (the engine's own cost).

    PYTHONPATH=host .venv/bin/python bench/bench_swapguide.py [--rounds 15] [--calls 100]
"""

import argparse
import gc
import os
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _compare import fmt_s, pin_one_core  # noqa: E402

import service.swapguide as sg  # noqa: E402
from service import card_index, oracle_text  # noqa: E402
from standin import swapdemo  # noqa: E402
from standin.swapguide_ref import SwapguideReading  # noqa: E402

N_SB, N_MAIN = 1500, 4000
SAMPLE_INDEX = os.path.join(ROOT, "host", "samples", "index")


def tables():
    cats = ["creature_removal", "counter_generic", "discard_disruption", "midrange_threat",
            "mass_removal", "noncreature_removal", "slow_threat_4plus", "direct_damage"]
    tags = ["aggro", "combo", "control", "creature_heavy", "graveyard_relevant", "ramp",
            "artifact_heavy", "fast_combo", "midrange"]
    sb = {}
    for i in range(N_SB):
        sb[f"Sideboard Card {i} // Other Half {i}" if i % 7 == 0 else f"Sideboard Card {i}"] = {
            "good_vs": [tags[i % len(tags)], tags[(i * 5) % len(tags)]], "typical_count": 1 + i % 3}
    sb.update({
        "Engineered Explosives": {"good_vs": ["aggro", "creature_heavy", "tribal"], "typical_count": 2},
        "Stern Scolding": {"good_vs": ["aggro", "creature_heavy"], "typical_count": 2},
        "The Meathook Massacre": {"good_vs": ["aggro", "creature_heavy"], "typical_count": 1},
        "Sheoldred's Edict": {"good_vs": ["creature_heavy", "midrange"], "typical_count": 1},
        "Consign to Memory": {"good_vs": ["combo", "fast_combo"], "typical_count": 3},
        "Nihil Spellbomb": {"good_vs": ["graveyard_relevant"], "typical_count": 2},
    })
    main = {f"Main Card {i}": cats[i % len(cats)] for i in range(N_MAIN)}
    # Only a few of the deck's cards are in the hand table; the rest are
    # derived from rules text or have no category at all.
    main.update({"Thoughtseize": "discard_disruption", "Counterspell": "counter_generic",
                 "Murktide Regent": "threat_not_hardcast", "Psychic Frog": "midrange_threat"})
    anti = {c: ["control", "combo"] for c in cats}
    anti.update({"discard_disruption": ["aggro", "must_race"], "counter_generic": ["aggro", "must_race"],
                 "counter_noncreature": ["creature_heavy", "aggro"]})
    return sb, main, anti


def rounds_of(fns, rounds, calls):
    """{name: (median, p95) seconds per call}: every round calls each
    function `calls` times in turn, after a collection."""
    per = {name: [] for name in fns}
    single = {name: [] for name in fns}
    for _ in range(rounds):
        for name, fn in fns.items():
            gc.collect()
            t0 = time.perf_counter()
            for _ in range(calls):
                t1 = time.perf_counter_ns()
                fn()
                single[name].append(time.perf_counter_ns() - t1)
            per[name].append((time.perf_counter() - t0) / calls)
    out = {}
    for name in fns:
        s = sorted(single[name])
        out[name] = (statistics.median(per[name]), s[int(len(s) * 0.95)] / 1e9)
    return out


def report(title, fns, rounds, calls, warmup):
    for _ in range(warmup):
        for fn in fns.values():
            fn()
    med = rounds_of(fns, rounds, calls)
    (m, mp), (r, rp) = med["module"], med["reading"]
    print(title)
    print(f"  module  median {fmt_s(m):>10} per call   p95 {fmt_s(mp):>10}")
    print(f"  reading median {fmt_s(r):>10} per call   p95 {fmt_s(rp):>10}")
    print(f"  module = {r / m:.1f}x the reading's speed")


def full_size(args, deck_main, deck_side, names):
    meta = oracle_text.get_cached_meta(names)
    records = {n.lower(): card_index.lookup_by_name(n) for n in names}
    sb, cats, anti = tables()
    prof = dict(format="Modern", tags=["aggro", "creature_heavy", "midrange"], colors="RW",
                colors_seen="RWB", min_permanent_mv=1, min_creature_toughness=1, creature_count=24,
                artifact_count=0, enchantment_count=2, planeswalker_count=0, makes_tokens=True)
    hooks = dict(_archetype_profiles=lambda: {"Boros Energy": [prof]}, _with_derived=lambda p, name, fmt: p,
                 _signature_cards=lambda fmt: {"thoughtseize", "murktide regent"}, _sb_card_tags=lambda: sb,
                 _main_card_categories=lambda: cats, _anti_fit_rules=lambda: anti,
                 get_cached_meta=lambda ns: {n.lower(): meta[n.lower()] for n in ns if n.lower() in meta},
                 prefetch_async=lambda ns: None)
    saved = {k: getattr(sg, k) for k in hooks}
    saved_lookup = card_index.lookup_by_name
    for k, v in hooks.items():
        setattr(sg, k, v)
    card_index.lookup_by_name = lambda n: records.get(str(n).lower())
    reading = SwapguideReading().patch(**hooks)
    try:
        mod = sg.suggest_swapguide(deck_main, deck_side, "Boros Energy", "Modern")
        ref = reading.suggest_swapguide(deck_main, deck_side, "Boros Energy", "Modern")
        if mod != ref:
            sys.exit(f"module and reading disagree:\n  module  {mod}\n  reading {ref}")
        assert mod["available"], mod
        report(f"full-size tables ({N_SB + 6}-entry sideboard table, {N_MAIN + 4}-entry category table), "
               f"vs Boros Energy, warm; {args.rounds} rounds of {args.calls} calls",
               {"module": lambda: sg.suggest_swapguide(deck_main, deck_side, "Boros Energy", "Modern"),
                "reading": lambda: reading.suggest_swapguide(deck_main, deck_side, "Boros Energy", "Modern")},
               args.rounds, args.calls, warmup=200)
        print(f"  plan: IN {[(r['count'], r['name']) for r in mod['in']]}")
        print(f"        OUT {[(r['count'], r['name']) for r in mod['out']]}")
    finally:
        for k, v in saved.items():
            setattr(sg, k, v)
        card_index.lookup_by_name = saved_lookup


def curated(args, deck_main, deck_side):
    import json
    os.environ["PELLUCOR_STRATEGY_INDEX_DIR"] = SAMPLE_INDEX
    with open(os.path.join(SAMPLE_INDEX, "Modern.json"), encoding="utf-8") as f:
        opponents = [a["name"] for a in json.load(f)["archetypes"]]
    reading = SwapguideReading()
    for opp in opponents:  # warms the rules text of every card
        sg.suggest_swapguide(deck_main, deck_side, opp, "Modern")
    oracle_text.wait_idle()
    available = 0
    for opp in opponents:
        mod = sg.suggest_swapguide(deck_main, deck_side, opp, "Modern")
        ref = reading.suggest_swapguide(deck_main, deck_side, opp, "Modern")
        if mod != ref:
            sys.exit(f"module and reading disagree vs {opp}:\n  module  {mod}\n  reading {ref}")
        available += mod["available"]

    def over(fn):
        return lambda: [fn(deck_main, deck_side, opp, "Modern") for opp in opponents]

    calls = max(1, args.calls // len(opponents))
    for _ in range(20):
        over(sg.suggest_swapguide)()
        over(reading.suggest_swapguide)()
    med = rounds_of({"module": over(sg.suggest_swapguide), "reading": over(reading.suggest_swapguide)},
                    args.rounds, calls)
    m, r = med["module"][0] / len(opponents), med["reading"][0] / len(opponents)
    print(f"curated data and the bundled Modern index, vs each of its {len(opponents)} archetypes "
          f"({available} whole plans); {args.rounds} rounds")
    print(f"  module  median {fmt_s(m):>10} per plan")
    print(f"  reading median {fmt_s(r):>10} per plan")
    print(f"  module = {r / m:.1f}x the reading's speed")
    print("  (both sides share the stand-in host's work, which dominates here: the card index checks its"
          " data file on every look-up, the index file is read and parsed and a profile derived per plan)")

    # The same plans with the host's answers held in memory: the engine's own cost on real data.
    from service import archetype_tags
    names = [r["name"] for r in deck_main + deck_side]
    meta = oracle_text.get_cached_meta(names)
    records = {n.lower(): card_index.lookup_by_name(n) for n in names}
    index = reading.fetch_format_index("Modern", True)
    profiles = {id(e): archetype_tags.derive_profile(e) for e in index["archetypes"]}
    hooks = dict(get_cached_meta=lambda ns: {n.lower(): meta[n.lower()] for n in ns if n.lower() in meta},
                 prefetch_async=lambda ns: None, fetch_format_index=lambda fmt, cache_only=False: index,
                 derive_profile=lambda e: profiles[id(e)], staple_names=lambda e: [])
    saved = {k: getattr(sg, k) for k in hooks}
    saved_lookup = card_index.lookup_by_name
    try:
        for k, v in hooks.items():
            setattr(sg, k, v)
        card_index.lookup_by_name = lambda n: records.get(str(n).lower())
        reading = SwapguideReading().patch(**hooks)
        for opp in opponents:
            mod = sg.suggest_swapguide(deck_main, deck_side, opp, "Modern")
            if mod != reading.suggest_swapguide(deck_main, deck_side, opp, "Modern"):
                sys.exit(f"module and reading disagree vs {opp} (in-memory host)")
        med = rounds_of({"module": over(sg.suggest_swapguide), "reading": over(reading.suggest_swapguide)},
                        args.rounds, calls)
        m, r = med["module"][0] / len(opponents), med["reading"][0] / len(opponents)
        print("the same plans with the host's answers (rules text, card records, index, derived profiles) in memory")
        print(f"  module  median {fmt_s(m):>10} per plan")
        print(f"  reading median {fmt_s(r):>10} per plan")
        print(f"  module = {r / m:.1f}x the reading's speed")
    finally:
        for k, v in saved.items():
            setattr(sg, k, v)
        card_index.lookup_by_name = saved_lookup


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--calls", type=int, default=100)
    args = ap.parse_args()
    tmp = tempfile.TemporaryDirectory(prefix="bench-swapguide-")
    os.environ.setdefault("PELLUCOR_CARD_DATA", swapdemo.card_data_for("dimir-murktide", tmp.name))
    main_e, side_e = swapdemo.read_deck(swapdemo.deck_path("dimir-murktide"))
    deck_main, deck_side = swapdemo.deck_rows(main_e), swapdemo.deck_rows(side_e)
    names = [n for _, n in main_e + side_e]
    core = pin_one_core()
    print(f"suggest_swapguide, 60-card main / 15-card sideboard (one core: {core})")
    full_size(args, deck_main, deck_side, names)
    curated(args, deck_main, deck_side)
    oracle_text.wait_idle()  # the warm-ups read the card file, which goes with tmp


if __name__ == "__main__":
    main()

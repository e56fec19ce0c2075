"""Benchmark of `suggest_swapguide`: the bundled 60-card Dimir Murktide list
and its 15-card sideboard against an aggro archetype, with curated tables of
full size (a few thousand entries, most of the deck's main cards missing from
the category table, so they fall through to its front-face scan and to
derivation), warm. Host services are in-memory stand-ins, so the figures are
the engine's own. Prints the median and 95th-percentile time of one call."""

import os
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _compare import pin_one_core  # noqa: E402

import service.swapguide as sg  # noqa: E402
from service import card_index, oracle_text  # noqa: E402
from standin import swapdemo  # noqa: E402

N_SB, N_MAIN = 1500, 4000
CALLS = 3000


def tables():
    cats = ["creature_removal", "counter_generic", "discard_disruption", "midrange_threat",
            "mass_removal", "noncreature_removal", "slow_threat_4plus", "direct_damage"]
    tags = ["aggro", "combo", "control", "creature_heavy", "graveyard_relevant", "ramp",
            "artifact_heavy", "fast_combo", "midrange"]
    sb = {"_meta": {"skipped_cards": []}}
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


def timeit_ref():
    t0 = time.perf_counter_ns()
    sum(range(10000))
    return (time.perf_counter_ns() - t0) / 1e3


def main():
    tmp = tempfile.TemporaryDirectory(prefix="bench-swapguide-")
    os.environ.setdefault("PELLUCOR_CARD_DATA", swapdemo.card_data_for("dimir-murktide", tmp.name))
    main_e, side_e = swapdemo.read_deck(swapdemo.deck_path("dimir-murktide"))
    deck_main, deck_side = swapdemo.deck_rows(main_e), swapdemo.deck_rows(side_e)
    names = [n for _, n in main_e + side_e]
    meta = oracle_text.get_cached_meta(names)
    records = {n.lower(): card_index.lookup_by_name(n) for n in names}

    sb, cats, anti = tables()
    prof = dict(format="Modern", tags=["aggro", "creature_heavy", "midrange"], colors="RW",
                colors_seen="RWB", min_permanent_mv=1, min_creature_toughness=1, creature_count=24,
                artifact_count=0, enchantment_count=2, planeswalker_count=0, makes_tokens=True)
    sg._archetype_profiles = lambda: {"Boros Energy": [prof]}
    sg._with_derived = lambda p, name, fmt: p
    sg._signature_cards = lambda fmt: {"thoughtseize", "murktide regent"}
    sg._sb_card_tags = lambda: sb
    sg._main_card_categories = lambda: cats
    sg._anti_fit_rules = lambda: anti
    sg.get_cached_meta = lambda ns: {n.lower(): meta[n.lower()] for n in ns if n.lower() in meta}
    sg.prefetch_async = lambda ns: None
    card_index.lookup_by_name = lambda n: records.get(str(n).lower())

    def call():
        return sg.suggest_swapguide(deck_main, deck_side, "Boros Energy", "Modern")

    res = call()
    assert res["available"], res
    core = pin_one_core()
    for _ in range(200):
        call()
    # Rounds of calls with a collection between them, so a collector pass
    # lands in no round: the median moved by half from run to run without.
    import gc
    times = []
    for _ in range(CALLS // 100):
        gc.collect()
        for _ in range(100):
            t0 = time.perf_counter_ns()
            call()
            times.append(time.perf_counter_ns() - t0)
    times.sort()
    med = statistics.median(times) / 1e6
    p95 = times[int(len(times) * 0.95)] / 1e6
    print(f"(one core: {core}; no plain Python reading of the engine yet: figures are the module's alone)")
    print(f"suggest_swapguide, 60-card main / 15-card sideboard, {N_SB + 6}-entry sideboard table, "
          f"{N_MAIN + 4}-entry category table, warm, {CALLS} calls")
    print(f"  median {med:.3f} ms   p95 {p95:.3f} ms   (goal: median < 0.3 ms, p95 < 0.6 ms)")
    # A fixed pure-Python workload, to read the figures against this machine's load.
    ref = min(timeit_ref() for _ in range(5))
    print(f"  machine reference: sum(range(10000)) takes {ref:.0f} us here")
    print(f"  plan: IN {[(r['count'], r['name']) for r in res['in']]}")
    print(f"        OUT {[(r['count'], r['name']) for r in res['out']]}")


if __name__ == "__main__":
    main()

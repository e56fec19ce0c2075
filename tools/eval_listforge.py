"""How good are listforge's decks? Builds deterministic sealed-like (84
cards) and draft-like (45 picks) pools from the shared OTJ data, prints each
suggested deck with its colours, curve, creature and interaction counts, and
flags what a limited player would call a mistake:

- fewer than 15 creatures in a normal build;
- a splash without sources of its colour;
- a main-deck card that the deck's colours cannot cast;
- a bomb of the main colours (GIH WR 60% or more, castable in them) left in
  the sideboard.

    PYTHONPATH=host .venv/bin/python tools/eval_listforge.py [--sealed N] [--draft N] [--quiet] [--data DIR]
"""

import argparse
import os
import sys
from collections import Counter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from support import listforge_pools as P  # noqa: E402
from support.listforge_env import STANDIN_INSTALLED, lf  # noqa: E402

BOMB_WR = 0.60
CATEGORIES = [("few creatures", "creatures in a normal build"), ("splash without sources", "without sources"),
              ("uncastable main card", "uncastable"), ("bomb in the sideboard", "bomb left")]


def sources_of(s, colour):
    n = 0
    for name, q in s["lands"].items():
        if lf._BASIC_TO_COLOR.get(name) == colour:
            n += q
    return n


def drafted_sources(s, colour, pool_records):
    n = 0
    for name, q in s["lands"].items():
        if name in lf._BASIC_TO_COLOR:
            continue
        rec = pool_records.get(name) or {}
        fix = (rec.get("colors") or rec.get("land_colors") or "").upper()
        if colour in fix:
            n += q
    return n


def mistakes(s, pool_records, agg):
    out = []
    if s["profile"] == "normal" and s["creature_count"] < 15:
        out.append(f"only {s['creature_count']} creatures in a normal build")
    if s["splash"]:
        col = s["splash"]["color"]
        if sources_of(s, col) + drafted_sources(s, col, pool_records) == 0:
            out.append(f"splash {col} without sources")
    colours = set(s["colors"])
    for r in s["main"]:
        pips = lf.pips_or_colors(r["mana_cost"], r["colors"])
        if not lf.castable_in(pips, colours):
            out.append(f"uncastable in the main deck: {r['name']}")
    base = set(s["colors"]) - ({s["splash"]["color"]} if s["splash"] else set())
    for r in s["side"]:
        if r["is_land"]:
            continue
        gih = ((agg["cards"].get(r["name"]) or {}).get("gih_wr")) or 0
        pips = lf.pips_or_colors(r["mana_cost"], r["colors"])
        if gih >= BOMB_WR and lf.castable_in(pips, base):
            out.append(f"bomb left in the sideboard: {r['name']} ({gih:.1%})")
    return out


def show(label, s):
    print(f"== {label}: {s['colors']} {s['profile']} score {s['score']:.3f}, curve "
          f"{'/'.join(str(v) for v in s['curve'].values())}, {s['creature_count']} creatures, "
          f"{s['interaction_count']} interaction, assessment {s['assessment']}")
    for line in s["why"]:
        print("   why:", line)
    print("   main:", ", ".join(f"{r['count']} {r['name']}" for r in s["main"]))
    print("   lands:", ", ".join(f"{q} {n}" for n, q in s["lands"].items()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sealed", type=int, default=20)
    ap.add_argument("--draft", type=int, default=20)
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--data", default=P.find_data(ROOT))
    args = ap.parse_args()
    if not args.data:
        sys.exit("shared data not found: pass --data DIR")
    os.environ["PELLUCOR_CARD_DATA"] = os.path.join(args.data, P.CARDS_FILE)
    cards = P.load_cards(args.data)
    agg, pairs = P.load_ratings(args.data)
    traits, themes = P.real_traits(args.data)
    print(f"trait records: {'from service.cardlens' if traits else 'none'}")
    print(f"card model: {'stand-in' if STANDIN_INSTALLED else 'service.cardworth'}")
    flags = Counter()
    stats = Counter()
    decks = 0
    jobs = [("sealed", s, P.sealed_pool(cards, 1000 + s)) for s in range(args.sealed)]
    jobs += [("draft", s, P.draft_pool(cards, agg, 2000 + s)) for s in range(args.draft)]
    for kind, seed, pool in jobs:
        recs = {}
        for cid in pool:
            r = lf.lookup_local(cid)
            if r:
                recs[r["name"]] = r
        s = lf.suggest_deck(pool, agg, pairs, traits, themes)
        if s is None:
            print(f"== {kind} {seed}: no suggestion")
            flags["no suggestion"] += 1
            continue
        decks += 1
        stats[f"profile {s['profile']}"] += 1
        stats["splash" if s["splash"] else "no splash"] += 1
        stats["creatures"] += s["creature_count"]
        stats["interaction"] += s["interaction_count"]
        stats[f"{len(s['colors'])} colours"] += 1
        bad = mistakes(s, recs, agg)
        if not args.quiet or bad:
            show(f"{kind} {seed}", s)
        for b in bad:
            print("   MISTAKE:", b)
            flags[next(k for k, w in CATEGORIES if w in b)] += 1
    print(f"\n{decks} decks; mean {stats['creatures'] / max(decks, 1):.1f} creatures, "
          f"{stats['interaction'] / max(decks, 1):.1f} interaction")
    print("  " + ", ".join(f"{k}: {v}" for k, v in sorted(stats.items()) if k not in ("creatures", "interaction")))
    print(f"flagged: {sum(flags.values())}" + (" (" + ", ".join(f"{k}: {v}" for k, v in flags.items()) + ")"
                                               if flags else ""))


if __name__ == "__main__":
    main()

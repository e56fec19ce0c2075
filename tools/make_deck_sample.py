"""Writes host/samples/limited/otj-league-draft.json: a 45-pick league draft
of Outlaws of Thunder Junction (picked from simulated packs by the same rule
as the test pools), with the Scryfall records of the picked cards and their
17Lands ratings (aggregate and per colour pair), made from the shared real
data. The stand-in host's deck demo reads it.

    python tools/make_deck_sample.py [--data DIR] [--seed N]
"""

import argparse
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from support import listforge_pools as P  # noqa: E402

OUT = os.path.join(ROOT, "host", "samples", "limited", "otj-league-draft.json")
KEEP = ("name", "mtgo_id", "set", "collector_number", "layout", "mana_cost", "cmc", "type_line", "oracle_text",
        "colors", "color_identity", "keywords", "power", "toughness", "rarity", "produced_mana", "card_faces")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=P.find_data(ROOT))
    ap.add_argument("--seed", type=int, default=4)
    args = ap.parse_args()
    cards = P.load_cards(args.data)
    agg, pairs = P.load_ratings(args.data)
    picks = P.draft_pool(cards, agg, args.seed)
    by_id = {c["mtgo_id"]: c for c in cards}
    names = sorted({by_id[p]["name"] for p in picks})
    doc = {
        "source": "Scryfall card data of OTJ and 17Lands OTJ Premier Draft ratings (17lands.com), 2024-04-16 to "
                  "2024-05-03; picks simulated",
        "picks": picks,
        "cards": [{k: by_id[i][k] for k in KEEP if k in by_id[i]} for i in sorted(set(picks))],
        "ratings": {"cards": {n: agg["cards"][n] for n in names if n in agg["cards"]}},
        "archetype_ratings": {p: {"archetype": p, "cards": {n: t["cards"][n] for n in names if n in t["cards"]}}
                              for p, t in pairs.items()},
    }
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=1, ensure_ascii=False)
        f.write("\n")
    print("wrote", os.path.relpath(OUT, ROOT), f"({len(picks)} picks, {len(doc['cards'])} cards)")


if __name__ == "__main__":
    main()

"""Plans of real decks against their formats' top archetypes, for reading
as a player would.

    PYTHONPATH=host .venv/bin/python tools/eval_swapguide.py [--format F] [--deck ARCHETYPE]
        [--against N] [--decks N] [--data DIR]

Reads the real decklists of the shared data (mtgo-challenges-2025h1-monthly.jsonl),
names each deck after the curated archetype whose signature cards it plays
most, and prints, for the best-placed deck of each archetype, its plan
against the format's first N curated archetypes (the seed lists the most
played first). Card data: the stand-in's samples plus the shared real card
file (scryfall-constructed-staples.json), joined in a temporary file.
Cards that neither holds are named in the output: the plan can bring them
in from the curated tables but reads no rules text for them.
"""

import argparse
import json
import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))

DECKS_FILE = "mtgo-challenges-2025h1-monthly.jsonl"
CARDS_FILE = "scryfall-constructed-staples.json"


def shared_data_dir():
    d = ROOT
    while True:
        cand = os.path.join(os.path.dirname(d), "shared", "data")
        if os.path.isdir(cand):
            return cand
        if os.path.dirname(d) == d:
            return None
        d = os.path.dirname(d)


def _cards(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    if isinstance(doc, dict):
        return doc.get("data") or doc.get("cards") or []
    return doc


def card_data(data_dir, directory):
    from standin import swapdemo
    cards = {}
    for path in [swapdemo.SAMPLE_CARDS, os.path.join(data_dir, CARDS_FILE)] + [
            os.path.join(swapdemo.DECKS, n) for n in sorted(os.listdir(swapdemo.DECKS)) if n.endswith(".cards.json")]:
        for c in _cards(path):
            if isinstance(c, dict) and c.get("name"):
                cards.setdefault(c["name"], c)
    out = os.path.join(directory, "eval-cards.json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"object": "list", "data": list(cards.values())}, f)
    return out, set(cards)


def place(result):
    digits = "".join(ch for ch in str(result) if ch.isdigit())
    return int(digits) if digits else 999


def label(deck, archetypes):
    names = {n for _, n in deck["main"]} | {n for _, n in deck["side"]}
    best, score = None, 0
    for a in archetypes:
        sig = a.get("signature_cards") or []
        hits = sum(1 for s in sig if s in names)
        if hits > score:
            best, score = a["name"], hits
    return best if score >= 2 else None


def main(argv=None):
    ap = argparse.ArgumentParser(description="Prints plans of real decks against their formats' top archetypes.")
    ap.add_argument("--format", action="append", help="Only this format (may be given more than once).")
    ap.add_argument("--deck", action="append", help="Only decks named after this archetype (any case).")
    ap.add_argument("--against", type=int, default=6, help="How many of the format's top archetypes (default: 6).")
    ap.add_argument("--decks", type=int, default=3, help="How many decks of each format (default: 3).")
    ap.add_argument("--data", help="The shared data folder (default: found beside the checkout).")
    args = ap.parse_args(argv)
    data_dir = args.data or shared_data_dir()
    if not data_dir or not os.path.isfile(os.path.join(data_dir, DECKS_FILE)):
        print(f"eval_swapguide: no shared data folder with {DECKS_FILE}; pass --data", file=sys.stderr)
        return 2

    with tempfile.TemporaryDirectory(prefix="eval-swapguide-") as tmp:
        path, known_cards = card_data(data_dir, tmp)
        os.environ["PELLUCOR_CARD_DATA"] = path
        os.environ.setdefault("PELLUCOR_STRATEGY_INDEX_DIR", tmp)  # the curated seed alone, no cached index
        import service.swapguide as sg
        from standin import swapdemo

        seed = swapdemo.known_archetypes(sg)
        profiles = sg.load_curated("archetypes_seed.json")
        with open(os.path.join(data_dir, DECKS_FILE), encoding="utf-8") as f:
            decks = [json.loads(line) for line in f if line.strip()]
        wanted_formats = {f.lower() for f in args.format or []}
        wanted_decks = {d.lower() for d in args.deck or []}
        stats = {"plans": 0, "in": 0, "out": 0, "generic_out": 0, "unavailable": 0}
        for fmt, opponents in seed.items():
            if wanted_formats and fmt.lower() not in wanted_formats:
                continue
            rows = profiles.get(fmt) or []
            best = {}
            for deck in decks:
                if deck["format"] != fmt:
                    continue
                name = label(deck, rows)
                if name and (name not in best or place(deck["result"]) < place(best[name]["result"])):
                    best[name] = deck
            chosen = [(n, d) for n, d in sorted(best.items(), key=lambda kv: place(kv[1]["result"]))
                      if not wanted_decks or n.lower() in wanted_decks][:args.decks]
            for name, deck in chosen:
                missing = sorted({n for _, n in deck["main"] if n not in known_cards})
                print(f"=== {fmt}: {name} ({deck['event']} {deck['date']}, {deck['result']})")
                print(f"    main-deck cards without card data: {len(missing)} of {len(deck['main'])}")
                main_rows = swapdemo.deck_rows([tuple(r) for r in deck["main"]])
                side_rows = swapdemo.deck_rows([tuple(r) for r in deck["side"]])
                for opp in opponents[:args.against]:
                    if opp == name:
                        continue
                    plan = sg.suggest_swapguide(main_rows, side_rows, opp, fmt)
                    stats["plans"] += 1
                    head = "" if plan["available"] else f" [unavailable: {plan['reason']}]"
                    print(f"  vs {opp}{head}  tags: {', '.join(plan['opp_tags']) or '(none)'}")
                    for side_name, key in (("IN", "in"), ("OUT", "out")):
                        for row in plan[key]:
                            stats[key] += 1
                            if key == "out" and "most flexible slot" in row["reason"]:
                                stats["generic_out"] += 1
                            print(f"    {side_name:<3} {row['count']} {row['name']} \u2014 {row['reason']}")
                    stats["unavailable"] += not plan["available"]
        # Background rules-text warm-ups read the card file: let them end before it goes.
        from service import oracle_text
        oracle_text.wait_idle()
        print(f"summary: {stats['plans']} plans, {stats['in']} IN rows, {stats['out']} OUT rows "
              f"({stats['generic_out']} only 'your most flexible slot'), {stats['unavailable']} unavailable")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Builds the stand-in backend's archetype indexes from the bundled sample
decks: host/samples/index_decks/<Format>/*.txt -> host/samples/index/<Format>.json.

    .venv/bin/python tools/make_index.py   (reads decks with service.decknamer)

Each deck file names its archetype on its first comment line
("# Boros Energy (Modern), as played ..."). A card's signature weight is how
often the archetype plays it times how rarely the other archetypes do (and
how many copies it plays), so format staples weigh near zero.
"""

import json
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DECKS = os.path.join(ROOT, "host", "samples", "index_decks")
OUT = os.path.join(ROOT, "host", "samples", "index")
VERSION = "2025-06-30"
BASICS = {"plains", "island", "swamp", "mountain", "forest", "wastes"}
_HEAD = re.compile(r"^#\s*(.+?)\s*\(")


def read_deck(path):
    """(archetype, main rows, side rows) of one sample deck file, read by the
    deck namer's plain-text parser."""
    from service import decknamer
    with open(path, encoding="utf-8-sig") as fh:
        text = fh.read()
    head = next((_HEAD.match(ln) for ln in text.splitlines() if _HEAD.match(ln)), None)
    main, side = decknamer._parse_decklist_text(text)
    rows = lambda rs: [[r["name"], r["count"]] for r in rs if r["count"] > 0]  # noqa: E731
    return (head.group(1) if head else None), rows(main), rows(side)


def _staples(decks, board):
    seen = defaultdict(list)
    for deck in decks:
        for n, c in deck[board]:
            seen[n].append(c)
    rows = [{"n": n, "c": round(sum(cs) / len(cs), 2), "p": round(100.0 * len(cs) / len(decks), 1)}
            for n, cs in seen.items()]
    rows.sort(key=lambda r: (-r["p"], -r["c"], r["n"]))
    return rows


def build(fmt):
    by_arch = defaultdict(list)
    folder = os.path.join(DECKS, fmt)
    for fname in sorted(os.listdir(folder)):
        if fname.endswith(".txt"):
            name, main, side = read_deck(os.path.join(folder, fname))
            by_arch[name].append({"id": fname[:-4], "main": main, "side": side})
    presence, copies = {}, {}
    for name, decks in by_arch.items():
        cards, total = defaultdict(int), defaultdict(int)
        for d in decks:
            for n, c in d["main"]:
                total[n] += c
            for n in {n for n, _ in d["main"]}:
                cards[n] += 1
        presence[name] = {n: k / len(decks) for n, k in cards.items()}
        copies[name] = {n: total[n] / cards[n] for n in cards}
    archetypes = []
    for name, decks in by_arch.items():
        others = [a for a in by_arch if a != name]
        sig = []
        for n, p_in in presence[name].items():
            if n.lower() in BASICS:
                continue
            p_out = sum(presence[a].get(n, 0.0) for a in others) / max(1, len(others))
            # A four-of says more about a deck than a one-of.
            depth = 0.5 + 0.5 * min(copies[name][n], 4) / 4
            w = round(p_in * (1.0 - p_out) * depth, 2)
            if w >= 0.1:
                sig.append({"n": n, "w": w})
        sig.sort(key=lambda r: (-r["w"], r["n"]))
        archetypes.append({
            "name": name,
            "family": name,
            "signature": sig[:15],
            "main": _staples(decks, "main"),
            "side": _staples(decks, "side"),
            "representatives": [{"id": d["id"], "main": d["main"], "side": d["side"]} for d in decks],
        })
    archetypes.sort(key=lambda a: a["name"])
    return {"format": fmt, "version": VERSION, "built_at": VERSION + "T06:00:00Z", "archetypes": archetypes}


def main():
    os.makedirs(OUT, exist_ok=True)
    for fmt in sorted(os.listdir(DECKS)):
        if not os.path.isdir(os.path.join(DECKS, fmt)):
            continue
        doc = build(fmt)
        path = os.path.join(OUT, fmt + ".json")
        with open(path, "w", encoding="utf-8") as fh:
            json.dump(doc, fh, ensure_ascii=False, indent=1)
            fh.write("\n")
        print(f"wrote {os.path.relpath(path, ROOT)}: {len(doc['archetypes'])} archetypes")
    return 0


if __name__ == "__main__":
    sys.exit(main())

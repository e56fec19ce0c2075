"""Bundled sample decks for the pre-match sideboard guide.

A deck is a text file in MTGO's deck-text layout (``4 Card Name`` lines,
then a ``Sideboard`` block; ``#`` lines are comments) in
``host/samples/decks/``. Cards that the stand-in's sample card data lacks
come beside the deck as ``<deck>.cards.json`` (Scryfall's shape);
`card_data_for` joins the two into one file for the stand-in card index.
"""

import json
import os
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(os.path.dirname(HERE), "samples")
DECKS = os.path.join(SAMPLES, "decks")
SAMPLE_CARDS = os.path.join(SAMPLES, "cards.json")
DEFAULT_DECK = "dimir-murktide"


def deck_path(deck):
    return deck if os.path.sep in deck or deck.endswith(".txt") else os.path.join(DECKS, deck + ".txt")


def read_deck(path):
    """(main, side) as lists of (count, name) from a deck text, read by the
    deck namer's plain-text parser."""
    from service import decknamer
    with open(path, encoding="utf-8") as f:
        main, side = decknamer._parse_decklist_text(f.read())
    return [(r["count"], r["name"]) for r in main], [(r["count"], r["name"]) for r in side]


def _cards(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    return doc.get("data", []) if isinstance(doc, dict) else doc


def card_data_for(deck, directory=None):
    """Path of a card-data file holding the sample cards and the deck's own
    extra cards (written into `directory`, a temporary one by default)."""
    cards = {c["name"]: c for c in _cards(SAMPLE_CARDS)}
    extra = os.path.splitext(deck_path(deck))[0] + ".cards.json"
    if os.path.exists(extra):
        cards.update({c["name"]: c for c in _cards(extra)})
    directory = directory or tempfile.mkdtemp(prefix="swapdemo-")
    out = os.path.join(directory, "cards-" + os.path.basename(os.path.splitext(deck_path(deck))[0]) + ".json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"object": "list", "data": list(cards.values())}, f)
    return out


def deck_rows(entries):
    """`DeckRow`s for (count, name) pairs, land flags from the card index."""
    from service import card_index
    rows = []
    for count, name in entries:
        rec = card_index.lookup_by_name(name) or {}
        type_line = str(rec.get("type_line") or "")
        rows.append({"name": name, "count": count, "is_land": bool(rec.get("is_land")),
                     "is_basicland": type_line.startswith("Basic Land")})
    return rows


def show_plan(sg, archetype, deck=DEFAULT_DECK, fmt="Modern", out=print):
    """Prints the pre-match plan of a bundled deck against `archetype`."""
    if not os.environ.get("PELLUCOR_CARD_DATA"):
        os.environ["PELLUCOR_CARD_DATA"] = card_data_for(deck)
    main, side = read_deck(deck_path(deck))
    plan = sg.suggest_swapguide(deck_rows(main), deck_rows(side), archetype, fmt)
    out(f"swap plan: {os.path.basename(deck_path(deck))} vs {archetype} ({fmt})")
    if not plan["available"]:
        out(f"  unavailable: {plan['reason']}")
    out("  tags: " + (", ".join(plan["opp_tags"]) or "(none)"))
    for side_name, key in (("IN", "in"), ("OUT", "out")):
        for row in plan[key]:
            out(f"  {side_name:<3} {row['count']} {row['name']} \u2014 {row['reason']}")
    for note in plan["notes"]:
        out(f"  note: {note}")
    return plan

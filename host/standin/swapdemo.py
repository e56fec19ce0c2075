"""Bundled sample decks for the pre-match sideboard guide, and the plan
command's deck reading.

A deck is a text file (``4 Card Name`` lines; ``#`` lines are comments) in
``host/samples/decks/`` or anywhere else, read by the deck namer's
plain-text parser. The sideboard starts at a "Sideboard" line (with or
without a colon) or, in MTGO's own text export, which has no such line,
after the blank line that follows a main deck of 60 cards or more. Cards that the stand-in's sample card data lacks come beside the deck
as ``<deck>.cards.json`` (Scryfall's shape); `card_data_for` joins the two
into one file for the stand-in card index.
"""

import difflib
import json
import os
import tempfile
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(os.path.dirname(HERE), "samples")
DECKS = os.path.join(SAMPLES, "decks")
SAMPLE_CARDS = os.path.join(SAMPLES, "cards.json")
DEFAULT_DECK = "dimir-murktide"



class PlanError(Exception):
    """A mistake in what the user asked for: one line for the console."""


def bundled_decks():
    try:
        names = os.listdir(DECKS)
    except OSError:
        return []
    return sorted(n[:-4] for n in names if n.endswith(".txt"))


def deck_path(deck):
    """The deck file the user named: a path, or a bundled deck's name."""
    if os.path.isfile(deck):
        return os.path.abspath(deck)
    if os.path.sep not in deck and not deck.endswith(".txt"):
        bundled = os.path.join(DECKS, deck + ".txt")
        if os.path.isfile(bundled):
            return bundled
    known = ", ".join(bundled_decks()) or "none"
    raise PlanError(f"no deck file {deck!r}: give a deck file's path or a bundled deck ({known})")


@dataclass
class Deck:
    main: list = field(default_factory=list)   # (count, name)
    side: list = field(default_factory=list)
    skipped: list = field(default_factory=list)  # (line number, text) of lines not understood

    def summary(self):
        def part(rows):
            n = sum(c for c, _ in rows)
            return f"{n} {'card' if n == 1 else 'cards'}"
        skipped = len(self.skipped)
        text = f"main deck {part(self.main)}, sideboard {part(self.side)}"
        if skipped:
            first = ", ".join(f"line {no}: {t!r}" for no, t in self.skipped[:3])
            text += f"; {skipped} {'line' if skipped == 1 else 'lines'} skipped ({first}{', ...' if skipped > 3 else ''})"
        return text


def parse_deck(text):
    """A `Deck` from a deck text, read by the deck namer's plain-text parser
    (the one parser of the tree); lines it passes over are listed."""
    from service import decknamer
    parse = decknamer._parse_decklist_text
    main, side = parse(text)
    deck = Deck(main=[(r["count"], r["name"]) for r in main if r["count"] > 0],
                side=[(r["count"], r["name"]) for r in side if r["count"] > 0])
    for no, raw in enumerate(text.splitlines(), start=1):
        line = raw.strip()
        if not line or line.startswith("#") or line.lower().startswith("sideboard"):
            continue
        rows = parse(line)
        if not any(r["count"] > 0 for r in rows[0] + rows[1]):
            deck.skipped.append((no, line))
    return deck


def read_deck_file(path):
    # utf-8-sig: a byte-order mark (Windows editors write one) is not part of the first card.
    with open(path, encoding="utf-8-sig") as f:
        return parse_deck(f.read())


def read_deck(path):
    """(main, side) as lists of (count, name) from a deck file."""
    deck = read_deck_file(path)
    return deck.main, deck.side


def _cards(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    return doc.get("data", []) if isinstance(doc, dict) else doc


def card_data_for(deck, directory):
    """Path of a card-data file, written into `directory`, holding the sample
    cards and the deck's own extra cards."""
    path = deck_path(deck)
    cards = {c["name"]: c for c in _cards(SAMPLE_CARDS)}
    extra = os.path.splitext(path)[0] + ".cards.json"
    if os.path.exists(extra):
        cards.update({c["name"]: c for c in _cards(extra)})
    out = os.path.join(directory, "cards-" + os.path.basename(os.path.splitext(path)[0]) + ".json")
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


def known_archetypes(sg):
    """{format: [archetype names]} of the curated seed."""
    seed = sg.load_curated("archetypes_seed.json") or {}
    return {fmt: [a["name"] for a in rows if isinstance(a, dict) and a.get("name")]
            for fmt, rows in seed.items() if not fmt.startswith("_") and isinstance(rows, list)}


def resolve(sg, archetype, fmt):
    """(archetype, format) as the curated data spells them; case does not
    matter. A format or an archetype it does not know is a PlanError."""
    known = known_archetypes(sg)
    formats = {f.lower(): f for f in known}
    f = formats.get(fmt.strip().lower())
    if f is None:
        raise PlanError(f"unknown format {fmt!r}: choose one of {', '.join(known)}")
    names = {a.lower(): a for a in known[f]}
    a = names.get(archetype.strip().lower())
    if a is None:
        raise PlanError(unknown_archetype(f, archetype, known[f]))
    return a, f


def unknown_archetype(fmt, archetype, known):
    """One line: the closest names, since a format knows hundreds."""
    lower = {a.lower(): a for a in known}
    close = [lower[c] for c in difflib.get_close_matches(archetype.strip().lower(), list(lower), n=5, cutoff=0.6)]
    if close:
        return f"unknown {fmt} archetype {archetype!r}: did you mean {', '.join(close)}? ({len(known)} {fmt} archetypes known)"
    return f"unknown {fmt} archetype {archetype!r}: none of the {len(known)} {fmt} archetypes is close (e.g. {', '.join(known[:5])})"


def show_plan(sg, archetype, deck=DEFAULT_DECK, fmt="Modern", out=print):
    """Prints the pre-match plan of a deck against `archetype`."""
    path = deck_path(deck)
    archetype, fmt = resolve(sg, archetype, fmt)
    parsed = read_deck_file(path)
    out(f"deck: {path}")
    out(f"  read: {parsed.summary()}")
    if not parsed.main:
        raise PlanError(f"no main-deck cards in {path}: expected lines such as \"4 Lightning Bolt\"")
    with tempfile.TemporaryDirectory(prefix="swapdemo-") as tmp:
        saved = os.environ.get("PELLUCOR_CARD_DATA")
        if not saved:
            os.environ["PELLUCOR_CARD_DATA"] = card_data_for(path, tmp)
        try:
            plan = sg.suggest_swapguide(deck_rows(parsed.main), deck_rows(parsed.side), archetype, fmt)
        finally:
            if not saved:
                os.environ.pop("PELLUCOR_CARD_DATA", None)
    out(f"swap plan: {os.path.basename(path)} vs {archetype} ({fmt})")
    if not plan["available"]:
        out(f"  unavailable: {plan['reason']}")
    out("  tags: " + (", ".join(plan["opp_tags"]) or "(none)"))
    for side_name, key in (("IN", "in"), ("OUT", "out")):
        for row in plan[key]:
            out(f"  {side_name:<3} {row['count']} {row['name']} \u2014 {row['reason']}")
    for note in plan["notes"]:
        out(f"  note: {note}")
    return plan

"""The stand-in host's deck suggestion after a league draft: the 45 picks
the sample player drafts (the "draft" of host/samples/limited/ltr-league.json,
The Lord of the Rings: Tales of Middle-earth) go to service.listforge with
that league's cards and 17Lands-shaped ratings, and the suggested deck is
printed with its explanation and as deck text for MTGO's import."""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(os.path.dirname(HERE), "samples", "limited", "ltr-league.json")


def load_sample(path=SAMPLE):
    """The league with its picks in draft order under "picks"."""
    with open(path, encoding="utf-8") as f:
        league = json.load(f)
    ids = {c["name"]: c["mtgo_id"] for c in league["cards"]}
    league["picks"] = [ids[name] for pack in league["draft"] for name in pack]
    return league


def suggest(sample, path=SAMPLE):
    """The suggestion for the sample's picks, with the sample's cards as the
    host's card index for the call."""
    import service.listforge as lf

    old = os.environ.get("PELLUCOR_CARD_DATA")
    os.environ["PELLUCOR_CARD_DATA"] = path
    try:
        return lf, lf.suggest_deck(sample["picks"], sample.get("ratings"), sample.get("pair_ratings"))
    finally:
        if old is None:
            os.environ.pop("PELLUCOR_CARD_DATA", None)
        else:
            os.environ["PELLUCOR_CARD_DATA"] = old


# How much of the deck's card values came from the ratings tables.
_VALUES = {"ratings": "from the ratings", "partial": "partly from the ratings", "estimated": "estimated"}


def show_after_draft(out, path=SAMPLE):
    try:
        sample = load_sample(path)
    except (OSError, ValueError, KeyError, TypeError) as e:
        out(f"[deck] no league draft sample: {e!r}")
        return None
    try:
        lf, s = suggest(sample, path)
    except ImportError as e:
        out(f"[deck] deck construction not available: {e}")
        return None
    out(f"deck: suggestion for the {sample.get('set') or 'sample'} league draft ({len(sample['picks'])} picks)")
    if s is None:
        out("  not enough picks for a deck")
        return None
    splash = f", splash {s['splash']['color']}" if s["splash"] else ""
    out(f"  {s['colors']} {s['profile']}{splash}: {s['main_count']} spells, {s['lands_count']} lands, "
        f"{s['creature_count']} creatures, {s['interaction_count']} interaction, card values "
        f"{_VALUES.get(s['assessment'], s['assessment'])}")
    for line in s["why"]:
        out(f"  why: {line}")
    for note in s["notes"]:
        out(f"  note: {note}")
    out("  deck text:")
    for line in lf.format_deck_text(s).split("\n"):
        out(f"    {line}")
    return s

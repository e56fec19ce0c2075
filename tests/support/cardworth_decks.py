"""Real limited decks for the card worth model: Outlaws of Thunder Junction
cards (trait records from service.cardlens) with their 17Lands ratings;
each pair's deck is its 23 best-rated non-land cards in that pair's own
ratings (16 creatures, 7 other spells), as drafters of the pair played them."""

import json
import os

from service import cardlens
from standin import limited_cards as L


def load(shared_data):
    cards = L.load_cards(os.path.join(shared_data, "otj-scryfall-cards.json"))
    pattern = cardlens.tribe_regex(L.vocabulary(cards))
    traits = {c["name"]: cardlens.extract(c["name"], c["text"], tribe_words=pattern, **L.extract_args(c))
              for c in cards}
    with open(os.path.join(shared_data, "otj-17lands-premierdraft-2024-05-03.json"), encoding="utf-8") as fh:
        ratings = json.load(fh)["card_ratings"]
    return cards, traits, ratings


def pool_card(card, traits):
    return {"name": card["name"], "traits": traits[card["name"]], "cmc": card["cmc"],
            "info": {"is_creature": "C" in card["types"], "role": ""}}


def pair_deck(pair, cards, traits, ratings):
    by_name = {}
    for r in ratings.values():
        dc = (r.get("deck_colors") or {}).get(pair) or {}
        if dc.get("gihwr"):
            by_name[r["name"]] = dc["gihwr"]
    fits = [c for c in cards if c["name"] in by_name and "L" not in c["types"] and c["colors"]
            and set(c["colors"]) <= set(pair)]
    fits.sort(key=lambda c: -by_name[c["name"]])
    creatures = [c for c in fits if "C" in c["types"]][:16]
    spells = [c for c in fits if "C" not in c["types"]][:7]
    return [pool_card(c, traits) for c in creatures + spells]

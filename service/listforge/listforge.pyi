from service import cardworth as DS
from service.card_index import lookup_local as lookup_local
from service.mana import (
    castable_in as castable_in,
    pips_or_colors as pips_or_colors
)


TARGET_SPELLS: int = 23

LANDS_TOTAL: int = 17

def suggest_deck(picks: list[int], ratings: dict | None, archetype_ratings: dict[str, dict] | None = None, traits: dict | None = None, set_themes: dict | None = None) -> dict | None:
    """
    A suggested 40-card deck from the picked catalogue ids, or None without enough data.
    """

def format_deck_text(suggestion: dict) -> str:
    """
    The suggestion as deck text for MTGO's import: main deck, lands, then a Sideboard block.
    """

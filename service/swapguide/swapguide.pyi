from typing import Any

from service.archetype_tags import (
    derive_profile as derive_profile,
    staple_names as staple_names
)
from service.card_index import resolve_card as resolve_card
from service.fieldintel import (
    fetch_format_index as fetch_format_index
)
from service.mana import mana_pips as mana_pips
from service.oracle_text import (
    get_cached_meta as get_cached_meta,
    prefetch_async as prefetch_async
)


def load_curated(filename: str) -> dict[str, Any]: ...

def archetype_tags(opp_archetype: str | None, your_format: str | None) -> list[str]: ...

def wish_kinds(deck_main: list[dict[str, Any]] | None, oracle_meta: dict[str, dict[str, Any]]) -> set[str]: ...

def wishable(card: dict[str, Any], kinds: set[str] | None, oracle_meta: dict[str, dict[str, Any]]) -> bool: ...

def derive_category(name: str | None, meta: dict[str, dict[str, Any]] | None) -> str | None: ...

MAX_IN_CARDS: int = 8

FLEX_REASON: str = 'Trim one — your most flexible slot'

def suggest_swapguide(deck_main: list[dict[str, Any]], deck_side: list[dict[str, Any]], opp_archetype: str, your_format: str = 'Modern', observed_cards: list[dict[str, Any]] | None = None) -> dict[str, Any]:
    """The pre-match sideboard plan for one constructed matchup."""

from service.card_index import (
    lookup_by_name as lookup_by_name,
    printed_name as printed_name,
    resolve_card as resolve_card
)
from service.mana import mana_pips as mana_pips
from service.oracle_text import (
    get_cached_meta as get_cached_meta,
    prefetch_async as prefetch_async
)
from service.swapguide import (
    wish_kinds as wish_kinds,
    wishable as wishable
)
from service.tracescan import (
    is_free_effective_cost as is_free_effective_cost
)


BOMB_GIH_WR: float = 0.58

AGGRO_AVG_CMC: float = 1.8

AGGRO_CREATURE_RATIO: float = 0.6

def infer_pairs(deck_main: list[dict], opp_played_cards: list[dict]) -> tuple[str, str]:
    """
    The colour pairs (WUBRG order, "" when fewer than two colours) of the player's main deck and of the opponent's observed casts.
    """

MIN_OPP_CARDS: int = 4

MIN_SCORE_DELTA: float = 0.06

MIN_CLOSE_DELTA: float = 0.02

MAX_SWAPS: int = 5

MAX_CLOSE_CALLS: int = 2

def suggest_sideboard(deck_main: list[dict], deck_side: list[dict], opp_played_cards: list[dict], ratings: dict | None, my_arch_ratings: dict | None = None, opp_arch_ratings: dict | None = None, census_override: dict | None = None, opp_label: str = '', expect_side: list | None = None, your_format: str = '', opp_tags: list[str] | None = None) -> dict | None:
    """
    Between-games advice for the host's modal: the opponent's bucket and census, the plan, a forecast, IN/OUT swaps with reasons, close calls, dead cards and notes; None without a main deck.
    """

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

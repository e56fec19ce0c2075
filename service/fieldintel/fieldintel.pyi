from collections.abc import Iterable, Mapping

from service.card_index import (
    lookup_by_name as lookup_by_name,
    printed_name as printed_name,
    resolve_card as resolve_card
)
from service.oracle_text import (
    get_cached_meta as get_cached_meta,
    prefetch_async as prefetch_async
)


INDEX_URL: str = ...

LABEL_URL: str = 'https://api.pellucor.app/api/deck/label'

CACHE_TTL_S: int = 86400

FETCH_TIMEOUT_S: int = 8

KNOWN_FORMATS: tuple = ...

MIN_SIG_MATCHES: int = 2

MIN_SIG_WITH_STAPLES: int = 1

MIN_STAPLE_SUPPORT: int = 2

STAPLE_WEIGHT: float = 0.2

MIN_SIG_WEIGHT: float = 0.45

MIN_SIG_WEIGHT_WITH_STAPLES: float = 0.2

EVIDENCE_FULL_AT: int = 6

MIN_NONLAND_SIG_WEIGHT: float = 0.15

def configure_auth(auth_mgr: object | None) -> None:
    """
    Stores the host's authentication manager (its get_token() gives the bearer token).
    """

def cached_index_revision(fmt: str | None) -> tuple[int, int] | None:
    """
    (modification time in ns, size) of a format's index file, or None when it cannot be examined.
    """

def fetch_format_index(fmt: str | None, cache_only: bool = False) -> dict[str, object] | None:
    """
    A format's archetype index: the local index directory, a fresh disk cache or the backend.
    """

def census_from_entry(entry: Mapping[str, object]) -> dict[str, object]:
    """
    The opponent census of an index archetype's typical main deck (from_meta_list True).
    """

def expected_sideboard(entry: Mapping[str, object], limit: int = 6) -> list[dict[str, object]]:
    """
    The archetype's common sideboard cards (presence at least 25), most common first.
    """

def label_deck_remote(main: Iterable[Mapping[str, object]] | None, fmt: str = '') -> tuple[str, str | None] | tuple[None, None]:
    """
    The backend's (archetype, format or None) for a main deck, or (None, None).
    """

def identify_from_observed(observed: Iterable[Mapping[str, object]] | None, index: Mapping[str, object] | None) -> dict[str, object] | None:
    """
    The opponent's archetype read from its observed casts, or None (no index, or a declined read).
    """

def tied_from_observed(observed: Iterable[Mapping[str, object]] | None, index: Mapping[str, object] | None) -> list[str]:
    """
    The archetype names a declined read did not choose between (at most 3), best first.
    """

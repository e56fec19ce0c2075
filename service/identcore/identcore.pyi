import collections
from collections.abc import Collection, Iterable, Mapping


VERSION: str = 'rules-exemplars-3'

BASICS: set = ...

FAMILY_MARGIN: float = 0.15

TIE_MIN_CARDS: int = 4

def card_key(name: str | None) -> str:
    """The card key of a name: trimmed, lower-cased, cut to its first face."""

def counts(rows: Iterable[object] | None) -> collections.Counter[str]:
    """Copies per card key of deck rows (mappings or (name, copies) pairs)."""

def fingerprint(main: Iterable[object] | None, side: Iterable[object] | None = None) -> str:
    """
    20 hex digits of SHA-256 over the sorted counts of main deck and sideboard.
    """

def evaluate_rule(rule: Mapping[str, object], deck: Mapping[str, object], complete_boards: Collection[str] | None = ()) -> tuple[bool | None, list[str]]:
    """
    State (True, False or None when undecided) and matched card keys of a rule.
    """

def rule_details(arch: Mapping[str, object], deck: Mapping[str, object], complete_boards: Collection[str] | None = ()) -> dict[str, object]:
    """State and matched keys of an archetype's rule, and its true variants."""

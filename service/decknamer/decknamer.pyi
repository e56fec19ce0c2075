from service.identcore import (
    evaluate_rule as evaluate_rule,
    rule_details as rule_details
)


def load_archetypes(format_filter: str | None = None) -> dict[str, list[dict]]: ...

VERSION: str = 'rules-exemplars-3'

MIN_SIGNATURE_MATCHES: int = 2

MIN_LOW_SCORE_CONFIDENCE: float = 0.25

SIGNATURE_MARGIN: float = 1.15

COLOR_ORDER: str = 'WUBRG'

def classify_decklist(deck: dict, format_hint: str | None = None, card_index: dict | None = None, complete_boards: tuple[str, ...] = ()) -> dict: ...

def classify_text(decklist_text: str, format_hint: str | None = None, card_index: dict | None = None) -> dict: ...

MIN_HISTORY_SCORE: int = 3

LIMITED_MAX_MAIN: int = 45

MIN_CARDS_PER_COLOR: int = 2

def color_label(colors: str | None) -> str: ...

def limited_deck_colors(main: list[dict] | None) -> str: ...

def classify_constructed(main: list[dict] | None, format_hint: str | None = None, sideboard: list[dict] | None = None) -> dict | None: ...

def label_deck_for_history(main: list[dict] | None, draft_set: str | None = None, format_hint: str | None = None, sideboard: list[dict] | None = None) -> tuple[str | None, str | None]: ...

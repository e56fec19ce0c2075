from collections.abc import Iterable, Mapping, Sequence


SET_MEAN_WR: float = 0.556

SET_SD_WR: float = 0.039

BLEND_KAPPA: float = 200.0

def rarity_letter(r: str | None) -> str:
    """
    The rarity letter C, U, R or M of a rarity word or letter; the empty string when unknown.
    """

def text_prior(tr: Mapping[str, object] | None, rarity: str, cmc: int, gold: bool = False) -> float:
    """
    The text model's win-rate estimate of a trait record; the rarity prior without one.
    """

def ata_stats(rows: Iterable[Mapping[str, object]]) -> tuple[float, float] | None:
    """
    Mean and population standard deviation of the positive ATA values, or None with fewer than 30 or no spread.
    """

def ata_prior(ata: float, stats: tuple[float, float]) -> float:
    """The win-rate estimate of a card's average pick position."""

def blend(wr: float, n: float | None, prior: float) -> float:
    """A win rate over n games shrunk toward the prior (weight 200 games)."""

PAYOFF_MAX: float = 0.03

ENABLER_MAX: float = 0.01

CARD_CAP_UP: float = 0.03

CARD_CAP_DOWN: float = 0.035

def context(cards: Iterable[Mapping[str, object]]) -> dict[str, dict[str, float]]:
    """Supply and demand per axis of a card list (one entry per copy)."""

def adjust(card: Mapping[str, object], ctx: Mapping[str, Mapping[str, float]], payoff_scale: float = 1.0) -> tuple[float, list[tuple[str, str, float, float]]]:
    """
    The card's synergy change of win rate in a deck of context ctx (capped), and its notes.
    """

AXIS_LABELS: dict = ...

def axis_label(axis: str) -> str:
    """
    The display label of a synergy axis (creature types title-cased and plural).
    """

def plan_summary(cards: Iterable[Mapping[str, object]], min_sources: float = 3.0) -> list[dict[str, object]]:
    """
    The deck's synergy plan: axes it both rewards and supplies, strongest first.
    """

def role_label(card: Mapping[str, object]) -> str:
    """A short phrase for what the card does in a deck, or the empty string."""

def synergy_note(notes: Iterable[Sequence[object]], min_amount: float = 0.004) -> str:
    """
    The card's strongest positive synergy as a short phrase, or the empty string.
    """

from collections.abc import Collection, Iterable, Mapping, Sequence
import re


def normalize(text: str | None, name: str | None = '') -> str:
    """
    The card's rules text in the card model's canonical form: lower case, no reminder text or markup, one ability per line, its own name as "~".
    """

def tribe_regex(words: Iterable[str | None]) -> re.Pattern[str]:
    """
    One compiled pattern over a set's creature types: group 1 captures the type word, a regular plural ending is allowed after it.
    """

def extract(name: str, text: str | None, *, types: str = '', subtypes: Sequence[str] = (), power: float | None = None, toughness: float | None = None, flags: Collection[str] = (), cmc: int = 0, prepared: Mapping[str, object] | None = None, tribe_words: re.Pattern[str] | Iterable[str] = ()) -> dict[str, object]:
    """
    The card's trait record: type letters, subtypes, power and toughness, keywords, what it provides (g) and rewards (w, wt), and its quality features (q).
    """

PAIRS: tuple = ...

def derive_set_themes(cards: Iterable[Mapping[str, object]], top: int = 3) -> dict[str, list[list[str | float]]]:
    """
    Per colour pair, its strongest synergy axes with their scores, best first.
    """

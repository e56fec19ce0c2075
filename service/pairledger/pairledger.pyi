import os
from typing import Any


RETENTION_DAYS: int = 365

MAX_GAMES: int = 5000

def is_limited_format(fmt: str | None) -> bool:
    """Whether a format label names limited play (it starts with "Limited")."""

class MatchupStore:
    """The player's match history: rows and recognitions in one JSON file."""

    def __init__(self, base_dir: str | os.PathLike[str] | None = None, profile_store: object | None = None) -> None: ...

    @property
    def base_dir(self) -> str: ...

    @base_dir.setter
    def base_dir(self, arg: object, /) -> None: ...

    @property
    def path(self) -> str: ...

    @path.setter
    def path(self, arg: object, /) -> None: ...

    def record_game(self, *, your_archetype: str | None, your_format: str | None, opp_archetype: str | None, result: str | None, match_uuid: str | None = None, game_index: int | None = None, opp_name: str | None = None, event_id: int | str | None = None, league_token: str | None = None, deck_id: int | str | None = None, deck_name: str | None = None, on_play: bool | None = None, mulls: int | str | None = None, duration_s: int | float | str | None = None, colors: str | None = None, sided_in: list[Any] | None = None, sided_out: list[Any] | None = None, deck_sig: str | None = None) -> None:
        """
        Records one game result (once per game of a match) and saves the history.
        """

    def set_recognition(self, match_uuid: str | None, side: str | None, decision: dict[str, Any]) -> dict[str, Any]:
        """
        Stores one side's archetype decision for a match and relabels its rows; returns the decision in force.
        """

    def clear_manual_recognition(self, match_uuid: str | None, side: str | None) -> None:
        """Withdraws the player's own choice for one side of a match."""

    def recognition(self, match_uuid: str | None) -> dict[str, Any]:
        """A copy of a match's recognition record, or an empty dict."""

    def rows(self, window: str | None = 'all') -> list[dict[str, Any]]:
        """Deep copies of the rows, optionally of one time window only."""

    def scrub_phantom_rows(self) -> int:
        """Removes the rows that carry no context at all; returns how many."""

    def aggregate(self, *, your_format: str | None = None, your_archetype: str | None = None) -> list[dict[str, Any]]:
        """Wins and losses per (archetype, format, opponent), most games first."""

    def today_record(self, mode: str | None = 'all') -> dict[str, int]:
        """Wins and losses of the local calendar day."""

    def total_games(self) -> int: ...

    def reset(self) -> None:
        """Removes every game row and saves."""

    def reconcile_with_dat(self, dat_matches: list[dict[str, Any]] | None) -> int:
        """
        Brings the rows of every match that a finished game file closes into line with it; returns the number of changes.
        """

    def sync_with_dat(self, dat_matches: list[dict[str, Any]] | None) -> int:
        """
        Reconciles, then has the profile store rebuild and refold from the corrected rows.
        """

    def repair_limited_rows(self, draft_windows: list[tuple[str, str | None]] | None = None) -> int:
        """
        Repairs the labels of limited rows from their siblings and the draft windows; returns the number of fields changed.
        """

    def overview(self, *, window: str | None = 'all', mode: str | None = 'all', daily_window: int = 30, recent_limit: int = 8, min_games_for_best: int = 5) -> dict[str, Any]:
        """
        Everything the home page shows about the history, for one time window and mode.
        """

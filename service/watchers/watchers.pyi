import os
import queue
import re
import threading

from service.file_tail import FileTail as FileTail
from service.limited_pool import (
    league_pool_cards as league_pool_cards,
    pool_is_draft_of as pool_is_draft_of
)
from service.paths import (
    find_active_watch_dir as find_active_watch_dir,
    is_game_copy_log as is_game_copy_log
)
from service.tracescan import (
    find_active_mtgo_log as find_active_mtgo_log
)
from service.win32 import find_mtgo_window as find_mtgo_window


GAME_STATE_RE: re.Pattern = ...

DRAFT_PACK_RE: re.Pattern = ...

DRAFT_PICK_RE: re.Pattern = ...

DRAFT_DONE_RE: re.Pattern = ...

DECK_USED_RE: re.Pattern = ...

TIMESTAMPED_LINE_RE: re.Pattern = ...

GAME_MGMT_HEADER_MARKER: str = '(Game Management|'

MATCH_ID_KV_RE: re.Pattern = ...

LEAGUE_PANEL_RE: re.Pattern = ...

EVENT_TOKEN_KV_RE: re.Pattern = ...

EVENT_ID_KV_RE: re.Pattern = ...

LEAGUE_TOKEN_KV_RE: re.Pattern = ...

LEAGUE_POOL_GRANT_RE: re.Pattern = ...

LEAGUE_POOL_ROW_RE: re.Pattern = ...

LEAGUE_JOIN_REQ_MARKER: str = 'FlsLeagueUserJoinReqMessage'

LEAGUE_DROP_REQ_MARKER: str = 'FlsLeagueUserDropReqMessage'

PATTERN: str = 'Match_GameLog_*.dat'

POLL_INTERVAL: float

DISCOVERY_WINDOW_S: int = 120

TAIL_SAFETY_MAX_AGE_S: int = 28800

END_RETIRE_QUIET_S: int = 600

END_RESUME_MIN_BYTES: int = 1500

class Watcher(threading.Thread):
    """Tails the binary game log of every active match and queues its events."""

    def __init__(self, watch_dir: str | os.PathLike[str], out_queue: queue.Queue) -> None: ...

    def run(self) -> None: ...

class LeagueLineScanner:
    def __init__(self) -> None: ...

    def feed(self, line: str) -> list[dict[str, object]]: ...

class MatchMetadataScanner:
    def __init__(self) -> None: ...

    def feed(self, line: str) -> list[dict[str, object]]: ...

class TournamentSampler:
    def __init__(self, path: str | os.PathLike[str] = '') -> None: ...

    def feed(self, line: str) -> None: ...

    MAX_BYTES: int = 2000000

    TAIL_LINES: int = 25

class MtgoLogWatcher(threading.Thread):
    """
    Follows the active MTGO text log and queues what its complete new lines report.
    """

    LOG_STALL_S: float = 120.0

    def __init__(self, out_queue: queue.Queue) -> None: ...

    def run(self) -> None: ...

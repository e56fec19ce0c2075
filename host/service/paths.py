"""Stand-in for the host's `service.paths`: where MTGO's logs and the user's
configuration live, and how often the watchers poll.

Every location is a setting (environment variable) so that tests and the
stand-in host can point the system at a directory of their own:

- ``PELLUCOR_MTGO_ROOT``: the folder under which each installed MTGO client
  version keeps its data folder (``<root>/<version>/mtgo.log``).
- ``PELLUCOR_MATCH_LOG_DIR``: the live folder of the binary game logs; when it
  is unset the watcher uses the folder it was constructed with.
- ``PELLUCOR_CONFIG_DIR``: the user's configuration folder.
- ``PELLUCOR_POLL_INTERVAL``: seconds between two watcher passes.
"""

import glob as _glob
import os
import re as _re


def _default_root():
    local = os.environ.get("LOCALAPPDATA")
    if local:
        return os.path.join(local, "Apps", "2.0")
    return os.path.join(os.path.expanduser("~"), ".mtgo")


MTGO_ROOT = os.environ.get("PELLUCOR_MTGO_ROOT") or _default_root()

# One mtgo.log per installed client version.
MTGO_TEXT_LOG_GLOB = os.path.join(MTGO_ROOT, "*", "mtgo.log")

# Per-match binary game logs, expanded inside the live log folder.
PATTERN = "Match_GameLog_*.dat"

def _poll_interval():
    raw = os.environ.get("PELLUCOR_POLL_INTERVAL") or "0.5"
    try:
        value = float(raw)
    except ValueError:
        value = 0.0
    if not value > 0:
        raise ValueError(f"the setting PELLUCOR_POLL_INTERVAL is {raw!r}; "
                         f"expected a number of seconds greater than 0, such as 0.5")
    return value


POLL_INTERVAL = _poll_interval()

_GAME_LOG_NAME_RE = _re.compile(r"^Match_GameLog_[0-9a-fA-F-]+\.dat$")


def find_active_watch_dir():
    """The live folder of the game logs, or "" to keep the watcher's own."""
    d = os.environ.get("PELLUCOR_MATCH_LOG_DIR", "")
    if d:
        return d
    # Else the folder of the newest game log under the MTGO root, if any.
    found = _glob.glob(os.path.join(MTGO_ROOT, "*", PATTERN))
    if not found:
        return ""
    newest = max(found, key=lambda p: os.path.getmtime(p))
    return os.path.dirname(newest)


def is_game_copy_log(path):
    """A copy of a game log ("... - Copy.dat", "... (1).dat") is never tailed."""
    return _GAME_LOG_NAME_RE.match(os.path.basename(path)) is None


def _user_config_dir():
    d = os.environ.get("PELLUCOR_CONFIG_DIR")
    if not d:
        appdata = os.environ.get("APPDATA")
        if appdata:
            d = os.path.join(appdata, "Pellucor")
        else:
            d = os.path.join(os.path.expanduser("~"), ".config", "pellucor")
    os.makedirs(d, exist_ok=True)
    return d

"""Stand-in for the host's `service.win32`: is the MTGO client's main window open?

The real host asks Windows. Here the answer is a setting: `WINDOW_HANDLE`
(tests set it; the environment variable ``PELLUCOR_MTGO_WINDOW`` gives its
start value). A true handle means the client is running.
"""

import os

def _window_handle():
    raw = os.environ.get("PELLUCOR_MTGO_WINDOW") or "0"
    try:
        return int(raw)
    except ValueError:
        raise ValueError(f"the setting PELLUCOR_MTGO_WINDOW is {raw!r}; "
                         f"expected a window handle: a whole number, 0 for no window") from None


WINDOW_HANDLE = _window_handle()
WINDOW_TITLE = "Magic: The Gathering Online"


def find_mtgo_window():
    """(window handle, title, rectangle); a handle of 0 means no window."""
    if WINDOW_HANDLE:
        return (WINDOW_HANDLE, WINDOW_TITLE, (0, 0, 1280, 800))
    return (0, "", (0, 0, 0, 0))

"""Shared test set-up: the stand-in host modules (host/service/*) and tools
(host/standin) join the installed `service` package on the import path."""

import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "host")


def _find_shared_data():
    # The shared data sits beside the checkout, which may be nested (a
    # worktree under wt/): take the nearest ancestor that has it.
    d = ROOT
    while True:
        parent = os.path.dirname(d)
        cand = os.path.join(parent, "shared", "data")
        if os.path.isdir(cand) or parent == d:
            return cand if os.path.isdir(cand) else os.path.join(os.path.dirname(ROOT), "shared", "data")
        d = parent


SHARED_DATA = _find_shared_data()

if HOST not in sys.path:
    sys.path.insert(0, HOST)

# Settings of the stand-in host: never the real user's folders.
_TMP_HOME = os.path.join(ROOT, "build", "test-home")
os.makedirs(_TMP_HOME, exist_ok=True)
os.environ.setdefault("PELLUCOR_CONFIG_DIR", os.path.join(_TMP_HOME, "config"))
os.environ.setdefault("PELLUCOR_MTGO_ROOT", os.path.join(_TMP_HOME, "mtgo"))


@pytest.fixture(scope="session")
def shared_data():
    """The folder of the shared real-world data files (tests that need it
    are skipped where the checkout has none beside it)."""
    if not os.path.isdir(SHARED_DATA):
        pytest.skip(f"shared data not found ({SHARED_DATA})")
    return SHARED_DATA

# Test support modules (oracles, fixture builders) import as `support.*`.
_TESTS = os.path.dirname(os.path.abspath(__file__))
if _TESTS not in sys.path:
    sys.path.append(_TESTS)

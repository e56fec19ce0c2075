"""Shared test set-up: the stand-in host modules (host/service/*) and tools
(host/standin) join the installed `service` package on the import path."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "host")
SHARED_DATA = os.path.join(os.path.dirname(ROOT), "shared", "data")

if HOST not in sys.path:
    sys.path.insert(0, HOST)

# Settings of the stand-in host: never the real user's folders.
_TMP_HOME = os.path.join(ROOT, "build", "test-home")
os.makedirs(_TMP_HOME, exist_ok=True)
os.environ.setdefault("PELLUCOR_CONFIG_DIR", os.path.join(_TMP_HOME, "config"))
os.environ.setdefault("PELLUCOR_MTGO_ROOT", os.path.join(_TMP_HOME, "mtgo"))

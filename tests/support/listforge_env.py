"""Loads `service.listforge` for tests. Until the card model module is
installed, the stand-in card model takes its place under its name so the
module can bind it at load."""

import importlib
import sys
import types

from . import listforge_cardworth as standin_cardworth


def _ensure_cardworth():
    try:
        importlib.import_module("service.cardworth")
        return False
    except ImportError:
        mod = types.ModuleType("service.cardworth")
        for name in dir(standin_cardworth):
            if not name.startswith("__"):
                setattr(mod, name, getattr(standin_cardworth, name))
        sys.modules["service.cardworth"] = mod
        return True


STANDIN_INSTALLED = _ensure_cardworth()
lf = importlib.import_module("service.listforge")

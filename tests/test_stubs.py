"""The committed typed stubs are what the built modules really expose."""

import importlib.util
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_spec = importlib.util.spec_from_file_location("_stubs_tool", os.path.join(ROOT, "tools", "stubs.py"))
stubs = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(stubs)

STUBS = stubs.committed_stubs()


@pytest.mark.parametrize("mod,path", STUBS, ids=[m for m, _ in STUBS])
def test_stub_matches_module(mod, path):
    d = stubs.diff(mod, path)
    assert not d, "stub out of date (run tools/stubs.py):\n" + d


@pytest.mark.parametrize("mod,path", STUBS, ids=[m for m, _ in STUBS])
def test_stub_installed_beside_module(mod, path):
    spec = importlib.util.find_spec("service." + mod)
    assert spec is not None and spec.origin
    assert os.path.isfile(os.path.join(os.path.dirname(spec.origin), mod + ".pyi"))

"""Load-time bindings and constants of service.listforge."""

import subprocess
import sys

import pytest

from support.listforge_env import lf


def test_combos_and_basics():
    assert lf._COLOR_COMBOS[:6] == ["W", "U", "B", "R", "G", "WU"] and len(lf._COLOR_COMBOS) == 15
    assert all(lf._canonicalize_combo(c) == c for c in lf._COLOR_COMBOS)
    assert lf._BASIC_TO_COLOR["Forest"] == "G" and len(lf._BASIC_TO_COLOR) == 5
    assert list(lf._BASIC_TO_COLOR) == list(lf._COLOR_TO_BASIC.values())


def test_profiles():
    assert lf._CURVE_TARGET is lf._PROFILES["normal"]["curve"]
    assert list(lf._CURVE_TARGET.items()) == [(1, 2), (2, 6), (3, 6), (4, 4), (5, 3), (6, 2)]
    assert [k for k, p in lf._PROFILES.items() if "max_taplands" in p] == ["aggro"]
    assert {k: (p["lands"], p["creatures"]) for k, p in lf._PROFILES.items()} == {
        "normal": (17, 15), "aggro": (16, 17), "heavy": (18, 14)}
    assert list(lf._PROFILES["aggro"]) == ["lands", "curve", "creatures", "max_taplands"]
    assert (lf.TARGET_SPELLS, lf.LANDS_TOTAL) == (23, 17)


@pytest.mark.parametrize("given,want", [("GW", "WG"), ("WUW", "WU"), ("UWU", "WU"), ("", ""), ("GRBUW", "WUBRG")])
def test_canonicalize(given, want):
    assert lf._canonicalize_combo(given) == want


def test_canonicalize_rejects_other_letters():
    with pytest.raises(ValueError):
        lf._canonicalize_combo("WX")


@pytest.mark.parametrize("args", [(), ([1],), ([1], None, None, None, None, None)])
def test_suggest_deck_arity(args):
    with pytest.raises(TypeError):
        lf.suggest_deck(*args)


def test_missing_host_name_fails_the_load(tmp_path):
    # A service.mana without castable_in: the module does not load.
    code = (
        "import sys, types\n"
        "sys.path.insert(0, 'host'); sys.path.insert(0, 'tests')\n"
        "import service.mana as m\n"
        "del m.castable_in\n"
        "try:\n"
        "    import support.listforge_env\n"
        "except ImportError as e:\n"
        "    print('ImportError', e, e.__cause__)\n"
    )
    import os
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = subprocess.run([sys.executable, "-c", code], cwd=root, capture_output=True, text=True, timeout=60)
    assert "ImportError" in out.stdout and "castable_in" in out.stdout

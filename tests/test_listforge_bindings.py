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
    assert list(lf._PROFILES["aggro"]) == ["lands", "curve", "creatures", "max_taplands"]


def _card(i, cmc, creature):
    return {"cid": i, "name": f"card{i:03d}", "wr": 0.55 - i / 10000, "cmc": cmc, "info": {"is_creature": creature}}


@pytest.mark.parametrize("profile, spells, creatures, curve", [
    ("normal", lf.TARGET_SPELLS, 15, [2, 6, 6, 4, 3, 2]),
    ("aggro", 24, 17, [4, 9, 7, 3, 1, 0]),
    ("heavy", 22, 14, [0, 5, 5, 5, 4, 3]),
])
def test_each_profile_builds_its_own_main_deck(profile, spells, creatures, curve):
    # A pool with eight creatures and eight other spells at every mana value:
    # the main deck takes the profile's spell count, creatures and curve.
    pool = [_card(i, 1 + i % 6, True) for i in range(48)] + [_card(100 + i, 1 + i % 6, False) for i in range(48)]
    b = lf._build_main_smart(pool, lf._PROFILES[profile])
    assert (len(b["picks"]), b["creature_count"], list(b["curve"].values())) == (spells, creatures, curve)
    assert b["notes"] == []
    if profile == "normal":
        assert spells + lf.LANDS_TOTAL == 40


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

"""Memory-safety regressions of the swap engine: pieces of a message that
outlived their loop, and copy counts at the edge of the range."""

import pytest

import service.swapguide as sg
from support import swapguide_world as _engine


# ---- swap engine: the profile-format note ----------------------------------------

# The note's middle piece was freed before it was joined; formats of these
# lengths got their own text reused in its place.
@pytest.mark.parametrize("length", [1, 14, 16, 20, 29, 40])
def test_profile_format_note_is_whole(monkeypatch, length):
    world = _engine.World(monkeypatch)
    fmt = "F" * length
    world.profile(["aggro"], fmt=fmt)
    world.anti["counter_generic"] = ["aggro"]
    _engine.spell(world, "Counter", "counter_generic")
    _engine.sideboard_card(world, "Sweeper", ["aggro"], typical_count=2)
    for _ in range(3):
        res = world.plan([(4, "Counter")], [(3, "Sweeper")], fmt="Modern")
        assert res["notes"] == [
            f"Archetype profile is from {fmt}; recommendations should still apply for Modern."]


# ---- swap engine: copy counts at the edge of the range ------------------------------

@pytest.mark.parametrize("big", [2 ** 62, 2 ** 63 - 1, -(2 ** 63)])
def test_huge_copy_counts_raise_or_plan(monkeypatch, big):
    world = _engine.World(monkeypatch)
    world.profile(["aggro"], creature_count=3, artifact_count=1, enchantment_count=1)
    world.anti["counter_generic"] = ["aggro"]
    for name in ("Counter", "Counter Two"):
        _engine.spell(world, name, "counter_generic")
    _engine.spell(world, "Shock", "noncreature_removal")
    for name in ("Sweeper", "Sweeper Two"):
        _engine.sideboard_card(world, name, ["aggro"])
    main = [(big, "Counter"), (big, "Counter Two"), (big, "Shock")]
    side = [(big, "Sweeper"), (big, "Sweeper Two")]
    try:
        res = world.plan(main, side)
    except OverflowError:
        return
    assert all(0 < r["count"] <= big for r in res["in"] + res["out"])

"""Memory-safety regressions of the watcher and swap-engine code: pieces of a
message that outlived their loop, a file reader that reports more than it
was given, hand-set scanner budgets at the edge of their range, and a stall
longer than any machine integer."""

import builtins
import importlib.util
import os
import queue

import pytest

import service.swapguide as sg
import service.watchers as w
from standin.fakes import FakeTime

_spec = importlib.util.spec_from_file_location(
    "_engine_world", os.path.join(os.path.dirname(__file__), "test_swapguide_engine.py"))
_engine = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_engine)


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


# ---- file reading through readinto -----------------------------------------------

class LyingFile:
    """A raw file whose readinto claims `extra` bytes more than the buffer it
    was given, or keeps the buffer and fails."""

    def __init__(self, data, extra=0, keep=False):
        self.data, self.pos, self.extra, self.keep, self.kept = data, 0, extra, keep, []

    def seek(self, pos, whence=0):
        self.pos = len(self.data) + pos if whence == 2 else pos
        return self.pos

    def readinto(self, buf):
        if self.keep:
            self.kept.append(buf)
            raise OSError("device gone")
        chunk = self.data[self.pos:self.pos + len(buf)]
        buf[:len(chunk)] = chunk
        self.pos += len(chunk)
        return len(buf) + self.extra if chunk else 0

    def close(self):
        pass


@pytest.fixture
def watcher(monkeypatch, tmp_path):
    monkeypatch.setattr(w, "time", FakeTime())
    path = tmp_path / "mtgo.log"
    path.write_bytes(b"10:00:00 [INF] (UI|Heartbeat) idle\n" * 50)
    wt = w.MtgoLogWatcher(queue.Queue())
    wt._path = str(path)
    return wt


@pytest.mark.parametrize("extra", [1, 1 << 30])
def test_reader_claiming_too_much_is_an_error(watcher, monkeypatch, capsys, extra):
    data = open(watcher._path, "rb").read()
    monkeypatch.setattr(builtins, "open", lambda *a, **k: LyingFile(data, extra=extra))
    with pytest.raises(OSError, match="invalid length"):
        watcher._read_new_lines()
    watcher._seek_to_end_of_existing(watcher._path)
    assert "startup replay failed" in capsys.readouterr().out
    assert watcher._offset == len(data)


def test_reader_keeping_the_buffer_cannot_write_later(watcher, monkeypatch):
    data = open(watcher._path, "rb").read()
    f = LyingFile(data, keep=True)
    monkeypatch.setattr(builtins, "open", lambda *a, **k: f)
    with pytest.raises(OSError, match="device gone"):
        watcher._read_new_lines()
    assert f.kept
    for view in f.kept:
        with pytest.raises(ValueError):
            view[0] = 0


# ---- league scanner budget ---------------------------------------------------------

@pytest.mark.parametrize("mode", ["grant", "panel", "mgmt"])
def test_smallest_budget_closes_the_block(mode):
    s = w.LeagueLineScanner()
    s._acc = {"rows": [], "expected": 1, "league_id": 1}
    s._mode = mode
    s._left = -(2 ** 63)
    for line in ("EventToken=abc", "EventId=5", "Match Id:7", "League Token=x", "CatalogID: 1, AddedQuantity: 1"):
        assert s.feed(line) == []
    assert s._mode is None


# ---- stall report -----------------------------------------------------------------

def test_stall_beyond_any_integer_is_reported_in_full(monkeypatch, tmp_path, capsys):
    clock = FakeTime()
    monkeypatch.setattr(w, "time", clock)
    monkeypatch.setattr(w, "find_mtgo_window", lambda: (0x1234, "Magic: The Gathering Online", (0, 0, 1, 1)))
    wt = w.MtgoLogWatcher(queue.Queue())
    wt._last_growth = -1e300
    wt._check_log_health()
    ev = wt.queue.get_nowait()
    since = int(clock.now - -1e300)
    assert ev == {"kind": "log_health", "stalled": True, "since_s": since}
    assert f"has not written to its log in {since}s." in capsys.readouterr().out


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

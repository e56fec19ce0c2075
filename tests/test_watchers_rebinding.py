"""service.watchers: the module's own helpers are globals like any other, so the
code that uses them looks them up on the module when it runs and a host or
a test that rebinds one (`monkeypatch.setattr(module, "_helper", ...)`) is
obeyed."""

import os
import queue

import pytest

import service.watchers as w
from standin.fakes import NOW, CannedTail, FakeTime

UUID = "aaaaaaaa-1111-4111-8111-111111111111"


# --- match-log watcher: _uuid_from_path and _players_already_in -----------------

@pytest.fixture
def watcher(tmp_path, monkeypatch):
    clock = FakeTime()
    monkeypatch.setattr(w, "time", clock)
    monkeypatch.setattr(w, "FileTail", CannedTail)
    monkeypatch.setattr(w, "find_active_watch_dir", lambda: None)
    monkeypatch.setattr(w, "is_game_copy_log", lambda p: False)
    monkeypatch.setattr(w, "PATTERN", "Match_GameLog_*.dat")
    CannedTail.batches = {}
    q = queue.Queue()
    wt = w.Watcher(str(tmp_path), q)

    def poll():
        wt._poll_once()
        return [q.get_nowait() for _ in range(q.qsize())]

    path = tmp_path / f"Match_GameLog_{UUID}.dat"
    path.write_bytes(b"")
    os.utime(path, (NOW, NOW))
    return wt, poll, str(path)


def test_watcher_uses_the_modules_current_helpers(watcher, monkeypatch):
    wt, poll, path = watcher
    seen = []
    monkeypatch.setattr(w, "_players_already_in", lambda p: seen.append(p) or ["Zed", "Amy"])
    monkeypatch.setattr(w, "_uuid_from_path", lambda p: "m-1")
    CannedTail.batches[path] = [{"kind": "line"}]
    events = poll()
    assert events == [
        {"kind": "match_change", "path": path, "match_uuid": "m-1", "players": ["Zed", "Amy"]},
        {"kind": "line", "match_uuid": "m-1"},
    ]
    assert seen == [path]
    # Retire it: gone from a listing that still holds another file.
    other = os.path.join(os.path.dirname(path), "Match_GameLog_b.dat")
    open(other, "wb").close()
    os.utime(other, (NOW, NOW))
    os.remove(path)
    events = poll()
    assert {"kind": "match_retired", "path": path, "match_uuid": "m-1"} in events


def test_watcher_stamps_nothing_when_the_helper_finds_no_uuid(watcher, monkeypatch):
    wt, poll, path = watcher
    monkeypatch.setattr(w, "_uuid_from_path", lambda p: "")
    CannedTail.batches[path] = [{"kind": "line"}]
    events = poll()
    assert events[0]["match_uuid"] == ""
    assert events[1] == {"kind": "line"}


def test_failing_players_helper_is_reported_and_announced_later(watcher, monkeypatch, capsys):
    wt, poll, path = watcher
    calls = []

    def flaky(p):
        calls.append(p)
        if len(calls) == 1:
            raise ValueError("head unreadable")
        return ["Amy"]

    monkeypatch.setattr(w, "_players_already_in", flaky)
    CannedTail.batches[path] = [{"kind": "line"}]
    assert poll() == []
    assert capsys.readouterr().out == "watcher error: head unreadable\n"
    events = poll()
    assert [e["kind"] for e in events] == ["match_change", "line"]
    assert events[0]["players"] == ["Amy"]

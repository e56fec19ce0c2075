"""The modules' own helpers are globals like any other: the code that uses
them looks them up on the module when it runs, so a host or a test that
rebinds one (`monkeypatch.setattr(module, "_helper", ...)`) is obeyed."""

import json
import os
import queue

import pytest

import service.fieldintel as fi
import service.tracescan as ts
import service.watchers as w
from standin.fakes import NOW, CannedTail, FakeTime
from standin.index_server import IndexBackend, sample_index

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


# --- casting methods: _casting_methods -------------------------------------------

def test_scan_and_free_test_use_the_modules_current_table(monkeypatch):
    table = {"methods": {"with blink": {"method": "blink", "from_library": False}},
             "free": frozenset({"blink"})}
    monkeypatch.setattr(ts, "_casting_methods", lambda: table)
    assert ts.scan_cast_tail(b" With Blink (x)") == ("blink", False)
    assert ts.scan_cast_tail(b" with Flashback") == (None, True)
    assert ts.is_free_effective_cost("blink") is True
    assert ts.is_free_effective_cost("flashback") is False


# --- index client: _cache_path and _auth_token ------------------------------------

@pytest.fixture
def backend(tmp_path, monkeypatch):
    d = tmp_path / "config"
    d.mkdir()
    monkeypatch.setattr(fi, "_user_config_dir", lambda: str(d))
    monkeypatch.delenv("PELLUCOR_STRATEGY_INDEX_DIR", raising=False)
    monkeypatch.setattr(fi, "_auth_mgr", None)
    monkeypatch.setattr(fi, "time", FakeTime())
    for var in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"):
        monkeypatch.delenv(var, raising=False)
    b = IndexBackend().start()
    b.indexes["Modern"] = sample_index("Modern")
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", b.url)
    yield b
    b.stop()


def test_fetch_reads_and_writes_the_path_the_module_names_once(backend, tmp_path, monkeypatch):
    target = tmp_path / "elsewhere.json"
    calls = []
    monkeypatch.setattr(fi, "_cache_path", lambda f: calls.append(f) or str(target))
    assert fi.fetch_format_index(" modern ") == sample_index()
    assert calls == ["Modern"]
    assert json.loads(target.read_text(encoding="utf-8"))["index"] == sample_index()
    assert not any(p.name.startswith("meta_index_") for p in (tmp_path / "config").iterdir())
    # The next call is served from that file, without a request.
    assert fi.fetch_format_index("Modern", cache_only=True) == sample_index()
    assert fi.fetch_format_index("Modern") == sample_index()
    assert len(backend.requests) == 1
    st = os.stat(target)
    assert fi.cached_index_revision("Modern") == (st.st_mtime_ns, st.st_size)


def test_override_mode_reads_the_path_the_module_names(backend, tmp_path, monkeypatch):
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", str(tmp_path / "nowhere"))
    f = tmp_path / "mine.json"
    f.write_text(json.dumps({"format": "Modern", "archetypes": []}), encoding="utf-8")
    monkeypatch.setattr(fi, "_cache_path", lambda fmt: str(f))
    assert fi.fetch_format_index("Modern") == {"format": "Modern", "archetypes": []}
    assert backend.requests == []


@pytest.mark.parametrize("bad", [None, 7, b"x.json"])
def test_a_cache_path_that_is_not_text_is_no_cache_and_no_write(backend, tmp_path, monkeypatch, bad):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(fi, "_cache_path", lambda f: bad)
    assert fi.fetch_format_index("Modern") == sample_index()
    assert fi.cached_index_revision("Modern") is None
    assert [p.name for p in tmp_path.iterdir() if p.name.endswith(".tmp")] == []


def test_request_carries_the_token_of_the_modules_token_function(backend, monkeypatch, capsys):
    monkeypatch.setattr(fi, "_auth_token", lambda: "abc")
    assert fi.fetch_format_index("Modern") == sample_index()
    assert backend.requests[0]["headers"].get("Authorization") == "Bearer abc"
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("tok", ["", None, 5, "a b"])
def test_unusable_token_from_the_token_function_is_no_token(backend, monkeypatch, tok):
    monkeypatch.setattr(fi, "_auth_token", lambda: tok)
    assert fi.fetch_format_index("Modern") == sample_index()
    assert "Authorization" not in backend.requests[0]["headers"]


def test_raising_token_function_is_a_failed_fetch(backend, monkeypatch, capsys):
    def boom():
        raise RuntimeError("vault closed")

    monkeypatch.setattr(fi, "_auth_token", boom)
    assert fi.fetch_format_index("Modern") is None
    assert capsys.readouterr().out == "[fieldintel] index fetch failed for Modern: vault closed\n"
    assert backend.requests == []

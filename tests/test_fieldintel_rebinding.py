"""service.fieldintel: the module's own helpers are globals like any other,
so the code that uses them looks them up on the module when it runs and a
host or a test that rebinds one (`monkeypatch.setattr(module, "_helper",
...)`) is obeyed."""

import json
import os

import pytest

import service.fieldintel as fi
from standin.fakes import FakeTime
from standin.index_server import sample_index
from support.fieldintel_env import local_backend, private_config


# --- index client: _cache_path and _auth_token ------------------------------------

@pytest.fixture
def backend(tmp_path, monkeypatch):
    private_config(tmp_path, monkeypatch)
    monkeypatch.setattr(fi, "time", FakeTime())
    b = local_backend(monkeypatch)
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

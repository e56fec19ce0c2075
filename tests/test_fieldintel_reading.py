"""The archetype index client against the plain Python reading of the same
rules (standin.fieldintel_ref): for each state of the disk cache, the
override directory and the local backend, both give the same index, write
the same cache file, send the same requests and print the same lines."""

import json
import os

import pytest

import service.fieldintel as fi
from standin import fieldintel_ref
from standin.index_server import IndexBackend, sample_index
from support.fieldintel_env import local_backend, private_config

NOW = 1_750_000_000.0
DAY = 86400


class Clock:
    def time(self):
        return NOW


class Token:
    def get_token(self):
        return "tok-123"


@pytest.fixture
def world(tmp_path, monkeypatch):
    cfg = private_config(tmp_path, monkeypatch)
    monkeypatch.setattr(fi, "time", Clock())
    b = local_backend(monkeypatch)
    b.indexes["Pioneer"] = sample_index("Pioneer", version="2025-07-01")
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", b.url)
    yield cfg, b
    b.stop()


def _cache(cfg, fmt="modern"):
    return cfg / f"meta_index_{fmt}.json"


def _run(side, world, fmt, cache_only, token):
    """One call on a side with the world reset to the case's start; the
    answer, the cache file afterwards, the requests and the console."""
    cfg, backend = world
    if side == "module":
        fi._auth_mgr = Token() if token else None
        got = fi.fetch_format_index(fmt, cache_only)
    else:
        got = fieldintel_ref.fetch_format_index(
            fmt, cache_only, user_config_dir=lambda: str(cfg), now=lambda: NOW,
            auth_token=(lambda: "tok-123") if token else (lambda: ""))
    files = {p.name: json.loads(p.read_text(encoding="utf-8")) for p in sorted(cfg.iterdir())}
    reqs = [(r["method"], r["path"], r["headers"].get("User-Agent"), r["headers"].get("Authorization"))
            for r in backend.requests]
    return got, files, reqs


def _stage(world, cache, behaviour):
    cfg, backend = world
    for p in cfg.iterdir():
        p.unlink()
    if cache is not None:
        _cache(cfg).write_text(cache if isinstance(cache, str) else json.dumps(cache), encoding="utf-8")
    backend.requests.clear()
    backend.behaviour = behaviour


OLD = sample_index("Modern", version="2025-01-01")
CASES = {
    # name: (format, cache_only, token, cache file text or object, backend behaviour)
    "fresh cache": ("Modern", False, False, {"_fetched_at": NOW - DAY + 1, "index": OLD}, None),
    "stale cache, fetch": ("Modern", False, False, {"_fetched_at": NOW - DAY, "index": OLD}, None),
    "stale cache, cache only": ("Modern", True, False, {"_fetched_at": NOW - 10 * DAY, "index": OLD}, None),
    "no cache, cache only": ("Modern", True, False, None, None),
    "no cache, fetch": ("Modern", False, False, None, None),
    "format spelt loosely": ("  mODERN ", False, False, None, None),
    "another format": ("pioneer", False, False, None, None),
    "bearer token": ("Modern", False, True, None, None),
    "backend error, stale cache": ("Modern", False, False, {"_fetched_at": 0, "index": OLD},
                                   IndexBackend.status(500)),
    "backend error, no cache": ("Modern", False, False, None, IndexBackend.status(503)),
    "no index for the format": ("Legacy", False, False, None, None),
    "answer not json": ("Modern", False, False, None, IndexBackend.body(b"<html>", "text/html")),
    "cache without a stamp": ("Modern", True, False, {"index": OLD}, None),
    "cache not an object": ("Modern", True, False, "[1, 2]", None),
    "cache not json": ("Modern", False, False, "{\"_fetched_at\": ", None),
    "stamp not a number": ("Modern", True, False, {"_fetched_at": "yesterday", "index": OLD}, None),
    "empty cache object": ("Modern", True, False, {}, None),
    "no format": ("", False, False, None, None),
    "blank format": ("   ", False, False, None, None),
    "format None": (None, False, False, None, None),
}


@pytest.mark.parametrize("case", list(CASES))
def test_default_mode(world, case, capsys):
    fmt, cache_only, token, cache, behaviour = CASES[case]
    out = {}
    for side in ("module", "reading"):
        _stage(world, cache, behaviour)
        capsys.readouterr()
        res = _run(side, world, fmt, cache_only, token)
        out[side] = res + (capsys.readouterr().out,)
    assert out["module"] == out["reading"]


# Where the module parts from the rules it reads (a document from the future
# counts as stale; a cache or an answer that is no JSON object is no index),
# each case gives the module's own answer and, beside it, what the reading
# gives instead, so a change of either side shows.
GET_MODERN = ("GET", "/api/archetype-index/Modern", "pellucor", None)
CACHE = "meta_index_modern.json"
FUTURE = {"_fetched_at": NOW + 60, "index": OLD}
LISTED = {"_fetched_at": NOW, "index": [1, 2]}
DEPARTURES = {
    # name: (case as in CASES, the module's answer, the reading's answer)
    "stamp from the future": (
        ("Modern", False, False, FUTURE, None),
        (sample_index("Modern"), {CACHE: {"_fetched_at": NOW, "index": sample_index("Modern")}}, [GET_MODERN], ""),
        (OLD, {CACHE: FUTURE}, [], "")),
    "cached index a list": (
        ("Modern", True, False, LISTED, None),
        (None, {CACHE: LISTED}, [], ""),
        ([1, 2], {CACHE: LISTED}, [], "")),
    "answer a json list": (
        ("Modern", False, False, None, IndexBackend.body(b"[1, 2]")),
        (None, {}, [GET_MODERN],
         "[fieldintel] index fetch failed for Modern: the answer is not a JSON object but an array\n"),
        ([1, 2], {CACHE: LISTED}, [GET_MODERN], "")),
}


@pytest.mark.parametrize("case", list(DEPARTURES))
def test_module_departures(world, case, capsys):
    (fmt, cache_only, token, cache, behaviour), module, reading = DEPARTURES[case]
    out = {}
    for side in ("module", "reading"):
        _stage(world, cache, behaviour)
        capsys.readouterr()
        out[side] = _run(side, world, fmt, cache_only, token) + (capsys.readouterr().out,)
    assert out["module"] == module
    assert out["reading"] == reading


@pytest.mark.parametrize("fmt, doc", [
    ("Modern", sample_index("Modern")),
    ("modern", sample_index("Modern")),
    ("Modern", dict(sample_index("Pioneer"), format="Pioneer")),  # another format's file
    ("Cube", {"format": "Cube", "archetypes": []}),               # not a known format
    ("Pioneer", None),                                             # no file
    ("Modern", "[]"),                                              # not an object
    ("Modern", "{\"format\": \"Mod"),                             # not json
])
@pytest.mark.parametrize("cache_only", [False, True])
def test_override_directory(world, tmp_path, monkeypatch, fmt, doc, cache_only):
    cfg, backend = world
    d = tmp_path / "index"
    d.mkdir()
    if doc is not None:
        name = (doc.get("format") if isinstance(doc, dict) else "Modern") + ".json"
        (d / name).write_text(doc if isinstance(doc, str) else json.dumps(doc), encoding="utf-8")
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", str(d))
    got = {side: _run(side, world, fmt, cache_only, False) for side in ("module", "reading")}
    assert got["module"] == got["reading"]
    assert got["module"][1:] == ({}, [])  # nothing written, nothing asked


def test_cache_path_agrees(world, monkeypatch, tmp_path):
    cfg, _ = world
    for override in ("", str(tmp_path)):
        monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", override)
        for fmt in ("Modern", "modern", "Premodern", "Cube", "Pre-Modern"):
            assert fi._cache_path(fmt) == fieldintel_ref.cache_path(fmt, lambda: str(cfg))

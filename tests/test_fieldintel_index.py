"""The archetype index client of service.fieldintel: format handling, the
disk cache and its freshness, the override directory, the request headers,
failures of the backend, and the safety of what leaves the process."""

import errno
import json
import os
import socket
import threading
import time

import pytest

import service.fieldintel as fi
import service.identcore as ic
from standin.auth import AuthManager
from standin.index_server import IndexBackend, sample_index
from support.fieldintel_env import local_backend, private_config
from support.identcore_fixtures import SPELLS, arch, index

NOW = 1_750_000_000.0
FAIL_PREFIX = "[fieldintel] index fetch failed for "


class FakeTime:
    def __init__(self, now):
        self.now = now

    def time(self):
        return self.now


@pytest.fixture
def cfg(tmp_path, monkeypatch):
    return private_config(tmp_path, monkeypatch)


@pytest.fixture
def clock(monkeypatch):
    c = FakeTime(NOW)
    monkeypatch.setattr(fi, "time", c)
    return c


@pytest.fixture
def backend(monkeypatch, cfg):
    b = local_backend(monkeypatch)
    yield b
    b.stop()


@pytest.fixture
def refused_url():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()  # nothing listens there any more
    return f"http://127.0.0.1:{port}"


def cache_file(cfg, fmt="modern"):
    return cfg / f"meta_index_{fmt}.json"


def write_cache(cfg, doc, fmt="modern"):
    p = cache_file(cfg, fmt)
    p.write_text(json.dumps(doc), encoding="utf-8")
    return p


def fail_lines(out):
    return [l for l in out.splitlines() if l.startswith(FAIL_PREFIX)]


# --- module surface ---------------------------------------------------------

def test_default_addresses_share_one_base():
    assert fi.INDEX_URL.endswith("/api/archetype-index/{fmt}")
    assert fi.LABEL_URL.endswith("/api/deck/label")
    assert fi.INDEX_URL[: -len("/api/archetype-index/{fmt}")] == fi.LABEL_URL[: -len("/api/deck/label")]
    if not os.environ.get("PELLUCOR_BACKEND_URL"):
        assert fi.INDEX_URL.startswith("https://")


S = SPELLS


@pytest.mark.parametrize("sig, staples, lands, viable", [
    ([(S[0], fi.MIN_SIG_WEIGHT)], 0, (), True),
    ([(S[0], fi.MIN_SIG_WEIGHT - 0.01)], fi.MIN_STAPLE_SUPPORT - 1, (), False),
    ([(S[0], fi.MIN_SIG_WEIGHT_WITH_STAPLES)], fi.MIN_STAPLE_SUPPORT, (), True),
    ([(S[0], fi.MIN_SIG_WEIGHT_WITH_STAPLES)], fi.MIN_STAPLE_SUPPORT - 1, (), False),
    ([(S[0], fi.MIN_SIG_WEIGHT_WITH_STAPLES - 0.01)], fi.MIN_STAPLE_SUPPORT, (), False),
    # A land signature card weighs a quarter; the nonland part has its own floor.
    ([(S[0], 4 * fi.MIN_SIG_WEIGHT), (S[1], fi.MIN_NONLAND_SIG_WEIGHT)], 0, (S[0],), True),
    ([(S[0], 4 * fi.MIN_SIG_WEIGHT), (S[1], fi.MIN_NONLAND_SIG_WEIGHT - 0.01)], 0, (S[0],), False),
])
def test_published_evidence_thresholds_are_the_estimators(sig, staples, lands, viable):
    """The thresholds this module publishes are the ones the live estimator
    applies: each case sits on one side of one of them."""
    main = [(S[5 + i], 50) for i in range(staples)]
    names = {n.lower() for n, _ in sig + main}
    ranked = ic._ranked(names, {n.lower() for n in lands}, index(arch("A", sig=sig, main=main)))
    assert bool(ranked) is viable
    if viable:
        (score, matched, _), = ranked
        land_w = sum(w for n, w in sig if n in lands)
        assert score == pytest.approx(sum(w for _, w in sig) - 0.75 * land_w + staples * 50 * fi.STAPLE_WEIGHT / 100)
        assert len(matched) == len(sig) + staples


def test_published_evidence_counts_are_the_estimators():
    # Fewer observed cards than MIN_SIG_MATCHES: declined without reading the index.
    assert ic.identify_names(S[: fi.MIN_SIG_MATCHES - 1], [], [1, 2]) is None
    with pytest.raises(TypeError):
        ic.identify_names(S[: fi.MIN_SIG_MATCHES], [], [1, 2])
    # One signature card and staples of presence 0: the score stays, and the
    # confidence grows with the matched cards up to EVIDENCE_FULL_AT of them.
    idx = index(arch("A", sig=[(S[0], 1.15)], main=[(n, 0) for n in S[1:]]))
    conf = {k: ic.identify_names(S[:k], [], idx)["confidence"]
            for k in (fi.EVIDENCE_FULL_AT // 2, fi.EVIDENCE_FULL_AT, fi.EVIDENCE_FULL_AT + 1)}
    assert conf[fi.EVIDENCE_FULL_AT + 1] == conf[fi.EVIDENCE_FULL_AT] == 0.88
    assert conf[fi.EVIDENCE_FULL_AT // 2] == 0.44


def test_host_bindings_are_the_host_functions():
    from service import card_index, oracle_text
    assert fi.resolve_card is card_index.resolve_card
    assert fi.lookup_by_name is card_index.lookup_by_name
    assert fi.printed_name is card_index.printed_name
    assert fi.get_cached_meta is oracle_text.get_cached_meta
    assert fi.prefetch_async is oracle_text.prefetch_async


def test_default_backend_address_is_used_without_the_setting(cfg, monkeypatch, capsys):
    # With the setting unset, the request goes to INDEX_URL (pointed here at
    # a local server, so nothing leaves the machine).
    b = IndexBackend().start()
    try:
        b.indexes["Modern"] = sample_index()
        monkeypatch.delenv("PELLUCOR_BACKEND_URL", raising=False)
        monkeypatch.setattr(fi, "INDEX_URL", b.url + "/api/archetype-index/{fmt}")
        assert fi.fetch_format_index("Modern") == sample_index()
        assert b.requests[0]["path"] == "/api/archetype-index/Modern"
    finally:
        b.stop()


# --- formats ---------------------------------------------------------------

@pytest.mark.parametrize("fmt", [None, "", "   ", "\t\n"])
def test_empty_format_gives_none_without_request_or_file(backend, cfg, fmt):
    assert fi.fetch_format_index(fmt) is None
    assert fi.fetch_format_index(fmt, cache_only=True) is None
    assert backend.requests == []
    assert list(cfg.iterdir()) == []


@pytest.mark.parametrize("fmt, path, fname", [
    (" modern ", "/api/archetype-index/Modern", "meta_index_modern.json"),
    ("MODERN", "/api/archetype-index/Modern", "meta_index_modern.json"),
    ("pre-modern", "/api/archetype-index/Pre-Modern", "meta_index_pre-modern.json"),
    ("limited (cube)", "/api/archetype-index/Limited%20%28Cube%29", "meta_index_limited (cube).json"),
])
def test_format_is_normalised_and_encoded(backend, cfg, clock, fmt, path, fname):
    norm = fmt.strip().title()
    backend.indexes[norm] = sample_index(norm)
    assert fi.fetch_format_index(fmt) == sample_index(norm)
    assert [r["path"] for r in backend.requests] == [path]
    assert [p.name for p in cfg.iterdir()] == [fname]


@pytest.mark.parametrize("fmt", [
    "../../etc/passwd", "Modern/../Legacy", "..", "Modern.json", "Modern?x=1", "Modern#x",
    "Mod%65rn", "Mod\nern", "Mod\x00ern", "Modérn", "C:\\Users", "a" * 65, 5, b"Modern", ["Modern"],
])
def test_unsafe_format_gives_none_without_request_or_file(backend, cfg, tmp_path, monkeypatch, fmt):
    assert fi.fetch_format_index(fmt) is None
    assert fi.fetch_format_index(fmt, cache_only=True) is None
    assert fi.cached_index_revision(fmt) is None
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", str(tmp_path))
    assert fi.fetch_format_index(fmt) is None
    assert backend.requests == []
    assert list(cfg.iterdir()) == []


def test_cache_path_rejects_unsafe_text(cfg):
    assert fi._cache_path("../x") is None
    assert fi._cache_path("Modern/x") is None
    with pytest.raises(TypeError):
        fi._cache_path(5)


def test_cache_path_default_and_override(cfg, tmp_path, monkeypatch):
    assert fi._cache_path("Modern") == os.path.join(str(cfg), "meta_index_modern.json")
    assert fi._cache_path(" Modern") == os.path.join(str(cfg), "meta_index_ modern.json")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", "idx")
    assert fi._cache_path("Modern") == os.path.join(str(tmp_path), "idx", "Modern.json")
    # Membership is exact: another spelling names the default-mode file.
    assert fi._cache_path("modern") == os.path.join(str(cfg), "meta_index_modern.json")
    assert fi._cache_path("Cube") == os.path.join(str(cfg), "meta_index_cube.json")


# --- the cache -------------------------------------------------------------

def test_fetch_writes_cache_then_serves_it(backend, cfg, clock):
    doc = fi.fetch_format_index("Modern")
    assert doc == sample_index("Modern")
    raw = cache_file(cfg).read_text(encoding="utf-8")
    stored = json.loads(raw)
    assert list(stored) == ["_fetched_at", "index"]
    assert stored["_fetched_at"] == NOW
    assert stored["index"] == doc
    assert "Lórien Control" in raw  # non-ASCII written as itself
    assert [p.name for p in cfg.iterdir()] == ["meta_index_modern.json"]  # no temporary left
    clock.now += 3600
    backend.indexes["Modern"] = {"format": "Modern", "archetypes": []}
    assert fi.fetch_format_index("modern") == doc
    assert len(backend.requests) == 1


@pytest.mark.parametrize("age, fetches", [
    (0, False), (86399, False), (86399.999, False), (86400, True), (86401, True), (10 ** 7, True),
    (-1, True), (-86399, True),  # a stamp from the future is stale
])
def test_freshness_boundary(backend, cfg, clock, age, fetches):
    cached = {"format": "Modern", "version": "old", "archetypes": []}
    write_cache(cfg, {"_fetched_at": NOW - age, "index": cached})
    got = fi.fetch_format_index("Modern")
    assert len(backend.requests) == (1 if fetches else 0)
    assert got == (sample_index("Modern") if fetches else cached)
    # cache_only serves whatever is cached, whatever its age.
    assert fi.fetch_format_index("Modern", cache_only=True) in (cached, sample_index("Modern"))


def test_ttl_is_read_at_call_time(backend, cfg, clock, monkeypatch):
    write_cache(cfg, {"_fetched_at": NOW - 100, "index": {"archetypes": []}})
    monkeypatch.setattr(fi, "CACHE_TTL_S", 50)
    assert fi.fetch_format_index("Modern") == sample_index()


def test_cache_without_stamp_is_stale_but_served_cache_only(backend, cfg, clock):
    cached = {"format": "Modern", "archetypes": [{"name": "X"}]}
    write_cache(cfg, {"index": cached})
    assert fi.fetch_format_index("Modern", cache_only=True) == cached
    assert backend.requests == []
    assert fi.fetch_format_index("Modern") == sample_index()
    assert len(backend.requests) == 1


def test_fresh_cache_with_null_index_gives_none(backend, cfg, clock):
    write_cache(cfg, {"_fetched_at": NOW, "index": None})
    assert fi.fetch_format_index("Modern") is None
    assert backend.requests == []


@pytest.mark.parametrize("raw", [
    b"[1, 2]", b'"text"', b"42", b"null", b"{not json", b"\xff\xfe{}", b"",
    json.dumps({"_fetched_at": "yesterday", "index": {"a": 1}}).encode(),
    json.dumps({"_fetched_at": None, "index": {"a": 1}}).encode(),
    json.dumps({"_fetched_at": NOW, "index": [1, 2]}).encode(),
    json.dumps({"_fetched_at": NOW, "index": "x"}).encode(),
    b"\xef\xbb\xbf" + json.dumps({"_fetched_at": NOW, "index": {"a": 1}}).encode(),
])
def test_unusable_cache_counts_as_none(backend, cfg, clock, raw):
    cache_file(cfg).write_bytes(raw)
    assert fi.fetch_format_index("Modern", cache_only=True) is None
    assert fi.fetch_format_index("Modern") == sample_index()
    assert len(backend.requests) == 1


def test_cache_only_never_touches_the_network(cfg, clock, monkeypatch, refused_url, capsys):
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", refused_url)
    import urllib.request

    def no_network(*a, **k):
        raise AssertionError("network used")

    monkeypatch.setattr(urllib.request.OpenerDirector, "open", no_network)
    assert fi.fetch_format_index("Modern", cache_only=True) is None
    stale = {"format": "Modern", "archetypes": []}
    write_cache(cfg, {"_fetched_at": NOW - 10 ** 6, "index": stale})
    assert fi.fetch_format_index("Modern", cache_only=True) == stale
    assert fi.fetch_format_index(" MODERN ", cache_only=1) == stale
    assert capsys.readouterr().out == ""


def test_every_call_reads_the_file_afresh(backend, cfg, clock):
    write_cache(cfg, {"_fetched_at": NOW, "index": {"v": 1}})
    assert fi.fetch_format_index("Modern") == {"v": 1}
    write_cache(cfg, {"_fetched_at": NOW, "index": {"v": 2}})
    assert fi.fetch_format_index("Modern") == {"v": 2}


# --- revision hint -----------------------------------------------------------

def test_cached_index_revision_before_and_after_fetch(backend, cfg, clock):
    assert fi.cached_index_revision("Modern") is None
    fi.fetch_format_index("Modern")
    st = os.stat(cache_file(cfg))
    rev = fi.cached_index_revision("Modern")
    assert rev == (st.st_mtime_ns, st.st_size)
    assert all(type(v) is int for v in rev)
    assert fi.cached_index_revision("modern") == rev  # same default-mode file
    # A later fetch replaces the file: a new pair.
    backend.indexes["Modern"] = {"format": "Modern", "archetypes": [], "version": "new and longer"}
    clock.now += 86400
    fi.fetch_format_index("Modern")
    assert fi.cached_index_revision("Modern") != rev


# --- override directory ----------------------------------------------------

@pytest.fixture
def override(tmp_path, monkeypatch, cfg):
    d = tmp_path / "idx"
    d.mkdir()
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", str(d))
    return d


@pytest.mark.parametrize("fmt, served", [
    ("Standard", True), ("Pioneer", True), ("Modern", True), ("Legacy", True), ("Vintage", True),
    ("Pauper", True), ("Premodern", True), ("Historic", False), ("Explorer", False), ("Cube", False),
])
def test_override_serves_only_the_known_formats(backend, override, cfg, fmt, served):
    doc = {"format": fmt, "archetypes": []}
    (override / f"{fmt}.json").write_text(json.dumps(doc), encoding="utf-8")
    assert fi.fetch_format_index(fmt.lower()) == (doc if served else None)
    assert backend.requests == []


def test_override_serves_the_directory_file(backend, override, cfg):
    doc = sample_index("Modern")
    (override / "Modern.json").write_text(json.dumps(doc), encoding="utf-8")
    assert fi.fetch_format_index(" modern ") == doc
    assert fi.fetch_format_index("Modern", cache_only=True) == doc
    assert backend.requests == []
    assert list(cfg.iterdir()) == []  # no default-mode cache written
    st = os.stat(override / "Modern.json")
    assert fi.cached_index_revision("Modern") == (st.st_mtime_ns, st.st_size)
    assert fi.cached_index_revision("modern") is None  # the default-mode file


@pytest.mark.parametrize("content", [
    json.dumps(sample_index("Pioneer")), json.dumps({"archetypes": []}), "[]", "{bad", None,
])
def test_override_rejects_wrong_or_unreadable_files(backend, override, cfg, content):
    if content is not None:
        (override / "Modern.json").write_text(content, encoding="utf-8")
    assert fi.fetch_format_index("Modern") is None
    assert backend.requests == []
    assert list(cfg.iterdir()) == []


def test_override_ignores_unknown_formats(backend, override, cfg):
    (override / "Cube.json").write_text(json.dumps({"format": "Cube"}), encoding="utf-8")
    backend.indexes["Cube"] = {"format": "Cube"}
    assert fi.fetch_format_index("Cube") is None
    assert backend.requests == []


def test_override_is_chosen_per_call(backend, override, cfg, clock, monkeypatch):
    (override / "Modern.json").write_text(json.dumps({"format": "Modern", "local": True}), encoding="utf-8")
    assert fi.fetch_format_index("Modern") == {"format": "Modern", "local": True}
    monkeypatch.setenv("PELLUCOR_STRATEGY_INDEX_DIR", "")
    assert fi.fetch_format_index("Modern") == sample_index()
    assert len(backend.requests) == 1


# --- authentication and headers ----------------------------------------------

class RaisingManager:
    def get_token(self):
        raise RuntimeError("token store locked")


class FixedManager:
    def __init__(self, tok):
        self.tok = tok

    def get_token(self):
        return self.tok


@pytest.mark.parametrize("mgr, expect", [
    (None, None),
    (FixedManager(""), None),
    (FixedManager(None), None),
    (RaisingManager(), None),
    (FixedManager(123), None),
    (FixedManager(b"abc"), None),
    (FixedManager("tok\r\nX-Evil: 1"), None),
    (FixedManager("tok en"), None),
    (AuthManager(""), None),
    (AuthManager("s3cr3t.Token-1"), "Bearer s3cr3t.Token-1"),
    (FixedManager("abc"), "Bearer abc"),
])
def test_header_matrix(backend, cfg, clock, mgr, expect, capsys):
    fi.configure_auth(mgr)
    assert fi._auth_token() == (expect[len("Bearer "):] if expect else "")
    assert fi.fetch_format_index("Modern") == sample_index()
    headers = backend.requests[0]["headers"]
    assert headers["User-Agent"] == "pellucor"
    assert headers.get("Authorization") == expect
    assert "X-Evil" not in headers
    assert capsys.readouterr().out == ""


def test_configure_auth_replaces_the_manager(cfg):
    a, b = FixedManager("a"), FixedManager("b")
    assert fi.configure_auth(a) is None
    assert fi._auth_mgr is a
    fi.configure_auth(a)
    assert fi._auth_mgr is a
    fi.configure_auth(b)
    assert fi._auth_token() == "b"


def test_interrupts_from_the_manager_pass(cfg):
    class Interrupting:
        def get_token(self):
            raise KeyboardInterrupt

    fi.configure_auth(Interrupting())
    with pytest.raises(KeyboardInterrupt):
        fi._auth_token()


def test_token_is_not_carried_over_a_redirect(backend, cfg, clock):
    backend.behaviour = IndexBackend.redirect()
    fi.configure_auth(FixedManager("abc"))
    assert fi.fetch_format_index("Modern") == sample_index()
    first, second = backend.requests
    assert first["headers"].get("Authorization") == "Bearer abc"
    assert second["path"] == "/moved/Modern"
    assert "Authorization" not in second["headers"]
    assert second["headers"]["User-Agent"] == "pellucor"


def test_token_never_goes_to_a_plain_http_remote_host(backend, cfg, clock, monkeypatch):
    # The local server acts as the HTTP proxy for a remote http:// address, so
    # it sees what would have been sent there.
    import urllib.request
    monkeypatch.setenv("http_proxy", backend.url)
    monkeypatch.setattr(urllib.request, "_opener", None)  # rebuilt with the proxy
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", "http://backend.invalid")
    fi.configure_auth(FixedManager("abc"))
    assert fi.fetch_format_index("Modern") == sample_index()
    req, = backend.requests
    assert req["path"] == "http://backend.invalid/api/archetype-index/Modern"
    assert "Authorization" not in req["headers"]


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_token_goes_to_loopback(cfg, clock, monkeypatch, host):
    b = IndexBackend().start()
    try:
        b.indexes["Modern"] = sample_index()
        port = b.url.rsplit(":", 1)[1]
        monkeypatch.setenv("PELLUCOR_BACKEND_URL", f"http://{host}:{port}/")
        for var in ("http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"):
            monkeypatch.delenv(var, raising=False)
        fi.configure_auth(FixedManager("abc"))
        assert fi.fetch_format_index("Modern") == sample_index()
        assert b.requests[0]["headers"].get("Authorization") == "Bearer abc"
        assert b.requests[0]["path"] == "/api/archetype-index/Modern"
    finally:
        b.stop()


@pytest.mark.parametrize("url", ["file:///etc", "ftp://127.0.0.1/x", "data:,{}"])
def test_non_http_backend_address_is_refused(cfg, clock, monkeypatch, tmp_path, capsys, url):
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", url)
    fi.configure_auth(FixedManager("abc"))
    assert fi.fetch_format_index("Modern") is None
    lines = fail_lines(capsys.readouterr().out)
    assert lines == ["[fieldintel] index fetch failed for Modern: unsupported backend address"]
    assert list(cfg.iterdir()) == []


# --- failures ----------------------------------------------------------------

FAILURES = {
    "status 500": lambda b: setattr(b, "behaviour", IndexBackend.status(500)),
    "status 404": lambda b: b.indexes.clear(),
    "not json": lambda b: setattr(b, "behaviour", IndexBackend.body(b"<html>oops</html>", "text/html")),
    "truncated json": lambda b: setattr(b, "behaviour", IndexBackend.body(b'{"format": "Mod')),
    "time-out": lambda b: setattr(b, "behaviour", IndexBackend.delayed(3)),
    "trickle": lambda b: setattr(b, "behaviour", IndexBackend.trickle(4000, 0.05)),
}


@pytest.fixture
def fast_timeout(monkeypatch):
    monkeypatch.setattr(fi, "FETCH_TIMEOUT_S", 0.4)


@pytest.mark.parametrize("kind", sorted(FAILURES))
@pytest.mark.parametrize("with_cache", [False, True])
def test_failures(backend, cfg, clock, fast_timeout, capsys, kind, with_cache):
    FAILURES[kind](backend)
    stale = {"format": "Modern", "version": "stale", "archetypes": []}
    before = None
    if with_cache:
        p = write_cache(cfg, {"_fetched_at": NOW - 90000, "index": stale})
        before = (p.read_bytes(), os.stat(p).st_mtime_ns)
    fi.configure_auth(FixedManager("sekrit-token"))
    t0 = time.monotonic()
    got = fi.fetch_format_index("Modern")
    assert time.monotonic() - t0 < 2.5
    assert got == (stale if with_cache else None)
    out = capsys.readouterr().out
    lines = fail_lines(out)
    assert len(lines) == 1 and out.count("\n") == 1
    assert lines[0].startswith(FAIL_PREFIX + "Modern: ")
    assert "sekrit-token" not in out
    if with_cache:
        p = cache_file(cfg)
        assert (p.read_bytes(), os.stat(p).st_mtime_ns) == before
    else:
        assert list(cfg.iterdir()) == []


def test_failure_messages(backend, cfg, clock, fast_timeout, capsys, refused_url, monkeypatch):
    backend.behaviour = IndexBackend.status(500)
    fi.fetch_format_index("Modern")
    assert fail_lines(capsys.readouterr().out) == [FAIL_PREFIX + "Modern: HTTP Error 500: Internal Server Error"]
    backend.behaviour = IndexBackend.delayed(3)
    fi.fetch_format_index("Modern")
    assert fail_lines(capsys.readouterr().out) == [FAIL_PREFIX + "Modern: timed out"]
    backend.behaviour = IndexBackend.trickle(4000, 0.05)
    fi.fetch_format_index("Modern")
    assert fail_lines(capsys.readouterr().out) == [FAIL_PREFIX + "Modern: timed out"]
    backend.behaviour = IndexBackend.body(b"nope")
    fi.fetch_format_index("Modern")
    assert fail_lines(capsys.readouterr().out) == [FAIL_PREFIX + "Modern: Expecting value: line 1 column 1 (char 0)"]
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", refused_url)
    fi.fetch_format_index("Modern")
    line, = fail_lines(capsys.readouterr().out)
    assert line.startswith(FAIL_PREFIX + "Modern: <urlopen error") and "refused" in line.lower()


def test_refused_connection_with_and_without_cache(cfg, clock, monkeypatch, refused_url, capsys):
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", refused_url)
    assert fi.fetch_format_index("Modern") is None
    stale = {"format": "Modern", "archetypes": []}
    p = write_cache(cfg, {"_fetched_at": NOW - 90000, "index": stale})
    raw = p.read_bytes()
    assert fi.fetch_format_index("Modern") == stale
    assert p.read_bytes() == raw
    assert len(fail_lines(capsys.readouterr().out)) == 2


def test_failure_line_masks_a_token_echoed_in_the_error(backend, cfg, clock, monkeypatch, capsys):
    import urllib.request

    def echo(opener, req, data=None, timeout=None):
        raise OSError("rejected " + req.get_header("Authorization", ""))

    monkeypatch.setattr(urllib.request.OpenerDirector, "open", echo)
    fi.configure_auth(FixedManager("sekrit-token"))
    assert fi.fetch_format_index("Modern") is None
    out = capsys.readouterr().out
    assert "sekrit-token" not in out
    assert fail_lines(out) == [FAIL_PREFIX + "Modern: rejected Bearer ***"]


@pytest.mark.parametrize("body, kind", [
    (b"null", "null"), (b"[]", "an array"), (b'[{"name": "X"}]', "an array"), (b'"Modern"', "a string"),
    (b"3", "a number"), (b"true", "a boolean"),
])
@pytest.mark.parametrize("with_cache", [False, True])
def test_answer_that_is_not_an_object_is_a_failure(backend, cfg, clock, capsys, body, kind, with_cache):
    backend.behaviour = IndexBackend.body(body)
    stale = {"format": "Modern", "version": "stale"}
    if with_cache:
        p = write_cache(cfg, {"_fetched_at": NOW - 90000, "index": stale})
        raw = p.read_bytes()
    assert fi.fetch_format_index("Modern") == (stale if with_cache else None)
    line, = fail_lines(capsys.readouterr().out)
    assert line == FAIL_PREFIX + "Modern: the answer is not a JSON object but " + kind
    if with_cache:
        assert cache_file(cfg).read_bytes() == raw
    else:
        assert list(cfg.iterdir()) == []


def test_unwritable_config_dir(backend, tmp_path, monkeypatch, clock, capsys):
    blocker = tmp_path / "a-file"
    blocker.write_text("x")
    monkeypatch.setattr(fi, "_user_config_dir", lambda: str(blocker / "config"))
    assert fi.fetch_format_index("Modern") == sample_index()
    assert fi.fetch_format_index("Modern") == sample_index()
    assert len(backend.requests) == 2  # nothing cached, so fetched again
    assert capsys.readouterr().out == ""
    assert fi.cached_index_revision("Modern") is None


class FailingOs:
    """The interpreter's os, with a disk that fills up after `room` bytes."""

    def __init__(self, room=None, replace_fails=False):
        self._room = room
        self._replace_fails = replace_fails

    def __getattr__(self, name):
        return getattr(os, name)

    def write(self, fd, data):
        if self._room is not None:
            if self._room <= 0:
                raise OSError(errno.ENOSPC, "No space left on device")
            data = bytes(data[: self._room])
            self._room -= len(data)
        return os.write(fd, data)

    def replace(self, src, dst):
        if self._replace_fails:
            raise OSError(errno.EIO, "I/O error")
        return os.replace(src, dst)


@pytest.mark.parametrize("failing", [FailingOs(room=0), FailingOs(room=100), FailingOs(replace_fails=True)])
def test_failed_write_keeps_the_old_cache_whole(backend, cfg, clock, monkeypatch, capsys, failing):
    old = {"format": "Modern", "version": "old"}
    p = write_cache(cfg, {"_fetched_at": NOW - 90000, "index": old})
    raw = p.read_bytes()
    monkeypatch.setattr(fi, "os", failing)
    assert fi.fetch_format_index("Modern") == sample_index()
    assert p.read_bytes() == raw
    assert sorted(x.name for x in cfg.iterdir()) == ["meta_index_modern.json"]
    assert capsys.readouterr().out == ""
    monkeypatch.setattr(fi, "os", os)
    assert fi.fetch_format_index("Modern", cache_only=True) == old


def test_partial_writes_are_completed(backend, cfg, clock, monkeypatch):
    class ShortWrites(FailingOs):
        def write(self, fd, data):
            return os.write(fd, bytes(data[:7]))

    monkeypatch.setattr(fi, "os", ShortWrites())
    fi.fetch_format_index("Modern")
    monkeypatch.setattr(fi, "os", os)
    assert json.loads(cache_file(cfg).read_text(encoding="utf-8"))["index"] == sample_index()


def test_concurrent_fetches_leave_a_whole_cache(backend, cfg, clock):
    backend.behaviour = IndexBackend.delayed(0.05)
    results = []
    threads = [threading.Thread(target=lambda: results.append(fi.fetch_format_index("Modern"))) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [sample_index()] * 6
    assert [p.name for p in cfg.iterdir()] == ["meta_index_modern.json"]
    assert json.loads(cache_file(cfg).read_text(encoding="utf-8"))["index"] == sample_index()


def test_other_threads_run_while_a_fetch_waits(backend, cfg, clock):
    backend.behaviour = IndexBackend.delayed(0.6)
    count = 0
    stop = threading.Event()

    def spin():
        nonlocal count
        while not stop.is_set():
            count += 1

    t = threading.Thread(target=spin)
    t.start()
    time.sleep(0.05)
    start = count
    assert fi.fetch_format_index("Modern") == sample_index()
    during = count - start
    stop.set()
    t.join()
    assert during > 10_000


def test_interrupt_during_fetch_is_not_swallowed(backend, cfg, clock, monkeypatch):
    import urllib.request

    def interrupted(*a, **k):
        raise KeyboardInterrupt

    monkeypatch.setattr(urllib.request.OpenerDirector, "open", interrupted)
    with pytest.raises(KeyboardInterrupt):
        fi.fetch_format_index("Modern")


# --- a hostile network ---------------------------------------------------------

HEAD_60 = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
           b"Content-Length: 2\r\n\r\n{}")

DRIPS = {
    "status line and headers": lambda b: IndexBackend.drip(HEAD_60, 0.1),
    "endless headers": lambda b: IndexBackend.endless_headers(0.05),
    "body": lambda b: IndexBackend.trickle(4000, 0.05),
    "silence": lambda b: IndexBackend.delayed(30),
}


@pytest.mark.parametrize("kind", sorted(DRIPS))
def test_one_deadline_bounds_the_whole_request(backend, cfg, clock, monkeypatch, capsys, kind):
    # Each byte comes well within the time-out, so only a deadline for the
    # whole exchange ends it.
    monkeypatch.setattr(fi, "FETCH_TIMEOUT_S", 0.5)
    backend.behaviour = DRIPS[kind](backend)
    stale = {"format": "Modern", "version": "stale"}
    p = write_cache(cfg, {"_fetched_at": NOW - 90000, "index": stale})
    raw = p.read_bytes()
    fi.configure_auth(FixedManager("sekrit-token"))
    t0 = time.monotonic()
    assert fi.fetch_format_index("Modern") == stale
    assert time.monotonic() - t0 < 1.5
    assert fail_lines(capsys.readouterr().out) == [FAIL_PREFIX + "Modern: timed out"]
    assert p.read_bytes() == raw


@pytest.fixture
def proxy(monkeypatch):
    """A local server standing as the user's HTTP and HTTPS proxy: it records
    every request it is handed, tunnels included."""
    import urllib.request
    p = IndexBackend().start()
    p.indexes["Modern"] = sample_index()
    for var in ("no_proxy", "NO_PROXY", "HTTP_PROXY", "HTTPS_PROXY"):
        monkeypatch.delenv(var, raising=False)
    monkeypatch.setenv("http_proxy", p.url)
    monkeypatch.setenv("https_proxy", p.url)
    monkeypatch.setattr(urllib.request, "_opener", None)
    yield p
    p.stop()


def test_a_token_over_plain_http_never_goes_through_a_proxy(backend, cfg, clock, proxy):
    fi.configure_auth(FixedManager("abc"))
    assert fi.fetch_format_index("Modern") == sample_index()
    assert proxy.requests == []
    req, = backend.requests
    assert req["path"] == "/api/archetype-index/Modern"
    assert req["headers"]["Authorization"] == "Bearer abc"


def test_a_request_without_token_keeps_the_users_proxy(backend, cfg, clock, proxy):
    fi.configure_auth(None)
    assert fi.fetch_format_index("Modern") == sample_index()
    assert backend.requests == []
    req, = proxy.requests
    assert req["path"] == backend.url + "/api/archetype-index/Modern"
    assert "Authorization" not in req["headers"]


def test_over_https_a_proxy_only_tunnels(cfg, clock, proxy, monkeypatch, capsys):
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", "https://backend.invalid")
    fi.configure_auth(FixedManager("abc"))
    assert fi.fetch_format_index("Modern") is None
    req, = proxy.requests
    assert (req["method"], req["path"]) == ("CONNECT", "backend.invalid:443")
    assert not any("abc" in v for v in req["headers"].values())
    assert fail_lines(capsys.readouterr().out) == [
        FAIL_PREFIX + "Modern: <urlopen error Tunnel connection failed: 403 Forbidden>"]


def test_a_proxy_that_trickles_its_tunnel_answer_meets_the_deadline(cfg, clock, proxy, monkeypatch, capsys):
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", "https://backend.invalid")
    monkeypatch.setattr(fi, "FETCH_TIMEOUT_S", 0.5)
    proxy.behaviour = IndexBackend.drip(b"HTTP/1.1 200 Connection established\r\nX: " + b"y" * 40 + b"\r\n\r\n", 0.1)
    t0 = time.monotonic()
    assert fi.fetch_format_index("Modern") is None
    assert time.monotonic() - t0 < 1.5
    line, = fail_lines(capsys.readouterr().out)
    assert line.startswith(FAIL_PREFIX + "Modern: ") and "timed out" in line


def test_an_answer_larger_than_any_index_is_a_failure(backend, cfg, clock, monkeypatch, capsys):
    def huge(h):
        h.send_response(200)
        h.send_header("Content-Length", str((64 << 20) + 1))
        h.end_headers()
        h.wfile.write(b"[" * 1000)

    backend.behaviour = huge
    assert fi.fetch_format_index("Modern") is None
    assert fail_lines(capsys.readouterr().out) == [
        FAIL_PREFIX + "Modern: the answer is larger than the client accepts"]


# --- temporary files of killed writers -------------------------------------------

def _aged(path, age):
    path.write_bytes(b'{"_fetched_at": 1, "ind')
    os.utime(path, (NOW - age, NOW - age))
    return path


def test_stale_temporary_files_of_killed_writers_are_removed_on_the_next_write(backend, cfg, clock, tmp_path):
    stale = [_aged(cfg / "meta_index_modern.json.4242-139871.tmp", 120),
             _aged(cfg / "meta_index_pioneer.json.17-3.tmp", 3600)]
    kept = [_aged(cfg / "meta_index_modern.json.4243-5.tmp", 20),      # a live writer's
            _aged(cfg / "meta_index_modern.json.tmp", 3600),          # not our pattern
            _aged(cfg / "meta_index_modern.json.12-x.tmp", 3600),
            _aged(cfg / "matchup_history.json.12-3.tmp", 3600),       # another module's
            _aged(cfg / "notes.txt", 3600)]
    outside = _aged(tmp_path / "precious", 3600)
    link = cfg / "meta_index_legacy.json.5-6.tmp"
    link.symlink_to(outside)
    os.utime(link, (NOW - 3600, NOW - 3600), follow_symlinks=False)

    # Reading a fresh cache writes nothing and removes nothing.
    write_cache(cfg, {"_fetched_at": NOW, "index": {"v": 1}})
    assert fi.fetch_format_index("Modern") == {"v": 1}
    assert all(p.exists() for p in stale)
    cache_file(cfg).unlink()

    assert fi.fetch_format_index("Modern") == sample_index()
    assert not any(p.exists() for p in stale)
    assert all(p.exists() for p in kept)
    assert link.is_symlink() and outside.exists()
    assert json.loads(cache_file(cfg).read_text(encoding="utf-8"))["index"] == sample_index()


def test_stale_temporary_files_go_even_when_the_write_fails(backend, cfg, clock, monkeypatch):
    old = _aged(cfg / "meta_index_modern.json.99-1.tmp", 600)
    monkeypatch.setattr(fi, "os", FailingOs(room=0))  # the disk is full
    assert fi.fetch_format_index("Modern") == sample_index()
    assert sorted(p.name for p in cfg.iterdir()) == []
    assert not old.exists()


# --- HTTPS ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def self_signed(tmp_path_factory):
    import shutil
    import subprocess
    if not shutil.which("openssl"):
        pytest.skip("openssl not found")
    d = tmp_path_factory.mktemp("tls")
    cert, key = d / "cert.pem", d / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return str(cert), str(key)


def test_an_unverified_certificate_fails_before_anything_is_sent(cfg, clock, monkeypatch, capsys, self_signed):
    b = IndexBackend(tls=self_signed).start()
    try:
        b.indexes["Modern"] = sample_index()
        monkeypatch.setenv("PELLUCOR_BACKEND_URL", b.url)
        for var in ("https_proxy", "HTTPS_PROXY"):
            monkeypatch.delenv(var, raising=False)
        fi.configure_auth(FixedManager("sekrit-token"))
        assert fi.fetch_format_index("Modern") is None
        line, = fail_lines(capsys.readouterr().out)
        assert "CERTIFICATE_VERIFY_FAILED" in line
        assert b.requests == []
    finally:
        b.stop()


def test_https_with_a_trusted_certificate(self_signed, tmp_path):
    # The process trusts the test certificate from the start (the client
    # keeps one TLS context), so this runs in a child.
    import subprocess
    import sys
    host = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")
    code = f"""
import os, sys, time
sys.path.insert(0, {host!r})
import service.fieldintel as fi
from standin.index_server import IndexBackend, sample_index
b = IndexBackend(tls={self_signed!r}).start()
b.indexes["Modern"] = sample_index()
os.environ["PELLUCOR_BACKEND_URL"] = b.url
fi._user_config_dir = lambda: {str(tmp_path)!r}
class M:
    def get_token(self): return "abc"
fi.configure_auth(M())
print(fi.fetch_format_index("Modern") == sample_index(), b.requests[0]["headers"].get("Authorization"))
fi.FETCH_TIMEOUT_S = 0.5
b.behaviour = IndexBackend.drip(b"HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\n{{}}", 0.1)
os.remove(os.path.join({str(tmp_path)!r}, "meta_index_modern.json"))
t0 = time.monotonic()
print(fi.fetch_format_index("Modern"), time.monotonic() - t0 < 1.5)
"""
    env = dict(os.environ, SSL_CERT_FILE=self_signed[0])
    for var in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"):
        env.pop(var, None)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)
    assert r.returncode == 0, r.stderr
    first, failed, last = r.stdout.splitlines()
    assert first == "True Bearer abc"
    # A trickled answer over TLS meets the deadline too.
    assert failed.startswith(FAIL_PREFIX + "Modern: ") and failed.endswith("timed out")
    assert last == "None True"


class _OsWith:
    """The os module with some attributes replaced."""

    def __init__(self, **over):
        self.__dict__.update(over)

    def __getattr__(self, name):
        return getattr(os, name)


@pytest.mark.parametrize("flag, value", [("O_RDONLY", "r"), ("O_RDONLY", None), ("O_RDONLY", 2 ** 80),
                                         ("O_BINARY", 1.5)])
def test_cache_read_with_odd_os_flags_fails_open(cfg, clock, monkeypatch, flag, value):
    write_cache(cfg, {"_fetched_at": NOW, "index": {"format": "Modern"}})
    monkeypatch.setattr(fi, "os", _OsWith(**{flag: value}))
    assert fi.fetch_format_index("Modern", cache_only=True) is None


@pytest.mark.parametrize("flag", ["O_WRONLY", "O_CREAT", "O_TRUNC"])
def test_cache_write_with_odd_os_flags_still_answers(backend, cfg, clock, monkeypatch, flag):
    monkeypatch.setattr(fi, "os", _OsWith(**{flag: "w"}))
    assert fi.fetch_format_index("Modern") == sample_index()
    assert not list(cfg.iterdir())  # nothing written

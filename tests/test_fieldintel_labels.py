"""Remote deck labels against the local test backend: what the request
carries (names, lands, format, headers, never the token), what it costs in
time, and every answer that gives no label."""

import json
import socket
import time

import pytest

import service.fieldintel as fi
from standin.index_server import IndexBackend, sample_index
from support.fieldintel_env import local_backend
from support import fieldintel_ref as ref

FAIL = "[fieldintel] deck label failed: "


class Manager:
    def get_token(self):
        return "sekrit-token"


@pytest.fixture
def backend(monkeypatch):
    import urllib.request
    b = local_backend(monkeypatch)
    monkeypatch.setattr(urllib.request, "_opener", None)
    monkeypatch.setattr(fi, "_auth_mgr", Manager())  # never sent with a label
    yield b
    b.stop()


def rows(*names, lands=()):
    return [{"name": n, "count": 4, "is_land": n in lands} for n in names]


MURKTIDE = rows("Murktide Regent", "Dragon's Rage Channeler", "Counterspell", "Steam Vents", lands=("Steam Vents",))


def sent(backend):
    req, = backend.requests
    return req


def test_a_label_from_the_backend(backend, capsys):
    assert fi.label_deck_remote(MURKTIDE, "Modern") == ("Izzet Murktide", "Modern")
    req = sent(backend)
    assert (req["method"], req["path"]) == ("POST", "/api/deck/label")
    assert req["headers"]["Content-Type"] == "application/json"
    assert req["headers"]["User-Agent"] == "pellucor"
    assert "Authorization" not in req["headers"]
    assert b"sekrit-token" not in req["body"]
    assert req["body"] == (b'{"names": ["Murktide Regent", "Dragon\'s Rage Channeler", "Counterspell", "Steam Vents"],'
                           b' "lands": ["Steam Vents"], "fmt": "Modern"}')
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("main", [
    None, [], rows("Murktide Regent"), rows("  ", "\t"), [{"name": ""}, {"name": None}, {"count": 4}],
    rows("Murktide Regent") + [{"name": ""}],
], ids=["none", "empty", "one row", "blank names", "no names", "one named row"])
def test_too_few_names_send_nothing(backend, capsys, main):
    assert fi.label_deck_remote(main, "Modern") == (None, None)
    assert backend.requests == []
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("fmt, tail", [("", b']}'), ("Modern", b'], "fmt": "Modern"}'),
                                       ("Limited (OTJ)", b'], "fmt": "Limited (OTJ)"}')])
def test_the_format_is_sent_only_when_given(backend, fmt, tail):
    fi.label_deck_remote(MURKTIDE, fmt)
    assert sent(backend)["body"].endswith(tail)


def test_the_format_defaults_to_none_sent(backend):
    fi.label_deck_remote(MURKTIDE)
    assert b'"fmt"' not in sent(backend)["body"]


def test_caps_on_names_and_lands(backend):
    # 130 rows: lands at every other row from row 0, so the first 60 lands
    # reach past the 120 names; a repeated printing is sent twice.
    main = [{"name": f" Card {i} ", "is_land": i % 2 == 0} for i in range(130)]
    main[5] = {"name": "Card 4", "is_land": True}
    main += [{"name": "Late Land", "is_land": True}]
    fi.label_deck_remote(main, "Modern")
    body = json.loads(sent(backend)["body"])
    assert list(body) == ["names", "lands", "fmt"]
    assert body["names"] == [r["name"].strip() for r in main][:120]
    assert body["names"].count("Card 4") == 2
    lands = [r["name"].strip() for r in main if r["is_land"]]
    assert len(lands) > 60 and body["lands"] == lands[:60]
    assert sent(backend)["body"] == ref.label_body(main, "Modern")


def test_lands_beyond_the_names_still_count(backend):
    main = [{"name": f"Spell {i}"} for i in range(125)] + [{"name": "Steam Vents", "is_land": 1}]
    fi.label_deck_remote(main)
    body = json.loads(sent(backend)["body"])
    assert len(body["names"]) == 120 and body["lands"] == ["Steam Vents"]


def test_names_outside_ascii_are_escaped(backend):
    fi.label_deck_remote(rows("Lórien Revealed", "Jötun Grunt", "\u2603"), "")
    raw = sent(backend)["body"]
    assert raw == b'{"names": ["L\\u00f3rien Revealed", "J\\u00f6tun Grunt", "\\u2603"], "lands": []}'


@pytest.mark.parametrize("answer, result", [
    ({"archetype": "Izzet Murktide", "format": "Modern"}, ("Izzet Murktide", "Modern")),
    ({"archetype": "Izzet Murktide"}, ("Izzet Murktide", None)),
    ({"archetype": "Izzet Murktide", "format": ""}, ("Izzet Murktide", None)),
    ({"archetype": "Izzet Murktide", "format": None}, ("Izzet Murktide", None)),
    ({"archetype": "Izzet Murktide", "format": 7}, ("Izzet Murktide", None)),
    ({"archetype": "", "format": "Modern"}, (None, None)),
    ({"archetype": None, "format": "Modern"}, (None, None)),
    ({"format": "Modern"}, (None, None)),
    ({}, (None, None)),
    (None, (None, None)),
])
def test_answers(backend, capsys, answer, result):
    backend.label_answer = json.dumps(answer).encode()
    assert fi.label_deck_remote(MURKTIDE, "Modern") == result
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("answer, why", [
    ({"archetype": 5, "format": "Modern"}, "the archetype is not text but a number"),
    ({"archetype": ["Izzet"], "format": "Modern"}, "the archetype is not text but an array"),
    ({"archetype": {"name": "Izzet"}}, "the archetype is not text but an object"),
    ({"archetype": True}, "the archetype is not text but a boolean"),
    (["Izzet Murktide", "Modern"], "the answer is not a JSON object but an array"),
    ("Izzet Murktide", "the answer is not a JSON object but a string"),
    (12, "the answer is not a JSON object but a number"),
])
def test_answers_of_the_wrong_type_are_failed_labels(backend, capsys, answer, why):
    backend.label_answer = json.dumps(answer).encode()
    assert fi.label_deck_remote(MURKTIDE, "Modern") == (None, None)
    assert capsys.readouterr().out == FAIL + why + "\n"


FAILURES = {
    "status 500": (lambda b: setattr(b, "behaviour", IndexBackend.status(500)), "HTTP Error 500: Internal Server Error"),
    "status 404": (lambda b: setattr(b, "behaviour", IndexBackend.status(404)), "HTTP Error 404: Not Found"),
    "not json": (lambda b: setattr(b, "label_answer", b"<html>busy</html>"), "Expecting value: line 1 column 1 (char 0)"),
    "truncated": (lambda b: setattr(b, "label_answer", b'{"archetype": "Izz'), None),
    "too large": (lambda b: setattr(b, "label_answer", json.dumps({"archetype": "x" * 70000}).encode()),
                  "the answer is larger than the client accepts"),
    "slow": (lambda b: setattr(b, "behaviour", IndexBackend.delayed(5)), "timed out"),
    "trickled": (lambda b: setattr(b, "behaviour", IndexBackend.drip(
        b'HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n{"archetype": "Izzet"}   ', 0.1)), "timed out"),
}


@pytest.mark.parametrize("kind", sorted(FAILURES))
def test_failed_requests(backend, capsys, monkeypatch, kind):
    monkeypatch.setattr(fi, "FETCH_TIMEOUT_S", 0.5)
    setup, why = FAILURES[kind]
    setup(backend)
    t0 = time.monotonic()
    assert fi.label_deck_remote(MURKTIDE, "Modern") == (None, None)
    assert time.monotonic() - t0 < 1.5
    out = capsys.readouterr().out
    assert out.startswith(FAIL) and out.count("\n") == 1
    if why:
        assert out == FAIL + why + "\n"
    assert len(backend.requests) == 1


def test_refused_connection(monkeypatch, capsys):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", f"http://127.0.0.1:{port}")
    assert fi.label_deck_remote(MURKTIDE, "Modern") == (None, None)
    line = capsys.readouterr().out
    assert line.startswith(FAIL + "<urlopen error") and "refused" in line.lower()


def test_the_label_address_is_the_label_url_without_the_setting(backend, monkeypatch):
    monkeypatch.delenv("PELLUCOR_BACKEND_URL")
    monkeypatch.setattr(fi, "LABEL_URL", backend.url + "/api/deck/label")
    assert fi.label_deck_remote(MURKTIDE) == ("Izzet Murktide", "Modern")


def test_a_proxy_sees_no_token_on_a_label(backend, monkeypatch):
    import urllib.request
    proxy = IndexBackend().start()
    try:
        monkeypatch.setenv("http_proxy", proxy.url)
        monkeypatch.setattr(urllib.request, "_opener", None)
        fi.label_deck_remote(MURKTIDE, "Modern")
        seen = proxy.requests + backend.requests
        assert len(seen) == 1
        assert "Authorization" not in seen[0]["headers"]
        assert b"sekrit-token" not in seen[0]["body"]
    finally:
        proxy.stop()


@pytest.mark.parametrize("main, fmt", [
    (5, ""), ([5, {"name": "x"}], ""), ([{"name": 5}, {"name": "x"}], ""), (MURKTIDE, 5), (MURKTIDE, ["Modern"]),
])
def test_malformed_arguments_raise_type_error(backend, main, fmt):
    with pytest.raises(TypeError):
        fi.label_deck_remote(main, fmt)
    assert backend.requests == []


def test_fmt_none_counts_as_empty(backend):
    fi.label_deck_remote(MURKTIDE, None)
    assert b'"fmt"' not in sent(backend)["body"]

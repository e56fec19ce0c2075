"""The live poll's game-state and deck payloads: the events carry exactly
what json.loads gives (types, key order, float values), whatever the
payload text holds, the game-state lines are recognised exactly as
GAME_STATE_RE recognises them, and a rebound `json` is always the one
called."""

import json
import types

import pytest
from hypothesis import given, settings, strategies as st

import service.watchers as w
from standin import live, watchers_ref as ref
from support.watchers_values import same_value

GS = "12:00:00 [INF] (Twitch Info|Game Play Status Update for Game ID: 7, Match ID: 8, Event ID: 9) "
DECK = "12:00:01 [INF] (Twitch Info|Username: Karsten Deck Used in Game ID: 7) "


@pytest.fixture(autouse=True)
def quiet_host(monkeypatch):
    monkeypatch.setattr(w, "find_active_mtgo_log", lambda: "")
    monkeypatch.setattr(w, "find_mtgo_window", lambda: (0, "", (0, 0, 0, 0)))


def poll(tmp_path, raw):
    path = tmp_path / "mtgo.log"
    path.write_bytes(raw)
    return live.poll_once(path, tmp_path / "samples.log")


def reading(raw):
    return ref.LivePoll(w).poll(raw[:raw.rfind(b"\n") + 1])


def encode(text):
    # Lone surrogates reach the file as the bytes they would have: invalid
    # UTF-8, which the poll decodes with replacement like the reading.
    return text.encode("utf-8", "surrogatepass")


# ---- JSON texts: valid, odd and broken ------------------------------------

_ws = st.sampled_from(["", " ", "\t", "  "])
_strings = st.one_of(
    st.builds(lambda s, a: json.dumps(s, ensure_ascii=a), st.text(max_size=12), st.booleans()),
    st.sampled_from([r'"\/\b\f\n\r\t\"\\"', r'"\ud83d\ude00"', r'"\uDBFF\uDFFF"', r'"\ud83d"', r'"\ude00"',
                     r'"\ud83dx"', r'"\ud83d\u0041"', r'"\ud83d\ud83d\ude00"', r'"\u00e9\u00E9\u0000"', r'"\x"',
                     r'"\u12"', r'"\u12G4"', '"a\x01b"', '"\x7f"', '"caf\xe9"', '"\U0001F600"', '"x' * 3,
                     '"' + "long text well past the cache length " * 3 + '"']),
)
_numbers = st.one_of(
    st.integers().map(str),
    st.integers(min_value=-10**19, max_value=10**19).map(str),
    st.floats(allow_nan=True, allow_infinity=True).map(json.dumps),
    st.sampled_from(["1E5", "1e-7", "-0", "-0.0", "0.5e+3", "1e400", "-1e400", "4.9e-324", "2.2250738585072014e-308",
                     "0.1", "123456789012345678", "-123456789012345678", "1234567890123456789",
                     "01", "1.", "-", "2e", ".5", "1_0", "0x1F", "+1", "-Infinity", "nan", "1e5.5", "- 1"]),
)
_scalars = st.one_of(st.sampled_from(["null", "true", "false", "tru", "nul", "True"]), _numbers, _strings)


def _array(items):
    return st.tuples(st.lists(st.tuples(_ws, items, _ws), max_size=5), st.sampled_from(["", ",", " "])).map(
        lambda t: "[" + ",".join(a + v + b for a, v, b in t[0]) + t[1] + "]")


def _object(items):
    # A small key alphabet, so keys repeat.
    keys = st.one_of(st.sampled_from(['"Id"', '"Zone"', '"a"', '"\\u0061"', '"é"', '"Cards"']), _strings)
    pair = st.tuples(_ws, keys, _ws, items, _ws).map(lambda t: f"{t[0]}{t[1]}{t[2]}:{t[3]}{t[4]}")
    return st.tuples(st.lists(pair, max_size=5), st.sampled_from(["", ",", " "])).map(
        lambda t: "{" + ",".join(t[0]) + t[1] + "}")


_values = st.recursive(_scalars, lambda kids: _array(kids) | _object(kids), max_leaves=24)
_objects = _object(_values)
_arrays = _array(_values)


@settings(max_examples=300, deadline=None)
@given(st.lists(st.one_of(_objects.map(lambda t: GS + t), _arrays.map(lambda t: DECK + t)), min_size=1, max_size=6),
       _ws)
def test_payload_events_are_exactly_what_json_loads_gives(tmp_path_factory, lines, pad):
    """Every game-state and deck payload, valid or not, gives the event (or
    no event) that json.loads of the decoded payload gives, value for value:
    same types, same dict key order (a repeated key keeps its first place
    and its last value), same floats."""
    raw = encode("\r\n".join(line + pad for line in lines) + "\r\n")
    got = poll(tmp_path_factory.mktemp("p"), raw)
    assert same_value(got, reading(raw))


@pytest.mark.parametrize("payload", [
    '{"a":1,"a":2,"b":3,"a":4}',
    '{"n":NaN,"i":Infinity,"m":-Infinity}',
    '{"edge":999999999999999999,"neg":-999999999999999999,"zeros":0,"one":-1}',
    '{"over":9999999999999999999,"under":-9223372036854775809}',
    '{"big":123456789012345678901234567890}',
    '{"z":-0,"zf":-0.0,"e":1E400,"tiny":5e-324,"f":0.30000000000000004}',
    '{"s":"\\ud800","t":"\\udfff","u":"\\ud800\\udc00","v":"\\ud800\\u0041","w":"\\ud800\\ud800\\udc00"}',
    '{"raw":"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80","esc":"\\u00e9\\u20AC"}',
    '{"bad utf-8":"\xff\xfe","cut":"\xe2\x82"}',
    '{"ctl":"a\x01b"}',
    '{"k" : [ 1 , 2 ,\t3 ] , "e":{},"l":[],"s":""}',
    '{"trailing":1,}',
    '{"x":[1,2,]}',
    '{"lead":01}',
    '{"k":"v"} {"more":1}',
    '{"d":' + "[" * 63 + "]" * 63 + "}",
    '{"d":' + "[" * 64 + "]" * 64 + "}",
    '{"d":' + '{"k":' * 100 + "1" + "}" * 100 + "}",
    '{"d":' + "[" * 3000 + "]" * 3000 + "}",
    '{"d":' + "[" * 300000 + "]" * 300000 + "}",
], ids=["duplicate-keys", "constants", "ints", "ints-19-digits", "ints-huge", "floats", "surrogates", "utf8", "bad-utf8", "control",
        "whitespace", "trailing-comma", "array-comma", "leading-zero", "two-values", "depth-63", "depth-64",
        "depth-100", "depth-3000", "depth-300000"])
def test_payload_table(tmp_path, payload):
    raw = (GS + payload + "\r\n" + DECK + "[" + payload + "]\r\n").encode("latin-1")
    got = poll(tmp_path, raw)
    assert same_value(got, reading(raw))


@pytest.mark.parametrize("payloads", [
    ['{"a":0}', '{"ab:1,"c":2}'],
    ['{"a":"x"}', '{"a":"xy,"b":2}'],
    ['{"Zone":"Hand","Id":1}', '{"Zones":"Hand","Id":1}', '{"Zone":"Hands","Id":1}', '{"Zone":"Hand","Id":1}'],
    ['{"a":"x","b":"y"}', '{"b":"y","a":"x"}', '{"a":"x","a":"z"}', '{"a":{"a":"x"},"b":["y"]}'],
    ['{"k":""}', '{"k":"","k2":""}', '{"k":"\\""}', '{"k":"\\u0041"}', '{"k":"A"}'],
], ids=["key-prefix", "value-prefix", "near-keys", "moved-keys", "empty-and-escaped"])
def test_payloads_read_after_one_another(tmp_path, payloads):
    """Objects are first compared with the previous one's keys and string
    values at the same place: a text that only starts like them, or holds
    them elsewhere, still reads as json.loads reads it."""
    raw = "".join(GS + p + "\r\n" for p in payloads).encode()
    assert same_value(poll(tmp_path, raw), reading(raw))


def test_strings_shared_between_payloads_stay_right(tmp_path):
    """Short strings are kept between the payloads of one poll: repeated and
    near-identical ones (same length, same ends) still read as themselves."""
    names = ["Battlefield", "Battlefielx", "BattleXfield", "Graveyard", "a" * 47, "a" * 48, "a" * 49,
             "ab" * 24, "ba" * 24, "é" * 20, "x", "Remy-Duval 1 Karsten", "Remy-Duval 2 Karsten"]
    lines = [GS + json.dumps({"Zone": n, n: i, "Cards": [n, {n: n}]}, ensure_ascii=False) for i, n in
             enumerate(names * 3)]
    raw = ("\r\n".join(lines) + "\r\n").encode("utf-8")
    got = poll(tmp_path, raw)
    assert len(got) == len(lines) and same_value(got, reading(raw))


# ---- which lines are game-state lines --------------------------------------

_fragments = st.sampled_from([
    "[INF] (Twitch Info|Game Play Status Update for Game ID: ", "12", "0", "٣", "١٢", "é", ", Match ID: ",
    ", Event ID: ", ")", ") ", " {", "{", "}", '{"a":1}', "x", " ", "(", "[INF] ", "Twitch Info",
])


@settings(max_examples=300, deadline=None)
@given(st.lists(st.lists(_fragments, max_size=14).map("".join), min_size=1, max_size=5))
def test_game_state_lines_are_recognised_as_the_pattern_does(tmp_path_factory, lines):
    """Lines pieced from the pattern's own parts (Unicode digits, a ')' in
    the wrong place, a second start, no closing brace): the same events as
    the pattern gives, with the same ids."""
    raw = ("\n".join(lines) + "\n").encode("utf-8")
    got = poll(tmp_path_factory.mktemp("g"), raw)
    assert same_value(got, reading(raw))


@pytest.mark.parametrize("line, ids", [
    (GS + '{"a":1}', (7, 8, 9)),
    ("[INF] (Twitch Info|Game Play Status Update for Game ID: 007, Match ID: 08) {}", (7, 8, None)),
    ("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2, Event ID: ) {}", (1, 2, None)),
    ("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2, Event ID: 3 tail) {}", (1, 2, 3)),
    ("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2, Event ID: ٣) {}", (1, 2, 3)),
    ("[INF] (Twitch Info|Game Play Status Update for Game ID: ١, Match ID: 2) {}", (1, 2, None)),
    ("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2) x {} "
     "[INF] (Twitch Info|Game Play Status Update for Game ID: 3, Match ID: 4) {}", (3, 4, None)),
    ("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2) {} } tail", None),
    ("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2) {", None),
    ("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2) {\"a\":\"}\"}", (1, 2, None)),
    ("[INF] (Twitch Info|Game Play Status Update for Game ID: " + "9" * 30 + ", Match ID: 2) {}",
     (int("9" * 30), 2, None)),
], ids=["event-id", "leading-zeros", "empty-event-id", "event-id-then-text", "unicode-event-digit",
        "unicode-game-digit", "second-start", "brace-in-tail", "no-close", "brace-in-string", "long-id"])
def test_game_state_line_table(tmp_path, line, ids):
    raw = (line + "\n").encode("utf-8")
    got = poll(tmp_path, raw)
    assert same_value(got, reading(raw))
    games = [(e["game_id"], e["match_id"], e["event_id"]) for e in got if e["kind"] == "game_state"]
    assert games == ([ids] if ids else [])


# ---- a rebound json ---------------------------------------------------------

@pytest.mark.parametrize("where", ["module attribute", "json.loads", "json._default_decoder"])
def test_rebound_json_is_called_for_every_payload(tmp_path, monkeypatch, where):
    seen = []

    def loads(text):
        seen.append(text)
        return {"len": len(text)}

    if where == "module attribute":
        monkeypatch.setattr(w, "json", types.SimpleNamespace(loads=loads))
    elif where == "json.loads":
        monkeypatch.setattr(json, "loads", loads)
    else:
        class Decoder(json.JSONDecoder):
            def decode(self, s):
                seen.append(s)
                return {"len": len(s)}
        monkeypatch.setattr(json, "_default_decoder", Decoder())
    payloads = ['{"a":1}', '{"b":[1,2]}', "{broken}"]
    raw = "".join(GS + p + "\r\n" for p in payloads) + DECK + "[1,2]\r\n"
    got = poll(tmp_path, raw.encode())
    assert seen == payloads + ["[1,2]"]
    assert [e.get("data", e.get("deck")) for e in got] == [{"len": len(p)} for p in payloads + ["[1,2]"]]


def test_rebound_game_state_pattern_decides_instead_of_the_byte_reading(tmp_path, monkeypatch):
    import re
    monkeypatch.setattr(w, "GAME_STATE_RE", re.compile(r"GS (\d+) (\d+) (\d*) ?(\{.*\})"))
    raw = ("GS 1 2 3 {\"a\":1}\r\n" + GS + '{"standard":1}\r\n').encode()
    got = poll(tmp_path, raw)
    assert same_value(got, reading(raw))
    assert [(e["game_id"], e["match_id"], e["event_id"], e["data"]) for e in got] == [(1, 2, 3, {"a": 1})]

"""Binary game-log records and line patterns of service.tracescan."""

import os
import re
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings, strategies as st

import service.tracescan as ts
from standin.gamelog import BONUS_TURN_SUFFIX, GameLogWriter, card, encode_record

PATTERN_NAMES = [
    "PLAY_RE", "MILL_RE", "EXILE_FROM_LIB_RE", "MILLS_HEADER_RE", "MILLS_CARD_SUB_RE", "TURN_RE",
    "END_RE", "MATCH_STATUS_RE", "MATCH_TIED_RE", "TIMEOUT_RE", "DRAW_GAME_RE", "WATCHING_RE",
    "JOIN_RE", "SHUFFLE_RE", "SHUFFLE_REVEAL_RE", "GRAVE_SHUFFLE_RE", "LOOK_TRIGGER_RE",
    "PUT_ON_BOTTOM_RE", "SCRY_RESULT_RE", "WHEEL_RE", "DRAW_RE", "MULL_RE", "BEGINS_RE", "CHOOSES_RE",
]


def rec(text):
    """A framed record as it sits in the file, and the position of its text."""
    blob = encode_record(text)
    return blob, len(blob) - len(text.encode("utf-8") if isinstance(text, str) else text)


def test_patterns_are_compiled_bytes_patterns():
    for name in PATTERN_NAMES:
        p = getattr(ts, name)
        assert isinstance(p, re.Pattern), name
        assert isinstance(p.pattern, bytes), name
        want = re.IGNORECASE if name in ("GRAVE_SHUFFLE_RE", "LOOK_TRIGGER_RE") else 0
        assert p.flags & re.IGNORECASE == want, name
    assert ts._USR == rb"(\w[\w \-]*?)"
    assert ts.PLAY_RE.pattern.startswith(ts._USR)
    assert ts.NON_LIBRARY_MARKERS == (b"with Flashback", b"from the graveyard", b"from exile",
                                      b"from your graveyard", b"from their graveyard")
    assert ts.PLAYED_KINDS == {"plays", "casts", "discards", "mill"}


BOLT = card("Lightning Bolt", 19327, 212)  # A = 38654

# (pattern, line text, expected groups)
LINES = [
    ("PLAY_RE", f"Alice casts {BOLT} targeting Bob.",
     (b"Alice", b"casts", b"Lightning Bolt", b"38654", b"212")),
    ("PLAY_RE", f"Bob discards {card('Thoughtseize', 33000, 5)}.",
     (b"Bob", b"discards", b"Thoughtseize", b"66000", b"5")),
    ("MILL_RE", f"Alice puts {BOLT} into their graveyard.", (b"Alice", b"Lightning Bolt", b"38654", b"212")),
    ("MILL_RE", f"Alice puts {BOLT} into the graveyard.", (b"Alice", b"Lightning Bolt", b"38654", b"212")),
    ("EXILE_FROM_LIB_RE", f"Bob puts {BOLT} into exile.", (b"Bob", b"Lightning Bolt", b"38654", b"212")),
    ("MILLS_HEADER_RE", f"Bob mills {BOLT} and {card('Opt', 7, 8)}.",
     (b"Bob", f"{BOLT} and {card('Opt', 7, 8)}".encode())),
    ("MILLS_CARD_SUB_RE", f"{card('Opt', 7, 8)}", (b"Opt", b"14", b"8")),
    ("TURN_RE", "@PTurn 12: Alice.", (b"12", b"Alice")),
    ("END_RE", "Bob has conceded from the game.", (b"Bob", b"has conceded from the game")),
    ("END_RE", "Bob has conceded.", (b"Bob", b"has conceded")),
    ("END_RE", "Alice wins the game.", (b"Alice", b"wins the game")),
    ("END_RE", "Bob has stopped responding.", (b"Bob", b"has stopped responding")),
    ("MATCH_STATUS_RE", "Alice leads the match 1-0.", (b"Alice", b"leads", b"1", b"0")),
    ("MATCH_STATUS_RE", "Alice wins the match 2-1.", (b"Alice", b"wins", b"2", b"1")),
    ("MATCH_TIED_RE", "Match Tied 1-1", (b"1", b"1")),
    ("TIMEOUT_RE", "Bob has run out of time and has lost the match.", (b"Bob",)),
    ("DRAW_GAME_RE", "Alice and Bob lose the game.", (b"Alice", b"Bob")),
    ("WATCHING_RE", "Carol has started watching.", (b"Carol",)),
    ("JOIN_RE", "Alice joined the game.", (b"Alice",)),
    ("SHUFFLE_RE", f"Alice activates an ability of {card('Arid Mesa', 51563, 9)} (Search your library "
                   "for a Mountain or Plains card, put it onto the battlefield, then shuffle.)", (b"Alice",)),
    ("SHUFFLE_REVEAL_RE", f"Bob reveals {BOLT} and shuffles it into their library.", (b"Bob",)),
    ("GRAVE_SHUFFLE_RE", f"Alice activates an ability of {card('Elixir of Immortality', 1, 2)} (You gain "
                         "5 life. Shuffle Elixir and your graveyard into their owner's library.) "
                         "targeting Bob.", (b"Alice", b"Bob")),
    ("GRAVE_SHUFFLE_RE", f"Alice puts a triggered ability from {card('Kozilek, Butcher of Truth', 3, 4)} "
                         "(When Kozilek is put into a graveyard, its owner SHUFFLES their GRAVEYARD "
                         "into their library.)", (b"Alice", None)),
    ("LOOK_TRIGGER_RE", f"Bob activates an ability of {card('Sensei' + chr(39) + 's Divining Top', 5, 6)} "
                        "(Look at the top three cards of your library.)",
     (b"Bob", "Sensei's Divining Top".encode())),
    ("LOOK_TRIGGER_RE", f"Bob puts a triggered ability from {card('Dark Confidant', 5, 6)} (At the "
                        "beginning of your upkeep, REVEAL the top card of your library.)",
     (b"Bob", b"Dark Confidant")),
    ("PUT_ON_BOTTOM_RE", "Alice puts a card on the bottom of their library.", (b"Alice",)),
    ("PUT_ON_BOTTOM_RE", "Alice put a card on the bottom of the library.", (b"Alice",)),
    ("SCRY_RESULT_RE", "Alice scries 2 (1 top, 1 bottom).", (b"Alice", b"2", b"1", b"1")),
    ("SCRY_RESULT_RE", "Alice scrys 1 (0 top,1 bottom).", (b"Alice", b"1", b"0", b"1")),
    ("WHEEL_RE", f"Bob draws three cards with {card('Brainstorm', 5, 6)}.", (b"Bob", b"Brainstorm")),
    ("DRAW_RE", f"Bob draws three cards with {card('Brainstorm', 5, 6)}.", (b"Bob", b"three")),
    ("DRAW_RE", "Alice draws a card.", (b"Alice", b"a")),
    ("DRAW_RE", "Alice draws 2 cards.", (b"Alice", b"2")),
    ("MULL_RE", "Bob mulligans to six cards.", (b"Bob", b"six")),
    ("MULL_RE", "Bob mulligan to 5 cards.", (b"Bob", b"5")),
    ("BEGINS_RE", "Alice begins the game with 7 cards in hand.", (b"Alice", b"7")),
    ("CHOOSES_RE", "Alice chooses to play first.", (b"Alice", b"first")),
    ("CHOOSES_RE", "Bob chooses to play second.", (b"Bob", b"second")),
]


@pytest.mark.parametrize("name, text, groups", LINES, ids=[f"{n}:{t[:30]}" for n, t, _ in LINES])
def test_pattern_groups_on_framed_lines(name, text, groups):
    # Lengths here are not ASCII word bytes, so the search starts at the text.
    blob, start = rec(text)
    if blob[start - 1] in b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz":
        blob = blob[:start - 1] + bytes([1]) + blob[start:]  # keep the test about the pattern
    m = getattr(ts, name).search(blob + b"\n")
    assert m is not None
    assert m.groups() == groups


@pytest.mark.parametrize("name, text", [
    ("GRAVE_SHUFFLE_RE", f"Alice activates an ability of {card('X', 1, 2)} (shuffle "
                         + "x" * 46 + " graveyard)"),
    ("GRAVE_SHUFFLE_RE", f"Alice activates an ability of {card('X', 1, 2)} (shuffle) your graveyard)"),
    ("SHUFFLE_RE", f"Alice activates an ability of {card('X', 1, 2)} (Draw.) then shuffle"),
    ("PLAY_RE", f"Alice CASTS {BOLT}."),
    ("END_RE", "Alice Wins The Game."),
])
def test_pattern_negatives(name, text):
    assert getattr(ts, name).search(text.encode()) is None


def test_turn_re_needs_a_following_byte():
    assert ts.TURN_RE.search(b"@PTurn 3: Alice") is None
    assert ts.TURN_RE.search(b"@PTurn 3: Alice\x00").group(2) == b"Alice"


def test_usr_loses_non_ascii_prefix_and_gains_length_letter():
    m = ts.JOIN_RE.search("Jörg joined the game.".encode())
    assert m.group(1) == b"rg"
    # A length byte that is an ASCII letter joins the captured name.
    text = "x" * (ord("A") - len(" joined the game.")) + " joined the game."
    blob = encode_record(text)
    assert blob[-len(text) - 1] == ord("A")
    assert ts.JOIN_RE.search(blob).group(1) == b"A" + b"x" * (ord("A") - len(" joined the game."))
    assert ts.framed_text(blob, len(blob) - len(text)) == text


# framed_text

@pytest.mark.parametrize("blob, start, want", [
    (b"\x00\x05hello", 0, None),
    (b"\x00\x05hello", 1, None),
    (b"\x00\x05hello", 2, "hello"),
    (b"\x00\x05hell", 2, ""),  # still being written
    (b"\x00\x00hello", 2, None),  # length 0
    (b"\x00\x80hello", 2, None),  # 128 and up: longer length fields
    (b"\x00\xffhello", 2, None),
    (b"\x01\x05hello", 2, None),  # kind other than 0
    (b"\x00\x05he\xffo!", 2, "he\ufffdo!"),
    (b"\x00\x06J\xc3\xb6rg!", 2, "Jörg!"),
    (b"\x00\x04J\xc3\xb6r", 2, "Jör"),
    (b"\x00\x02J\xc3", 2, "J\ufffd"),  # a write cut inside a character
    (b"\x00\x05hello", 7, None),  # just past the end: the bytes before are not a frame
])
def test_framed_text(blob, start, want):
    assert ts.framed_text(blob, start) == want


def test_framed_text_long_record_gives_none():
    text = "Alice casts " + card("Emrakul, the Aeons Torn", 12345, 99) + " targeting " + "x" * 120
    blob = encode_record(text)
    assert blob[9] & 0x80  # two-byte length field
    start = len(blob) - len(text.encode())
    assert ts.framed_text(blob, start) is None


def test_framed_text_argument_errors():
    with pytest.raises(TypeError):
        ts.framed_text("not bytes", 2)
    with pytest.raises(TypeError):
        ts.framed_text(b"\x00\x01a", 2.0)
    with pytest.raises(IndexError):
        ts.framed_text(b"\x00\x01a", 10)
    assert ts.framed_text(b"\x00\x01a", -(2 ** 80)) is None
    assert ts.framed_text(bytearray(b"\x00\x01a"), 2) == "a"


def test_decode_log_text():
    assert ts.decode_log_text("Lórien Revealed".encode()) == "Lórien Revealed"
    assert ts.decode_log_text(b"a\xe2\x82") == "a\ufffd"
    with pytest.raises(TypeError):
        ts.decode_log_text("text")


# turn_player

def turn_blob(name, tail=b"\x00"):
    text = f"@PTurn 7: {name}"
    return encode_record(text) + tail


@pytest.mark.parametrize("name, want", [
    ("Alice", "Alice"),
    ("Jörg Müller", "Jörg Müller"),  # non-ASCII and a blank: the record gives it whole
    ("Jörg Müller" + BONUS_TURN_SUFFIX, "Jörg Müller"),
    ("Padraig", "Padraig"),  # a leading P stays
    ("  spaced  ", "spaced"),
    ("Al\x00ice", "Al\x00ice"),  # an embedded NUL is part of the name
    ("Bob\x00" + BONUS_TURN_SUFFIX, "Bob\x00"),
])
def test_turn_player_from_frame(name, want):
    blob = turn_blob(name)
    m = ts.TURN_RE.search(blob)
    assert ts.turn_player(blob, m) == want


def test_turn_player_record_still_being_written():
    # The frame promises more bytes than the buffer holds yet: no name yet.
    whole = encode_record("@PTurn 7: O'Brien")
    cut = whole[:-4]  # ends in "O'"; the quote lets the pattern match "O"
    m = ts.TURN_RE.search(cut)
    assert m is not None and m.group(2) == b"O"
    assert ts.turn_player(cut, m) is None
    m = ts.TURN_RE.search(whole + b"\x00")
    assert ts.turn_player(whole + b"\x00", m) == "O'Brien"


def test_turn_player_falls_back_to_the_group():
    blob = b"xxTurn 3: Bob the Bold\x01"  # no @P marker before Turn
    m = ts.TURN_RE.search(blob)
    assert ts.turn_player(blob, m) == "Bob the Bold"
    # Marker present but the bytes before it are no frame: the group, stripped.
    blob = b"\x07\x09@PTurn 4: Eve \x00"
    m = ts.TURN_RE.search(blob)
    assert ts.turn_player(blob, m) == "Eve"
    # A frame without a colon after the marker text.
    blob = encode_record("@PTurn") + b"Turn 2: Ann\x00"
    m = ts.TURN_RE.search(blob, 12)
    assert ts.turn_player(blob, m) == "Ann"


def test_turn_player_with_writer_file(tmp_path):
    w = GameLogWriter.in_dir(tmp_path, "00000000-0000-0000-0000-000000000001")
    w.turn(1, "Alice")
    w.turn(2, "Zoë Ångström", extra=True)
    w.join("Bob")
    blob = open(w.path, "rb").read()
    names = [ts.turn_player(blob, m) for m in ts.TURN_RE.finditer(blob)]
    assert names == ["Alice", "Zoë Ångström"]


# catalogue ids and counts

@pytest.mark.parametrize("raw, want", [(170, 85), (7, 3), (0, 0), (-3, -2), (2 ** 70, 2 ** 69), (True, 0)])
def test_catalog_id_from_log(raw, want):
    assert ts.catalog_id_from_log(raw) == want


@pytest.mark.parametrize("bad", ["170", 170.0, None, b"170"])
def test_catalog_id_rejects_non_int(bad):
    with pytest.raises(TypeError):
        ts.catalog_id_from_log(bad)


@pytest.mark.parametrize("s, want", [
    (" Three ", 3), ("12", 12), ("a", 1), ("an", 1), ("one", 1), ("ten", 10), ("TEN", 10),
    ("eleven", 1), ("", 1), ("   ", 1), ("007", 7), ("\u00b2", 1), ("98765432109876543210", 98765432109876543210),
])
def test_parse_count(s, want):
    assert ts._parse_count(s) == want


@pytest.mark.parametrize("name, want", [
    ("Alice - Extra Turn", "Alice"),
    ("Alice - Extra Turn - Extra Turn", "Alice - Extra Turn"),  # cut once
    ("Alice - extra turn", "Alice - extra turn"),  # the game's own spelling only
    ("Alice - Extra Turns", "Alice - Extra Turns"),
    ("Alice Extra Turn", "Alice Extra Turn"),
])
def test_only_the_bonus_turn_suffix_is_cut(name, want):
    blob = turn_blob(name)
    assert ts.turn_player(blob, ts.TURN_RE.search(blob)) == want


@pytest.mark.parametrize("word, want", [("a", 1), ("an", 1), ("one", 1), ("two", 2), ("three", 3), ("four", 4),
                                        ("five", 5), ("six", 6), ("seven", 7), ("eight", 8), ("nine", 9),
                                        ("ten", 10), ("Seven", 7), ("twelve", 1), ("none", 1)])
def test_parse_count_reads_the_count_words(word, want):
    assert ts._parse_count(word) == want


def test_import_fails_without_text_log_glob(tmp_path):
    fake = tmp_path / "service"
    fake.mkdir()
    (fake / "paths.py").write_text("PATTERN = '*.dat'\n")
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import service.tracescan
        except ImportError as e:
            # The extension's own import error carries the host's as its cause.
            print("ImportError:", e, "| cause:", type(e.__cause__).__name__, e.__cause__)
        else:
            print("loaded")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.startswith("ImportError:"), out.stdout + out.stderr
    assert "cause: ImportError cannot import name 'MTGO_TEXT_LOG_GLOB'" in out.stdout


# Property tests: random input gives an answer or a Python exception, never a crash.

@settings(max_examples=400, deadline=None)
@given(blob=st.binary(max_size=300), start=st.integers(min_value=-5, max_value=320))
def test_framed_text_random(blob, start):
    try:
        r = ts.framed_text(blob, start)
    except IndexError:
        assert start - 1 >= len(blob)
        return
    assert r is None or isinstance(r, str)


@settings(max_examples=300, deadline=None)
@given(blob=st.binary(max_size=400))
def test_turn_player_random(blob):
    for m in ts.TURN_RE.finditer(blob):
        r = ts.turn_player(blob, m)
        assert r is None or isinstance(r, str)
    for name in PATTERN_NAMES:
        getattr(ts, name).search(blob)


_anything = st.one_of(st.none(), st.integers(), st.floats(), st.text(max_size=10), st.binary(max_size=10),
                      st.lists(st.integers(), max_size=3), st.dictionaries(st.text(max_size=3), st.integers(), max_size=2))


@settings(max_examples=300, deadline=None)
@given(a=_anything, b=_anything)
def test_wrong_types_raise_python_errors(a, b):
    for fn, args in ((ts.framed_text, (a, b)), (ts.turn_player, (a, b)), (ts.catalog_id_from_log, (a,)),
                     (ts._parse_count, (a,)), (ts.decode_log_text, (a,))):
        try:
            fn(*args)
        except Exception:
            pass


def test_blobs_are_read_in_place_and_stay_whole_while_read():
    blob = turn_blob("Ann") + encode_record("hello")
    start = len(blob) - 5
    # A strided view reads as its bytes would.
    doubled = bytes(b for ch in blob for b in (ch, 0))
    assert ts.framed_text(memoryview(doubled)[::2], start) == "hello"
    assert ts.framed_text(memoryview(blob)[start - 2:], 2) == "hello"
    # A match object that resizes the caller's bytearray while it is read
    # meets the buffer's export lock, not freed memory.
    buf = bytearray(blob)
    real = ts.TURN_RE.search(bytes(buf))

    class Resizing:
        def start(self):
            buf.extend(b"x" * 4096)
            return real.start()

        def group(self, g):
            return real.group(g)

    with pytest.raises(BufferError):
        ts.turn_player(buf, Resizing())
    assert ts.turn_player(buf, real) == "Ann"


@settings(max_examples=300, deadline=None)
@given(blob=st.binary(max_size=200), names=st.lists(st.text(max_size=12), max_size=3))
def test_decoders_agree_with_the_plain_reading(blob, names):
    from standin import tracescan_ref as ref
    for name in names:
        blob += turn_blob(name) + b"."
    for start in range(len(blob) + 1):
        assert ts.framed_text(blob, start) == ref.framed_text(blob, start)
    for m in ts.TURN_RE.finditer(blob):
        assert ts.turn_player(blob, m) == ref.turn_player(blob, m)

"""The stand-in game-log reader over synthetic MTGO binary game logs."""

import os

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from service.file_tail import FileTail
from standin.gamelog import GameLogWriter, card

ME, OPP = "Karsten_K", "Jürgen_M"   # the second name holds a letter the pattern cannot take

KINDS = {"join", "watching", "choice", "hand", "mulligan", "turn", "card", "draw", "scry",
         "bottom", "look", "shuffle", "end", "match"}


def cast(player, name, cat_id, inst, turn, method=None, from_library=True, action="casts"):
    return {"kind": "card", "player": player, "action": action, "card": name, "cat_id": cat_id,
            "instance": inst, "turn": turn, "method": method, "from_library": from_library}


def exact_length_cast(length):
    """A cast line of exactly `length` bytes (the instance id pads it)."""
    base = f"{ME} casts {card('Solitude', 91234, 1)} for its evoke cost."
    digits = length - len(base) + 1
    assert digits >= 1
    inst = int("1" * digits)
    text = f"{ME} casts {card('Solitude', 91234, inst)} for its evoke cost."
    assert len(text.encode()) == length
    return text, inst


LONG_TAIL = (" targeting @[Fable of the Mirror-Breaker // Reflection of Kiki-Jiki@:181472,140:@]"
             " from exile without paying its mana cost")

# One match: (record text, the events it gives).
MATCH = [
    (f"{ME} joined the game.", [{"kind": "join", "player": ME}]),
    (f"{OPP} joined the game.", [{"kind": "join", "player": OPP}]),
    ("Railbird-7 has started watching.", [{"kind": "watching", "player": "Railbird-7"}]),
    (f"{ME} chooses to play first.", [{"kind": "choice", "player": ME, "play": "first"}]),
    (f"{ME} begins the game with seven cards in hand.", [{"kind": "hand", "player": ME, "count": 7}]),
    (f"{OPP} mulligans to six cards.", [{"kind": "mulligan", "player": OPP, "count": 6}]),
    (f"{OPP} begins the game with 6 cards in hand.", [{"kind": "hand", "player": OPP, "count": 6}]),
    ("@PTurn 1: Karsten_K", [{"kind": "turn", "turn": 1, "player": ME, "extra": False}]),
    (f"{ME} plays {card('Arid Mesa', 51563, 101)}.", [cast(ME, "Arid Mesa", 51563, 101, 1, action="plays")]),
    (f"{ME} activates an ability of {card('Arid Mesa', 51563, 101)} (Pay 1 life, Sacrifice this land: "
     "Search your library for a Mountain or Plains card, put it onto the battlefield, then shuffle.)",
     [{"kind": "shuffle", "player": ME, "zone": "library", "target": None}]),
    (f"{ME} casts {card('Ragavan, Nimble Pilferer', 89426, 102)} for its dash cost.",
     [cast(ME, "Ragavan, Nimble Pilferer", 89426, 102, 1, "dash", True)]),
    (f"@PTurn 2: {OPP}", [{"kind": "turn", "turn": 2, "player": OPP, "extra": False}]),
    (f"{OPP} draws a card.", [{"kind": "draw", "player": OPP, "count": 1, "card": None}]),
    (f"{OPP} casts {card('Lightning Bolt', 19327, 103)} targeting {card('Ragavan, Nimble Pilferer', 89426, 102)}.",
     [cast(OPP, "Lightning Bolt", 19327, 103, 2)]),
    (f"{OPP} discards {card('Lórien Revealed', 110722, 104)}.",
     [cast(OPP, "Lórien Revealed", 110722, 104, 2, action="discards")]),
    (f"{OPP} casts {card('Faithless Looting', 52210, 105)} with Flashback.",
     [cast(OPP, "Faithless Looting", 52210, 105, 2, "flashback", False)]),
    (f"{OPP} cycles {card('Lórien Revealed', 110722, 104)}.",
     [cast(OPP, "Lórien Revealed", 110722, 104, 2, action="cycles")]),
    (f"{OPP} puts {card('Griselbrand', 47220, 106)} into their graveyard.",
     [cast(OPP, "Griselbrand", 47220, 106, 2, action="mill")]),
    (f"{OPP} puts {card('Kroxa, Titan of Death', 76412, 107)} into exile.",
     [cast(OPP, "Kroxa, Titan of Death", 76412, 107, 2, action="exile")]),
    (f"{OPP} activates an ability of {card('Elixir of Immortality', 33021, 108)} "
     "({2}, {T}: You gain 5 life. Shuffle your graveyard and this artifact into your library.) targeting Karsten_K.",
     [{"kind": "shuffle", "player": OPP, "zone": "graveyard", "target": ME}]),
    (f"@PTurn 3: {ME} - Extra Turn", [{"kind": "turn", "turn": 3, "player": ME, "extra": True}]),
    (f"{ME} mills {card('Island', 1, 109)}, {card('Thoughtseize', 33415, 110)}.",
     [cast(ME, "Island", 1, 109, 3, action="mill"), cast(ME, "Thoughtseize", 33415, 110, 3, action="mill")]),
    (f"{ME} scries 2 (1 top, 1 bottom).", [{"kind": "scry", "player": ME, "amount": 2, "top": 1, "bottom": 1}]),
    (f"{ME} puts a card on the bottom of their library.", [{"kind": "bottom", "player": ME}]),
    (f"{ME} draws three cards with {card('Brainstorm', 4711, 111)}.",
     [{"kind": "draw", "player": ME, "count": 3, "card": "Brainstorm"}]),
    (f"{ME} activates an ability of {card("Sensei's Divining Top", 2001, 112)} "
     "(Look at the top three cards of your library, then put them back in any order.)",
     [{"kind": "look", "player": ME, "card": "Sensei's Divining Top"}]),
    (f"{ME} reveals {card('Emrakul, the Aeons Torn', 30112, 113)} and shuffles it into their library.",
     [cast(ME, "Emrakul, the Aeons Torn", 30112, 113, 3, action="reveals"),
      {"kind": "shuffle", "player": ME, "zone": "library", "target": None}]),
    (f"{ME} casts {card('Fable of the Mirror-Breaker', 181472, 114)}{LONG_TAIL}.",
     [cast(ME, "Fable of the Mirror-Breaker", 181472, 114, 3, "free", False)]),
    ("Karsten_K says: good luck", []),
    (f"{OPP} has conceded from the game.", [{"kind": "end", "player": OPP, "result": "has conceded from the game"}]),
    (f"{ME} leads the match 1-0.", [{"kind": "match", "player": ME, "status": "leads", "score": [1, 0]}]),
]


def expected(lines=MATCH):
    return [ev for _, evs in lines for ev in evs]


@pytest.fixture
def writer(tmp_path):
    w = GameLogWriter.in_dir(tmp_path, "5f0c7a52-3b7e-4d38-9a51-2f0e6c1d8b44")
    open(w.path, "wb").close()
    return w


def stream(w, lines=MATCH):
    return b"".join(w.encode(text) for text, _ in lines)


def test_the_long_line_really_is_long(writer):
    assert any(len(t.encode()) >= 128 for t, _ in MATCH)


class TestPoll:
    def test_appends_cut_anywhere_give_each_event_once_in_order(self, writer):
        data = stream(writer)
        tail = FileTail(writer.path)
        # Cuts inside a header, inside a text, inside the two bytes of "ü" and
        # inside the long record's two-byte length.
        mid_u = data.index("Jürgen".encode()) + 2
        long_start = data.index(b"Karsten_K casts @[Fable")
        cuts = sorted({5, 31, 200, mid_u, long_start - 1, long_start - 2, long_start + 60,
                       len(data) // 2, len(data) - 3})
        got, prev = [], 0
        for c in cuts + [len(data)]:
            writer.append_bytes(data[prev:c])
            prev = c
            got.extend(tail.poll())
        got.extend(tail.poll())
        assert got == expected()
        assert tail.poll() == []

    def test_parse_of_the_whole_file(self, writer):
        writer.append_bytes(stream(writer))
        with open(writer.path, "rb") as f:
            assert FileTail._parse(f.read(), 0) == expected()

    def test_starts_at_the_end_of_the_file(self, writer):
        head = MATCH[:12]   # up to the start of turn 2
        writer.append_bytes(stream(writer, head))
        tail = FileTail(writer.path)
        assert tail.poll() == []
        writer.append_bytes(stream(writer, MATCH[12:14]))
        # The turn in progress was read from the head.
        assert tail.poll() == expected(MATCH[12:14])

    def test_record_being_written_at_creation_is_read_when_whole(self, writer):
        writer.append_bytes(stream(writer, MATCH[:3]))
        rec = writer.encode(MATCH[3][0])
        writer.append_bytes(rec[:14])
        tail = FileTail(writer.path)
        writer.append_bytes(rec[14:])
        assert tail.poll() == expected(MATCH[3:4])

    def test_exact_framing_keeps_the_whole_name(self, writer):
        # A length byte of 65 ("A") or 97 ("a") just before the name.
        for length in (65, 97, 95):
            text, inst = exact_length_cast(length)
            writer.record(text)
            ev = FileTail._parse(open(writer.path, "rb").read())[-1]
            assert ev["player"] == ME and ev["instance"] == inst and ev["method"] == "evoke"

    def test_foreign_bytes_are_skipped(self, writer):
        junk = bytes(range(256)) + b"\x00" * 20 + b"joined the game." + b"\xff" * 300
        data = stream(writer, MATCH[:2]) + junk + stream(writer, MATCH[2:8])
        tail = FileTail(writer.path)
        got = []
        for i in range(0, len(data), 97):
            writer.append_bytes(data[i:i + 97])
            got.extend(tail.poll())
        # Everything after the junk is found again.
        assert got[:2] == expected(MATCH[:2]) and got[-6:] == expected(MATCH[2:8])
        assert FileTail._parse(data)[-6:] == expected(MATCH[2:8])
        writer.append_bytes(stream(writer, MATCH[8:9]))
        assert tail.poll() == expected(MATCH[8:9])

    def test_rewritten_file_is_read_anew(self, writer):
        writer.append_bytes(stream(writer, MATCH[:5]))
        tail = FileTail(writer.path)
        with open(writer.path, "wb") as f:
            f.write(stream(writer, MATCH[:1]))
        assert tail.poll() == expected(MATCH[:1])

    def test_missing_file(self, tmp_path):
        path = str(tmp_path / "Match_GameLog_x.dat")
        tail = FileTail(path)
        assert tail.poll() == []
        GameLogWriter(path).join(ME)
        assert tail.poll() == [{"kind": "join", "player": ME}]

    def test_other_record_kinds_are_not_game_lines(self, writer):
        writer.record(f"{ME} joined the game.", kind=3)
        writer.join(OPP)
        assert FileTail._parse(open(writer.path, "rb").read()) == [{"kind": "join", "player": OPP}]

    def test_parse_from_an_offset(self, writer):
        data = stream(writer, MATCH[:3])
        second = len(writer.encode(MATCH[0][0]))
        assert FileTail._parse(data, second) == expected(MATCH[1:3])


@pytest.mark.parametrize("text,events", [
    ("Remy-Duval has run out of time and has lost the match.",
     [{"kind": "end", "player": "Remy-Duval", "result": "has run out of time and has lost the match"}]),
    ("Karsten_K and Remy-Duval lose the game.",
     [{"kind": "end", "player": "Karsten_K", "result": "loses the game", "draw": True},
      {"kind": "end", "player": "Remy-Duval", "result": "loses the game", "draw": True}]),
    ("Match Tied 1-1", [{"kind": "match", "player": None, "status": "tied", "score": [1, 1]}]),
    ("Karsten_K wins the match 2-1.", [{"kind": "match", "player": "Karsten_K", "status": "wins", "score": [2, 1]}]),
    ("Karsten_K wins the game.", [{"kind": "end", "player": "Karsten_K", "result": "wins the game"}]),
    ("Remy-Duval has conceded.", [{"kind": "end", "player": "Remy-Duval", "result": "has conceded"}]),
    ("Remy-Duval has left the game.", [{"kind": "end", "player": "Remy-Duval", "result": "has left the game"}]),
    ("Remy-Duval has stopped responding.",
     [{"kind": "end", "player": "Remy-Duval", "result": "has stopped responding"}]),
    ("Karsten_K chooses to play second.", [{"kind": "choice", "player": "Karsten_K", "play": "second"}]),
    ("Karsten_K draws 2 cards.", [{"kind": "draw", "player": "Karsten_K", "count": 2, "card": None}]),
    ("Karsten_K scrys 1 (0 top, 1 bottom).", [{"kind": "scry", "player": "Karsten_K", "amount": 1, "top": 0, "bottom": 1}]),
    ("Karsten_K puts a triggered ability from @[Bojuka Bog@:1,2:@] onto the stack (When this land enters, "
     "SHUFFLE target player's GRAVEYARD into their library.)",
     [{"kind": "shuffle", "player": "Karsten_K", "zone": "graveyard", "target": None}]),
    ("@PTurn 7: P-Rodriguez", [{"kind": "turn", "turn": 7, "player": "P-Rodriguez", "extra": False}]),
    ("Karsten_K casts @[Huge@:99999999999999999999999999,1:@].",
     [cast("Karsten_K", "Huge", 49999999999999999999999999, 1, None)]),
])
def test_line_kinds(writer, text, events):
    writer.record(text)
    assert FileTail._parse(open(writer.path, "rb").read()) == events


def test_players_head_scan(writer):
    writer.append_bytes(stream(writer))
    evs = FileTail._parse(open(writer.path, "rb").read(), 0)
    assert sorted({e["player"] for e in evs if e["kind"] == "join"}) == sorted([ME, OPP])


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.integers(min_value=0, max_value=4000), max_size=12))
def test_any_split_gives_the_same_events(tmp_path, cuts):
    w = GameLogWriter(str(tmp_path / "split.dat"))
    open(w.path, "wb").close()
    data = stream(w)
    tail = FileTail(w.path)
    got, prev = [], 0
    for c in sorted(min(c, len(data)) for c in cuts) + [len(data)]:
        w.append_bytes(data[prev:c])
        prev = c
        got.extend(tail.poll())
    assert got == expected()


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.tuples(st.binary(max_size=300), st.integers(min_value=0, max_value=len(MATCH) - 1)),
                max_size=8))
def test_random_bytes_between_polls_never_break_the_reader(tmp_path, chunks):
    w = GameLogWriter(str(tmp_path / "noise.dat"))
    open(w.path, "wb").close()
    tail = FileTail(w.path)
    for junk, i in chunks:
        w.append_bytes(junk)
        w.record(MATCH[i][0])
        events = tail.poll()
        assert isinstance(events, list)
        assert all(isinstance(e, dict) and e["kind"] in KINDS for e in events)
    with open(w.path, "rb") as f:
        assert isinstance(FileTail._parse(f.read()), list)


@settings(max_examples=150, deadline=None)
@given(st.binary(max_size=2000), st.integers(min_value=0, max_value=2100))
def test_parse_takes_any_bytes(blob, start):
    events = FileTail._parse(blob, start)
    assert all(e["kind"] in KINDS for e in events)

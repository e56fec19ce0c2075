"""Text-log watcher: complete-line reading, the order in which a line goes
through sampler, scanners and patterns, log-health reports, errors, and a
live run of the thread on a log being written."""

import json
import queue
import threading
import time as real_time

import pytest
from hypothesis import given, settings, strategies as st

import service.watchers as w
from standin.textlog import TextLogWriter
from standin.fakes import NOW, FakeTime, StopLoop, StoppableTime

CALLS = []


class FakeSampler:
    def __init__(self, path=""):
        self.lines = []

    def feed(self, line):
        CALLS.append(("sampler", line))
        self.lines.append(line)


class FakeLeague:
    def feed(self, line):
        CALLS.append(("league", line))
        return [{"kind": "league_seen", "line": line}] if "LEAGUE" in line else []


class FakeMetadata:
    def feed(self, line):
        CALLS.append(("metadata", line))
        return [{"kind": "metadata_seen", "line": line}] if "META" in line else []


class Window:
    def __init__(self):
        self.result = (0, "", (0, 0, 0, 0))

    def __call__(self):
        if isinstance(self.result, Exception):
            raise self.result
        return self.result

    def open(self):
        self.result = (0x1234, "Magic: The Gathering Online", (0, 0, 1280, 800))

    def close(self):
        self.result = (0, "", (0, 0, 0, 0))


@pytest.fixture
def fakes(monkeypatch):
    CALLS.clear()
    monkeypatch.setattr(w, "LeagueLineScanner", FakeLeague, raising=False)
    monkeypatch.setattr(w, "MatchMetadataScanner", FakeMetadata, raising=False)
    monkeypatch.setattr(w, "TournamentSampler", FakeSampler, raising=False)


@pytest.fixture
def env(tmp_path, monkeypatch, fakes):
    clock = FakeTime()
    window = Window()
    active = {"path": ""}
    monkeypatch.setattr(w, "time", clock)
    monkeypatch.setattr(w, "find_mtgo_window", window)
    monkeypatch.setattr(w, "find_active_mtgo_log", lambda: active["path"])
    q = queue.Queue()
    watcher = w.MtgoLogWatcher(q)

    class Env:
        def log(self, name="mtgo.log", content=b""):
            path = tmp_path / name
            path.write_bytes(content)
            active["path"] = str(path)
            return TextLogWriter(path)

        def poll(self):
            watcher._poll_once()
            out = []
            while not q.empty():
                out.append(q.get_nowait())
            return out

        def lines(self):
            """Lines the last poll handed to the pipeline."""
            got = [line for who, line in CALLS if who == "sampler"]
            CALLS.clear()
            return got

    e = Env()
    e.clock, e.window, e.active, e.q, e.watcher, e.dir = clock, window, active, q, watcher, tmp_path
    return e


# --- construction ---------------------------------------------------------------

def test_constructor_fields(env):
    wt = env.watcher
    assert isinstance(wt, threading.Thread) and wt.daemon
    assert wt.queue is env.q
    assert (wt._path, wt._offset, wt._last_growth, wt._stalled, wt._seen_size) == ("", 0, NOW, False, 0)
    assert isinstance(wt._league_scanner, FakeLeague)
    assert isinstance(wt._match_metadata_scanner, FakeMetadata)
    assert isinstance(wt._tournament_sampler, FakeSampler)
    assert w.MtgoLogWatcher.LOG_STALL_S == 120.0


# --- following and reading ------------------------------------------------------

def test_first_poll_starts_at_end_and_delivers_appended_lines(env, capsys):
    wr = env.log(content=b"old line 1\r\nold line 2\r\n")
    assert env.poll() == []
    assert capsys.readouterr().out == f"[mtgo-log] tailing {wr.path}\n"
    assert env.watcher._offset == len(b"old line 1\r\nold line 2\r\n")
    assert env.lines() == []
    wr.continuation("new one")
    wr.continuation("new two")
    env.poll()
    assert env.lines() == ["new one", "new two"]
    assert capsys.readouterr().out == ""


def test_half_written_line_is_held_back_until_complete(env):
    wr = env.log()
    env.poll()
    wr.append("first\r\nsecond half")
    env.poll()
    assert env.lines() == ["first"]
    assert env.watcher._offset == len(b"first\r\n")
    env.poll()
    assert env.lines() == []
    wr.append(" done\r\n")
    env.poll()
    assert env.lines() == ["second half done"]
    env.poll()
    assert env.lines() == []


@pytest.mark.parametrize("raw,lines", [
    (b"a\r\nb\r\n", ["a", "b"]),
    (b"a\nb\n", ["a", "b"]),
    (b"a\r\rb\n", ["a", "", "b"]),
    (b"a\n\nb\n", ["a", "", "b"]),
    (b"a\x0bb\x0cc\x1cd\n", ["a", "b", "c", "d"]),
    ("a\u2028b\u0085c\n".encode(), ["a", "b", "c"]),
    (b"caf\xe9 \xff\n", ["caf\ufffd \ufffd"]),
    (b"no line feed\r", []),
])
def test_line_boundaries_and_decoding(env, raw, lines):
    wr = env.log()
    env.poll()
    wr.append(raw)
    env.poll()
    assert env.lines() == lines


# Bytes around line boundaries and broken UTF-8 sequences.
_PIECES = [b"a", b"\xc3\xa9", b"\n", b"\r", b"\r\n", b"\x0b", b"\x0c", b"\x1c", b"\x1d", b"\x1e",
           b"\xc2\x85", b"\xc2", b"\x85", b"\xe2\x80\xa8", b"\xe2\x80\xa9", b"\xe2\x80", b"\xe2",
           b"\xa8", b"\xff", b"\xf0\x9f\x98\x80", b"\xf0\x9f", b"\xed\xa0\x80"]


@settings(max_examples=150, deadline=None)
@given(st.lists(st.sampled_from(_PIECES), max_size=40))
def test_lines_are_those_of_the_decoded_complete_part(tmp_path_factory, pieces):
    raw = b"".join(pieces)
    path = tmp_path_factory.mktemp("lines") / "mtgo.log"
    path.write_bytes(raw)
    watcher = w.MtgoLogWatcher.__new__(w.MtgoLogWatcher)
    watcher._path, watcher._offset = str(path), 0
    complete = raw[: raw.rfind(b"\n") + 1]
    assert watcher._read_new_lines() == complete.decode("utf-8", "replace").splitlines()
    assert watcher._offset == len(complete)


def test_truncated_or_replaced_log_restarts_at_its_start(env):
    wr = env.log()
    env.poll()
    wr.append("x" * 200 + "\r\n")
    env.poll()
    env.lines()
    (env.dir / "mtgo.log").write_bytes(b"fresh 1\r\nfresh 2\r\npartial")
    env.poll()
    assert env.lines() == ["fresh 1", "fresh 2"]
    assert env.watcher._offset == len(b"fresh 1\r\nfresh 2\r\n")


def test_change_of_followed_path(env, capsys, monkeypatch):
    seeks = []
    a = env.log("a.log", b"aaa\n")
    env.poll()
    assert capsys.readouterr().out == f"[mtgo-log] tailing {a.path}\n"
    # The same path again, or no answer at all: no new replay.
    env.poll()
    env.active["path"] = ""
    a.continuation("still a")
    env.poll()
    assert env.lines() == ["still a"]
    assert capsys.readouterr().out == ""

    original = w.MtgoLogWatcher._seek_to_end_of_existing

    def spy(self, path):
        seeks.append(path)
        return original(self, path)

    monkeypatch.setattr(w.MtgoLogWatcher, "_seek_to_end_of_existing", spy)
    b = env.log("b.log", b"bbb\nbb\n")
    env.poll()
    assert seeks == [b.path]
    assert capsys.readouterr().out == f"[mtgo-log] tailing {b.path}\n"
    assert env.watcher._path == b.path and env.watcher._offset == 7
    b.continuation("in b")
    env.poll()
    assert env.lines() == ["in b"]


def test_missing_file_is_waited_for(env):
    wr = env.log()
    env.poll()
    (env.dir / "mtgo.log").unlink()
    assert env.poll() == []
    assert env.watcher._path == wr.path
    wr.continuation("back")
    env.poll()
    assert env.lines() == ["back"]


def test_seek_to_end_of_missing_file_reads_it_from_start_later(env):
    env.active["path"] = str(env.dir / "later.log")
    env.poll()
    assert env.watcher._offset == 0
    (env.dir / "later.log").write_bytes(b"one\r\ntwo\r\n")
    env.poll()
    assert env.lines() == ["one", "two"]


def test_huge_line_and_huge_growth_are_read_whole(env):
    wr = env.log()
    env.poll()
    big_line = "L" * (3 * 1024 * 1024 + 17)
    many = [f"{i:06d} " + "y" * 90 for i in range(30_000)]  # ~3 MB
    wr.append("start\r\n" + big_line + "\r\n" + "\r\n".join(many) + "\r\ntail")
    env.poll()
    got = env.lines()
    assert len(got) == 2 + len(many)
    assert got[0] == "start" and got[1] == big_line and got[2:] == many
    assert env.watcher._offset == (env.dir / "mtgo.log").stat().st_size - len("tail")


# --- what a line turns into ------------------------------------------------------

def test_each_line_goes_sampler_league_metadata_then_patterns(env):
    wr = env.log()
    env.poll()
    wr.entry("LEAGUE META [INF] (Draft|Draft State Changed from A to DraftFinishedState)")
    wr.continuation("plain")
    events = env.poll()
    first = CALLS[0][1]
    assert CALLS == [("sampler", first), ("league", first), ("metadata", first),
                     ("sampler", "plain"), ("league", "plain"), ("metadata", "plain")]
    assert [e["kind"] for e in events] == ["league_seen", "metadata_seen", "draft_done"]


STATE = {"Players": [{"Id": 1, "Name": "Karsten_K", "Life": 20}], "Cards": []}


@pytest.mark.parametrize("write,expected", [
    (lambda wr: wr.game_state(1001, 2002, STATE, event_id=3003),
     [{"kind": "game_state", "game_id": 1001, "match_id": 2002, "event_id": 3003, "data": STATE}]),
    (lambda wr: wr.game_state(1001, 2002, STATE),
     [{"kind": "game_state", "game_id": 1001, "match_id": 2002, "event_id": None, "data": STATE}]),
    (lambda wr: wr.entry("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2) {broken"),
     []),
    # A game-state line decides even with draft text in it, and even when broken.
    (lambda wr: wr.entry("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2) "
                         "{\"a\": \"FlsTournamentStartDeckBuildingMessage\"}"),
     [{"kind": "game_state", "game_id": 1, "match_id": 2, "event_id": None,
       "data": {"a": "FlsTournamentStartDeckBuildingMessage"}}]),
    (lambda wr: wr.entry("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2) "
                         "{oops} FlsTournamentStartDeckBuildingMessage"),
     []),
    (lambda wr: wr.draft_pack("tok-1", [11, 12], pack=1, pick=3),
     [{"kind": "draft_pack", "data": {"DraftToken": "tok-1", "PackNumber": 1, "PickNumber": 3,
                                      "PendingPick": {"CardsAvailable": [{"CatalogID": 11}, {"CatalogID": 12}]}}}]),
    (lambda wr: wr.draft_pick("tok-1", 11),
     [{"kind": "draft_pick", "data": {"DraftToken": "tok-1",
                                      "Selections": [{"CatalogID": 11, "IsReservation": False}],
                                      "Pick": {"PickNumber": 1}}}]),
    (lambda wr: wr.entry("[INF] (Draft|FlsBoosterDraftPickSucceededMessage) Processor: P Message: {[[ Receiver:"),
     []),
    (lambda wr: wr.draft_done(), [{"kind": "draft_done"}]),
    (lambda wr: wr.entry("[INF] (Tournament|FlsTournamentStartDeckBuildingMessage received)"),
     [{"kind": "draft_done"}]),
    (lambda wr: wr.entry("[INF] (Tournament|FlsTournamentStartDeckBuildingMessage in LeagueNotJoined)"), []),
    # Lines of thousands of characters take the literal pre-test first.
    (lambda wr: wr.entry("[INF] (Tournament|FlsTournamentStartDeckBuildingMessage received) " + "x" * 5000),
     [{"kind": "draft_done"}]),
    (lambda wr: wr.entry("[INF] (Draft|Draft State Changed from A to DraftFinishedState) " + "x" * 5000),
     [{"kind": "draft_done"}]),
    (lambda wr: wr.entry("[INF] (UI|Huge) " + "x" * 5000), []),
    (lambda wr: wr.deck_used("Karsten_K", 1001, [{"CatalogID": 5, "Quantity": 4}]),
     [{"kind": "deck_used", "username": "Karsten_K", "game_id": 1001,
       "deck": [{"CatalogID": 5, "Quantity": 4}]}]),
    (lambda wr: wr.entry("[INF] (Twitch Info|Username: K Deck Used in Game ID: 7) [not json]"), []),
])
def test_line_dispatch(env, write, expected):
    wr = env.log()
    env.poll()
    write(wr)
    events = env.poll()
    assert events == expected
    for ev in events:
        assert next(iter(ev)) == "kind"


# --- log health -------------------------------------------------------------------

def test_stall_reported_once_and_cleared_by_growth(env, capsys):
    env.window.open()
    wr = env.log()
    wr.continuation("something")
    env.poll()  # first sight of a non-empty file counts as growth
    capsys.readouterr()
    env.clock.now += 119.9
    assert env.poll() == []
    env.clock.now += 0.6
    assert env.poll() == [{"kind": "log_health", "stalled": True, "since_s": 120}]
    assert capsys.readouterr().out == (
        "[mtgo-log] MTGO is running but has not written to its log in 120s. The client stops "
        "logging sometimes and only a restart resumes it \u2014 nothing will display until then.\n")
    assert env.watcher._stalled is True
    env.clock.now += 300
    assert env.poll() == []
    wr.continuation("again")
    events = env.poll()
    assert events == [{"kind": "log_health", "stalled": False}]
    assert capsys.readouterr().out == "[mtgo-log] log is being written again\n"
    assert env.watcher._last_growth == env.clock.now
    # Growth while nothing is reported: no event.
    wr.continuation("more")
    assert env.poll() == []


def test_window_going_away_clears_the_stall_silently(env, capsys):
    env.window.open()
    env.clock.now += 130
    events = env.poll()  # no text log at all: stalled since construction
    assert events == [{"kind": "log_health", "stalled": True, "since_s": 130}]
    capsys.readouterr()
    env.window.close()
    env.clock.now += 5
    assert env.poll() == [{"kind": "log_health", "stalled": False}]
    assert capsys.readouterr().out == ""
    assert env.watcher._last_growth == env.clock.now
    # The stall clock restarted: the window back for less than 120 s is fine.
    env.window.open()
    env.clock.now += 119
    assert env.poll() == []
    env.clock.now += 1
    assert [e["stalled"] for e in env.poll()] == [True]


@pytest.mark.parametrize("bad", [RuntimeError("no user32"), (1, "two"), (1, 2, 3, 4), None, 7])
def test_unusable_window_answer_leaves_health_alone(env, bad):
    env.window.result = bad
    env.clock.now += 500
    assert env.poll() == []
    assert env.watcher._last_growth == NOW and env.watcher._stalled is False


def test_shrink_only_records_the_size(env):
    wr = env.log()
    wr.continuation("x" * 100)
    env.poll()
    assert env.watcher._seen_size == 102
    env.watcher._last_growth = 5.0
    env.watcher._note_size(50)
    assert env.watcher._seen_size == 50 and env.watcher._last_growth == 5.0
    env.watcher._note_size(50)
    env.watcher._note_size(60)
    assert env.watcher._last_growth == NOW


# --- failures -------------------------------------------------------------------

def test_error_in_a_pass_is_reported_and_the_loop_goes_on(env, monkeypatch, capsys):
    wr = env.log()
    env.poll()
    capsys.readouterr()

    class Exploding(FakeLeague):
        def feed(self, line):
            if line == "bad":
                raise ValueError("scanner broke")
            return super().feed(line)

    env.watcher._league_scanner = Exploding()
    wr.continuation("bad")
    wr.draft_done()
    assert env.poll() == []
    assert capsys.readouterr().out == "[mtgo-log] watcher error: scanner broke\n"
    # The rest of that batch is not read again; later lines are.
    wr.draft_done()
    assert env.poll() == [{"kind": "draft_done"}]


def test_run_sleeps_after_every_pass_even_a_failed_one(env, monkeypatch, capsys):
    def broken():
        raise OSError("lookup failed")

    clock = FakeTime(max_sleeps=2)
    monkeypatch.setattr(w, "time", clock)
    monkeypatch.setattr(w, "find_active_mtgo_log", broken)
    monkeypatch.setattr(w, "POLL_INTERVAL", 0.3)
    with pytest.raises(StopLoop):
        env.watcher.run()
    assert clock.sleeps == [0.3, 0.3]
    assert capsys.readouterr().out == "[mtgo-log] watcher error: lookup failed\n" * 2


# --- live -----------------------------------------------------------------------

def test_live_thread_delivers_a_draft_and_a_game_in_order(tmp_path, monkeypatch, fakes):
    previous = threading.excepthook
    monkeypatch.setattr(threading, "excepthook",
                        lambda a: None if issubclass(a.exc_type, StopLoop) else previous(a))
    clock = StoppableTime()
    log = tmp_path / "mtgo.log"
    wr = TextLogWriter(log)
    wr.chatter("[INF] (UI|Client started)")
    monkeypatch.setattr(w, "time", clock)
    monkeypatch.setattr(w, "POLL_INTERVAL", 0.02)
    monkeypatch.setattr(w, "find_active_mtgo_log", lambda: str(log))
    monkeypatch.setattr(w, "find_mtgo_window", lambda: (0, "", (0, 0, 0, 0)))
    q = queue.Queue()
    watcher = w.MtgoLogWatcher(q)
    watcher.start()
    try:
        deadline = real_time.time() + 5
        # Following the log once its size was noted, after the seek.
        while watcher._seen_size == 0 and real_time.time() < deadline:
            real_time.sleep(0.01)
        wr.draft_pack("tok-9", [101, 102, 103], pick=1)
        wr.draft_pick("tok-9", 101)
        wr.append(wr.entry_text("[INF] (UI|half")[:-2])  # a line cut mid-write
        real_time.sleep(0.05)
        wr.append("way)\r\n")
        wr.draft_pack("tok-9", [104, 105], pick=2)
        wr.draft_pick("tok-9", 104, picks_made=[101, 104])
        wr.draft_done()
        wr.deck_used("Karsten_K", 501, [{"CatalogID": 101, "Quantity": 1}])
        for turn in (1, 2):
            wr.game_state(501, 77, {"Turn": turn}, event_id=9)
            real_time.sleep(0.01)
        got = [q.get(timeout=5) for _ in range(8)]
    finally:
        clock.stop.set()
        watcher.join(timeout=5)
    assert not watcher.is_alive()
    assert [e["kind"] for e in got] == ["draft_pack", "draft_pick", "draft_pack", "draft_pick",
                                       "draft_done", "deck_used", "game_state", "game_state"]
    assert got[0]["data"]["PendingPick"]["CardsAvailable"][0] == {"CatalogID": 101}
    assert got[3]["data"]["PicksMade"][1] == {"Selections": [{"CatalogID": 104}]}
    assert [e["data"] for e in got[6:]] == [{"Turn": 1}, {"Turn": 2}]
    fed = watcher._tournament_sampler.lines
    assert fed[2].endswith("[INF] (UI|halfway)")
    assert json.dumps(got[5]["deck"]) == '[{"CatalogID": 101, "Quantity": 1}]'


# ---- the literal pre-tests of a live poll change nothing --------------------

_GS = ('12:00:01 [INF] (Twitch Info|Game Play Status Update for Game ID: 7, Match ID: 8, Event ID: 9) '
       '{"Turn": 2}')
_live_parts = st.one_of(
    st.sampled_from([
        _GS, _GS[:-1], "12:00:02 [INF] (Twitch Info|Username: Bob Deck Used in Game ID: 7) [{\"CatalogId\": 1}]",
        "12:00:03 [INF] (Draft|Received FlsBoosterDraftPendingPickMessage) Processor: P Message: "
        "{\"DraftToken\": \"t\", \"PendingPick\": {\"CardsAvailable\": []} Receiver: R",
        "12:00:04 [INF] (Draft|Received FlsBoosterDraftPickSucceededMessage) Processor: P Message: {\"a\": 1} "
        "Receiver: R", "12:00:05 [INF] (Draft|Draft State Changed from X to DraftFinishedState)",
        "12:00:06 FlsTournamentStartDeckBuildingMessage", "12:00:07 [INF] (Game Management|Match State Changed)",
        "Match Id:42", "PlayFormatCd=CMODERN", "GameStructureCd=BO3", "League Token=L",
        "12:00:08 [INF] (UI|Join Event) Details: League", "EventToken=e", "EventId=3",
        "12:00:09 [INF] (Collection|League User Initial Grant) Granted cards for league: 5, unique catalog ids: 2",
        "CatalogID: 1, AddedQuantity: 1", "CatalogID: 2, AddedQuantity: 2",
        "12:00:10 [INF] (Lobby|Tournament 5 Joined) x", "12:00:11 plain lobby line", "",
        _GS.replace("Match ID: 8", "Match ID: " + "8" * 4301)]),
    st.text(max_size=30),
)
_boundaries = st.sampled_from(["\n", "\r\n", "\r", "\x0b", "\x0c", "\x1c", "\u2028", "\x85"])


def _live_poll(tmp_path, raw, own_reader):
    """Events queued by one poll of the real scanners and sampler over `raw`,
    and what the sampler wrote."""
    path = tmp_path / "mtgo.log"
    path.write_bytes(raw)
    q = queue.Queue()
    watcher = w.MtgoLogWatcher(q)
    watcher._tournament_sampler = w.TournamentSampler(str(tmp_path / "samples.log"))
    watcher._path, watcher._offset, watcher._seen_size = str(path), 0, len(raw)
    if not own_reader:
        # A reader of its own: the poll goes line by line through what it returns.
        watcher._read_new_lines = lambda: w.MtgoLogWatcher._read_new_lines(watcher)
    watcher._poll_once()
    events = []
    while not q.empty():
        events.append(q.get_nowait())
    sample = tmp_path / "samples.log"
    written = sample.read_text(encoding="utf-8") if sample.exists() else ""
    return events, written, watcher._offset


@settings(max_examples=120, deadline=None)
@given(st.lists(st.tuples(_live_parts, _boundaries), max_size=40), st.binary(max_size=6))
def test_live_poll_equals_the_line_by_line_loop_and_the_plain_reading(tmp_path_factory, lines, junk):
    """The poll reads its bytes with literal pre-tests; the events, their
    order, the sample file and the offset equal the line-by-line loop's, and
    the events equal a plain Python reading of the same work."""
    from standin import watchers_ref as ref
    raw = "".join(text + end for text, end in lines).encode("utf-8", "surrogatepass") + junk + b"\n" + junk
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(w, "find_active_mtgo_log", lambda: "")
        mp.setattr(w, "find_mtgo_window", lambda: (0, "", (0, 0, 0, 0)))
        fast = _live_poll(tmp_path_factory.mktemp("fast"), raw, True)
        slow = _live_poll(tmp_path_factory.mktemp("slow"), raw, False)
    assert fast == slow
    complete = raw[:raw.rfind(b"\n") + 1]
    assert fast[0] == ref.LivePoll(w).poll(complete)


# ---- an id beyond int()'s digit limit ------------------------------------------

_BIG = "9" * 5000
_DECK = '[{"CatalogID": 5, "Quantity": 4}]'


def _gs_line(game, match, event=None):
    ids = f"Game ID: {game}, Match ID: {match}" + (f", Event ID: {event}" if event is not None else "")
    return f'12:00:01 [INF] (Twitch Info|Game Play Status Update for {ids}) {{"Turn": 3}}'


@pytest.mark.parametrize("bad", [
    _gs_line(_BIG, 2), _gs_line(1, _BIG), _gs_line(1, 2, _BIG),
    f"12:00:02 [INF] (Twitch Info|Username: Bob Deck Used in Game ID: {_BIG}) {_DECK}",
], ids=["game id", "match id", "event id", "deck game id"])
@pytest.mark.parametrize("own_reader", [True, False], ids=["bytes", "line by line"])
def test_an_id_int_refuses_drops_its_line_and_the_poll_goes_on(tmp_path, monkeypatch, capsys, bad, own_reader):
    monkeypatch.setattr(w, "find_active_mtgo_log", lambda: "")
    monkeypatch.setattr(w, "find_mtgo_window", lambda: (0, "", (0, 0, 0, 0)))
    after = [_gs_line(7, 8, 9), f"12:00:03 [INF] (Twitch Info|Username: Bob Deck Used in Game ID: 7) {_DECK}",
             "12:00:04 [INF] (Draft|Draft State Changed from X to DraftFinishedState)"]
    raw = "\n".join([bad, *after, ""]).encode()
    events, _, offset = _live_poll(tmp_path, raw, own_reader)
    assert events == [
        {"kind": "game_state", "game_id": 7, "match_id": 8, "event_id": 9, "data": {"Turn": 3}},
        {"kind": "deck_used", "username": "Bob", "game_id": 7, "deck": json.loads(_DECK)},
        {"kind": "draft_done"},
    ]
    assert offset == len(raw) and capsys.readouterr().out == ""
    from standin import watchers_ref as ref
    assert ref.LivePoll(w).poll(raw) == events


@pytest.mark.parametrize("limit", [5.0, 300.0])
def test_log_stall_s_decides_when_a_silent_log_counts_as_stalled(env, monkeypatch, limit):
    monkeypatch.setattr(w.MtgoLogWatcher, "LOG_STALL_S", limit)
    env.window.open()
    wr = env.log()
    wr.continuation("something")
    env.poll()
    env.clock.now += limit - 0.1
    assert env.poll() == []
    env.clock.now += 0.2
    assert env.poll() == [{"kind": "log_health", "stalled": True, "since_s": int(limit)}]

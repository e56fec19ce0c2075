"""Match-log watcher: discovery, announcing, stamping, end/age retirement,
error isolation, and a live run of the thread on a directory being written."""

import os
import queue
import struct
import threading
import time as real_time

import pytest

import service.watchers as w
from standin.gamelog import GameLogWriter, match_log_name
from standin.fakes import NOW, CannedTail, FakeTime, StopLoop, StoppableTime

UUID_A = "aaaaaaaa-1111-4111-8111-111111111111"
UUID_B = "bbbbbbbb-2222-4222-8222-222222222222"


def parse_records(blob, start=0):
    """Events of the complete framed records in blob[start:], and the end
    offset of the last complete one."""
    events, pos = [], start
    while pos + 10 <= len(blob):
        i, n, shift = pos + 9, 0, 0
        while i < len(blob) and blob[i] & 0x80:
            n |= (blob[i] & 0x7F) << shift
            shift += 7
            i += 1
        if i >= len(blob):
            break
        n |= blob[i] << shift
        if i + 1 + n > len(blob):
            break
        text = blob[i + 1:i + 1 + n].decode("utf-8", "replace")
        pos = i + 1 + n
        if text.endswith(" joined the game."):
            events.append({"kind": "join", "player": text[: -len(" joined the game.")]})
        elif "has conceded" in text or "wins the game" in text:
            events.append({"kind": "end", "result": text})
        else:
            events.append({"kind": "line", "text": text})
    return events, pos


class RecordTail:
    """Test reader of the writer's records: starts at the end of the file."""

    opened = []

    def __init__(self, path):
        self.path = path
        self.pos = os.path.getsize(path)
        RecordTail.opened.append(path)

    @classmethod
    def _parse(cls, blob, start=0):
        return parse_records(blob, start)[0]

    def poll(self):
        with open(self.path, "rb") as f:
            blob = f.read()
        events, end = parse_records(blob, self.pos)
        self.pos = end
        return events


@pytest.fixture
def env(tmp_path, monkeypatch):
    """A log directory, the fake reader and clock, and a watcher on them."""
    RecordTail.opened = []
    clock = FakeTime()
    monkeypatch.setattr(w, "FileTail", RecordTail)
    monkeypatch.setattr(w, "time", clock)
    monkeypatch.setattr(w, "find_active_watch_dir", lambda: "")
    q = queue.Queue()
    watcher = w.Watcher(str(tmp_path), q)

    class Env:
        dir = tmp_path

        def writer(self, uuid, age=0.0):
            wr = GameLogWriter.in_dir(tmp_path, uuid)
            open(wr.path, "ab").close()
            self.touch(wr.path, age)
            return wr

        def touch(self, path, age):
            t = clock.now - age
            os.utime(path, (t, t))

        def poll(self):
            watcher._poll_once()
            out = []
            while not q.empty():
                out.append(q.get_nowait())
            return out

    e = Env()
    e.clock, e.q, e.watcher = clock, q, watcher
    return e


def kinds(events):
    return [ev["kind"] if isinstance(ev, dict) else ev for ev in events]


# --- construction and helpers ---------------------------------------------------

def test_watcher_is_a_daemon_thread_with_empty_state(tmp_path):
    q = queue.Queue()
    wt = w.Watcher(str(tmp_path), q)
    assert isinstance(wt, threading.Thread) and wt.daemon
    assert wt.dir == str(tmp_path) and wt.queue is q
    assert wt.tails == {} and wt._announced == set()
    assert wt._ended_info == {} and wt._tail_opened_at == {}


@pytest.mark.parametrize("path,expected", [
    ("C:/logs/Match_GameLog_" + UUID_A + ".dat", UUID_A),
    ("/x/match_gamelog_ABCDEF-12.DAT", "ABCDEF-12"),
    ("/x/Match_GameLog_.dat", ""),
    ("/x/other.dat", ""),
    ("", ""),
    (None, ""),
])
def test_uuid_from_path(path, expected):
    assert w._uuid_from_path(path) == expected


def test_players_already_in_reads_only_the_head(tmp_path, monkeypatch):
    seen = []

    class Parser:
        @classmethod
        def _parse(cls, blob, start):
            seen.append((len(blob), start))
            return parse_records(blob, start)[0]

    monkeypatch.setattr(w, "FileTail", Parser)
    wr = GameLogWriter.in_dir(tmp_path, UUID_A)
    wr.join("Zed")
    wr.join("alice")
    wr.join("Bob")
    wr.join("Zed")
    wr.record("x" * 600_000)
    wr.join("Late")  # beyond the scanned head
    assert w._players_already_in(wr.path) == ["Bob", "Zed", "alice"]
    assert seen == [(w._PLAYERS_SCAN_BYTES, 0)]
    assert w._players_already_in(str(tmp_path / "missing.dat")) == []
    with pytest.raises(TypeError):
        w._players_already_in(0)  # never taken as a file descriptor


def test_players_drop_empty_and_missing_names(tmp_path, monkeypatch):
    class Parser:
        @classmethod
        def _parse(cls, blob, start):
            return [{"kind": "join", "player": ""}, {"kind": "join"}, {"kind": "join", "player": None},
                    {"kind": "line", "player": "NotAJoin"}, "junk", {"kind": "join", "player": "Ann"}]

    monkeypatch.setattr(w, "FileTail", Parser)
    p = tmp_path / match_log_name(UUID_A)
    p.write_bytes(b"")
    assert w._players_already_in(str(p)) == ["Ann"]


# --- discovery ------------------------------------------------------------------

@pytest.mark.parametrize("age,tailed", [(0.0, True), (120.0, True), (120.5, False), (3600.0, False)])
def test_discovery_window(env, age, tailed):
    wr = env.writer(UUID_A, age=age)
    events = env.poll()
    assert (wr.path in env.watcher.tails) is tailed
    assert kinds(events) == (["match_change"] if tailed else [])


def test_old_file_is_picked_up_at_its_next_write(env):
    wr = env.writer(UUID_A)
    wr.join("Karsten_K")
    wr.join("Remy-Duval")
    env.touch(wr.path, 300)
    assert env.poll() == []
    env.clock.now += 5
    wr.turn(1, "Karsten_K")
    env.touch(wr.path, 0)
    events = env.poll()
    assert events[0] == {"kind": "match_change", "path": wr.path, "match_uuid": UUID_A,
                         "players": ["Karsten_K", "Remy-Duval"]}
    # The tail starts at the end: records written before it are not replayed.
    assert events[1:] == []


def test_match_change_precedes_events_and_every_event_is_stamped(env):
    wr = env.writer(UUID_A)
    wr.join("Karsten_K")
    wr.join("Remy-Duval")
    events = env.poll()
    assert events == [{"kind": "match_change", "path": wr.path, "match_uuid": UUID_A,
                       "players": ["Karsten_K", "Remy-Duval"]}]
    assert list(events[0]) == ["kind", "path", "match_uuid", "players"]
    wr.turn(1, "Karsten_K")
    wr.casts("Karsten_K", "Ragavan, Nimble Pilferer", 89426)
    events = env.poll()
    assert [e["text"] for e in events] == ["@PTurn 1: Karsten_K",
                                          "Karsten_K casts @[Ragavan, Nimble Pilferer@:178852,101:@]."]
    assert all(e["match_uuid"] == UUID_A for e in events)
    # Announced once per life of the tail.
    wr.turn(2, "Remy-Duval")
    assert kinds(env.poll()) == ["line"]


def test_stamping_keeps_existing_uuid_and_passes_non_dicts(env, monkeypatch):
    monkeypatch.setattr(w, "FileTail", CannedTail)
    wr = env.writer(UUID_A)
    env.poll()
    own = {"kind": "x", "match_uuid": "theirs"}
    CannedTail.batches[wr.path] = [own, ("not", "a", "dict"), {"kind": "y"}]
    events = env.poll()
    assert events[0] is own and own == {"kind": "x", "match_uuid": "theirs"}
    assert events[1] == ("not", "a", "dict")
    assert events[2] == {"kind": "y", "match_uuid": UUID_A}


def test_path_without_uuid_gives_empty_uuid_and_no_stamp(env, monkeypatch):
    monkeypatch.setattr(w, "FileTail", CannedTail)
    monkeypatch.setattr(w, "is_game_copy_log", lambda p: False)
    p = env.dir / "Match_GameLog_zz.dat"
    p.write_bytes(b"")
    env.touch(str(p), 0)
    events = env.poll()
    assert events[0]["match_uuid"] == ""
    CannedTail.batches[str(p)] = [{"kind": "y"}]
    assert env.poll() == [{"kind": "y"}]


def test_two_matches_drained_oldest_first(env):
    a = env.writer(UUID_A, age=10)
    b = env.writer(UUID_B, age=20)
    events = env.poll()
    assert [(e["kind"], e["match_uuid"]) for e in events] == [("match_change", UUID_B),
                                                             ("match_change", UUID_A)]
    a.turn(1, "A")
    b.turn(1, "B")
    env.touch(a.path, 2)
    env.touch(b.path, 1)
    events = env.poll()
    assert [(e["text"], e["match_uuid"]) for e in events] == [("@PTurn 1: A", UUID_A),
                                                             ("@PTurn 1: B", UUID_B)]


def test_game_copies_are_never_tailed(env):
    copy = env.dir / (match_log_name(UUID_A)[:-4] + " - Copy.dat")
    copy.write_bytes(b"")
    env.touch(str(copy), 0)
    assert env.poll() == []
    assert env.watcher.tails == {}


# --- end of game, quiet and age -------------------------------------------------

@pytest.mark.parametrize("result,flags", [
    ("Remy-Duval has conceded from the game.", True),
    ("REMY HAS CONCEDED", True),
    ("Karsten wins the game.", True),
    ("Remy has left the game.", False),
    ("", False),
    (None, False),
    (7, False),
])
def test_terminal_end_flags_the_file(env, monkeypatch, result, flags):
    monkeypatch.setattr(w, "FileTail", CannedTail)
    wr = env.writer(UUID_A)
    wr.record("x" * 100)
    env.poll()
    ev = {"kind": "end"} if result is None else {"kind": "end", "result": result}
    CannedTail.batches[wr.path] = [ev, {"kind": "line", "result": "wins the game"}]
    env.poll()
    assert env.watcher._ended_info == ({wr.path: os.path.getsize(wr.path)} if flags else {})


def _record_of_size(wr, total):
    # 8 bytes of ticks, the kind byte and a two-byte length precede the text.
    return wr.record("x" * (total - 11))


def test_ended_file_retired_after_quiet_and_resumed_by_growth(env):
    wr = env.writer(UUID_A)
    wr.join("A")
    env.poll()
    wr.concedes("B")
    events = env.poll()
    assert kinds(events) == ["end"]
    flagged = os.path.getsize(wr.path)
    assert env.watcher._ended_info == {wr.path: flagged}

    # 1500 bytes of growth keep the flag; the file is still tailed meanwhile.
    assert len(_record_of_size(wr, 1500)) == 1500
    env.touch(wr.path, 0)
    env.poll()
    assert wr.path in env.watcher._ended_info
    # 1501 bytes past the flag lift it: a new game in the same file.
    wr.record("")  # 10 bytes; 1510 in all
    env.poll()
    assert env.watcher._ended_info == {}

    # Ended again, then quiet for more than END_RETIRE_QUIET_S: retired.
    wr.wins_game("A")
    env.touch(wr.path, 0)
    env.poll()
    assert wr.path in env.watcher._ended_info
    env.clock.now += 600
    assert env.poll() == []  # exactly 600 s of quiet is not enough
    env.clock.now += 1
    events = env.poll()
    assert events == [{"kind": "match_retired", "path": wr.path, "match_uuid": UUID_A}]
    w_state = env.watcher
    assert (w_state.tails, w_state._announced, w_state._ended_info, w_state._tail_opened_at) == ({}, set(), {}, {})

    # A later write brings it back with a new tail and a new match_change.
    wr.turn(1, "A")
    env.touch(wr.path, 0)
    events = env.poll()
    assert kinds(events) == ["match_change"] and events[0]["players"] == ["A"]
    assert RecordTail.opened == [wr.path, wr.path]


def test_old_tail_retired_and_reopened_while_written(env):
    wr = env.writer(UUID_A)
    env.poll()
    assert env.watcher._tail_opened_at == {wr.path: NOW}
    env.clock.now = NOW + w.TAIL_SAFETY_MAX_AGE_S
    env.touch(wr.path, 0)
    assert env.poll() == []
    env.clock.now += 1
    env.touch(wr.path, 0)
    events = env.poll()
    assert kinds(events) == ["match_retired"]
    events = env.poll()
    assert kinds(events) == ["match_change"]
    assert env.watcher._tail_opened_at == {wr.path: NOW + w.TAIL_SAFETY_MAX_AGE_S + 1}


def test_empty_listing_retires_nothing_but_a_vanished_file_retires(env):
    a = env.writer(UUID_A)
    env.poll()
    os.remove(a.path)
    assert env.poll() == []
    assert a.path in env.watcher.tails
    env.writer(UUID_B)
    events = env.poll()
    assert kinds(events) == ["match_change", "match_retired"]
    assert events[1]["path"] == a.path


def test_live_directory_change_is_announced_and_retires_old_files(env, monkeypatch, capsys, tmp_path_factory):
    a = env.writer(UUID_A)
    env.poll()
    assert capsys.readouterr().out == ""
    other = tmp_path_factory.mktemp("other")
    monkeypatch.setattr(w, "find_active_watch_dir", lambda: str(other))
    b = GameLogWriter.in_dir(other, UUID_B)
    b.join("B")
    events = env.poll()
    assert capsys.readouterr().out == f"[match-log] watching {other}\n"
    assert [(e["kind"], e["match_uuid"]) for e in events] == [("match_change", UUID_B),
                                                             ("match_retired", UUID_A)]
    env.poll()
    assert capsys.readouterr().out == ""
    assert list(env.watcher.tails) == [b.path]
    assert a.path not in env.watcher.tails


# --- failures -------------------------------------------------------------------

def test_failed_announcement_is_retried_and_nothing_drained_before_it(env, monkeypatch, capsys):
    wr = env.writer(UUID_A)
    wr.join("A")
    calls = []

    class FlakyHead(RecordTail):
        @classmethod
        def _parse(cls, blob, start=0):
            calls.append(1)
            if len(calls) == 1:
                raise ValueError("head unreadable")
            return RecordTail._parse(blob, start)

    monkeypatch.setattr(w, "FileTail", FlakyHead)
    assert env.poll() == []
    assert capsys.readouterr().out == "watcher error: head unreadable\n"
    assert env.watcher._announced == set() and wr.path in env.watcher.tails
    wr.turn(1, "A")
    events = env.poll()
    assert kinds(events) == ["match_change", "line"]
    assert events[0]["players"] == ["A"]
    assert env.watcher._announced == {wr.path}


def test_failing_tail_is_reported_and_other_matches_go_on(env, monkeypatch, capsys):
    a = env.writer(UUID_A, age=20)
    b = env.writer(UUID_B, age=10)
    broken = {a.path: 2}

    class Tail(RecordTail):
        def poll(self):
            if broken.get(self.path):
                broken[self.path] -= 1
                raise OSError("device gone")
            return super().poll()

    monkeypatch.setattr(w, "FileTail", Tail)
    env.poll()
    a.turn(1, "A")
    b.turn(1, "B")
    env.touch(a.path, 2)
    env.touch(b.path, 1)
    events = env.poll()
    assert [(e["text"], e["match_uuid"]) for e in events] == [("@PTurn 1: B", UUID_B)]
    assert capsys.readouterr().out.count("watcher error: device gone\n") == 2
    events = env.poll()
    assert [(e["text"], e["match_uuid"]) for e in events] == [("@PTurn 1: A", UUID_A)]


def test_failing_constructor_is_retried_next_poll(env, monkeypatch, capsys):
    a = env.writer(UUID_A, age=20)
    b = env.writer(UUID_B, age=10)
    fails = {a.path: 1}

    class Tail(RecordTail):
        def __init__(self, path):
            if fails.get(path):
                fails[path] -= 1
                raise PermissionError("locked")
            super().__init__(path)

    monkeypatch.setattr(w, "FileTail", Tail)
    events = env.poll()
    assert [e["match_uuid"] for e in events] == [UUID_B]
    assert "watcher error: locked" in capsys.readouterr().out
    events = env.poll()
    assert [e["match_uuid"] for e in events] == [UUID_A]


def test_run_reports_errors_each_poll_and_keeps_polling(tmp_path, monkeypatch, capsys):
    def broken_dir():
        raise RuntimeError("no directory service")

    clock = FakeTime(max_sleeps=3)
    monkeypatch.setattr(w, "time", clock)
    monkeypatch.setattr(w, "find_active_watch_dir", broken_dir)
    monkeypatch.setattr(w, "POLL_INTERVAL", 0.25)
    with pytest.raises(StopLoop):
        w.Watcher(str(tmp_path), queue.Queue()).run()
    assert capsys.readouterr().out == "watcher error: no directory service\n" * 3
    assert clock.sleeps == [0.25] * 3


def test_run_sleeps_once_after_an_empty_listing(tmp_path, monkeypatch):
    clock = FakeTime(max_sleeps=2)
    monkeypatch.setattr(w, "time", clock)
    monkeypatch.setattr(w, "find_active_watch_dir", lambda: "")
    monkeypatch.setattr(w, "POLL_INTERVAL", 0.5)
    with pytest.raises(StopLoop):
        w.Watcher(str(tmp_path), queue.Queue()).run()
    assert clock.sleeps == [0.5, 0.5]


# --- live -----------------------------------------------------------------------

@pytest.fixture
def quiet_stop(monkeypatch):
    """Threads ended by StopLoop end silently."""
    previous = threading.excepthook

    def hook(args):
        if not issubclass(args.exc_type, StopLoop):
            previous(args)

    monkeypatch.setattr(threading, "excepthook", hook)


def test_live_thread_delivers_a_played_match_in_order(tmp_path, monkeypatch, quiet_stop):
    clock = StoppableTime()
    monkeypatch.setattr(w, "FileTail", RecordTail)
    monkeypatch.setattr(w, "time", clock)
    monkeypatch.setattr(w, "POLL_INTERVAL", 0.02)
    monkeypatch.setattr(w, "find_active_watch_dir", lambda: "")
    q = queue.Queue()
    wr = GameLogWriter.in_dir(tmp_path, UUID_A)
    wr.join("Karsten_K")
    wr.join("Remy-Duval")
    watcher = w.Watcher(str(tmp_path), q)
    watcher.start()
    try:
        first = q.get(timeout=5)
        assert first["kind"] == "match_change" and first["players"] == ["Karsten_K", "Remy-Duval"]
        script = [("turn", 1, "Karsten_K"), ("turn", 2, "Remy-Duval"), ("concede", "Remy-Duval")]
        expected = []
        for step in script:
            if step[0] == "turn":
                wr.turn(step[1], step[2])
                expected.append(f"@PTurn {step[1]}: {step[2]}")
            else:
                wr.concedes(step[1])
                expected.append(f"{step[1]} has conceded from the game.")
            real_time.sleep(0.03)
        got = []
        while len(got) < len(expected):
            got.append(q.get(timeout=5))
        assert [e.get("text") or e.get("result") for e in got] == expected
        assert all(e["match_uuid"] == UUID_A for e in got)
    finally:
        clock.stop.set()
        watcher.join(timeout=5)
    assert not watcher.is_alive()


# --- what each timing, size and verb constant decides -------------------------------
# Each is rebound to a small value: the behaviour follows the module's
# current value, at the edge it names.

def _ended(env, monkeypatch):
    monkeypatch.setattr(w, "FileTail", CannedTail)
    wr = env.writer(UUID_A)
    env.poll()
    CannedTail.batches[wr.path] = [{"kind": "end", "result": "Remy has conceded from the game."}]
    env.poll()
    assert wr.path in env.watcher._ended_info
    return wr


def _retired(events):
    return kinds(events) == ["match_retired"]


@pytest.mark.parametrize("name,value,edge", [
    ("DISCOVERY_WINDOW_S", 5, "discovery"),
    ("END_RETIRE_QUIET_S", 10, "quiet"),
    ("END_RESUME_MIN_BYTES", 20, "resume"),
    ("TAIL_SAFETY_MAX_AGE_S", 30, "age"),
])
def test_match_watcher_timing_constants_decide_at_their_edge(env, monkeypatch, name, value, edge):
    monkeypatch.setattr(w, name, value)
    if edge == "discovery":
        inside = env.writer(UUID_A, age=value)
        outside = env.writer(UUID_B, age=value + 0.5)
        env.poll()
        assert inside.path in env.watcher.tails and outside.path not in env.watcher.tails
    elif edge == "quiet":
        _ended(env, monkeypatch)
        env.clock.now += value
        assert env.poll() == []
        env.clock.now += 1
        assert _retired(env.poll())
    elif edge == "resume":
        wr = _ended(env, monkeypatch)
        wr.append_bytes(b"x" * value)
        env.touch(wr.path, 0)
        env.poll()
        assert wr.path in env.watcher._ended_info
        wr.append_bytes(b"x")
        env.touch(wr.path, 0)
        env.poll()
        assert env.watcher._ended_info == {}
    else:
        wr = env.writer(UUID_A)
        env.poll()
        env.clock.now += value
        env.touch(wr.path, 0)
        assert env.poll() == []
        env.clock.now += 1
        env.touch(wr.path, 0)
        assert _retired(env.poll())


@pytest.mark.parametrize("verbs,result,flags", [
    (None, "Remy loses the game.", True),
    (None, "Remy has lost the game.", True),
    (None, "Remy has left the game.", False),
    (("resigns",), "Remy RESIGNS.", True),
    (("resigns",), "Karsten wins the game.", False),
])
def test_terminal_end_verbs_decide_which_end_flags_the_file(env, monkeypatch, verbs, result, flags):
    if verbs is not None:
        monkeypatch.setattr(w, "_TERMINAL_END_VERBS", verbs)
    monkeypatch.setattr(w, "FileTail", CannedTail)
    wr = env.writer(UUID_A)
    env.poll()
    CannedTail.batches[wr.path] = [{"kind": "end", "result": result}]
    env.poll()
    assert (wr.path in env.watcher._ended_info) is flags


def test_players_scan_bytes_bounds_the_head_read(tmp_path, monkeypatch):
    wr = GameLogWriter.in_dir(tmp_path, UUID_A)
    first = len(wr.join("Ann"))
    wr.join("Bob")
    monkeypatch.setattr(w, "_PLAYERS_SCAN_BYTES", first)
    assert w._players_already_in(wr.path) == ["Ann"]
    monkeypatch.setattr(w, "_PLAYERS_SCAN_BYTES", first - 1)
    assert w._players_already_in(wr.path) == []

"""Text-log watcher state that a host may set by hand: an `_offset` or a
`_last_growth` of the wrong type or range is reported as a TypeError or
ValueError naming the attribute, and following goes on from a sound value."""

import queue

import pytest

import service.watchers as w
from standin.fakes import NOW, FakeTime

HEAD = b"line one\r\nline two\r\n"


class Sampler:
    def __init__(self, path=""):
        self.lines = []

    def feed(self, line):
        self.lines.append(line)


class Quiet:
    def feed(self, line):
        return []


@pytest.fixture
def watcher(tmp_path, monkeypatch):
    log = tmp_path / "mtgo.log"
    log.write_bytes(HEAD)
    monkeypatch.setattr(w, "LeagueLineScanner", Quiet, raising=False)
    monkeypatch.setattr(w, "MatchMetadataScanner", Quiet, raising=False)
    monkeypatch.setattr(w, "TournamentSampler", Sampler, raising=False)
    monkeypatch.setattr(w, "time", FakeTime())
    monkeypatch.setattr(w, "find_mtgo_window", lambda: (0x1234, "Magic: The Gathering Online", (0, 0, 9, 9)))
    monkeypatch.setattr(w, "find_active_mtgo_log", lambda: str(log))
    wt = w.MtgoLogWatcher(queue.Queue())
    wt._poll_once()  # follows the log from its end
    assert wt._offset == len(HEAD)
    wt.log = log
    return wt


def append(wt, data):
    with open(wt.log, "ab") as f:
        f.write(data)


def delivered(wt):
    got = list(wt._tournament_sampler.lines)
    wt._tournament_sampler.lines.clear()
    return got


@pytest.mark.parametrize("bad, error, sound", [
    (2.0 ** 40 + 0.5, TypeError, 0),
    (float("nan"), TypeError, 0),
    (float("inf"), TypeError, 0),
    (-3.0, TypeError, 0),
    (float(len(HEAD)), TypeError, len(HEAD)),  # a float that holds a whole offset keeps it
    ("20", TypeError, 0),
    (None, TypeError, 0),
    (True, TypeError, 0),
    ([20], TypeError, 0),
    (2 ** 63, ValueError, 0),
    (2 ** 200, ValueError, 0),
    (-1, ValueError, 0),
])
def test_unusable_offset_is_named_repaired_and_followed(watcher, capsys, bad, error, sound):
    watcher._offset = bad
    with pytest.raises(error, match=r"^_offset must be an int"):
        watcher._read_new_lines()
    assert type(watcher._offset) is int and watcher._offset == sound

    # Through the poll loop: one console line, and the next poll reads on
    # from the repaired offset.
    append(watcher, b"line three\r\n")
    watcher._offset = bad
    watcher._poll_once()
    out = capsys.readouterr().out
    assert out.startswith("[mtgo-log] watcher error: _offset must be an int") and out.count("\n") == 1
    assert "bad_cast" not in out
    assert delivered(watcher) == []
    watcher._poll_once()
    expect = ["line one", "line two", "line three"] if sound == 0 else ["line three"]
    assert delivered(watcher) == expect
    assert watcher._offset == len(HEAD) + len(b"line three\r\n")
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("good", [0, len(HEAD), 10 ** 12])
def test_usable_offsets_pass(watcher, capsys, good):
    watcher._offset = good
    append(watcher, b"line three\r\n")
    watcher._poll_once()
    assert capsys.readouterr().out == ""
    # 10**12 lies past the end: a truncation, so reading restarts at 0.
    expect = ["line three"] if good == len(HEAD) else ["line one", "line two", "line three"]
    assert delivered(watcher) == expect


@pytest.mark.parametrize("bad, error", [
    ("yesterday", TypeError), (None, TypeError), (b"1", TypeError), (True, TypeError), ([1.0], TypeError),
    (float("nan"), ValueError), (float("inf"), ValueError), (10 ** 400, ValueError),
])
def test_unusable_last_growth_is_named_and_restarts_the_stall_clock(watcher, capsys, bad, error):
    watcher._last_growth = bad
    with pytest.raises(error, match=r"^_last_growth must be a"):
        watcher._check_log_health()
    assert watcher._last_growth == NOW and watcher._stalled is False

    watcher._last_growth = bad
    append(watcher, b"line three\r\n")
    watcher._poll_once()
    out = capsys.readouterr().out
    assert out.startswith("[mtgo-log] watcher error: _last_growth must be a") and out.count("\n") == 1
    watcher._poll_once()
    assert delivered(watcher) == ["line three"]
    assert capsys.readouterr().out == ""
    assert watcher.queue.empty()  # no stall reported from the odd stamp


@pytest.mark.parametrize("stamp", [NOW - 10, int(NOW) - 10])
def test_numeric_last_growth_passes(watcher, capsys, stamp):
    watcher._last_growth = stamp
    watcher._check_log_health()
    assert watcher._stalled is False and capsys.readouterr().out == ""

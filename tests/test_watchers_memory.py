"""Memory-safety regressions of the watchers: a file reader that reports
more than it was given or keeps the buffer, hand-set scanner budgets at the
edge of their range, and a stall longer than any machine integer."""

import builtins
import queue

import pytest

import service.watchers as w
from standin.fakes import FakeTime


# ---- file reading through readinto -----------------------------------------------

class LyingFile:
    """A raw file whose readinto claims `extra` bytes more than the buffer it
    was given, or keeps the buffer and fails."""

    def __init__(self, data, extra=0, keep=False):
        self.data, self.pos, self.extra, self.keep, self.kept = data, 0, extra, keep, []

    def seek(self, pos, whence=0):
        self.pos = len(self.data) + pos if whence == 2 else pos
        return self.pos

    def readinto(self, buf):
        if self.keep:
            self.kept.append(buf)
            raise OSError("device gone")
        chunk = self.data[self.pos:self.pos + len(buf)]
        buf[:len(chunk)] = chunk
        self.pos += len(chunk)
        return len(buf) + self.extra if chunk else 0

    def close(self):
        pass


@pytest.fixture
def watcher(monkeypatch, tmp_path):
    monkeypatch.setattr(w, "time", FakeTime())
    path = tmp_path / "mtgo.log"
    path.write_bytes(b"10:00:00 [INF] (UI|Heartbeat) idle\n" * 50)
    wt = w.MtgoLogWatcher(queue.Queue())
    wt._path = str(path)
    return wt


@pytest.mark.parametrize("extra", [1, 1 << 30])
def test_reader_claiming_too_much_is_an_error(watcher, monkeypatch, capsys, extra):
    data = open(watcher._path, "rb").read()
    monkeypatch.setattr(builtins, "open", lambda *a, **k: LyingFile(data, extra=extra))
    with pytest.raises(OSError, match="invalid length"):
        watcher._read_new_lines()
    watcher._seek_to_end_of_existing(watcher._path)
    assert "startup replay failed" in capsys.readouterr().out
    assert watcher._offset == len(data)


def test_reader_keeping_the_buffer_cannot_write_later(watcher, monkeypatch):
    data = open(watcher._path, "rb").read()
    f = LyingFile(data, keep=True)
    monkeypatch.setattr(builtins, "open", lambda *a, **k: f)
    with pytest.raises(OSError, match="device gone"):
        watcher._read_new_lines()
    assert f.kept
    for view in f.kept:
        with pytest.raises(ValueError):
            view[0] = 0


# ---- league scanner budget ---------------------------------------------------------

@pytest.mark.parametrize("mode", ["grant", "panel", "mgmt"])
def test_smallest_budget_closes_the_block(mode):
    s = w.LeagueLineScanner()
    s._acc = {"rows": [], "expected": 1, "league_id": 1}
    s._mode = mode
    s._left = -(2 ** 63)
    for line in ("EventToken=abc", "EventId=5", "Match Id:7", "League Token=x", "CatalogID: 1, AddedQuantity: 1"):
        assert s.feed(line) == []
    assert s._mode is None


# ---- stall report -----------------------------------------------------------------

def test_stall_beyond_any_integer_is_reported_in_full(monkeypatch, tmp_path, capsys):
    clock = FakeTime()
    monkeypatch.setattr(w, "time", clock)
    monkeypatch.setattr(w, "find_mtgo_window", lambda: (0x1234, "Magic: The Gathering Online", (0, 0, 1, 1)))
    wt = w.MtgoLogWatcher(queue.Queue())
    wt._last_growth = -1e300
    wt._check_log_health()
    ev = wt.queue.get_nowait()
    since = int(clock.now - -1e300)
    assert ev == {"kind": "log_health", "stalled": True, "since_s": since}
    assert f"has not written to its log in {since}s." in capsys.readouterr().out

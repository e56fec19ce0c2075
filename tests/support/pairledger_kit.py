"""Helpers of the match-history tests: a fixed clock for the module, row
builders and the plain Python writer of the history file."""

import calendar
import json
import os
import time as _time
from datetime import datetime, timezone


def epoch(stamp):
    """Seconds since the epoch of an ISO stamp with an offset."""
    return datetime.fromisoformat(stamp).timestamp()


class FixedClock:
    """Replaces the module's `time`: time() is fixed (settable), localtime()
    is the interpreter's, so the TZ setting decides local dates."""

    def __init__(self, stamp="2026-03-07T12:00:00+00:00"):
        self.now = epoch(stamp)

    def set(self, stamp):
        self.now = epoch(stamp)

    def time(self):
        return self.now

    def localtime(self, secs=None):
        return _time.localtime(self.now if secs is None else secs)

    def sleep(self, s):
        pass


def fixed_clock(monkeypatch, stamp="2026-03-07T12:00:00+00:00"):
    """A FixedClock installed as the module's `time` for one test."""
    import service.pairledger as pl
    c = FixedClock(stamp)
    monkeypatch.setattr(pl, "time", c)
    return c


def row(date, result="win", **kw):
    r = {
        "date": date,
        "match_uuid": kw.pop("match_uuid", None),
        "game_index": kw.pop("game_index", None),
        "your_archetype": kw.pop("your_archetype", "Boros Energy"),
        "your_format": kw.pop("your_format", "Modern"),
        "opp_archetype": kw.pop("opp_archetype", "Tron"),
        "opp_name": kw.pop("opp_name", ""),
        "result": result,
    }
    r.update(kw)
    return r


def write_history(base_dir, games, recognitions=None, raw=None):
    path = os.path.join(base_dir, "matchup_history.json")
    if raw is not None:
        data = raw if isinstance(raw, bytes) else raw.encode("utf-8")
    else:
        doc = {"version": "1.0", "updated_at": "2026-01-01T00:00:00+00:00",
               "games": games, "recognitions": recognitions or {}}
        data = json.dumps(doc, indent=2, ensure_ascii=False).encode("utf-8")
    with open(path, "wb") as f:
        f.write(data)
    return path


def python_text(games, recognitions, updated_at):
    """The history file as the interpreter's json writes it."""
    doc = {"version": "1.0", "updated_at": updated_at, "games": games, "recognitions": recognitions}
    text = json.dumps(doc, indent=2, ensure_ascii=False)
    return text.replace("\n", os.linesep).encode("utf-8")


def read_doc(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def utc_stamp(secs):
    return datetime.fromtimestamp(secs, timezone.utc).isoformat()


__all__ = ["FixedClock", "row", "write_history", "python_text", "read_doc", "epoch", "utc_stamp", "calendar"]


def assert_file_matches(store):
    """The file holds the store's rows, written as the interpreter would."""
    with open(store.path, "rb") as f:
        data = f.read()
    doc = json.loads(data.decode("utf-8"))
    assert doc["games"] == store.rows()
    for uuid, rec in doc["recognitions"].items():
        assert store.recognition(uuid) == rec
    assert data == python_text(doc["games"], doc["recognitions"], doc["updated_at"])
    return doc

"""Test doubles of the host's clock for driving the watcher threads pass by
pass: replace `service.watchers.time` with a `FakeTime`."""

import threading
import time as _time

NOW = 1_750_000_000.0


class StopLoop(BaseException):
    """Raised by the fake clock's sleep to end a run() loop."""


class FakeTime:
    def __init__(self, now=NOW, max_sleeps=None):
        self.now = now
        self.sleeps = []
        self.max_sleeps = max_sleeps

    def time(self):
        return self.now

    def sleep(self, s):
        self.sleeps.append(s)
        if self.max_sleeps is not None and len(self.sleeps) >= self.max_sleeps:
            raise StopLoop()


class StoppableTime:
    """The real clock, with a sleep that ends the loop once asked to (set
    `stop`): for live tests of the started threads."""

    def __init__(self):
        self.stop = threading.Event()

    def time(self):
        return _time.time()

    def sleep(self, s):
        if self.stop.is_set():
            raise StopLoop()
        _time.sleep(s)


class CannedTail:
    """A stand-in game-log reader: each poll() hands out, once, the events a
    test put in `batches` under the reader's path."""

    batches = {}

    def __init__(self, path):
        self.path = path

    @classmethod
    def _parse(cls, blob, start=0):
        return []

    def poll(self):
        return CannedTail.batches.pop(self.path, [])

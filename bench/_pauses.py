"""The longest pauses another Python thread sees: a thread that ticks every
millisecond records the gaps between its ticks."""

import threading
import time


class PauseMeter:
    def __init__(self):
        self.gaps = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._tick, daemon=True)

    def _tick(self):
        last = time.perf_counter()
        while not self._stop.is_set():
            time.sleep(0.001)
            now = time.perf_counter()
            self.gaps.append(now - last)
            last = now

    def __enter__(self):
        self._thread.start()
        time.sleep(0.05)
        self.gaps.clear()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    @property
    def longest(self):
        return max(self.gaps) if self.gaps else 0.0

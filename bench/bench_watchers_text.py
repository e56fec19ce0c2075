"""How long the text-log watcher keeps other threads waiting while it catches
up with a log that grew by many megabytes, one line of it several megabytes.

A heartbeat thread ticks every millisecond; the figure that matters is its
longest gap while one poll reads and handles the new bytes.

    .venv/bin/python bench/bench_watchers_text.py [--mb 48] [--line-mb 8]
"""

import argparse
import os
import queue
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _pauses import PauseMeter  # noqa: E402

import service.watchers as w  # noqa: E402


class Quiet:
    def __init__(self, *a):
        pass

    def feed(self, line):
        return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=48, help="megabytes of ordinary lines")
    ap.add_argument("--line-mb", type=int, default=8, help="size of the one huge line")
    args = ap.parse_args()

    for name in ("LeagueLineScanner", "MatchMetadataScanner", "TournamentSampler"):
        if not hasattr(w, name):
            setattr(w, name, Quiet)
    w.find_mtgo_window = lambda: (0, "", (0, 0, 0, 0))

    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "mtgo.log")
        open(path, "wb").close()
        w.find_active_mtgo_log = lambda: path
        q = queue.Queue()
        watcher = w.MtgoLogWatcher(q)
        watcher._poll_once()  # follows the empty log

        line = b"12:00:00 [INF] (UI|Something happened in the lobby, nothing to see) " + b"x" * 40 + b"\r\n"
        with open(path, "ab") as f:
            f.write(b"12:00:00 [INF] (UI|Huge) " + b"H" * (args.line_mb << 20) + b"\r\n")
            f.write(line * ((args.mb << 20) // len(line)))
        size = os.path.getsize(path)

        with PauseMeter() as pauses:
            start = time.perf_counter()
            watcher._poll_once()
            elapsed = time.perf_counter() - start
        gaps = pauses.gaps

    gaps.sort()
    print(f"log growth: {size / 1e6:.1f} MB (one line of {args.line_mb} MiB)")
    print(f"poll time: {elapsed * 1000:.0f} ms")
    print(f"heartbeat gaps: median {gaps[len(gaps) // 2] * 1000:.2f} ms, "
          f"p99 {gaps[int(len(gaps) * 0.99)] * 1000:.2f} ms, max {gaps[-1] * 1000:.2f} ms "
          f"over {len(gaps)} ticks")


if __name__ == "__main__":
    main()

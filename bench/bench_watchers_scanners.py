"""Throughput of the text-log line scanners and the sampler over a synthetic
log (the start-up replay feeds up to 16 MB of lines through the scanners).

    .venv/bin/python bench/bench_watchers_scanners.py
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host"))

from service import watchers  # noqa: E402
from standin import textlog_lines as tl  # noqa: E402


def synthetic_lines(blocks=20000):
    lines = []
    for i in range(blocks):
        lines.append(tl.plain("Lobby refresh " + "x" * 60))
        lines += tl.game_mgmt(match_id=100000 + i, league_token="LT", format_code="CMODERN",
                              game_structure="Constructed")
        lines += ["Description=" + "d" * 70] * 3
        if i % 50 == 0:
            lines += tl.pool_grant(7, [(5000 + k, 1) for k in range(45)])
            lines += tl.league_panel("tok-%d" % i, i)
    return lines


def rate(label, fn, lines):
    t = time.perf_counter()
    for line in lines:
        fn(line)
    dt = time.perf_counter() - t
    mb = sum(len(s) + 1 for s in lines) / 1e6
    print(f"{label:<24} {len(lines):>8} lines  {dt:6.3f} s  {len(lines) / dt / 1e3:8.1f} k lines/s  {mb / dt:6.1f} MB/s")


def main():
    lines = synthetic_lines()
    rate("LeagueLineScanner", watchers.LeagueLineScanner().feed, lines)
    rate("MatchMetadataScanner", watchers.MatchMetadataScanner().feed, lines)
    with tempfile.TemporaryDirectory() as d:
        rate("TournamentSampler", watchers.TournamentSampler(os.path.join(d, "s.log")).feed, lines)


if __name__ == "__main__":
    main()

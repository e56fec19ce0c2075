"""Start-up replay over a realistic 16 MB text log: wall time, peak memory and
the longest pause it causes to another Python thread, against a plain Python
reading of the same log (the reference the tests hold the module to).

The log: lobby chatter, thousands of large game-state snapshots with their
deck lines, two drafts of 45 packs and picks, league panels, pool grants and
match-management blocks.

    .venv/bin/python bench/bench_replay.py [--mb 16] [--runs 5]
"""

import argparse
import importlib.util
import io
import json
import os
import queue
import random
import resource
import subprocess
import sys
import tempfile
import time
import tracemalloc
from contextlib import redirect_stdout

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _pauses import PauseMeter  # noqa: E402


def build_log(path, mb):
    rnd = random.Random(7)
    clock = [10 * 3600]

    def t():
        clock[0] = (clock[0] + 1) % 86400
        s = clock[0]
        return f"{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}"

    def lobby():
        return rnd.choice([
            f"{t()} [INF] (Lobby|Tournament {rnd.randint(1, 99999)} state NotJoined) players {rnd.randint(1, 500)}",
            f"{t()} [INF] (UI|Heartbeat) idle {rnd.random():.6f}",
            f"{t()} [INF] (Collection|Refresh) items={rnd.randint(1, 9999)} elapsed={rnd.random():.3f}",
            f"{t()} [DBG] (Net|Message) FlsChatMessage from user{rnd.randint(1, 999)}",
        ])

    def game_state(game, match, turn):
        cards = [{"Id": i, "CatalogID": rnd.randint(1000, 99999), "Zone": rnd.choice(["Hand", "Battlefield",
                  "Library", "Graveyard"]), "ActualZone": "Battlefield", "Owner": 1 + i % 2,
                  "Controller": 1 + i % 2} for i in range(40)]
        data = {"GameId": game, "Turn": turn, "Players": [
            {"Id": 1, "Name": "Karsten_K", "LibraryCount": 40 - turn, "HandCount": 5, "Life": 20},
            {"Id": 2, "Name": "Remy-Duval", "LibraryCount": 41 - turn, "HandCount": 6, "Life": 18}], "Cards": cards}
        return (f"{t()} [INF] (Twitch Info|Game Play Status Update for Game ID: {game}, Match ID: {match}, "
                f"Event ID: 10452) {json.dumps(data, separators=(',', ':'))}")

    def draft_msg(name, msg):
        text = json.dumps(msg, separators=(",", ":"))[:-1]
        return f"{t()} [INF] (Draft|Received {name}) Processor: DraftProcessor Message: {text} Receiver: DraftClient"

    lines = []
    size = 0
    target = mb * 1_000_000 + 200_000

    def add(*ls):
        nonlocal size
        for ln in ls:
            lines.append(ln)
            size += len(ln) + 2

    game = 1_200_000
    draft_no = 0
    while size < target:
        for _ in range(rnd.randint(50, 200)):
            add(lobby())
        phase = rnd.random()
        if draft_no < 2 and size > target * (0.45 if draft_no == 0 else 0.9):
            draft_no += 1
            token = f"draft-{draft_no}-4f1c88ab-2f0e6c1d"
            add(f"{t()} [INF] (UI|Join Event) Details: League Draft", f"EventToken=league-{draft_no}",
                f"EventId={9000 + draft_no}")
            picks = []
            for i in range(45):
                avail = [{"CatalogID": rnd.randint(1000, 99999), "Name": "Card"} for _ in range(15 - i % 15)]
                add(draft_msg("FlsBoosterDraftPendingPickMessage",
                              {"DraftToken": token, "PackNumber": i // 15 + 1, "PickNumber": i % 15 + 1,
                               "PendingPick": {"CardsAvailable": avail}}))
                picks.append(avail[0]["CatalogID"])
                add(draft_msg("FlsBoosterDraftPickSucceededMessage",
                              {"DraftToken": token, "Selections": [{"CatalogID": picks[-1], "IsReservation": False}],
                               "PicksMade": [{"Selections": [{"CatalogID": c}]} for c in picks],
                               "Pick": {"PickNumber": i + 1}}))
                add(lobby(), lobby())
            add(f"{t()} [INF] (Draft|Draft State Changed from DraftPickingState to DraftFinishedState)")
            add(f"{t()} [INF] (Collection|League User Initial Grant) Granted cards for league: {draft_no}, "
                f"unique catalog ids: {len(set(picks))}")
            add(*[f"CatalogID: {c}, AddedQuantity: {picks.count(c)}" for c in dict.fromkeys(picks)])
            add(f"{t()} [INF] (UI|Flip To Game Side: LeagueDeckBuildingViewModel) League",
                f"EventToken=league-{draft_no}", f"EventId={9000 + draft_no}")
        elif phase < 0.6:
            game += 1
            match = game * 3
            add(f"{t()} [INF] (Game Management|Match State Changed)", f"Match Id:{match}", "PlayFormatCd=CMODERN",
                "GameStructureCd=BO3", "League Token=league-1")
            add(f"{t()} [INF] (Twitch Info|Username: Karsten_K Deck Used in Game ID: {game}) "
                + json.dumps([{"CatalogId": rnd.randint(1000, 99999), "Quantity": 4, "InSideboard": False}
                              for _ in range(20)]))
            for turn in range(1, rnd.randint(8, 20)):
                add(game_state(game, match, turn))
                for _ in range(rnd.randint(2, 10)):
                    add(lobby())
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def load_reference():
    spec = importlib.util.spec_from_file_location("replay_ref", os.path.join(ROOT, "tests", "test_watchers_replay.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod.reference_replay


def measure(path, runs, which):
    import service.watchers as w

    w.TournamentSampler = lambda *a: None  # the replay does not feed it
    run = (lambda wt: wt._seek_to_end_of_existing(path)) if which == "module" else None
    if which == "reference":
        ref = load_reference()
        run = lambda wt: ref(wt, path)  # noqa: E731

    def once(track_memory=False):
        q = queue.Queue()
        wt = w.MtgoLogWatcher(q)
        out = io.StringIO()
        if track_memory:
            tracemalloc.start()
        start = time.perf_counter()
        with redirect_stdout(out):
            run(wt)
        elapsed = time.perf_counter() - start
        peak = tracemalloc.get_traced_memory()[1] if track_memory else 0
        if track_memory:
            tracemalloc.stop()
        return elapsed, peak, q.qsize(), out.getvalue()

    rss0 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    first, tm_peak, n_events, console = once(track_memory=False)
    rss1 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    times = [first] + [once()[0] for _ in range(runs - 1)]
    _, tm_peak, _, _ = once(track_memory=True)

    with PauseMeter() as pauses:
        once()
    times.sort()
    print(json.dumps({"median_s": times[len(times) // 2], "best_s": times[0], "events": n_events,
                      "tracemalloc_peak": tm_peak, "rss_delta": (rss1 - rss0) * 1024,
                      "max_gap_s": pauses.longest, "console": console}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=16)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--measure", nargs=2, metavar=("PATH", "WHICH"), help=argparse.SUPPRESS)
    ap.add_argument("--build", metavar="PATH", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.measure:
        measure(args.measure[0], args.runs, args.measure[1])
        return
    if args.build:
        build_log(args.build, args.mb)
        return
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "mtgo.log")
        # Built in a process of its own: a child inherits its parent's peak
        # RSS, and the measuring children must start small.
        subprocess.run([sys.executable, __file__, "--build", path, "--mb", str(args.mb)], check=True)
        size = os.path.getsize(path)
        n_lines = 0
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                n_lines += block.count(b"\n")
        print(f"log: {size / 1e6:.1f} MB, {n_lines} lines (window: 16,000,000 bytes)")
        results = {}
        for which in ("module", "reference"):
            # A fresh process each, so that peak RSS belongs to the replay.
            got = subprocess.run([sys.executable, __file__, "--measure", path, which, "--runs",
                                  str(args.runs if which == "module" else 2)],
                                 capture_output=True, text=True, check=True)
            results[which] = json.loads(got.stdout)
        m, r = results["module"], results["reference"]
        assert m["console"] == r["console"], "module and plain reading disagree"
        print("console of the replay:")
        for line in m["console"].splitlines():
            print("   ", line[:120])
        print(f"events re-emitted: {m['events']}")
        for name, res in (("module replay", m), ("plain Python reading", r)):
            print(f"{name}: median {res['median_s'] * 1000:.1f} ms, best {res['best_s'] * 1000:.1f} ms, "
                  f"tracemalloc peak {res['tracemalloc_peak'] / 1e6:.1f} MB, "
                  f"peak RSS delta {res['rss_delta'] / 1e6:.1f} MB, "
                  f"longest pause of another thread {res['max_gap_s'] * 1000:.1f} ms")
        print(f"speed-up: {r['median_s'] / m['median_s']:.1f}x")


if __name__ == "__main__":
    main()

"""One live poll of the text-log watcher over a log that grew by many
megabytes: the module, a plain Python reading of the same per-line work (the
two scanners, then the watcher's patterns), and one native pass over the
same bytes (reading them from the file and counting their line feeds), all
on the same file; then what each step of the game-state and deck lines
costs on its own, and the module's poll with json.loads reading every
payload instead of its native JSON reader. Then how long the poll keeps other threads waiting when
one line of the growth is several megabytes long.

    PYTHONPATH=host .venv/bin/python bench/bench_watchers_text.py [--mb 16] [--rounds 7] [--line-mb 8]
"""

import argparse
import json
import marshal
import os
import random
import queue
import sys
import tempfile
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _compare import fmt_s, interleaved, pin_one_core  # noqa: E402
from _pauses import PauseMeter  # noqa: E402
from _textlog import build_log  # noqa: E402

import service.watchers as w  # noqa: E402
from standin import live, watchers_ref  # noqa: E402


def module_poll(path, sample_dir):
    return live.poll_once(path, os.path.join(sample_dir, "samples.log"))


def reading_poll(path):
    with open(path, "rb") as f:
        raw = f.read()
    raw = raw[:raw.rfind(b"\n") + 1]
    return watchers_ref.LivePoll(w).poll(raw)


def one_pass(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


def payload_costs(path, sample_dir, rounds):
    """The realistic log's game-state and deck lines taken apart: what each
    step of their handling costs on its own, over exactly those lines, beside
    the module's poll with its native JSON reader and with `json` rebound (so
    json.loads reads every payload)."""
    with open(path, "rb") as f:
        raw = f.read()
    kinds = {"game state": (w.GAME_STATE_RE, 4, b"Game Play Status Update"),
             "deck": (w.DECK_USED_RE, 3, b"Deck Used in Game")}
    fns = {"one pass": lambda: one_pass(path)}
    sizes = {}
    for kind, (rx, g, lit) in kinds.items():
        blines = [ln for ln in raw.split(b"\r\n") if lit in ln]
        lines = [ln.decode("utf-8", "replace") for ln in blines]
        found = [rx.search(ln) for ln in lines]
        payloads = [m.group(g) for m in found]
        # The interpreter's leanest builder of the same objects (no text to
        # scan): what building them costs at all.
        blobs = [marshal.dumps(json.loads(p)) for p in payloads]
        # Nothing big is kept alive between the steps: a larger heap makes
        # every collection of the garbage collector, and so every step, slower.
        datas = [None] * len(payloads)
        sizes[kind] = (len(lines), sum(map(len, blines)), sum(map(len, payloads)))
        events = [{"kind": kind, "data": d} for d in datas]
        fns[f"{kind}: decode"] = lambda b=blines: [ln.decode("utf-8", "replace") for ln in b]
        fns[f"{kind}: search"] = lambda r=rx, ls=lines: [r.search(ln) for ln in ls]
        fns[f"{kind}: group()s"] = lambda ms=found, n=g: [[m.group(i) for i in range(1, n + 1)] for m in ms]
        fns[f"{kind}: json.loads"] = lambda ps=payloads: [json.loads(p) for p in ps]
        if kind == "game state":
            fns[f"{kind}: event dict"] = lambda ms=found, ds=datas: [
                {"kind": "game_state", "game_id": int(m.group(1)), "match_id": int(m.group(2)),
                 "event_id": int(m.group(3)) if m.group(3) else None, "data": d} for m, d in zip(ms, ds)]
        fns[f"{kind}: queue put"] = lambda es=events: [q.put(e) for q in [queue.Queue()] for e in es]
        fns[f"{kind}: marshal.loads"] = lambda bs=blobs: [marshal.loads(b) for b in bs]
    plain = w.json
    rebound = types.SimpleNamespace(loads=json.loads)

    def poll_json_loads():
        w.json = rebound
        try:
            return module_poll(path, sample_dir)
        finally:
            w.json = plain

    assert module_poll(path, sample_dir) == poll_json_loads()
    fns["module poll"] = lambda: module_poll(path, sample_dir)
    fns["module poll, json.loads"] = poll_json_loads
    med = interleaved(fns, rounds=rounds, warmup=1)
    print("where a realistic poll's time goes (each step alone over exactly its lines); "
          f"median of {rounds} interleaved rounds")
    for kind, (n, nbytes, nchars) in sizes.items():
        print(f"  {kind} lines: {n}, {nbytes / 1e6:.2f} MB, payloads {nchars / 1e6:.2f} M characters")
    for name, t in med.items():
        print(f"  {name:<30} {fmt_s(t):>10}  {t / med['one pass']:6.2f}x one pass")
    gs = med["game state: json.loads"] + med["deck: json.loads"]
    print(f"  json.loads of the payloads alone: {gs / med['one pass']:.2f}x one pass; the module's poll "
          f"{med['module poll'] / med['one pass']:.2f}x, with json.loads for every payload "
          f"{med['module poll, json.loads'] / med['one pass']:.2f}x")


def json_floor(path):
    """One pass, plus parsing every payload that becomes an event: the work
    no reader of the Parts can skip."""
    with open(path, "rb") as f:
        raw = f.read()
    n = raw.count(b"\n")
    for line in raw.split(b"\n"):
        if b"Game Play Status Update" in line or b"Deck Used in Game" in line:
            k = line.find(b") {") if b"Game Play" in line else line.find(b") [")
            json.loads(line[k + 2:])
    return n


def chatter_log(path, mb):
    """Lobby chatter only: lines that no scanner or pattern acts on."""
    rnd = random.Random(3)
    lines = []
    size = 0
    while size < mb * 1_000_000:
        s = rnd.randint(0, 86399)
        t = f"{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}"
        ln = rnd.choice([
            f"{t} [INF] (Lobby|Tournament {rnd.randint(1, 99999)} state NotJoined) players {rnd.randint(1, 500)}",
            f"{t} [INF] (UI|Heartbeat) idle {rnd.random():.6f}",
            f"{t} [INF] (Collection|Refresh) items={rnd.randint(1, 9999)} elapsed={rnd.random():.3f}",
            f"{t} [DBG] (Net|Message) FlsChatMessage from user{rnd.randint(1, 999)}"])
        lines.append(ln)
        size += len(ln) + 2
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=16, help="megabytes of realistic log growth")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--line-mb", type=int, default=8, help="size of the one huge line of the pause test")
    args = ap.parse_args()
    core = pin_one_core()
    w.find_mtgo_window = lambda: (0, "", (0, 0, 0, 0))
    w.find_active_mtgo_log = lambda: ""  # the poll stays on the path it is given

    with tempfile.TemporaryDirectory() as d:
        for label, make in (("lobby chatter (no events)", chatter_log), ("realistic log", build_log)):
            path = os.path.join(d, "mtgo.log")
            make(path, args.mb)
            size = os.path.getsize(path)
            got = module_poll(path, d)
            assert got == reading_poll(path), "module and reading disagree"
            fns = {"module": lambda: module_poll(path, d), "reading": lambda: reading_poll(path),
                   "one pass": lambda: one_pass(path)}
            if got:
                fns["one pass + json"] = lambda: json_floor(path)
            med = interleaved(fns, rounds=args.rounds, warmup=1)
            print(f"live poll, {label}: {size / 1e6:.1f} MB of new lines, {len(got)} events (one core: {core}); "
                  f"median of {args.rounds} interleaved rounds")
            for name in fns:
                print(f"  {name:<15} {fmt_s(med[name]):>10}  {size / med[name] / 1e6:8.1f} MB/s")
            floor = f", {med['module'] / med['one pass + json']:.2f}x one pass + the events' JSON" if got else ""
            print(f"  module = {med['reading'] / med['module']:.1f}x the reading's speed, "
                  f"{med['module'] / med['one pass']:.2f}x one pass{floor}")

        got = None  # the last poll's events: a big heap slows every step of the next table
        payload_costs(path, d, args.rounds)

        # Pauses: one line of megabytes among ordinary ones.
        huge = os.path.join(d, "huge.log")
        line = b"12:00:00 [INF] (UI|Something happened in the lobby, nothing to see) " + b"x" * 40 + b"\r\n"
        with open(huge, "wb") as f:
            f.write(b"12:00:00 [INF] (UI|Huge) " + b"H" * (args.line_mb << 20) + b"\r\n")
            f.write(line * ((16 << 20) // len(line)))
        with PauseMeter() as pauses:
            start = time.perf_counter()
            module_poll(huge, d)
            elapsed = time.perf_counter() - start
        gaps = sorted(pauses.gaps)
        huge_mb = os.path.getsize(huge) / 1e6
    print(f"pauses: a poll over {huge_mb:.1f} MB holding one line of {args.line_mb} MiB took "
          f"{elapsed * 1000:.0f} ms; another thread's longest gap {gaps[-1] * 1000:.2f} ms "
          f"(median {gaps[len(gaps) // 2] * 1000:.2f} ms over {len(gaps)} ticks)")


if __name__ == "__main__":
    main()

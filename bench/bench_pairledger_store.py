"""Match history store: construction from a 5,000-row history, a change
(record_game, set_recognition) at 1,000 and 5,000 rows, aggregate and rows
at 5,000, and loading a 10 MB history; beside a plain Python reading of
the same work (the interpreter's json with the same steps). Changes are
timed on a memory file system (no disk sync) and on disk (with sync)."""

import json
import os
import random
import statistics
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))

import service.pairledger as pl  # noqa: E402

ARCH = ["Boros Energy", "Jeskai Control", "Amulet Titan", "Eldrazi Tron", "Dimir Murktide", "Goryo's Vengeance",
        "Living End", "Affinity", "Domain Zoo", "Mono-Red Aggro"]


def history(n, seed=1):
    rnd = random.Random(seed)
    now = datetime.now(timezone.utc)
    rows, recs = [], {}
    for i in range(n):
        uuid = f"{i // 3:08x}-0000-4000-8000-{i:012x}"
        d = (now - timedelta(minutes=(n - i) * 30)).isoformat()
        dec = {"source": rnd.choice(["auto", "manual"]), "name": rnd.choice(ARCH), "confidence": rnd.random(),
               "evidence": [rnd.choice(["Ragavan", "Solitude", "Amulet", "Titan"]) for _ in range(3)]}
        recs[uuid] = {"opponent": dec, "updated_at": d}
        rows.append({"date": d, "match_uuid": uuid, "game_index": i % 3 + 1, "your_archetype": rnd.choice(ARCH),
                     "your_format": rnd.choice(["Modern", "Pioneer", "Limited (OTJ)"]),
                     "opp_archetype": dec["name"], "opp_name": f"player{rnd.randrange(500)}",
                     "result": rnd.choice(["win", "loss"]), "event_id": rnd.randrange(10**8),
                     "deck_name": "My Boros — v2", "on_play": rnd.random() < 0.5, "mulls": rnd.randrange(3),
                     "duration_s": rnd.randrange(2000), "colors": "RW",
                     "sided_in": ["Wear // Tear", "Blood Moon"], "sided_out": ["Guide of Souls"],
                     "recognition": {"opponent": dec, "updated_at": d}})
    return rows, recs


def write(d, rows, recs):
    doc = {"version": "1.0", "updated_at": "x", "games": rows, "recognitions": recs}
    with open(os.path.join(d, "matchup_history.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(doc, indent=2, ensure_ascii=False))


class PyStore:
    """Plain Python reading: rows in memory, the file rewritten with the
    interpreter's json after every change (temporary file, sync, replace)."""

    def __init__(self, d, sync=True):
        self.path = os.path.join(d, "matchup_history.json")
        self.sync = sync
        with open(self.path, encoding="utf-8") as f:
            doc = json.loads(f.read())
        self.games = list(doc.get("games") or []) if isinstance(doc, dict) else doc
        self.recs = doc.get("recognitions") or {}

    def save(self):
        doc = {"version": "1.0", "updated_at": datetime.now(timezone.utc).isoformat(), "games": self.games,
               "recognitions": self.recs}
        text = json.dumps(doc, indent=2, ensure_ascii=False)
        tmp = self.path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            if self.sync:
                os.fsync(f.fileno())
        os.replace(tmp, self.path)

    def record(self, **kw):
        cutoff = (datetime.now(timezone.utc) - timedelta(days=365)).isoformat()
        row = {"date": datetime.now(timezone.utc).isoformat(), "match_uuid": kw["match_uuid"],
               "game_index": kw["game_index"], "your_archetype": kw["your_archetype"],
               "your_format": kw["your_format"], "opp_archetype": kw["opp_archetype"], "opp_name": "",
               "result": kw["result"]}
        self.games.append(row)
        self.games = [g for g in self.games if (g.get("date") or "") >= cutoff]
        if len(self.games) > 5000:
            self.games.sort(key=lambda g: g.get("date") or "")
            self.games = self.games[-5000:]
        self.save()

    def load_checked(self):
        with open(self.path, "rb") as f:
            doc = json.loads(f.read().decode("utf-8"))
        return doc


def median_ms(fn, n, setup=None):
    ts = []
    for _ in range(n):
        if setup:
            setup()
        t0 = time.perf_counter()
        fn()
        ts.append((time.perf_counter() - t0) * 1000)
    return statistics.median(ts)


def line(what, native, plain=None):
    if plain is None:
        print(f"{what:52s} {native:9.2f} ms")
    else:
        print(f"{what:52s} {native:9.2f} ms   python {plain:9.2f} ms   x{plain / native:6.1f}")


def alternating(fa, fb, reps):
    """Medians of fa and fb run in turn, so both see the same machine load."""
    ta, tb = [], []
    for _ in range(reps):
        for fn, ts in ((fa, ta), (fb, tb)):
            t0 = time.perf_counter()
            fn()
            ts.append((time.perf_counter() - t0) * 1000)
    return statistics.median(ta), statistics.median(tb)


def light_history(n):
    """Rows as record_game writes them for a host that passes only the
    basic members (no recognition copies, no sideboard lists)."""
    rows, _ = history(n)
    keep = ("date", "match_uuid", "game_index", "your_archetype", "your_format", "opp_archetype", "opp_name",
            "result", "event_id", "on_play", "mulls", "duration_s")
    return [{k: r[k] for k in keep} for r in rows], {}


def bench_changes(base, label, sync, make=history, tag=""):
    for n in (1000, 5000):
        rows, recs = make(n)
        with tempfile.TemporaryDirectory(dir=base) as d1, tempfile.TemporaryDirectory(dir=base) as d2:
            write(d1, rows, recs)
            write(d2, rows, recs)
            size = os.path.getsize(os.path.join(d1, "matchup_history.json")) / 1e6
            s = pl.MatchupStore(d1)
            p = PyStore(d2, sync)
            k = [0]

            def nat():
                k[0] += 1
                s.record_game(your_archetype="A", your_format="Modern", opp_archetype="B", result="win",
                              match_uuid=f"new{k[0]}", game_index=1)

            def py():
                k[0] += 1
                p.record(your_archetype="A", your_format="Modern", opp_archetype="B", result="win",
                         match_uuid=f"new{k[0]}", game_index=1)

            reps = 15 if n == 5000 else 30
            a, b = alternating(nat, py, reps)
            line(f"record_game{tag} at {n} rows, {size:.1f} MB ({label})", a, b)
            # The floor both pay: the same bytes written to a new file and
            # moved over the old one (and synced when the change is).
            with open(s.path, "rb") as f:
                data = f.read()
            floor_path = os.path.join(d2, "floor.json")

            def floor():
                fd = os.open(floor_path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
                os.write(fd, data)
                if sync:
                    os.fsync(fd)
                os.close(fd)
                os.replace(floor_path + ".tmp", floor_path)

            line(f"  the file write alone ({size:.1f} MB)", median_ms(floor, reps))

            j = [0]

            def rec():
                j[0] += 1
                s.set_recognition(rows[-1]["match_uuid"], "your", {"source": "auto", "name": f"N{j[0]}"})

            line(f"set_recognition{tag} at {n} rows ({label})", median_ms(rec, reps))
            if n == 5000 and not sync:
                # the identical file from both writers
                s2 = pl.MatchupStore(d1)
                s2.set_recognition(rows[-1]["match_uuid"], "your", {"source": "auto", "name": "same"})
                with open(s2.path, "rb") as f:
                    data = f.read()
                doc = json.loads(data)
                again = json.dumps(doc, indent=2, ensure_ascii=False).encode("utf-8")
                assert data == again, "files differ"


def main():
    rows, recs = history(5000)
    with tempfile.TemporaryDirectory() as d:
        write(d, rows, recs)
        size = os.path.getsize(os.path.join(d, "matchup_history.json"))
        print(f"history: 5000 rows, {size / 1e6:.1f} MB")
        line("construction from 5,000 rows", median_ms(lambda: pl.MatchupStore(d), 15),
             median_ms(lambda: PyStore(d).load_checked(), 15))
        s = pl.MatchupStore(d)
        p = PyStore(d)
        assert s.rows() == p.games
        line("rows() at 5,000", median_ms(lambda: s.rows(), 20))
        line("aggregate() at 5,000", median_ms(lambda: s.aggregate(), 50))

    big_rows, big_recs = history(11000, seed=2)
    with tempfile.TemporaryDirectory() as d:
        write(d, big_rows, big_recs)
        size = os.path.getsize(os.path.join(d, "matchup_history.json"))
        nat = median_ms(lambda: pl.MatchupStore(d), 9)
        py = median_ms(lambda: PyStore(d).load_checked(), 9)
        line(f"load of a {size / 1e6:.1f} MB history", nat, py)

    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    bench_changes(shm, "memory, no sync", sync=False)
    bench_changes(shm, "memory, no sync", sync=False, make=light_history, tag=" (basic rows)")
    bench_changes(None, "disk, synced", sync=True)


if __name__ == "__main__":
    main()

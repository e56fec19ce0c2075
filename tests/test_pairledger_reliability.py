"""The history survives a killed process at any moment, and the store stays
consistent under concurrent host threads."""

import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

import pytest

import service.pairledger as pl

CHILD = r"""
import sys
import service.pairledger as pl
s = pl.MatchupStore(sys.argv[1])
i = s.total_games()
print("ready", flush=True)
while True:
    i += 1
    s.record_game(your_archetype="Boros", your_format="Modern", opp_archetype="Tron", result="win",
                  match_uuid="m", game_index=i, sided_in=["Card %d" % i] * 20)
"""


@pytest.mark.skipif(not hasattr(signal, "SIGKILL"), reason="needs SIGKILL")
def test_killed_writer_never_leaves_a_partial_file(tmp_path):
    rnd = random.Random(7)
    path = tmp_path / "matchup_history.json"
    last = 0
    for _ in range(50):
        p = subprocess.Popen([sys.executable, "-c", CHILD, str(tmp_path)], stdout=subprocess.PIPE)
        assert p.stdout.readline() == b"ready\n"
        time.sleep(rnd.uniform(0.0, 0.03))
        p.send_signal(signal.SIGKILL)
        p.wait()
        p.stdout.close()
        if not path.exists():
            continue
        doc = json.loads(path.read_bytes().decode("utf-8"))
        idx = [g["game_index"] for g in doc["games"]]
        assert idx == list(range(1, len(idx) + 1)) and len(idx) >= last
        last = len(idx)
    assert last > 0
    assert not (tmp_path / "matchup_history.json.bak").exists()


def test_threads_recording_the_same_games(tmp_path):
    s = pl.MatchupStore(str(tmp_path))
    errors = []

    def work(seed):
        rnd = random.Random(seed)
        try:
            for _ in range(100):
                k = rnd.randrange(20)
                s.record_game(your_archetype="A", your_format="Modern", opp_archetype="B", result="win",
                              match_uuid=f"m{k // 4}", game_index=k % 4 + 1)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    keys = sorted((g["match_uuid"], g["game_index"]) for g in s.rows())
    assert keys == sorted({(f"m{k // 4}", k % 4 + 1) for k in range(20)})
    assert len(json.loads(open(s.path, encoding="utf-8").read())["games"]) == 20


def test_lock_is_free_after_failures(tmp_path):
    s = pl.MatchupStore(str(tmp_path))
    os.mkdir(s.path + ".tmp")
    for _ in range(3):
        with pytest.raises(OSError):
            s.record_game(your_archetype="A", your_format="M", opp_archetype="B", result="win")
    with pytest.raises(OSError):
        s.reset()
    assert s._lock.acquire(blocking=False)
    s._lock.release()
    assert s.total_games() == 0

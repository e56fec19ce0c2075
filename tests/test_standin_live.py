"""The main job: the stand-in host following a log folder live with both
watchers, on the bundled sample (with the player process) and on a folder
given on the command line."""

import hashlib
import os
import signal
import subprocess
import sys
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "host")
SAMPLES = os.path.join(HOST, "samples")


def _env(tmp_path):
    env = dict(os.environ, PYTHONPATH=HOST)
    env["PELLUCOR_CONFIG_DIR"] = str(tmp_path / "config")
    for name in ("PELLUCOR_MTGO_ROOT", "PELLUCOR_MATCH_LOG_DIR", "PELLUCOR_POLL_INTERVAL"):
        env.pop(name, None)
    return env


def _digest(folder):
    h = hashlib.sha256()
    for dirpath, _, files in sorted(os.walk(folder)):
        for name in sorted(files):
            with open(os.path.join(dirpath, name), "rb") as f:
                h.update(name.encode() + f.read())
    return h.hexdigest()


def test_sample_run_prints_the_draft_and_the_match_and_ends_by_itself(tmp_path):
    before = _digest(SAMPLES)
    got = subprocess.run([sys.executable, "-m", "standin"], env=_env(tmp_path), capture_output=True,
                         text=True, timeout=60)
    assert got.returncode == 0, got.stderr
    text = got.stdout
    assert "build check: current" in text
    # Start-up replay of the copied sample log, then live lines.
    assert "[league_panel] event_token='4f1c88ab-Modern-League', event_id=10452 [recovered]" in text
    assert "[game_state] game 1204567 of match 998877: snapshot, turn 3 [recovered]" in text
    for line in ["[draft_pack] draft 7c41d2aa: pack offers [112001, 112047, 112021, 112046, 112035, 112043, 112004, "
                 "112049, 112033, 112007, 112011, 112031, 112042, 112012, 112050]",
                 "[draft_pick] draft 7c41d2aa: picked [112001]", "[draft_done]",
                 "[league_pool] league 20451 pool: 45 cards",
                 "[match_metadata] match_id=771204, format_code='CLIMITED'",
                 "[game_state] game 5120001 of match 771204: snapshot, turn 3",
                 "[match_change] <8d2f4c1e>", "Karsten_K casts Gandalf the White (catalogue id 112001)",
                 "[end] <8d2f4c1e> player='Remy-Duval', result='has conceded from the game'",
                 "live: player done (exit 0)"]:
        assert line in text
    assert text.index("[recovered]") < text.index("[draft_pack]")
    # The whole league draft: three packs of fifteen, one pick each.
    assert text.count("[draft_pack]") == text.count("[draft_pick]") == 45
    # Then the deck for those picks, in the drafter's colours, with its deck text.
    deck = text[text.index("deck: suggestion for the LTR league draft (45 picks)"):]
    assert deck.startswith("deck: suggestion for the LTR league draft (45 picks)\n  WR ")
    assert "23 spells, 17 lands" in deck and "\n  why: " in deck
    assert "\n    1 Gandalf the White\n" in deck and "\n    Sideboard\n" in deck
    assert "leaked" not in got.stderr
    assert _digest(SAMPLES) == before


@pytest.mark.skipif(sys.platform == "win32", reason="needs SIGINT delivery to a child")
def test_a_given_folder_is_followed_until_interrupted(tmp_path):
    client = tmp_path / "mtgo" / "3.4.1.1"
    client.mkdir(parents=True)
    (client / "mtgo.log").write_text(
        "12:00:00 [INF] (Twitch Info|Game Play Status Update for Game ID: 4, Match ID: 5) {\"Turn\": 7}\n")
    proc = subprocess.Popen([sys.executable, "-m", "standin", str(tmp_path / "mtgo")], env=_env(tmp_path),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        lines = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            lines.append(line)
            if "[game_state]" in line:
                break
        assert proc.poll() is None  # still following
        proc.send_signal(signal.SIGINT)
        rest, _ = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
    text = "".join(lines) + rest
    assert "game 4 of match 5: snapshot, turn 7 [recovered]" in text
    assert "live: stopped" in text

"""The stand-in host's commands as a user meets them: deck files in the
layouts players have, and mistakes answered with one line and exit 2."""

import os
import signal
import subprocess
import sys
import time

import pytest

from standin import swapdemo

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "host")


def _env(tmp_path, **extra):
    env = dict(os.environ, PYTHONPATH=HOST, TMPDIR=str(tmp_path / "tmp"))
    (tmp_path / "tmp").mkdir(exist_ok=True)
    env["PELLUCOR_CONFIG_DIR"] = str(tmp_path / "config")
    for name in ("PELLUCOR_MTGO_ROOT", "PELLUCOR_MATCH_LOG_DIR", "PELLUCOR_POLL_INTERVAL", "PELLUCOR_MTGO_WINDOW",
                 "PELLUCOR_CARD_DATA"):
        env.pop(name, None)
    env.update(extra)
    return env


def standin(tmp_path, *args, **env):
    return subprocess.run([sys.executable, "-m", "standin", *args], env=_env(tmp_path, **env), cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)


# --- deck files ------------------------------------------------------------------

MAIN = [(4, "Lightning Bolt"), (2, "Fire // Ice"), (54, "Mountain")]
SIDE = [(3, "Pyroclasm"), (1, "Wear // Tear")]


@pytest.mark.parametrize("text", [
    # MTGO's own export: no header, a blank line before the sideboard.
    "4 Lightning Bolt\n2 Fire // Ice\n54 Mountain\n\n3 Pyroclasm\n1 Wear // Tear\n",
    # Windows line ends and a trailing blank line.
    "4 Lightning Bolt\r\n2 Fire // Ice\r\n54 Mountain\r\n\r\n3 Pyroclasm\r\n1 Wear // Tear\r\n\r\n",
    # Blank lines inside a main deck short of 60 cards are only spacing; a colon after the header.
    "4 Lightning Bolt\n\n2 Fire // Ice\n54 Mountain\n\nSideboard:\n3 Pyroclasm\n1 Wear // Tear\n",
    "# comment\n4 Lightning Bolt\n2 Fire // Ice\n54 Mountain\nSIDEBOARD (4)\n3 Pyroclasm\n1 Wear // Tear\n",
])
def test_deck_layouts_read_alike(text):
    deck = swapdemo.parse_deck(text)
    assert (deck.main, deck.side, deck.skipped) == (MAIN, SIDE, [])


def test_a_byte_order_mark_keeps_the_first_card_and_odd_lines_are_reported(tmp_path):
    path = tmp_path / "deck.txt"
    path.write_bytes(b"\xef\xbb\xbf4 Lightning Bolt\n20 Mountain\nLightning Helix\n0 Shock\n4x Shock\n"
                     b"\nSideboard\n3 Pyroclasm\n")
    deck = swapdemo.read_deck_file(str(path))
    assert deck.main == [(4, "Lightning Bolt"), (20, "Mountain")]
    assert deck.side == [(3, "Pyroclasm")]
    assert deck.skipped == [(3, "Lightning Helix"), (4, "0 Shock"), (5, "4x Shock")]
    assert deck.summary() == ("main deck 24 cards, sideboard 3 cards; "
                              "3 lines skipped (line 3: 'Lightning Helix', line 4: '0 Shock', line 5: '4x Shock')")


def test_a_short_main_deck_and_a_blank_line_read_as_one_main_deck():
    # Only a main deck of 60 cards or more ends at a blank line; the count shows it.
    deck = swapdemo.parse_deck("4 Lightning Bolt\n20 Mountain\n\n3 Pyroclasm\n")
    assert (deck.main, deck.side) == ([(4, "Lightning Bolt"), (20, "Mountain"), (3, "Pyroclasm")], [])
    assert deck.summary() == "main deck 27 cards, sideboard 0 cards"


def test_plan_prints_what_it_read_and_leaves_no_temporary_folder(tmp_path):
    deck = tmp_path / "murktide.txt"
    src = open(swapdemo.deck_path("dimir-murktide"), encoding="utf-8").read()
    # As MTGO exports it: no comments, no header, a blank line before the sideboard.
    lines = [ln for ln in src.splitlines() if ln and not ln.startswith("#")]
    cut = lines.index("Sideboard")
    deck.write_text("\ufeff" + "\n".join(lines[:cut]) + "\n\n" + "\n".join(lines[cut + 1:]) + "\n",
                    encoding="utf-8")
    extra = os.path.join(swapdemo.DECKS, "dimir-murktide.cards.json")
    (tmp_path / "murktide.cards.json").write_bytes(open(extra, "rb").read())
    got = standin(tmp_path, "plan", "boros ENERGY", "--deck", str(deck))
    assert got.returncode == 0, got.stderr
    assert f"deck: {deck}" in got.stdout
    assert "read: main deck 60 cards, sideboard 15 cards\n" in got.stdout
    assert "vs Boros Energy (Modern)" in got.stdout
    assert " IN " in got.stdout and " OUT " in got.stdout
    assert os.listdir(tmp_path / "tmp") == []


# --- mistakes ----------------------------------------------------------------------

@pytest.mark.parametrize("args, env, says", [
    (["sample"], {}, "'sample' is neither a command (live, samples, plan) nor an existing folder (did you mean 'samples'?)"),
    (["no/such/folder"], {}, "no such folder:"),
    (["afile.txt"], {}, "is a file; expected an MTGO folder holding <client version>"),
    (["empty"], {}, "holds no client log; expected an MTGO folder holding <client version>"),
    (["plan", "Boros Energy", "--deck", "nope"], {}, "no deck file 'nope': give a deck file's path or a bundled deck"),
    (["plan", "Boros Enrgy"], {}, "unknown Modern archetype 'Boros Enrgy': did you mean Boros Energy"),
    (["plan", "Mono-Red Aggro", "--format", "Modern"], {}, "unknown Modern archetype"),
    (["plan", "Qwzx Jkvv"], {}, "unknown Modern archetype 'Qwzx Jkvv': none of the "),
    (["plan", "Boros Energy", "--format", "Extended"], {}, "unknown format 'Extended': choose one of Standard, "),
    (["plan", "Boros Energy"], {"PELLUCOR_POLL_INTERVAL": "abc"},
     "the setting PELLUCOR_POLL_INTERVAL is 'abc'; expected a number of seconds"),
    (["samples"], {"PELLUCOR_MTGO_WINDOW": "abc"}, "the setting PELLUCOR_MTGO_WINDOW is 'abc'; expected a window handle"),
    (["samples", "--game-log", "missing.dat"], {}, "no such game log:"),
])
def test_user_mistakes_get_one_line_and_exit_2(tmp_path, args, env, says):
    (tmp_path / "afile.txt").write_text("x")
    (tmp_path / "empty" / "3.4.1").mkdir(parents=True)
    got = standin(tmp_path, *args, **env)
    assert got.returncode == 2, (got.stdout, got.stderr)
    assert got.stderr.count("\n") == 1 and "Traceback" not in got.stderr, got.stderr
    assert got.stderr.startswith("standin: error: ") and says in got.stderr, got.stderr


def test_archetype_and_format_match_without_regard_to_case():
    import service.swapguide as sg
    assert swapdemo.resolve(sg, "  pROWESS ", "modern") == ("Prowess", "Modern")


@pytest.mark.skipif(sys.platform == "win32", reason="needs SIGINT delivery")
def test_ctrl_c_ends_the_demo_quietly_with_its_player(tmp_path):
    proc = subprocess.Popen([sys.executable, "-m", "standin"], env=_env(tmp_path), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if "[draft_pack]" in proc.stdout.readline():
                break
        proc.send_signal(signal.SIGINT)
        rest, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 130
    assert "live: stopped" in rest and "Traceback" not in err and "KeyboardInterrupt" not in err, err
    # The player is gone and the copied client folder with it.
    time.sleep(0.2)
    leftovers = []
    for pid in os.listdir("/proc"):
        try:
            cmd = open(f"/proc/{pid}/cmdline", "rb").read()
        except OSError:
            continue
        if b"standin.player" in cmd and str(tmp_path).encode() in cmd:
            leftovers.append(pid)
    assert leftovers == []
    assert os.listdir(tmp_path / "tmp") == []


def test_setup_skips_the_install_when_nothing_changed():
    setup = os.path.join(ROOT, "scripts", "setup.sh")
    subprocess.run([setup], capture_output=True, text=True, timeout=600, check=True)  # brings the stamp up to date
    again = subprocess.run([setup], capture_output=True, text=True, timeout=60)
    assert again.returncode == 0 and again.stderr == "" and again.stdout == ""

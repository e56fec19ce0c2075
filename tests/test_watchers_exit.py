"""The interpreter exits cleanly while both watcher threads run: their loops
are ended and joined at exit instead of being torn down mid-call."""

import os
import subprocess
import sys
import textwrap

import pytest

HOST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")


@pytest.mark.parametrize("ending", ["return", "sys.exit(3)", "raise SystemExit(3)"])
def test_exit_with_running_watchers(tmp_path, ending):
    log_dir = tmp_path / "mtgo" / "1.0"
    log_dir.mkdir(parents=True)
    (log_dir / "mtgo.log").write_text("12:00:00 [INF] (UI|Idle)\n")
    code = textwrap.dedent(f"""
        import sys, queue, time
        sys.path.insert(0, {HOST!r})
        import service.watchers as w

        def main():
            q = queue.Queue()
            w.Watcher({str(tmp_path)!r}, q).start()
            w.MtgoLogWatcher(q).start()
            time.sleep(0.3)
            print("running", len(w._live_watchers), flush=True)
            {ending}

        main()
    """)
    env = dict(os.environ, PELLUCOR_MTGO_ROOT=str(tmp_path / "mtgo"), PELLUCOR_POLL_INTERVAL="0.05",
               PELLUCOR_CONFIG_DIR=str(tmp_path / "cfg"))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)
    assert "running 2\n" in r.stdout, r.stdout + r.stderr
    assert r.returncode == (3 if "3" in ending else 0), (r.returncode, r.stderr[-2000:])

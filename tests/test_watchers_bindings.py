"""What service.watchers binds at import, and that a missing host name fails it."""

import os
import subprocess
import sys
import textwrap

import pytest

import service.watchers as w

HOST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")


def test_host_bindings():
    import queue
    import service.file_tail
    import service.paths
    import service.win32

    assert w.Queue is queue.Queue and w.FileTail is service.file_tail.FileTail
    assert w.find_mtgo_window is service.win32.find_mtgo_window
    assert w.POLL_INTERVAL == service.paths.POLL_INTERVAL


@pytest.mark.parametrize("module,name", [("service.win32", "find_mtgo_window"),
                                         ("service.paths", "is_game_copy_log"),
                                         ("service.file_tail", "FileTail")])
def test_missing_host_name_fails_the_import(module, name):
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {HOST!r})
        import {module} as host
        delattr(host, {name!r})
        try:
            import service.watchers
        except ImportError as e:
            print("ImportError:", e, "|", e.__cause__)
        else:
            print("imported")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.startswith("ImportError:") and name in out.stdout, out.stdout + out.stderr

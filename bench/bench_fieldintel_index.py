"""Cost of fetch_format_index: a fresh disk cache (one file read and one JSON
parse, no request) and a fetch from a local backend, for an index of a few
hundred kilobytes. Prints its figures."""

import json
import os
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))

import service.fieldintel as fi  # noqa: E402
from standin.index_server import IndexBackend, sample_index  # noqa: E402


def big_index(n_archetypes=120):
    base = sample_index("Modern")
    arch = []
    for i in range(n_archetypes):
        a = dict(base["archetypes"][i % len(base["archetypes"])])
        a["name"] = f"{a['name']} {i}"
        a["main"] = [{"n": f"Card {i}-{j}", "c": 2.5, "p": 60 + j % 40} for j in range(40)]
        arch.append(a)
    return dict(base, archetypes=arch)


def main():
    doc = big_index()
    size = len(json.dumps(doc))
    with tempfile.TemporaryDirectory() as d:
        fi._user_config_dir = lambda: d
        os.environ.pop("PELLUCOR_STRATEGY_INDEX_DIR", None)
        b = IndexBackend().start()
        b.indexes["Modern"] = doc
        os.environ["PELLUCOR_BACKEND_URL"] = b.url
        try:
            n = 20
            t0 = time.perf_counter()
            for _ in range(n):
                os.remove(fi._cache_path("Modern")) if os.path.exists(fi._cache_path("Modern")) else None
                fi.fetch_format_index("Modern")
            fetch_ms = (time.perf_counter() - t0) / n * 1000
            n = 200
            t0 = time.perf_counter()
            for _ in range(n):
                fi.fetch_format_index("Modern")
            fresh_ms = (time.perf_counter() - t0) / n * 1000
        finally:
            b.stop()
    print(f"index size: {size / 1024:.0f} KiB")
    print(f"fetch from local backend + cache write: {fetch_ms:.2f} ms per call")
    print(f"fresh cache read: {fresh_ms:.2f} ms per call")


if __name__ == "__main__":
    main()

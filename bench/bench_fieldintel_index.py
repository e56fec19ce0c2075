"""`fetch_format_index` for an index of a few hundred kilobytes: the module
against a plain Python reading of the same client (standin.fieldintel_ref),
same files and the same local backend, same index checked first; one
process pinned to one core, interleaved rounds after a warm-up.

Paths: a fresh disk cache (one file read and one JSON parse, no request),
a stale cache read with `cache_only`, the local index directory, and a
fetch from a local backend on 127.0.0.1 with the cache write.

    PYTHONPATH=host .venv/bin/python bench/bench_fieldintel_index.py [--rounds 15]
"""

import argparse
import json
import os
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _compare import fmt_s, interleaved, pin_one_core  # noqa: E402

import service.fieldintel as fi  # noqa: E402
from standin import fieldintel_ref  # noqa: E402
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
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=15)
    args = ap.parse_args()
    for var in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"):
        os.environ.pop(var, None)
    doc = big_index()
    size = len(json.dumps(doc))
    core = pin_one_core()
    with tempfile.TemporaryDirectory() as d:
        cfg = os.path.join(d, "config")
        local = os.path.join(d, "index")
        os.makedirs(cfg)
        os.makedirs(local)
        with open(os.path.join(local, "Modern.json"), "w", encoding="utf-8") as f:
            json.dump(doc, f)
        fi._user_config_dir = lambda: cfg
        os.environ.pop("PELLUCOR_STRATEGY_INDEX_DIR", None)
        b = IndexBackend().start()
        b.indexes["Modern"] = json.dumps(doc).encode()
        os.environ["PELLUCOR_BACKEND_URL"] = b.url
        cache = fi._cache_path("Modern")

        def reading(fmt, cache_only=False):
            return fieldintel_ref.fetch_format_index(fmt, cache_only, user_config_dir=lambda: cfg)

        def write_cache(at):
            with open(cache, "w", encoding="utf-8") as f:
                json.dump({"_fetched_at": at, "index": doc}, f, ensure_ascii=False)

        def fetch(fn):
            def run():
                if os.path.exists(cache):
                    os.remove(cache)
                return fn("Modern")
            return run

        stale = time.time() - 2 * fieldintel_ref.CACHE_TTL_S
        paths = [
            ("fresh cache read", lambda: write_cache(time.time()), 20,
             lambda: fi.fetch_format_index("Modern"), lambda: reading("Modern")),
            ("stale cache, cache_only", lambda: write_cache(stale), 20,
             lambda: fi.fetch_format_index("Modern", True), lambda: reading("Modern", True)),
            ("local index directory", lambda: os.environ.__setitem__("PELLUCOR_STRATEGY_INDEX_DIR", local), 20,
             lambda: fi.fetch_format_index("Modern"), lambda: reading("Modern")),
            ("fetch from local backend + cache write", lambda: os.environ.pop("PELLUCOR_STRATEGY_INDEX_DIR", None), 5,
             fetch(fi.fetch_format_index), fetch(reading)),
        ]
        print(f"index of {size / 1024:.0f} KiB, {len(doc['archetypes'])} archetypes (one core: {core}); "
              f"median of {args.rounds} interleaved rounds")
        print(f"{'path':<40} {'module':>11} {'reading':>11} {'ratio':>7}")
        try:
            for title, stage, inner, mod, ref in paths:
                stage()
                got, want = mod(), ref()
                if got != want or got is None:
                    sys.exit(f"{title}: module and reading disagree")
                with open(cache, encoding="utf-8") as f:
                    written = f.read() if title.startswith("fetch") else None
                if written is not None:
                    ref()
                    with open(cache, encoding="utf-8") as f:
                        again = json.load(f)
                    if json.loads(written)["index"] != again["index"]:
                        sys.exit(f"{title}: the cache files differ")
                med = interleaved({"module": mod, "reading": ref}, rounds=args.rounds, warmup=2, inner=inner)
                print(f"{title:<40} {fmt_s(med['module']):>11} {fmt_s(med['reading']):>11} "
                      f"{med['reading'] / med['module']:>6.2f}x")
        finally:
            b.stop()


if __name__ == "__main__":
    main()

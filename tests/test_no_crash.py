"""Every public and private function of every module, called with values of
wrong types and shapes, answers or raises a Python exception: the process
never dies. Runs in a child process so a crash shows as a failure here."""

import os
import subprocess
import sys
import textwrap

import pytest

MODULES = ["tracescan", "buildfloor", "fieldintel", "swapguide", "watchers"]

# Calls that would start threads, sleep, or need the network are left to
# their own suites.
SKIP = {
    "fetch_format_index", "label_deck_remote", "_http_get_json", "_request_json",
}

CHILD = textwrap.dedent(r"""
    import importlib, inspect, io, random, sys, os
    sys.path.insert(0, HOST)
    # A backend address nobody listens on, in case a call reaches the network.
    os.environ["PELLUCOR_BACKEND_URL"] = "http://127.0.0.1:9"
    mod = importlib.import_module("service." + MODULE)
    rnd = random.Random(1234)

    class Weird:
        def __str__(self): raise RuntimeError("no str")
        def __bool__(self): raise RuntimeError("no bool")
        def __len__(self): return -1
        def __iter__(self): raise RuntimeError("no iter")
        def __getitem__(self, k): raise KeyError(k)
        def get(self, *a): raise RuntimeError("no get")

    samples = [None, True, 0, -1, 2**70, 1.5, float("nan"), "", "modern", "x" * 5000, "\udcff",
               b"", b"\x00\x05hello", b"\xff" * 40, bytearray(b"ab"), [], [1, "a", None], [{}],
               [{"name": 3}], (), {}, {"name": None}, {"name": ["x"], "count": "3"},
               {"cards": 5}, {"text": 3, "type_line": []}, {"a": {"b": {"c": []}}}, object(), Weird(),
               memoryview(b"abc"), {"Lightning Bolt": {"text": None}}, [[1, 2]], {1: 2}]

    names = [n for n, v in vars(mod).items()
             if callable(v) and not inspect.isclass(v) and not inspect.ismodule(v)
             and getattr(v, "__module__", "").startswith("service.") is not False
             and n not in SKIP and not n.startswith("__")]
    names = [n for n in names if type(getattr(mod, n)).__name__ in ("nb_func", "builtin_function_or_method")]
    sys.stdout = io.StringIO()  # console lines of failing loads are expected
    calls = 0
    for name in sorted(names):
        fn = getattr(mod, name)
        for _ in range(ROUNDS):
            nargs = rnd.randint(0, 4)
            args = [rnd.choice(samples) for _ in range(nargs)]
            try:
                fn(*args)
            except Exception:
                pass
            calls += 1
    sys.stdout = sys.__stdout__
    print("ok", calls, len(names))
""")


@pytest.mark.parametrize("module", MODULES)
def test_random_arguments_never_crash(module, tmp_path):
    host = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")
    code = f"HOST = {host!r}\nMODULE = {module!r}\nROUNDS = 150\nSKIP = {sorted(SKIP)!r}\n" + CHILD
    env = dict(os.environ, PELLUCOR_CONFIG_DIR=str(tmp_path / "cfg"), PELLUCOR_STRATEGY_INDEX_DIR="")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300,
                       cwd=str(tmp_path), env=env)
    assert r.returncode == 0, (r.returncode, r.stdout[-2000:], r.stderr[-4000:])
    assert r.stdout.startswith("ok")

"""Every public and private function of every module, called with values of
wrong types and shapes, answers or raises a Python exception: the process
never dies. Runs in a child process so a crash shows as a failure here."""

import os
import subprocess
import sys
import textwrap

import pytest

MODULES = ["tracescan", "buildfloor", "fieldintel", "swapguide", "watchers", "decknamer", "identcore", "gamecoach",
           "pairledger", "cardlens", "cardworth", "listforge"]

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

    # Odder values: very deep nesting, str and dict subclasses whose own
    # methods misbehave, and a list that changes while it is read.
    deep_list = []
    for _ in range(100000):
        deep_list = [deep_list]
    deep_dict = {}
    for _ in range(100000):
        deep_dict = {"name": "x", "text": "y", "a": deep_dict}

    class OddStr(str):
        def lower(self): return 5
        def upper(self): return None
        def strip(self): return []
        def title(self): return b""
        def __hash__(self): return 0

    class OddDict(dict):
        def get(self, *a): return OddStr("Ünı")
        def items(self): raise RuntimeError("no items")

    shrinking = []
    class Shrinker:
        def __eq__(self, other):
            shrinking.clear()
            return False
        def __hash__(self): return 7
        def __bool__(self):
            shrinking.clear()
            return True
        def __str__(self):
            shrinking.clear()
            return "s"
    def refill():
        shrinking[:] = [Shrinker(), {"name": Shrinker()}, "x" + str(len(shrinking))]
        return shrinking

    samples += [deep_list, deep_dict, OddStr("Ünïcode Tournament Joined"), OddStr("1.2"),
                OddDict(name="Bolt"), "\u2022 a \u2022 b", "counter target spell. destroy target creature",
                {"name": OddStr("Ünı")}, {"bolt": {"text": OddStr("Ünı destroy target creature"),
                                                   "type_line": OddStr("İnstant")}}]

    names = [n for n, v in vars(mod).items()
             if callable(v) and not inspect.isclass(v) and not inspect.ismodule(v)
             and getattr(v, "__module__", "").startswith("service.") is not False
             and n not in SKIP and not n.startswith("__")]
    names = [n for n in names if type(getattr(mod, n)).__name__ in ("nb_func", "builtin_function_or_method")]
    # Module attributes a caller may rebind (constants, patterns, host
    # names): now and then one holds an odd value during a call.
    rebindable = sorted(n for n, v in vars(mod).items()
                        if not n.startswith("__") and not inspect.ismodule(v) and not inspect.isclass(v)
                        and type(v).__name__ != "nb_func")
    odd_attr = [None, "x", -1, 2**80, 1.5, float("nan"), [], {}, (), object(), Weird(), OddStr("Ab"), print]
    sys.stdout = io.StringIO()  # console lines of failing loads are expected
    calls = 0
    for name in sorted(names):
        fn = getattr(mod, name)
        for _ in range(ROUNDS):
            nargs = rnd.randint(0, 4)
            args = [refill() if rnd.random() < 0.05 else rnd.choice(samples) for _ in range(nargs)]
            attr = rnd.choice(rebindable) if rebindable and rnd.random() < 0.1 else None
            if attr:
                saved = getattr(mod, attr)
                setattr(mod, attr, rnd.choice(odd_attr))
            try:
                fn(*args)
            except Exception as e:
                # An error names its cause, never the native layer's.
                if "std::" in str(e) or "bad_cast" in str(e) or isinstance(e, SystemError):
                    sys.stdout = sys.__stdout__
                    print("unclear error", name, attr, repr(e))
                    sys.exit(3)
            finally:
                if attr:
                    setattr(mod, attr, saved)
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


# The stateful classes: each line feeder gets random and real-shaped lines,
# with its private state set to odd values between feeds.
CHILD_METHODS = textwrap.dedent(r"""
    import io, random, sys, os
    sys.path.insert(0, HOST)
    from service import watchers
    from standin import textlog_lines as tl
    rnd = random.Random(99)

    class OddStr(str):
        def rstrip(self, *a): return 5
        def strip(self, *a): return None
        def __contains__(self, k): raise RuntimeError("no contains")

    deep = []
    for _ in range(100000):
        deep = [deep]
    lines = [None, 0, b"Tournament Joined", "", "\udcff", "x" * 5000, deep, {}, OddStr("Tournament Joined"),
             tl.tournament_state("Joined"), tl.tournament_state("NotJoined"), tl.plain(),
             tl.mgmt_header(), tl.panel_header(), "EventToken=abc", "EventId=12", "Match Id:5",
             "League Token=t", "GameStructureCd=x", "FormatCd=y", "MatchId=3", "=", "==", "a=b=c",
             tl.pool_grant_header(1, 2), tl.pool_row(10, 1), "CatalogID: 99999999999999999999999, AddedQuantity: 1"]
    lines += [l for l in tl.game_mgmt(match_id=7, league_token="t", format_code="MODERN",
                                      game_structure="BO3")]
    lines += list(tl.league_panel("tok", 42))
    lines += list(tl.pool_grant(5, [(1, 2), (3, 4)]))
    odd = [None, -1, 2**70, "x", [], {}, {"a": deep}, 1.5, OddStr("y"), (1,), object()]

    sample = os.path.join(os.getcwd(), "tournament_samples.log")
    makers = {
        "TournamentSampler": (lambda: watchers.TournamentSampler(sample), ["feed", "_write"],
                              ["_path", "_tail_left", "_disabled", "TAIL_LINES", "MAX_BYTES"]),
        "LeagueLineScanner": (watchers.LeagueLineScanner, ["feed"], ["_mode", "_acc", "_left", "_MAX_CONT_LINES"]),
        "MatchMetadataScanner": (watchers.MatchMetadataScanner, ["feed"], ["_fields", "_remaining", "_sent"]),
    }
    sys.stdout = io.StringIO()
    calls = 0
    for cls, (make, methods, attrs) in makers.items():
        for _ in range(6):
            obj = make()
            for _ in range(ROUNDS):
                if rnd.random() < 0.15:
                    try:
                        setattr(obj, rnd.choice(attrs), rnd.choice(odd))
                    except Exception:
                        pass
                try:
                    getattr(obj, rnd.choice(methods))(rnd.choice(lines))
                except Exception:
                    pass
                calls += 1
    sys.stdout = sys.__stdout__
    print("ok", calls)
""")


def test_class_methods_never_crash(tmp_path):
    host = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")
    code = f"HOST = {host!r}\nROUNDS = 120\n" + CHILD_METHODS
    env = dict(os.environ, PELLUCOR_CONFIG_DIR=str(tmp_path / "cfg"))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300,
                       cwd=str(tmp_path), env=env)
    assert r.returncode == 0, (r.returncode, r.stdout[-2000:], r.stderr[-4000:])
    assert r.stdout.startswith("ok")

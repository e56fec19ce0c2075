"""Calls every function of a module with values of odd kinds and shapes in
a child process: it must answer or raise, never die."""

import os
import subprocess
import sys
import textwrap

CHILD = textwrap.dedent(r"""
    import importlib, random, re, sys
    mod = importlib.import_module("service." + MODULE)
    rnd = random.Random(99)

    class OddStr(str):
        def lower(self): return 5
        def upper(self): return None
        def strip(self): return []
        def title(self): return b""
        def replace(self, *a): return 3
        def startswith(self, *a): return True
        def __hash__(self): return 0

    class OddDict(dict):
        def get(self, *a): return OddStr("\u00dcn\u0131")
        def items(self): raise RuntimeError("no items")

    class Weird:
        def __bool__(self): raise RuntimeError("no bool")
        def __iter__(self): raise RuntimeError("no iter")
        def __getitem__(self, k): raise KeyError(k)
        def get(self, *a): raise RuntimeError("no get")
        def __float__(self): raise RuntimeError("no float")

    deep = []
    for _ in range(50000):
        deep = [deep]
    card = {"name": "Elf Lord", "traits": {"t": "C", "sub": ["Elf", OddStr("Ox")], "g": {"tokens": 1, "x": "y"},
                                             "w": {"tribe:elf": 1.0, 3: 2}, "wt": ["elf", None], "q": {"rm": "a"},
                                             "kw": 5}, "info": {"is_creature": Weird()}, "cmc": "7"}
    samples = [None, True, 0, -1, 2**80, 1.5, float("nan"), float("inf"), "", "x" * 3000, "\udcff", b"ab", [],
               [None, 1, "a"], (), {}, {"supply": {}, "demand": {}}, {"supply": 5, "demand": []},
               {"supply": {"tokens": "x"}, "demand": {"tokens": 2**2000}}, card, [card, card], [card, 5],
               OddStr("Tribe:ELF"), OddStr("Other elves you control"), OddDict(t="C"), Weird(), deep,
               re.compile("(x)"), re.compile("(?<![a-z])(elf|fox)(?:e?s)?(?![a-z])"), {"t": "L", "g": {1: 1}},
               [("payoff", "a", 1.0, 2.0)], [("payoff", "a", "b", None)], [(1, 2, 3, 4, 5)], {"text": 5},
               "@i(\u2014\u2019 @i( )@i (((", "Create 999999999999999999999999 1/1 creature tokens.",
               "~ deals 9" + "9" * 400 + " damage to target creature.", ["Goblin", None, 3]]
    fns = [getattr(mod, n) for n in sorted(dir(mod)) if callable(getattr(mod, n))
           and type(getattr(mod, n)).__name__ == "nb_func"]
    calls = 0
    for fn in fns:
        for _ in range(ROUNDS):
            args = [rnd.choice(samples) for _ in range(rnd.randint(0, 4))]
            kw = {}
            if fn.__name__ == "extract" and rnd.random() < 0.7:
                for k in ("types", "subtypes", "power", "toughness", "flags", "cmc", "prepared", "tribe_words"):
                    if rnd.random() < 0.5:
                        kw[k] = rnd.choice(samples)
            try:
                fn(*args, **kw)
            except Exception:
                pass
            calls += 1
    print("ok", calls, len(fns))
""")


def run(module, rounds=300):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    code = f"MODULE = {module!r}\nROUNDS = {rounds}\n" + CHILD
    env = dict(os.environ, PYTHONPATH=os.path.join(root, "host"))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, env=env)

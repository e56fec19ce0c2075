"""Opening a tail on a match log (the host's game-log reader walks every
existing record, calling framed_text per record and turn_player per turn
line): module against a plain Python reading of the same functions, on match
logs of 0.25 to 8 MiB, with the growth exponent of each.

    PYTHONPATH=host .venv/bin/python bench/bench_tracescan_tail.py [--rounds 5] [--max-mib 8]
"""

import argparse
import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _compare import fmt_s, growth_exponent, interleaved, pin_one_core  # noqa: E402

import service.tracescan as ts  # noqa: E402
from service import file_tail  # noqa: E402
from standin import tracescan_ref  # noqa: E402
from standin.gamelog import GameLogWriter  # noqa: E402


def write_log(path, size):
    w = GameLogWriter(path)
    chunks, total, turn = [], 0, 0
    players = ["Karsten_K", "Zoë Ångström"]
    while total < size:
        turn += 1
        who = players[turn % 2]
        for text in (f"@PTurn {turn}: {who}", f"{who} draws a card.",
                     f"{who} plays @[Steam Vents@:{2 * 91870},{turn * 10}:@].",
                     f"{who} casts @[Lightning Bolt@:{2 * 19327},{turn * 10 + 1}:@] targeting @[Ragavan, "
                     f"Nimble Pilferer@:{2 * 89426},{turn * 10 + 2}:@].",
                     f"{who} casts @[Expressive Iteration@:{2 * 87654},{turn * 10 + 3}:@] with Flashback."):
            data = w.encode(text)
            chunks.append(data)
            total += len(data)
    blob = b"".join(chunks)[:size]
    with open(path, "wb") as f:
        f.write(blob)


def open_tail(path, module):
    file_tail._ts = module
    t = file_tail.FileTail(path)
    return t._pos, len(t._buf), dict(t._state)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--max-mib", type=float, default=8)
    args = ap.parse_args()
    core = pin_one_core()
    reading = tracescan_ref.reading_module(ts)
    sizes = [s for s in (0.25, 0.5, 1, 2, 4, 8) if s <= args.max_mib]
    print(f"opening a tail on a match log (one core: {core}); median of {args.rounds} interleaved rounds")
    print(f"{'size':>8} {'module':>11} {'reading':>11} {'ratio':>7}")
    mod_t, ref_t, byte_sizes = [], [], []
    with tempfile.TemporaryDirectory() as d:
        for mib in sizes:
            path = os.path.join(d, f"Match_GameLog_{mib}.dat")
            size = int(mib * (1 << 20))
            write_log(path, size)
            # Same result first: where the walk stopped, the buffered rest, the turn reached.
            assert open_tail(path, ts) == open_tail(path, reading), "module and reading disagree"
            small = open(path, "rb").read()[:65536]
            file_tail._ts = ts
            got = file_tail.FileTail._parse(small)
            file_tail._ts = reading
            assert got == file_tail.FileTail._parse(small), "events differ"
            med = interleaved({"module": lambda: open_tail(path, ts), "reading": lambda: open_tail(path, reading)},
                              rounds=args.rounds, warmup=1)
            mod_t.append(med["module"])
            ref_t.append(med["reading"])
            byte_sizes.append(size)
            print(f"{mib:>6} MiB {fmt_s(med['module']):>11} {fmt_s(med['reading']):>11} "
                  f"{med['reading'] / med['module']:>6.2f}x")
    file_tail._ts = ts
    if len(sizes) >= 3:
        print(f"growth exponent: module {growth_exponent(byte_sizes, mod_t):.2f}, "
              f"reading {growth_exponent(byte_sizes, ref_t):.2f} (1 = linear)")


if __name__ == "__main__":
    main()

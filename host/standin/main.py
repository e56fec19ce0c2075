"""The stand-in host's main job.

Imports every built service module, prints the minimum-build check and then
reads the bundled sample game log with the tracescan patterns, printing the
lines and players it finds.
"""

import argparse
import importlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(os.path.dirname(HERE), "samples")
SAMPLE_MATCH_LOG = os.path.join(SAMPLES, "gamelogs", "Match_GameLog_5f0c7a52-3b7e-4d38-9a51-2f0e6c1d8b44.dat")

DELIVERABLES = (
    "tracescan", "watchers", "swapguide", "identcore", "fieldintel", "decknamer",
    "gamecoach", "pairledger", "cardlens", "cardworth", "listforge", "buildfloor",
)


def out(line=""):
    print(line, flush=True)


def import_all():
    loaded = {}
    for name in DELIVERABLES:
        try:
            loaded[name] = importlib.import_module("service." + name)
        except ImportError as e:
            if getattr(e, "name", None) == "service." + name:
                continue  # not built (yet)
            raise
    out("modules: " + ", ".join(sorted(loaded)))
    return loaded


def show_build_check(mods, config):
    bf = mods.get("buildfloor")
    if bf is None:
        return
    st = bf.status(config)
    out(f"build check: current {st['current']}, minimum {st['minimum'] or '(none)'}, "
        f"{'OUTDATED' if st['outdated'] else 'ok'}")


def iter_records(blob):
    """(text start, text end) of each one-byte-length record, in file order."""
    pos = 0
    while pos + 10 <= len(blob):
        length = blob[pos + 9]
        if length >= 128:  # longer length fields: skip by the 7-bit encoding
            n, shift, i = 0, 0, pos + 9
            while i < len(blob) and blob[i] & 0x80:
                n |= (blob[i] & 0x7F) << shift
                shift += 7
                i += 1
            if i >= len(blob):
                return
            n |= blob[i] << shift
            yield i + 1, i + 1 + n
            pos = i + 1 + n
            continue
        yield pos + 10, pos + 10 + length
        pos += 10 + length


def scan_binary_log(ts, path):
    """Lines and players of one binary game log, read with the byte patterns."""
    with open(path, "rb") as f:
        blob = f.read()
    out(f"game log: {os.path.basename(path)} ({len(blob)} bytes)")
    players = []
    for start, end in iter_records(blob):
        text = ts.framed_text(blob, start)
        if text is None:  # long record: fall back to its bytes
            text = ts.decode_log_text(blob[start:end])
        elif text == "":
            break  # still being written
        rec = blob[start:end]
        if (m := ts.TURN_RE.search(blob, start, end + 1)):
            out(f"  [turn {int(m.group(1))}] {ts.turn_player(blob, m)}")
        elif ts.JOIN_RE.search(rec):
            name = text.split(" joined the game", 1)[0]
            players.append(name)
            out(f"  [join] {name}")
        elif (m := ts.PLAY_RE.search(rec)):
            cid = ts.catalog_id_from_log(int(m.group(4)))
            out(f"  [{ts.decode_log_text(m.group(2))}] {ts.decode_log_text(m.group(3))} "
                f"(catalogue id {cid}){ts.decode_log_text(rec[m.end():]).rstrip('.')}")
        else:
            kind = next((k for rx, k in ((ts.DRAW_RE, "draw"), (ts.END_RE, "end"),
                                         (ts.MATCH_STATUS_RE, "match"), (ts.CHOOSES_RE, "choice"),
                                         (ts.BEGINS_RE, "hand"), (ts.MULL_RE, "mulligan"))
                         if rx.search(rec)), "line")
            out(f"  [{kind}] {text}")
    out("players: " + ", ".join(players))


def main(argv):
    ap = argparse.ArgumentParser(prog="standin", description=__doc__)
    ap.add_argument("--game-log", default=SAMPLE_MATCH_LOG, help="a binary game log to read")
    ap.add_argument("--min-version", default="1.2.0", help="minimum supported version in the host configuration")
    ap.add_argument("--swapguide", metavar="ARCHETYPE", help="print the pre-match sideboard plan of a sample deck against ARCHETYPE")
    ap.add_argument("--swap-deck", default="dimir-murktide", help="sample deck (host/samples/decks/) for --swapguide")
    ap.add_argument("--swap-format", default="Modern", help="format of the --swapguide match")
    args = ap.parse_args(argv)
    mods = import_all()
    show_build_check(mods, {"min_client_version": args.min_version})
    if "tracescan" in mods:
        scan_binary_log(mods["tracescan"], args.game_log)
    if args.swapguide and "swapguide" in mods:
        from standin import swapdemo
        swapdemo.show_plan(mods["swapguide"], args.swapguide, args.swap_deck, args.swap_format, out)
    return 0

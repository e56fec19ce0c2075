"""The stand-in host's main job.

``python -m standin [MTGO_DIR]`` (the default, "live"): prints the
minimum-build check, then starts both watcher threads and prints every event
they queue: on a temporary copy of the bundled sample client folder while a
small player process plays a draft and a match into it (ends by itself), or
on a real MTGO folder until Ctrl-C.

``python -m standin samples``: imports every built service module, prints the
minimum-build check, plays the bundled sample game log through the host's
game-log reader (in several appends, polling between them) printing its
events, and reports which MTGO text log would be followed.

``python -m standin plan ARCHETYPE [--deck D] [--format F]``: the pre-match
sideboard plan of a bundled deck against an archetype.
"""

import argparse
import difflib
import glob
import importlib
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(os.path.dirname(HERE), "samples")
SAMPLE_MATCH_LOG = os.path.join(SAMPLES, "gamelogs", "Match_GameLog_5f0c7a52-3b7e-4d38-9a51-2f0e6c1d8b44.dat")
SAMPLE_MTGO_ROOT = os.path.join(SAMPLES, "mtgo")

DELIVERABLES = (
    "tracescan", "watchers", "swapguide", "identcore", "fieldintel", "decknamer",
    "gamecoach", "pairledger", "cardlens", "cardworth", "listforge", "buildfloor",
)


class UsageError(Exception):
    """A mistake in the command line or the settings: one line, exit 2."""


def out(line=""):
    print(line, flush=True)


# Settings of the stand-in host that hold numbers: (name, convert, what is expected).
NUMBER_SETTINGS = (
    ("PELLUCOR_POLL_INTERVAL", lambda v: float(v) > 0, "a number of seconds greater than 0, such as 0.5"),
    ("PELLUCOR_MTGO_WINDOW", lambda v: int(v) >= 0, "a window handle: a whole number, 0 for no window"),
)


def check_settings(environ=os.environ):
    """Names the first setting whose value cannot be used."""
    for name, ok, expected in NUMBER_SETTINGS:
        value = environ.get(name)
        if not value:
            continue
        try:
            good = ok(value.strip())
        except ValueError:
            good = False
        if not good:
            raise UsageError(f"the setting {name} is {value!r}; expected {expected}")


def check_mtgo_folder(path):
    """A folder that holds one folder per client version, each with its
    mtgo.log; anything else is a UsageError saying what was expected."""
    expected = f"expected an MTGO folder holding <client version>{os.sep}mtgo.log"
    if not os.path.exists(path):
        commands = ", ".join(COMMANDS)
        close = difflib.get_close_matches(path, list(COMMANDS), n=1)
        if close or os.sep not in path:
            hint = f" (did you mean {close[0]!r}?)" if close else ""
            raise UsageError(f"{path!r} is neither a command ({commands}) nor an existing folder{hint}")
        raise UsageError(f"no such folder: {os.path.abspath(path)}; {expected}")
    if not os.path.isdir(path):
        raise UsageError(f"{os.path.abspath(path)} is a file; {expected}")
    if not glob.glob(os.path.join(glob.escape(path), "*", "mtgo.log")):
        raise UsageError(f"{os.path.abspath(path)} holds no client log; {expected}")


def import_all():
    loaded = {}
    for name in DELIVERABLES:
        try:
            loaded[name] = importlib.import_module("service." + name)
        except ImportError as e:
            missing = getattr(e.__cause__, "name", None) if isinstance(e.__cause__, ImportError) else None
            if getattr(e, "name", None) == "service." + name or (missing or "").startswith("service."):
                continue  # not built (yet), or a module it binds is not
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


def describe(ev):
    """One console line for an event of the game-log reader."""
    kind = ev.get("kind")
    who = ev.get("player")
    if kind == "card":
        how = ""
        if ev.get("method"):
            how = f" [{ev['method']}{'' if ev.get('from_library') else ', not from library'}]"
        return (f"  turn {ev.get('turn')}: {who} {ev['action']} {ev['card']} "
                f"(catalogue id {ev['cat_id']}){how}")
    if kind == "turn":
        return f"  [turn {ev['turn']}] {who}{' (extra turn)' if ev.get('extra') else ''}"
    rest = ", ".join(f"{k}={v}" for k, v in ev.items() if k not in ("kind", "player") and v is not None)
    return f"  [{kind}] {who or ''}{' ' if who and rest else ''}{rest}"


def scan_binary_log(ts, path, pieces=4):
    """Plays one binary game log into a temporary copy in several appends
    (cut at arbitrary bytes, as a poll can land mid-record) and prints what
    the host's game-log reader reports after each append."""
    from service.file_tail import FileTail  # the stand-in host's reader

    with open(path, "rb") as f:
        blob = f.read()
    out(f"game log: {os.path.basename(path)} ({len(blob)} bytes, played in {pieces} appends)")
    players = []
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, os.path.basename(path))
        open(copy, "wb").close()
        tail = FileTail(copy)
        step = max(1, -(-len(blob) // pieces))
        for i in range(0, len(blob) or 1, step):
            with open(copy, "ab") as f:
                f.write(blob[i:i + step])
            events = tail.poll()
            out(f" append {i // step + 1}: {min(i + step, len(blob))} bytes written, {len(events)} event{'' if len(events) == 1 else 's'}")
            for ev in events:
                if ev.get("kind") == "join":
                    players.append(ev.get("player"))
                out(describe(ev))
    out("players: " + ", ".join(players))


def show_active_text_log(ts):
    found = ts.find_active_mtgo_log()
    out(f"text log: {found}" if found else f"text log: none found ({ts.MTGO_TEXT_LOG_GLOB})")


def samples(argv):
    ap = argparse.ArgumentParser(prog="standin samples",
                                 description="Plays the bundled sample game log through the host's game-log reader.")
    ap.add_argument("--game-log", default=SAMPLE_MATCH_LOG, help="The binary game log to read (default: the bundled one).")
    ap.add_argument("--min-version", default="1.2.0",
                    help="The minimum supported version in the host configuration (default: %(default)s).")
    args = ap.parse_args(argv)
    if not os.path.isfile(args.game_log):
        raise UsageError(f"no such game log: {os.path.abspath(args.game_log)}")
    # The bundled client folder, unless the caller names one (read when
    # service.paths is first imported).
    os.environ.setdefault("PELLUCOR_MTGO_ROOT", SAMPLE_MTGO_ROOT)
    mods = import_all()
    show_build_check(mods, {"min_client_version": args.min_version})
    if "tracescan" in mods:
        scan_binary_log(mods["tracescan"], args.game_log)
        show_active_text_log(mods["tracescan"])
    return 0


def plan_main(argv):
    from standin import swapdemo

    ap = argparse.ArgumentParser(prog="standin plan",
                                 description="Prints the pre-match sideboard plan of a deck against an archetype.")
    ap.add_argument("archetype", help='The opponent\'s archetype, such as "Boros Energy" (any case).')
    ap.add_argument("--deck", default=swapdemo.DEFAULT_DECK,
                    help="A deck file, or the name of a deck in host/samples/decks/ (default: %(default)s).")
    ap.add_argument("--format", default="Modern", help="The match's constructed format (default: %(default)s).")
    args = ap.parse_args(argv)
    import service.swapguide as sg

    try:
        swapdemo.show_plan(sg, args.archetype, args.deck, args.format, out)
    except swapdemo.PlanError as e:
        raise UsageError(str(e)) from None
    return 0


def live_main(argv):
    from standin import live

    ap = argparse.ArgumentParser(prog="standin", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mtgo_dir", nargs="?",
                    help="A real MTGO folder to follow until Ctrl-C (default: a copy of the bundled sample).")
    ap.add_argument("--min-version", default="1.2.0",
                    help="The minimum supported version in the host configuration (default: %(default)s).")
    args = ap.parse_args(argv)
    if args.mtgo_dir:
        check_mtgo_folder(args.mtgo_dir)

    def prelude():
        # Runs once the settings point at the folder to follow.
        mods = import_all()
        show_build_check(mods, {"min_client_version": args.min_version})
        if "tracescan" in mods:
            show_active_text_log(mods["tracescan"])
        return mods

    if args.mtgo_dir:
        return live.run_folder(args.mtgo_dir, prelude)
    rc = live.run_sample(prelude)
    from standin import deckdemo

    deckdemo.show_after_draft(out)  # the deck the player would build after the league draft
    return rc


COMMANDS = {
    "live": live_main,
    "samples": samples,
    "plan": plan_main,
}


def main(argv):
    try:
        check_settings()
        if argv and argv[0] in COMMANDS:
            return COMMANDS[argv[0]](argv[1:])
        return live_main(argv)
    except UsageError as e:
        print(f"standin: error: {e}", file=sys.stderr, flush=True)
        return 2
    except KeyboardInterrupt:
        out("stopped")
        return 130

"""The stand-in host following MTGO live: both watcher threads on one log
directory, their queue drained and each event printed as a line.

With no directory the bundled sample client folder is copied to a temporary
folder, and a small player process (standin.player) writes a league draft
and a match into the copy while the watchers follow it; the run ends once
the player is done and the queue has gone quiet. With a real MTGO folder
the run goes on until Ctrl-C.
"""

import os
import queue
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = os.path.dirname(HERE)
SAMPLE_MTGO_ROOT = os.path.join(HOST, "samples", "mtgo")
POLL_INTERVAL = 0.1   # seconds between watcher passes on the sample
QUIET_S = 1.0         # the sample run ends after this long without events


def out(line=""):
    print(line, flush=True)


def _short(value, n=60):
    text = repr(value)
    if isinstance(value, str):
        return text  # paths and names whole
    return text if len(text) <= n else text[: n - 3] + "..."


def _rows(n):
    return f"{n} row" if n == 1 else f"{n} rows"


def describe(ev):
    """One readable line for any event of either watcher."""
    if not isinstance(ev, dict):
        return f"  {ev!r}"
    kind = ev.get("kind")
    marks = "".join(f" [{m}]" for m in ("recovered", "replayed", "editor_now") if ev.get(m))
    data = ev.get("data")
    if kind == "game_state":
        turn = data.get("Turn") if isinstance(data, dict) else None
        text = f"game {ev['game_id']} of match {ev['match_id']}: snapshot, turn {turn}"
    elif kind == "draft_pack":
        cards = ((data or {}).get("PendingPick") or {}).get("CardsAvailable") or []
        hint = f", {ev['picks_count_hint']} picks known" if "picks_count_hint" in ev else ""
        text = (f"draft {str((data or {}).get('DraftToken'))[:8]}: pack offers "
                f"{[c.get('CatalogID') for c in cards if isinstance(c, dict)]}{hint}")
    elif kind == "draft_pick":
        sels = (data or {}).get("Selections") or []
        text = f"draft {str((data or {}).get('DraftToken'))[:8]}: picked {[s.get('CatalogID') for s in sels]}"
    elif kind == "draft_picks_only":
        text = f"draft {str(ev.get('token'))[:8]}: picks so far {ev.get('picks')}"
    elif kind == "deck_used":
        text = f"{ev['username']} plays a deck of {_rows(len(ev['deck']))} in game {ev['game_id']}"
    elif kind == "league_pool":
        text = f"league {ev['league_id']} pool: {sum(q for _, q in ev['cards'])} cards"
    elif kind == "log_health":
        text = "text log stalled" if ev.get("stalled") else "text log written again"
    elif kind in ("match_change", "match_retired"):
        text = ", ".join(f"{k}={_short(v)}" for k, v in ev.items()
                         if k not in ("kind", "match_uuid") and v is not None)
    elif kind == "card":
        text = f"{ev.get('player')} {ev.get('action')} {ev.get('card')} (catalogue id {ev.get('cat_id')})"
    else:
        text = ", ".join(f"{k}={_short(v)}" for k, v in ev.items()
                         if k not in ("kind", "recovered", "replayed", "editor_now", "match_uuid") and v is not None)
    where = f" <{ev['match_uuid'][:8]}>" if ev.get("match_uuid") else ""
    return f"  [{kind}]{where}{' ' if text else ''}{text}{marks}"


def _sample_copy(tmp):
    """The bundled client folder copied into `tmp`; returns (mtgo root,
    match-log folder, text log path)."""
    root = os.path.join(tmp, "mtgo")
    shutil.copytree(SAMPLE_MTGO_ROOT, root)
    logs = [os.path.join(root, d, "mtgo.log") for d in sorted(os.listdir(root))]
    text_log = next(p for p in logs if os.path.isfile(p))
    matches = os.path.join(tmp, "matches")
    os.makedirs(matches)
    return root, matches, text_log


def _settings(root, matches, config=None):
    """Points the stand-in host's settings at this folder (read when
    service.paths is first imported)."""
    os.environ["PELLUCOR_MTGO_ROOT"] = root
    if matches:
        os.environ["PELLUCOR_MATCH_LOG_DIR"] = matches
    os.environ["PELLUCOR_POLL_INTERVAL"] = str(POLL_INTERVAL)
    if config:
        os.environ["PELLUCOR_CONFIG_DIR"] = config


def _start_watchers(q, watch_dir):
    import service.watchers as w

    w.POLL_INTERVAL = POLL_INTERVAL  # bound at import; the setting may have come too late
    match = w.Watcher(watch_dir, q)
    text = w.MtgoLogWatcher(q)
    match.start()
    text.start()
    return match, text


def poll_once(path, samples_log):
    """The text watcher's events from one poll of `path` read from its
    start (the tournament sampler writing to `samples_log`)."""
    import service.watchers as w

    q = queue.Queue()
    watcher = w.MtgoLogWatcher(q)
    watcher._tournament_sampler = w.TournamentSampler(str(samples_log))
    watcher._path, watcher._offset, watcher._seen_size = str(path), 0, os.path.getsize(path)
    watcher._poll_once()
    events = []
    while not q.empty():
        events.append(q.get_nowait())
    return events


def _drain(q, until, seen=lambda ev: None, echo=True):
    """Prints events until `until(quiet seconds)` says stop; returns how many.
    With `echo` false, `seen` prints each event itself."""
    n = 0
    last = time.monotonic()
    while True:
        try:
            ev = q.get(timeout=0.05)
        except queue.Empty:
            if until(time.monotonic() - last):
                return n
            continue
        last = time.monotonic()
        n += 1
        seen(ev)
        if echo:
            out(describe(ev))


def run_sample(prelude=lambda: None, pause=0.15):
    """The sample run: the player's draft and two matches, followed live;
    after game one of each match the host's advice for game two is printed
    (the local backend serving the bundled archetype indexes)."""
    from standin import roads

    with tempfile.TemporaryDirectory(prefix="standin-live-") as tmp, roads.LocalBackend() as backend:
        root, matches, text_log = _sample_copy(tmp)
        _settings(root, matches, config=os.path.join(tmp, "config"))
        os.makedirs(os.environ["PELLUCOR_CONFIG_DIR"], exist_ok=True)
        # The host's card index holds every card of the sample run.
        saved_cards = os.environ.get("PELLUCOR_CARD_DATA")
        os.environ["PELLUCOR_CARD_DATA"] = roads.sample_card_data(tmp)
        prelude()
        out(f"live: following a copy of the bundled client folder in {tmp}")
        out(f"live: backend on {backend.url} serving the {', '.join(sorted(backend.server.indexes))} index")
        q = queue.Queue()
        _, text = _start_watchers(q, matches)
        # The player starts once the text log has been read back.
        deadline = time.monotonic() + 10
        while text._seen_size == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        go = os.path.join(tmp, "match-followed")
        from service import pairledger
        desk = roads.MatchDesk(out, history=pairledger.MatchupStore(os.environ["PELLUCOR_CONFIG_DIR"]))

        def seen(ev):
            if isinstance(ev, dict) and ev.get("kind") == "match_change" and ev.get("match_uuid"):
                open(f"{go}.{ev['match_uuid'][:8]}", "w").close()

        def shown(ev):
            # The event's own line first, then what the host makes of it.
            out(describe(ev))
            seen(ev)
            desk.feed(ev)

        env = dict(os.environ, PYTHONPATH=HOST + os.pathsep + os.environ.get("PYTHONPATH", ""))
        # Its own session: a Ctrl-C at the terminal reaches this process only,
        # which then ends the player itself.
        player = subprocess.Popen([sys.executable, "-m", "standin.player", "--text-log", text_log,
                                   "--match-dir", matches, "--pause", str(pause), "--go-file", go], env=env,
                                  start_new_session=True)
        try:
            n = _drain(q, lambda quiet: player.poll() is not None and quiet >= QUIET_S, shown, echo=False)
        except KeyboardInterrupt:
            _end(player)
            out("live: stopped")
            return 130
        finally:
            _end(player)
            if saved_cards is None:
                os.environ.pop("PELLUCOR_CARD_DATA", None)
            else:
                os.environ["PELLUCOR_CARD_DATA"] = saved_cards
        out(f"live: player done (exit {player.returncode}), {_events(n)}")
        return 0 if player.returncode == 0 else 1


def _events(n):
    return f"{n} event" if n == 1 else f"{n} events"


def _end(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run_folder(root, prelude=lambda: None):
    root = os.path.abspath(root)
    _settings(root, None)
    prelude()
    out(f"live: following MTGO under {root} (Ctrl-C to stop)")
    q = queue.Queue()
    _start_watchers(q, root)
    try:
        _drain(q, lambda quiet: False)
    except KeyboardInterrupt:
        out("live: stopped")
    return 0

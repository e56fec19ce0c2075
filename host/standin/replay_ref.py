"""A plain Python reading of the text-log watcher's start-up replay, used by
the tests and benchmarks as an oracle: the log read line by line with the
module's patterns."""

import json
import os

WINDOW = 16_000_000


class _Bad(Exception):
    """A draft message of unexpected shape: skipped whole."""


def _token(msg):
    tok = msg.get("DraftToken")
    if not tok:
        return None
    if not isinstance(tok, str):
        raise _Bad
    return tok


def _list(value):
    if not value:
        return []
    if not isinstance(value, list):
        raise _Bad
    return value


def _ids(sels, skip_reservations):
    out = []
    for sel in _list(sels):
        if not isinstance(sel, dict):
            raise _Bad
        if skip_reservations and sel.get("IsReservation"):
            continue
        cid = sel.get("CatalogID")
        if cid is None:
            continue
        if not isinstance(cid, int) or isinstance(cid, bool):
            raise _Bad
        out.append(cid)
    return out


def reference_replay(watcher, path, w=None, league_cls=None, meta_cls=None, parse_draft=None):
    """What the replay does, read line by line with the module's patterns
    (`w`: service.watchers, or any namespace with its names) and the scanners
    made by `league_cls` and `meta_cls` (the module's own by default; pass
    standin.watchers_ref's for a reading without native code)."""
    if w is None:
        import service.watchers as w
    league_cls = league_cls or w.LeagueLineScanner
    meta_cls = meta_cls or w.MatchMetadataScanner
    parse_draft = parse_draft or w._parse_draft_json
    try:
        size = os.path.getsize(path)
    except OSError:
        watcher._offset = 0
        return
    watcher._offset = size
    put = watcher.queue.put

    def say(text):
        print("[mtgo-log] " + text, flush=True)

    try:
        tail_bytes = min(WINDOW, size)
        with open(path, "rb") as f:
            f.seek(size - tail_bytes)
            raw = f.read()
        complete = raw[: raw.rfind(b"\n") + 1]
        watcher._offset = size - tail_bytes + len(complete)
        tail = complete.decode("utf-8", "replace")

        league, meta = league_cls(), meta_cls()
        last_pack, last_pack_pos, last_pack_picks, cards_left = None, -1, 0, 0
        last_done_pos = last_pick_pos = -1
        last_pool, last_pool_pos, last_flip, last_flip_pos = None, -1, None, -1
        last_deck_used = last_game_state = None
        picks_by_token, last_draft_token, twitch_lines, league_events = {}, None, 0, []
        offset_in_tail = 0
        for line in tail.splitlines(keepends=True):
            line_start = offset_in_tail
            offset_in_tail += len(line)
            fed = line.rstrip("\r\n")
            for ev in league.feed(fed):
                if ev.get("kind") == "league_pool":
                    last_pool, last_pool_pos = ev, line_start
                    continue
                league_events.append(ev)
                if ev.get("view") == "deckbuilding":
                    last_flip, last_flip_pos = ev, line_start
            league_events.extend(meta.feed(fed))
            if "Twitch Info" in line:
                twitch_lines += 1
            m = w.GAME_STATE_RE.search(line)
            if m:
                try:
                    last_game_state = (int(m.group(1)), int(m.group(2)),
                                       int(m.group(3)) if m.group(3) else None, json.loads(m.group(4)))
                except Exception:
                    pass
                continue
            m = w.DECK_USED_RE.search(line)
            if m:
                try:
                    last_deck_used = (m.group(1), int(m.group(2)), json.loads(m.group(3)))
                except Exception:
                    pass
                continue
            m = w.DRAFT_PACK_RE.search(line)
            if m:
                msg = parse_draft(m.group(1))
                if msg is None:
                    continue
                try:
                    if not isinstance(msg, dict):
                        raise _Bad
                    tok = _token(msg)
                    pending = msg.get("PendingPick")
                    if pending and not isinstance(pending, dict):
                        raise _Bad
                    left = len(_list((pending or {}).get("CardsAvailable")))
                except _Bad:
                    continue
                last_pack, last_pack_pos, cards_left = msg, line_start, left
                if tok:
                    last_draft_token = tok
                    last_pack_picks = len(picks_by_token.setdefault(tok, []))
                continue
            m = w.DRAFT_PICK_RE.search(line)
            if m:
                msg = parse_draft(m.group(1))
                if msg is None:
                    continue
                try:
                    if not isinstance(msg, dict):
                        raise _Bad
                    tok = _token(msg)
                    if not tok:
                        continue
                    made = msg.get("PicksMade")
                    if made:
                        new = []
                        for entry in _list(made):
                            if not isinstance(entry, dict):
                                raise _Bad
                            new += _ids(entry.get("Selections"), False)
                    else:
                        own = _ids(msg.get("Selections"), True)
                except _Bad:
                    continue
                last_draft_token, last_pick_pos = tok, line_start
                if made:
                    if new:
                        picks_by_token[tok] = new
                else:
                    for cid in own:
                        picks_by_token.setdefault(tok, []).append(cid)
                continue
            if w.DRAFT_DONE_RE.search(line):
                last_done_pos = line_start

        if twitch_lines == 0 and len(tail) > 524288:
            say(f"no 'Twitch Info' lines in the last {len(tail) // 1024}KB of mtgo.log. Every deck, draft "
                "pack and game snapshot the tracker reads arrives on that channel, so nothing will display "
                "until it appears. If games were played this session, check MTGO's streaming/Twitch log setting.")
        for ev in league_events:
            if ev.get("kind") == "league_panel":
                put(dict(ev, recovered=True))
        recent_picks = picks_by_token.get(last_draft_token) or [] if last_draft_token else []
        if recent_picks:
            put({"kind": "draft_picks_only", "token": last_draft_token, "picks": list(recent_picks),
                 "recovered": True})
            say(f"recovered {len(recent_picks)} draft picks from log (token {last_draft_token[:8]})")
        pool_newer = last_pool is not None and last_pool_pos > last_pack_pos and last_pool_pos > last_pick_pos
        pool_replaces_draft = False
        if pool_newer:
            pool_cards = w.league_pool_cards(last_pool["cards"])
            pool_replaces_draft = not w.pool_is_draft_of(pool_cards, recent_picks)
            put(dict(last_pool, recovered=True))
            say(f"recovered league pool from log (league {last_pool.get('league_id')}, {len(pool_cards)} cards)")
        if last_deck_used is not None:
            user, game, deck = last_deck_used
            put({"kind": "deck_used", "username": user, "game_id": game, "deck": deck, "recovered": True})
            say(f"recovered deck for game {game} ({len(deck)} entries) from log")
        for ev in league_events:
            if ev.get("kind") in ("match_league_link", "match_metadata"):
                put(dict(ev, recovered=True))
        if last_game_state is not None:
            game, match, event, data = last_game_state
            put({"kind": "game_state", "game_id": game, "match_id": match, "event_id": event, "data": data,
                 "recovered": True})
            say(f"recovered last game state for game {game}")
        should_replay, reason = last_pack is not None, None
        if should_replay and last_done_pos > last_pack_pos:
            should_replay, reason = False, "draft already moved to deck building"
        if should_replay and pool_newer:
            should_replay, reason = False, "a league pool was granted after the last pack"
        if should_replay and cards_left <= 1 and len(recent_picks) >= 41:
            should_replay, reason = False, f"last pack was final pick (1 card, {len(recent_picks)} picks made)"
        if should_replay:
            put({"kind": "draft_pack", "data": last_pack, "picks_count_hint": last_pack_picks})
            say("replayed recent draft state on startup")
        elif reason:
            say("not entering draft mode: " + reason)
        if last_done_pos > last_pack_pos and recent_picks and not pool_replaces_draft:
            put({"kind": "draft_done", "replayed": True})
            say(f"re-emitted draft_done from replay ({len(recent_picks)} picks recovered)")
        if last_flip is not None and last_flip_pos > max(last_pack_pos, last_pick_pos, last_pool_pos):
            put(dict(last_flip, recovered=True, editor_now=True))
            say(f"league editor open at startup: {(last_flip.get('event_token') or '?')[:8]}")
        watcher._league_scanner, watcher._match_metadata_scanner = league, meta
    except Exception as e:
        say(f"startup replay failed: {e}")

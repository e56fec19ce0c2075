"""A plain Python reading of service.watchers' line scanners and of the
text-log watcher's per-line work, used by tests and benchmarks as an oracle
(no native code inside: the patterns are the interpreter's `re` objects that
the module binds, passed in as `ns`)."""

import json



def parse_draft_json(blob):
    # MTGO drops the outermost closing braces of these messages (both
    # service.watchers and service.tracescan repair them this way).
    opened, closed = blob.count("{"), blob.count("}")
    if opened > closed:
        blob += "}" * (opened - closed)
    try:
        return json.loads(blob)
    except Exception:
        return None


def _json(text):
    try:
        return json.loads(text), True
    except Exception:
        return None, False


def _int(text):
    try:
        return int(text)
    except (TypeError, ValueError):  # beyond the interpreter's digit limit
        return None


class _LineScanner:
    """A line at a time: anything but a str gives nothing, and a line the
    scanner fails on gives nothing and resets it."""

    def feed(self, line):
        if not isinstance(line, str):
            return []
        out = []
        try:
            self._step(line, out)
        except Exception:
            self._reset()
            return []
        return out


class LeagueLineScanner(_LineScanner):
    _MAX_CONT_LINES = 40

    def __init__(self, ns):
        self.ns = ns
        self._mode = None
        self._acc = {}
        self._left = 0

    def _reset(self):
        self._mode = None

    def _step(self, line, out):
        ns = self.ns
        if ns.TIMESTAMPED_LINE_RE.match(line):
            if self._mode == "grant":
                a = self._acc
                print(f"[mtgo-log] league pool grant cut short: {len(a['rows'])} of {a['expected']} rows", flush=True)
            self._mode = None
            self._header(line, out)
            return
        if self._mode is None:
            return
        self._left -= 1
        if self._left < 0:
            self._mode = None
            return
        a = self._acc
        if self._mode == "grant":
            m = ns.LEAGUE_POOL_ROW_RE.match(line)
            if m:
                cid, qty = _int(m.group(1)), _int(m.group(2))
                if cid is not None and qty is not None:
                    a["rows"].append([cid, qty])
            if len(a["rows"]) >= a["expected"]:
                self._mode = None
                out.append({"kind": "league_pool", "league_id": a["league_id"], "cards": a["rows"]})
        elif self._mode == "panel":
            m = ns.EVENT_TOKEN_KV_RE.match(line)
            if m:
                a["event_token"] = m.group(1)
            m = ns.EVENT_ID_KV_RE.match(line)
            if m and _int(m.group(1)) is not None:
                a["event_id"] = _int(m.group(1))
            if "event_token" in a and "event_id" in a:
                self._mode = None
                out.append({"kind": "league_panel", **a})
        elif self._mode == "mgmt":
            m = ns.MATCH_ID_KV_RE.match(line)
            if m and _int(m.group(1)) is not None:
                a["match_id"] = _int(m.group(1))
            m = ns.LEAGUE_TOKEN_KV_RE.match(line)
            if m:
                a["league_token"] = m.group(1)
            if "match_id" in a and "league_token" in a:
                self._mode = None
                out.append({"kind": "match_league_link", **a})

    def _header(self, line, out):
        ns = self.ns
        g = ns.LEAGUE_POOL_GRANT_RE.search(line)
        if g:
            league, expected = _int(g.group(1)), _int(g.group(2))
            if league is not None and expected is not None and expected > 0:
                self._acc = {"league_id": league, "expected": expected, "rows": []}
                self._left = expected + 5
                self._mode = "grant"
                return
        if ns.LEAGUE_PANEL_RE.search(line):
            a = {}
            if "LeagueDeckBuildingViewModel" in line:
                a["view"] = "deckbuilding"
            self._left = self._MAX_CONT_LINES
            self._acc = a
            self._mode = "panel"
            return
        if ns.GAME_MGMT_HEADER_MARKER in line:
            self._left = self._MAX_CONT_LINES
            self._acc = {}
            self._mode = "mgmt"
            return
        if ns.LEAGUE_JOIN_REQ_MARKER in line:
            out.append({"kind": "league_join_request"})
            return
        if ns.LEAGUE_DROP_REQ_MARKER in line:
            out.append({"kind": "league_drop"})


class MatchMetadataScanner(_LineScanner):
    _KEYS = {"PlayFormatCd": "format_code", "GameStructureCd": "game_structure"}

    def __init__(self, ns):
        self.ns = ns
        self._fields = {}
        self._remaining = 0
        self._sent = None

    def _reset(self):
        self._fields, self._sent, self._remaining = {}, None, 0

    def _step(self, line, out):
        ns = self.ns
        if ns.TIMESTAMPED_LINE_RE.match(line):
            self._fields = {}
            self._sent = None
            self._remaining = 40 if ns.GAME_MGMT_HEADER_MARKER in line else 0
            return
        if self._remaining <= 0:
            return
        self._remaining -= 1
        f = self._fields
        m = ns.MATCH_ID_KV_RE.match(line)
        if m and _int(m.group(1)) is not None:
            f["match_id"] = _int(m.group(1))
        if "=" in line:
            key, _, value = line.partition("=")
            entry = self._KEYS.get(key.strip())
            if entry and value.strip():
                f[entry] = value.strip()
        if "match_id" not in f or "format_code" not in f:
            return
        snap = tuple(sorted(f.items()))
        if snap == self._sent:
            return
        self._sent = snap
        out.append({"kind": "match_metadata", **f})


class LivePoll:
    """The per-line work of one live text-log poll: every line to the
    sampler (here: none), the league scanner, the metadata scanner, then the
    watcher's own patterns; returns the events in queue order."""

    def __init__(self, ns):
        self.ns = ns
        self.league = LeagueLineScanner(ns)
        self.metadata = MatchMetadataScanner(ns)

    def lines(self, raw):
        return raw.decode("utf-8", errors="replace").splitlines()

    def poll(self, raw):
        out = []
        ns = self.ns
        for line in self.lines(raw):
            out.extend(self.league.feed(line))
            out.extend(self.metadata.feed(line))
            m = ns.GAME_STATE_RE.search(line)
            if m:
                data, ok = _json(m.group(4))
                if not ok:
                    continue
                # An id int() refuses drops this line only.
                ids = [_int(m.group(1)), _int(m.group(2)), _int(m.group(3)) if m.group(3) else None]
                if ids[0] is None or ids[1] is None or (m.group(3) and ids[2] is None):
                    continue
                out.append({"kind": "game_state", "game_id": ids[0], "match_id": ids[1],
                            "event_id": ids[2], "data": data})
                continue
            done = False
            for rx, kind in ((ns.DRAFT_PACK_RE, "draft_pack"), (ns.DRAFT_PICK_RE, "draft_pick")):
                m = rx.search(line)
                if m:
                    data = parse_draft_json(m.group(1))
                    if data is not None:
                        out.append({"kind": kind, "data": data})
                    done = True
                    break
            if done:
                continue
            if ns.DRAFT_DONE_RE.search(line):
                out.append({"kind": "draft_done"})
                continue
            m = ns.DECK_USED_RE.search(line)
            if m:
                deck, ok = _json(m.group(3))
                if not ok:
                    continue
                game = _int(m.group(2))
                if game is None:
                    continue
                out.append({"kind": "deck_used", "username": m.group(1), "game_id": game, "deck": deck})
        return out



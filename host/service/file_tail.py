"""Stand-in for the host's `service.file_tail`: the incremental reader of one
MTGO binary game log (``Match_GameLog_<uuid>.dat``).

``FileTail(path)`` starts at the end of the file as it is when the reader is
created (a record that MTGO is still writing at that moment is read once it is
whole). Each ``poll()`` returns the events of the records appended since the
previous call, in file order, each exactly once: bytes of a record that is not
yet complete stay in the reader's buffer until a later poll completes it.
``FileTail._parse(blob, start)`` returns the events of a byte string read from
a file, starting at the record that begins at ``start``.

Records are framed as MTGO writes them (8 bytes of .NET ticks, a kind byte, the
text's length in .NET's 7-bit encoding, the UTF-8 text); only kind 0 records are
game lines. Where the framing is lost (a file cut at a random place, foreign
bytes) the reader skips to the next position that looks like a record header.
Each game line is matched with the byte patterns of ``service.tracescan``.

Events are plain dictionaries; ``kind`` is one of:

- ``"join"``: ``player`` joined the game.
- ``"watching"``: ``player`` (a spectator) started watching.
- ``"choice"``: ``player`` chose to ``play`` ``"first"`` or ``"second"``.
- ``"hand"``: ``player`` begins the game with ``count`` cards.
- ``"mulligan"``: ``player`` mulligans to ``count`` cards.
- ``"turn"``: turn number ``turn`` of ``player`` begins; ``extra`` is true for
  an additional turn.
- ``"card"``: a card sighting. ``player``; ``action``, one of ``"plays"``,
  ``"casts"``, ``"discards"``, ``"reveals"``, ``"cycles"``, ``"mill"`` (put
  into a graveyard or milled) and ``"exile"`` (put into exile); ``card``, the
  name as written (the face cast for split and adventure cards); ``cat_id``,
  the catalogue id; ``instance``, the card's id within the game; ``turn``, the
  number of the turn in progress (``None`` before the first turn line seen);
  ``method`` and ``from_library``, how a cast spell was cast (from the
  casting-method table; ``None`` and ``True`` for other actions).
- ``"draw"``: ``player`` draws ``count`` cards; ``card`` names the card that
  made the draw when the line says so, else ``None``.
- ``"scry"``: ``player`` scries ``amount``, keeping ``top`` and putting
  ``bottom`` on the bottom.
- ``"bottom"``: ``player`` puts a card on the bottom of a library.
- ``"look"``: ``player``'s ability of ``card`` looks at or reveals the top of a
  library.
- ``"shuffle"``: ``player`` shuffles; ``zone`` is ``"library"`` or
  ``"graveyard"`` (an ability that shuffles a graveyard, whose targeted player
  is ``target`` when the line names one, else ``None``).
- ``"end"``: the game ends for ``player``; ``result`` is the phrase MTGO wrote
  ("has conceded from the game", "wins the game", "loses the game", ...,
  "has run out of time and has lost the match"). A drawn game ("A and B lose
  the game.") gives one ``"end"`` per player with result "loses the game" and
  ``draw`` true.
- ``"match"``: the match score: ``player`` ``status`` (``"leads"`` or
  ``"wins"``) ``score`` (two integers as written); a tied match has ``player``
  ``None`` and ``status`` ``"tied"``.

Lines of no known kind give no event.
"""

import os

from service import tracescan as _ts

# Longest record text accepted; a longer length means the framing was lost.
_MAX_TEXT = 1 << 16
# A tail created on a file larger than this aligns on its last bytes only.
_ALIGN_MAX_BYTES = 8 << 20
_ALIGN_WINDOW = 1 << 16


def _varint(buf, i):
    """(value, index after it); None when cut off; False when malformed."""
    n = shift = 0
    for k in range(5):
        if i + k >= len(buf):
            return None
        b = buf[i + k]
        n |= (b & 0x7F) << shift
        if not b & 0x80:
            return n, i + k + 1
        shift += 7
    return False


def _header(buf, q, strict):
    """The record header at q: "short" (not all written yet), "bad", or
    (kind, text start, text length). ``strict`` is the stronger test used
    while looking for the framing again."""
    if q + 10 > len(buf):
        return "short"
    # .NET ticks of 1970 to 2100 have 0x08 or 0x09 in their top byte (its two
    # highest bits may carry the DateTime kind).
    if (buf[q + 7] & 0x3F) not in (0x08, 0x09):
        return "bad"
    kind = buf[q + 8]
    if strict and kind != 0:
        return "bad"
    v = _varint(buf, q + 9)
    if v is None:
        return "short"
    if v is False or v[0] > _MAX_TEXT:
        return "bad"
    length, c = v
    if strict and (length == 0 or (c < len(buf) and buf[c] < 0x20)):
        return "bad"
    return kind, c, length


def _resync(buf, q):
    """The next position from q on that may start a record (or from which
    that cannot be told yet)."""
    while True:
        z = buf.find(b"\x00", q + 8)
        if z < 0:
            return max(q, len(buf) - 8)
        q = z - 8
        h = _header(buf, q, True)
        if h == "short" or h != "bad":
            return q
        q += 1


def _int(raw):
    try:
        return int(raw)
    except ValueError:  # more digits than the interpreter converts
        return None


def _dec(raw):
    return _ts.decode_log_text(raw)


class FileTail:
    def __init__(self, path):
        self.path = path
        self._state = {"turn": None}
        self._buf = b""
        self._pos = 0
        try:
            with open(path, "rb") as f:
                size = f.seek(0, os.SEEK_END)
                start = max(0, size - _ALIGN_WINDOW) if size > _ALIGN_MAX_BYTES else 0
                f.seek(start)
                head = f.read(size - start)
        except OSError:
            return
        # Walk the existing records to learn where the last one ends (and
        # which turn is in progress); a record still being written stays
        # buffered.
        p = 0 if start == 0 else _resync(head, 0)
        used = self._walk(head, p, self._state, None)
        self._buf = head[used:]
        self._pos = start + len(head)

    @classmethod
    def _parse(cls, blob, start=0):
        """Events of the whole records in ``blob`` from offset ``start``."""
        blob = bytes(blob)
        events = []
        cls._walk(blob, min(max(0, int(start)), len(blob)), {"turn": None}, events)
        return events

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                size = f.seek(0, os.SEEK_END)
                if size < self._pos:
                    # Rewritten from scratch: read it anew.
                    self._pos, self._buf, self._state = 0, b"", {"turn": None}
                f.seek(self._pos)
                new = f.read(size - self._pos)
        except OSError:
            return []
        self._pos += len(new)
        buf = self._buf + new
        events = []
        used = self._walk(buf, 0, self._state, events)
        self._buf = buf[used:]
        return events

    # -- records ---------------------------------------------------------

    @classmethod
    def _walk(cls, buf, pos, state, events):
        """Parses the whole records from pos; returns where the first record
        not yet complete starts. ``events`` None: only follow the turns."""
        n = len(buf)
        while pos < n:
            h = _header(buf, pos, False)
            if h == "short":
                return pos
            if h == "bad":
                pos = _resync(buf, pos + 1)
                continue
            kind, c, length = h
            e = c + length
            if kind == 0 and 0 < length < 128:
                text = _ts.framed_text(buf, c)
                if text == "":
                    return pos  # still being written
            elif e > n:
                return pos
            else:
                text = None
            if kind == 0 and length:
                cls._line(buf, c, e, text, state, events)
            pos = e
        return pos

    @staticmethod
    def _player(frame, off, m):
        """Group 1 of a player pattern, with the letters that the pattern
        cannot take (such as accented ones) that stand before it in the name."""
        s = m.start(1)
        prefix = frame[off:s]
        if prefix and b"@" not in prefix and not any(ch in b" \t\r\n" for ch in prefix):
            return _dec(frame[off:m.end(1)]).strip()
        return _dec(m.group(1)).strip()

    @classmethod
    def _line(cls, buf, c, e, decoded, state, events):
        text = buf[c:e]
        # The record with its one-byte framing (so turn_player can read it) and
        # one byte after it, so that patterns looking past a name can end.
        if e - c < 128:
            frame, off = buf[c - 2:e] + b"\n", 2
        else:
            frame, off = text + b"\n", 0
        end = len(frame) - 1

        if text.startswith(b"@P"):
            m = _ts.TURN_RE.search(frame, off)
            if m:
                player = _ts.turn_player(frame, m)
                number = _int(m.group(1))
                if player is not None and number is not None:
                    state["turn"] = number
                    if events is not None:
                        if decoded is None:
                            decoded = _dec(text)
                        extra = decoded.rstrip().endswith(_ts.BONUS_TURN_SUFFIX)
                        events.append({"kind": "turn", "turn": number, "player": player, "extra": extra})
                return
        if events is None:
            return
        out = cls._events(frame, off, end, state)
        events.extend(out)

    @classmethod
    def _events(cls, frame, off, end, state):
        ts = _ts

        def search(rx):
            return rx.search(frame, off, end + 1)

        def card(m, action, name_g, a_g, b_g, tail=None, player=None):
            cid = _int(m.group(a_g))
            inst = _int(m.group(b_g))
            if cid is None or inst is None:
                return None
            method, from_library = None, True
            if tail is not None:
                method, from_library = ts.scan_cast_tail(tail)
            if player is None:
                player = cls._player(frame, off, m)
            return {"kind": "card", "player": player, "action": action,
                    "card": _dec(m.group(name_g)), "cat_id": ts.catalog_id_from_log(cid),
                    "instance": inst, "turn": state["turn"], "method": method,
                    "from_library": from_library}

        if (m := search(ts.JOIN_RE)):
            return [{"kind": "join", "player": cls._player(frame, off, m)}]
        if (m := search(ts.WATCHING_RE)):
            return [{"kind": "watching", "player": cls._player(frame, off, m)}]
        if (m := search(ts.CHOOSES_RE)):
            return [{"kind": "choice", "player": cls._player(frame, off, m), "play": _dec(m.group(2))}]
        if (m := search(ts.BEGINS_RE)):
            return [{"kind": "hand", "player": cls._player(frame, off, m),
                     "count": ts._parse_count(_dec(m.group(2)))}]
        if (m := search(ts.MULL_RE)):
            return [{"kind": "mulligan", "player": cls._player(frame, off, m),
                     "count": ts._parse_count(_dec(m.group(2)))}]
        if (m := search(ts.TIMEOUT_RE)):
            phrase = _dec(frame[m.end(1):m.end()]).strip()
            return [{"kind": "end", "player": cls._player(frame, off, m), "result": phrase}]
        if (m := search(ts.DRAW_GAME_RE)):
            return [{"kind": "end", "player": p, "result": "loses the game", "draw": True}
                    for p in (cls._player(frame, off, m), _dec(m.group(2)).strip())]
        out = []
        if (m := search(ts.END_RE)):
            out.append({"kind": "end", "player": cls._player(frame, off, m), "result": _dec(m.group(2))})
        if (m := search(ts.MATCH_STATUS_RE)):
            out.append({"kind": "match", "player": cls._player(frame, off, m), "status": _dec(m.group(2)),
                        "score": [_int(m.group(3)), _int(m.group(4))]})
        elif (m := search(ts.MATCH_TIED_RE)):
            out.append({"kind": "match", "player": None, "status": "tied",
                        "score": [_int(m.group(1)), _int(m.group(2))]})
        if out:
            return out
        if (m := search(ts.SHUFFLE_REVEAL_RE)):
            out = []
            if (r := search(ts.PLAY_RE)) and r.group(2) == b"reveals":
                ev = card(r, "reveals", 3, 4, 5)
                if ev:
                    out.append(ev)
            out.append({"kind": "shuffle", "player": cls._player(frame, off, m), "zone": "library",
                        "target": None})
            return out
        if (m := search(ts.PLAY_RE)):
            verb = _dec(m.group(2))
            tail = frame[m.end():end] if verb == "casts" else None
            ev = card(m, verb, 3, 4, 5, tail)
            return [ev] if ev else []
        if (m := search(ts.MILL_RE)):
            ev = card(m, "mill", 2, 3, 4)
            return [ev] if ev else []
        if (m := search(ts.EXILE_FROM_LIB_RE)):
            ev = card(m, "exile", 2, 3, 4)
            return [ev] if ev else []
        if (m := search(ts.MILLS_HEADER_RE)):
            player = cls._player(frame, off, m)
            out = []
            for t in ts.MILLS_CARD_SUB_RE.finditer(m.group(2)):
                ev = card(t, "mill", 1, 2, 3, player=player)
                if ev:
                    out.append(ev)
            return out
        if (m := search(ts.DRAW_RE)):
            w = search(ts.WHEEL_RE)
            return [{"kind": "draw", "player": cls._player(frame, off, m),
                     "count": ts._parse_count(_dec(m.group(2))),
                     "card": _dec(w.group(2)) if w else None}]
        if (m := search(ts.SCRY_RESULT_RE)):
            return [{"kind": "scry", "player": cls._player(frame, off, m), "amount": _int(m.group(2)),
                     "top": _int(m.group(3)), "bottom": _int(m.group(4))}]
        if (m := search(ts.PUT_ON_BOTTOM_RE)):
            return [{"kind": "bottom", "player": cls._player(frame, off, m)}]
        out = []
        if (m := search(ts.LOOK_TRIGGER_RE)):
            out.append({"kind": "look", "player": cls._player(frame, off, m), "card": _dec(m.group(2))})
        if (m := search(ts.GRAVE_SHUFFLE_RE)):
            target = m.group(2)
            out.append({"kind": "shuffle", "player": cls._player(frame, off, m), "zone": "graveyard",
                        "target": _dec(target).strip() if target is not None else None})
        elif (m := search(ts.SHUFFLE_RE)):
            out.append({"kind": "shuffle", "player": cls._player(frame, off, m), "zone": "library",
                        "target": None})
        return out

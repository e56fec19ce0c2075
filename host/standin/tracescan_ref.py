"""A plain Python reading of service.tracescan's game-log decoders, used by
the tests and benchmarks as an oracle (no native code inside).

`reading_module(ts)` gives a stand-in for the module: its patterns and
constants (the interpreter's own `re` objects) with these functions in place
of the native ones, so the host's game-log reader can run on either.
"""

import json
import os
import types

BONUS_TURN_SUFFIX = " - Extra Turn"
_WORD_TO_INT = {"a": 1, "an": 1, "one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7,
                "eight": 8, "nine": 9, "ten": 10}


def decode_log_text(raw):
    return raw.decode("utf-8", errors="replace")


def framed_text(blob, start):
    if start < 2:
        return None
    length = blob[start - 1]
    if length == 0 or length >= 128:
        return None
    if blob[start - 2] != 0:
        return None
    end = start + length
    if end > len(blob):
        return ""
    return decode_log_text(blob[start:end])


def catalog_id_from_log(raw_id):
    return raw_id // 2


def turn_player(blob, m):
    text = None
    if blob[m.start() - 2:m.start()] == b"@P":
        text = framed_text(blob, m.start() - 2)
    if text == "":
        return None
    if text and text.startswith("@PTurn") and ":" in text:
        name = text.split(":", 1)[1].strip()
    else:
        name = decode_log_text(m.group(2)).strip()
    if name.endswith(BONUS_TURN_SUFFIX):
        name = name[:-len(BONUS_TURN_SUFFIX)].rstrip()
    return name


def _parse_count(s):
    s = s.strip().lower()
    if s.isdigit():
        return int(s)
    return _WORD_TO_INT.get(s, 1)


def load_casting_methods(path):
    try:
        with open(path, encoding="utf-8") as f:
            raw = json.load(f)
        methods = {k.lower(): v for k, v in (raw.get("methods") or {}).items()}
        return {"methods": methods, "free": frozenset(raw.get("free_effective_cost") or [])}
    except Exception:
        return {"methods": {}, "free": frozenset()}


def scan_cast_tail(tail, table):
    try:
        text = tail.decode("utf-8", errors="ignore").lower()
    except AttributeError:
        return None, True
    best, best_pos = None, None
    for phrase, entry in table["methods"].items():
        pos = text.find(phrase)
        if pos >= 0 and (best_pos is None or pos < best_pos):
            best, best_pos = entry, pos
    if best is None:
        return None, True
    return best.get("method"), bool(best.get("from_library", True))


def reading_module(ts):
    """The native module `ts` with these functions in place of its own."""
    ns = types.SimpleNamespace(**{k: getattr(ts, k) for k in dir(ts) if not k.startswith("__")})
    table = load_casting_methods(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(ts.__file__))),
                                              "data", "casting_methods.json"))
    ns.decode_log_text = decode_log_text
    ns.framed_text = framed_text
    ns.catalog_id_from_log = catalog_id_from_log
    ns.turn_player = turn_player
    ns._parse_count = _parse_count
    ns.scan_cast_tail = lambda tail: scan_cast_tail(tail, table)
    return ns

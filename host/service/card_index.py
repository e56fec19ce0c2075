"""Stand-in for the host's `service.card_index`: card records by MTGO
catalogue id and by name.

The cards come from a file in Scryfall's card shape (a list of cards, or an
object holding one under "data" or "cards"). Its path is the setting
``PELLUCOR_CARD_DATA``; unset, the small sample that ships in
``host/samples/cards.json``. A card's catalogue id is its ``mtgo_id`` (and
``mtgo_foil_id``). The file is re-read when the setting or the file changes:
as the host's in-memory table, the index checks the file itself at most once
per ``STAT_INTERVAL_S`` while the setting stays the same (a new setting is
read at once).

A record (`CardIndexRecord`) holds ``name``, ``cat_id``, ``is_land``,
``is_creature``, ``cmc``, ``colors`` (colour letters in WUBRG order, "" for
a colourless card), ``mana_cost``, ``type_line``, ``rarity``, ``power`` and
``toughness``; split, adventure and double-faced cards are described by
their front face, under their full Scryfall name ("Fire // Ice").
Every answer is a new dictionary that the caller owns.
"""

import json
import os
import threading
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CARD_DATA = os.path.join(os.path.dirname(_HERE), "samples", "cards.json")

STAT_INTERVAL_S = 1.0
_ENV_NAME = "PELLUCOR_CARD_DATA"

_lock = threading.Lock()
_state = {"key": None, "index": None}
# The fast path, replaced whole: (the setting's raw value as last seen, when
# the file is next due for a look, the index). A lookup then costs one dict
# read and a clock read.
_fast = (None, 0.0, None)

# os.environ keeps its values in `_data` under encoded keys; reading it
# directly sees exactly what os.environ.get sees, without its Python layers.
try:
    _env_data = os.environ._data
    _env_key = os.environ.encodekey(_ENV_NAME)
except AttributeError:  # not CPython's os.environ
    _env_data = _env_key = None


def card_data_path():
    return os.environ.get(_ENV_NAME) or DEFAULT_CARD_DATA


def _cards_of(doc):
    if isinstance(doc, list):
        return doc
    if isinstance(doc, dict):
        for key in ("data", "cards"):
            if isinstance(doc.get(key), list):
                return doc[key]
    return []


def _colour_string(letters):
    return "".join(c for c in "WUBRG" if c in (letters or ()))


def _front(card):
    faces = card.get("card_faces") or []
    return faces[0] if faces and isinstance(faces[0], dict) else {}


def _main_types(type_line):
    # "Legendary Creature — Human Soldier" -> "Legendary Creature"
    return type_line.split("\u2014", 1)[0]


def card_record(card):
    """The index record of one card in Scryfall's shape."""
    front = _front(card)
    type_line = card.get("type_line") or front.get("type_line") or ""
    front_type = front.get("type_line") or type_line.split(" // ", 1)[0]
    types = _main_types(front_type)
    mana_cost = card.get("mana_cost")
    if mana_cost is None:
        mana_cost = front.get("mana_cost") or ""
    colours = card.get("colors")
    if colours is None:
        colours = front.get("colors") or []
    try:
        cmc = float(card.get("cmc") or 0)
    except (TypeError, ValueError):
        cmc = 0.0
    cmc = int(cmc) if cmc.is_integer() else cmc
    cat_id = card.get("mtgo_id")
    return {
        "name": card.get("name") or "",
        "cat_id": cat_id if isinstance(cat_id, int) else 0,
        "is_land": "Land" in types,
        "is_creature": "Creature" in types,
        "cmc": cmc,
        "colors": _colour_string(colours),
        "mana_cost": mana_cost,
        "type_line": type_line,
        "rarity": card.get("rarity") or "",
        "power": card.get("power", front.get("power")),
        "toughness": card.get("toughness", front.get("toughness")),
    }


def _name_key(name):
    return " ".join(str(name).split()).lower()


_KEY_MEMO_MAX = 1 << 16
_MISSING = object()


class _Index:
    def __init__(self, cards):
        self.memo = {}      # name as given -> its key (or None), bounded
        self.cards = {}     # full name key -> Scryfall card
        self.records = {}   # full name key -> record
        self.faces = {}     # face name key -> full name key (front faces win)
        self.by_id = {}     # catalogue id -> full name key
        for card in cards:
            if not isinstance(card, dict) or not card.get("name"):
                continue
            key = _name_key(card["name"])
            self.cards[key] = card
            self.records[key] = card_record(card)
            faces = [f.get("name") for f in card.get("card_faces") or () if isinstance(f, dict)]
            faces += [part for part in card["name"].split(" // ")]
            for face in faces:
                fk = _name_key(face) if face else ""
                if fk and fk != key:
                    self.faces.setdefault(fk, key)
            for field in ("mtgo_id", "mtgo_foil_id"):
                cid = card.get(field)
                if isinstance(cid, int) and not isinstance(cid, bool) and cid > 0:
                    self.by_id.setdefault(cid, key)

    def key_of(self, name):
        if type(name) is str:
            key = self.memo.get(name, _MISSING)
            if key is _MISSING:
                key = self._key_of(name)
                if len(self.memo) >= _KEY_MEMO_MAX:
                    self.memo.clear()
                self.memo[name] = key
            return key
        return self._key_of(name)

    def _key_of(self, name):
        if not isinstance(name, str):
            return None
        key = _name_key(name)
        if not key:
            return None
        if key in self.records:
            return key
        if key in self.faces:
            return self.faces[key]
        # MTGO writes split cards as "Fire/Ice"; the front face decides.
        front = _name_key(key.split("/", 1)[0])
        if front in self.records:
            return front
        return self.faces.get(front)


def _load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return _cards_of(json.load(f))
    except (OSError, ValueError) as e:
        print(f"[card-index] cannot read {path}: {e}", flush=True)
        return []


def _index():
    if _env_data is not None:
        raw = _env_data.get(_env_key)
        seen, due, idx = _fast
        if raw is seen and time.monotonic() < due:
            return idx
    else:
        raw = _MISSING
    return _refresh(raw)


def _same_key(data, key):
    # The key object the environment table itself holds: a lookup by that
    # very object skips the byte compare an equal copy costs.
    for k in data:
        if k == key:
            return k
    return key


def _refresh(raw):
    global _fast, _env_key
    if _env_data is not None:
        _env_key = _same_key(_env_data, _env_key)
    path = card_data_path()
    try:
        stamp = os.stat(path).st_mtime_ns
    except OSError:
        stamp = None
    key = (path, stamp)
    with _lock:
        if _state["key"] != key:
            _state["index"] = _Index(_load(path))
            _state["key"] = key
        idx = _state["index"]
        if raw is not _MISSING:
            _fast = (raw, time.monotonic() + STAT_INTERVAL_S, idx)
        return idx


def _catalogue_id(cat_id):
    if isinstance(cat_id, bool):
        return None
    if isinstance(cat_id, int):
        return cat_id
    if isinstance(cat_id, str) and cat_id.strip().isdigit():
        return int(cat_id.strip())
    return None


def card_data(name):
    """The Scryfall card behind a name (shared with the other stand-ins)."""
    idx = _index()
    key = idx.key_of(name)
    return idx.cards.get(key) if key else None


# --- Call record -------------------------------------------------------------
# The three functions the modules bind (`resolve_card`, `lookup_by_name`,
# `printed_name`) count their calls, so tests can check how often and with
# what the modules ask. `call_counts()` gives the number of calls per
# function, `recent_calls()` the last calls as (function, arguments) in
# order (at most RECENT_CALLS of them, so a long run holds no growing list),
# and `reset_calls()` starts both again. The record takes no lock (these run
# a few hundred times per request): a call counts by stepping an
# itertools.count and is logged by one deque append, both atomic.
# resolve_card, the hottest, logs its arguments tuple alone; the others log
# a list [function, arguments], so the two never read alike.

import collections as _collections
import itertools as _itertools

RECENT_CALLS = 10000
_RECORDED = ("resolve_card", "lookup_by_name", "printed_name")
_call_lock = threading.Lock()
_counters = {fn: _itertools.count() for fn in _RECORDED}
_reads = dict.fromkeys(_RECORDED, 0)  # steps taken by call_counts() itself
_recent = _collections.deque(maxlen=RECENT_CALLS)
_log = _recent.append
# resolve_card's counter, read without a table lookup (reset_calls
# replaces it with the table's new one).
_resolve_count = _counters["resolve_card"]


def resolve_card(cat_id, name):
    """The record of a card by catalogue id first, by name second; None
    when the index holds neither."""
    # The hottest host call: what the host's in-memory table costs, a few
    # dict reads (the index's fast path and the name memo inline).
    next(_resolve_count)
    _log((cat_id, name))
    seen, due, idx = _fast
    try:
        raw = _env_data[_env_key]
    except (KeyError, TypeError):  # the setting unset, or not CPython's os.environ
        raw = None
    # Without CPython's table the fast path is never filled (due stays 0).
    if raw is not seen or time.monotonic() >= due:
        idx = _index()
    if type(cat_id) is int:
        key = idx.by_id.get(cat_id) if cat_id else None
    else:
        cid = _catalogue_id(cat_id)
        key = idx.by_id.get(cid) if cid else None
    if key is None:
        if type(name) is str:
            key = idx.memo.get(name, _MISSING)
            if key is _MISSING:
                key = idx.key_of(name)
        else:
            key = idx.key_of(name)
    return idx.records[key].copy() if key else None


def lookup_by_name(name):
    """The record of a card by name (any case, a face name, or "A/B" for a
    split card); None when unknown."""
    next(_counters["lookup_by_name"])
    _log(["lookup_by_name", (name,)])
    idx = _index()
    key = idx.key_of(name)
    return dict(idx.records[key]) if key else None


def printed_name(name):
    """The card's printed name; an unknown name comes back as given."""
    next(_counters["printed_name"])
    _log(["printed_name", (name,)])
    idx = _index()
    key = idx.key_of(name)
    if key:
        return idx.records[key]["name"]
    if name is None:
        return ""
    return name if isinstance(name, str) else str(name)


def call_counts():
    """Calls per function since the last reset, as a dict."""
    out = {}
    with _call_lock:
        for fn in _RECORDED:
            n = next(_counters[fn]) - _reads[fn]
            _reads[fn] += 1
            if n:
                out[fn] = n
    return out


def recent_calls():
    """The latest calls as (function name, arguments), oldest first."""
    with _call_lock:
        entries = list(_recent)
    return [("resolve_card", e) if type(e) is tuple else (e[0], e[1]) for e in entries]


def reset_calls():
    global _resolve_count
    with _call_lock:
        for fn in _RECORDED:
            _counters[fn] = _itertools.count()
            _reads[fn] = 0
        _resolve_count = _counters["resolve_card"]
        _recent.clear()


# --- Limited fields: rarity letter, role, land colours, tapped lands ---

import re as _re

_RARITY_LETTER = {"common": "C", "uncommon": "U", "rare": "R", "mythic": "M", "special": "R", "bonus": "M"}
_ADD_RE = _re.compile(r"\{([WUBRG])\}")
_SWEEPER_RE = _re.compile(
    r"(destroy|exile) all (other )?creatures|deals? \d+ damage to each (other )?creature|"
    r"all creatures get -\d+/-\d+|each creature gets -")
_REMOVAL_RE = _re.compile(
    r"(destroy|exile) target (\w+ )?(creature|permanent|nonland permanent|artifact or creature|planeswalker)|"
    r"deals? (\d+|x|damage equal to [^.]*?) damage to (any target|target (\w+ )?creature|"
    r"target creature or planeswalker)|target creature (an opponent controls )?gets -\d+/-\d+|"
    r"fights? (target|another target|up to one target)|deals damage equal to its power to (target|another target)|"
    r"return target (nonland permanent|creature) to its owner's hand|"
    r"tap target creature[^.]*\. it doesn't untap|put target creature on (the )?(top|bottom)")
_TRICK_RE = _re.compile(r"target creature( you control)? gets \+\d+/\+\d+|target creature gains (hexproof|indestructible)")


def _text_of(card):
    parts = [card.get("oracle_text") or ""]
    for face in card.get("card_faces") or ():
        if isinstance(face, dict):
            parts.append(face.get("oracle_text") or "")
    return "\n".join(parts).lower()


def _role(card, record):
    if record["is_land"]:
        return "land"
    text = _text_of(card)
    if _SWEEPER_RE.search(text):
        return "sweeper"
    if not record["is_creature"] and _REMOVAL_RE.search(text):
        return "removal"
    if record["is_creature"] and _REMOVAL_RE.search(text) and "enters" in text:
        return "removal"
    if "instant" in (record["type_line"] or "").lower() and _TRICK_RE.search(text):
        return "trick"
    return "creature" if record["is_creature"] else "spell"


def limited_record(card):
    """The index record of one card with the fields limited deck building
    reads: `rarity` as a letter (C, U, R, M), `role` (removal, sweeper,
    trick, creature, spell, land), and for lands `land_colors` (colours it
    can add, read from its text), `tapland` (always enters tapped) and
    `tapcond` (enters tapped unless a condition holds)."""
    rec = card_record(card)
    rec["cat_id"] = card.get("mtgo_id") if isinstance(card.get("mtgo_id"), int) else rec["cat_id"]
    rec["rarity"] = _RARITY_LETTER.get((card.get("rarity") or "").lower(), "")
    rec["role"] = _role(card, rec)
    if rec["is_land"]:
        text = _text_of(card)
        produced = card.get("produced_mana") or []
        letters = {c for c in produced if c in "WUBRG"} | set(_ADD_RE.findall(text.upper()))
        if "any color" in text or "one mana of any" in text:
            letters |= set("WUBRG")
        rec["colors"] = _colour_string(card.get("color_identity") or [])
        rec["land_colors"] = _colour_string(letters).lower()
        tapped = "enters the battlefield tapped" in text or "enters tapped" in text
        conditional = tapped and "unless" in text
        rec["tapland"] = tapped and not conditional
        rec["tapcond"] = conditional
    return rec


def _limited_of(idx, cat_id):
    """The limited record of a catalogue id the index holds, made once per
    loaded card file and kept in the index (an id and its foil id share
    one record); None for an id it does not hold."""
    key = idx.by_id.get(cat_id) if cat_id else None
    if key is None:
        return None
    by_key = idx.__dict__.setdefault("limited_by_key", {})
    rec = by_key.get(key)
    if rec is None:
        rec = by_key[key] = limited_record(idx.cards[key])
    idx.limited_by_id[cat_id] = rec
    return rec


def lookup_local(cat_id):
    """The local record of a catalogue id (`limited_record`), or None when
    the index does not hold it."""
    seen, due, idx = _fast  # _index()'s fast path, inline: asked once per pick
    if _env_data is None or _env_data.get(_env_key) is not seen or time.monotonic() >= due:
        idx = _index()
    table = idx.__dict__.get("limited_by_id")
    if table is None:
        table = idx.__dict__.setdefault("limited_by_id", {})
    if type(cat_id) is not int:
        cat_id = _catalogue_id(cat_id)
    rec = table.get(cat_id)
    if rec is None:
        rec = _limited_of(idx, cat_id)
        if rec is None:
            return None
    return rec.copy()

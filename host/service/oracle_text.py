"""Stand-in for the host's `service.oracle_text`: the cache of rules text.

Entries (`OracleMeta`) come from the card data of `service.card_index` and
hold ``text``, ``type_line`` and ``keywords``, all in lower case; a card with
several faces has its faces' texts joined by a line holding "//".

The cache starts warm (every card of the card data is at hand), as the
host's cache is once it has loaded its file. Tests that need the cold start
call `clear_cache(cold=True)`: then only names warmed by `prefetch_async`,
which works in a background thread, are at hand; `wait_idle()` waits for
those warm-ups.
"""

import threading

from service import card_index as _card_index

_lock = threading.Lock()
_cache = {}            # lower-case name -> entry
_state = {"cold": False}
_threads = []
# What the warm-ups know besides the cache, so that a request whose names
# are all at hand (or on their way) starts no thread, as the host's cache
# warms once and not per request: names a running warm-up has still to
# fetch, and names the card data did not hold (each with the index it was
# looked up in, so new card data is asked again).
_pending = set()
_missing = {}
_MISSING_MAX = 1 << 16


def _entry_of(card):
    faces = [f for f in card.get("card_faces") or () if isinstance(f, dict)]
    if card.get("oracle_text") is not None or not faces:
        text = card.get("oracle_text") or ""
    else:
        text = "\n//\n".join(f.get("oracle_text") or "" for f in faces)
    type_line = card.get("type_line") or " // ".join(f.get("type_line") or "" for f in faces)
    keywords = [str(k).lower() for k in card.get("keywords") or ()]
    return {"text": text.lower(), "type_line": type_line.lower(), "keywords": keywords}


def _fetch(name):
    card = _card_index.card_data(name)
    return _entry_of(card) if card else None


def get_cached_meta(names):
    """Entries already at hand for `names`, keyed by each name lower-cased;
    never waits for text that is not cached."""
    out = {}
    cache = _cache
    cold = _state["cold"]
    for name in names or ():
        if type(name) is not str and not isinstance(name, str):
            continue
        key = name.lower()
        bare = key.strip()
        if not bare:
            continue
        entry = cache.get(bare)  # a dict read needs no lock
        if entry is None:
            if cold:
                continue
            entry = _fetch(name)
            if entry is None:
                continue
            with _lock:
                _cache[bare] = entry
        answer = entry.copy()  # the caller's own entry: text, type_line and a list of keywords of its own
        answer["keywords"] = answer["keywords"][:]
        out[key] = answer
    return out


def _warm(names, idx):
    for name in names:
        key = name.lower().strip()
        entry = _fetch(name)
        with _lock:
            if entry is not None:
                _cache[key] = entry
            else:
                if len(_missing) >= _MISSING_MAX:
                    _missing.clear()
                _missing[key] = idx
            _pending.discard(key)


def prefetch_async(names):
    """Starts warming the cache for `names` in the background; returns at
    once. Names already cached, being warmed or known to be absent from the
    card data start nothing."""
    cache = _cache
    # The usual request: every name cached already (a dict read needs no lock).
    wanted = []
    for n in names or ():
        if type(n) is not str and not isinstance(n, str):
            continue
        key = n.lower().strip()
        if key and key not in cache:
            wanted.append(n)
    if not wanted:
        return None
    idx = _card_index._index()
    todo, seen = [], set()
    with _lock:
        for n in wanted:
            key = n.lower().strip()
            if key in _cache or key in _pending or key in seen or _missing.get(key) is idx:
                continue
            seen.add(key)
            todo.append(n)
        if not todo:
            return None
        _pending.update(seen)
        t = threading.Thread(target=_warm, args=(todo, idx), name="oracle-prefetch", daemon=True)
        _threads.append(t)
    try:
        t.start()
    except BaseException:
        with _lock:
            _pending.difference_update(seen)
            if t in _threads:
                _threads.remove(t)
        raise
    return None


def wait_idle(timeout=5.0):
    """Waits for the background warm-ups started so far."""
    with _lock:
        pending = list(_threads)
        _threads.clear()
    for t in pending:
        t.join(timeout)


def clear_cache(cold=False):
    """Empties the cache; with `cold`, only prefetched names come back."""
    wait_idle()
    with _lock:
        _cache.clear()
        _pending.clear()
        _missing.clear()
        _state["cold"] = bool(cold)

"""A plain Python reading of service.identcore, used as the oracle of the
property tests and as the baseline of the benchmark. No native code."""

import hashlib
import json
import re
from collections import Counter

VERSION = "rules-exemplars-3"
BASICS = {"plains", "island", "swamp", "mountain", "forest", "wastes"}
BASICS = BASICS | {"snow-covered " + b for b in BASICS}
FAMILY_MARGIN = 0.15
TIE_MIN_CARDS = 4

_FACE_SPLIT = re.compile(r"\s*//?\s*")


def card_key(name):
    if name is None:
        name = ""
    if not isinstance(name, str):
        raise TypeError("card name must be str or None")
    return _FACE_SPLIT.split(name.strip().lower(), 1)[0]


def counts(rows):
    out = Counter()
    for row in rows or []:
        if isinstance(row, dict):
            name = row["name"] if "name" in row else row["n"] if "n" in row else ""
            copies = row["count"] if "count" in row else row["c"] if "c" in row else 1
        else:
            name, copies = row[0], row[1]
        key = card_key(name)
        if not key:
            continue
        n = int(copies or 0)
        if n <= 0:
            continue
        out[key] += n
    return out


def fingerprint(main, side=None):
    boards = [sorted([k, v] for k, v in counts(b).items()) for b in (main, side)]
    text = json.dumps(boards, separators=(", ", ": "))
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:20]


# --- rules ---

_OPS = ("all", "any", "not")
_FIELDS = {"board", "cards", "min_distinct", "min_copies"}


def _exact_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _eval(rule, deck, complete):
    if not isinstance(rule, dict) or not rule:
        raise ValueError("A rule must be a nonempty object")
    ops = {k for k in rule if k in _OPS}
    if ops:
        if len(rule) > 1 or len(ops) > 1:
            raise ValueError("Compound rules take exactly one operator")
        op = next(iter(ops))
        if op == "not":
            state, matched = _eval(rule["not"], deck, complete)
            return (None if state is None else not state), matched
        children = rule[op]
        if not isinstance(children, list) or not children:
            raise ValueError("all/any require a nonempty array")
        results = [_eval(c, deck, complete) for c in children]
        states = [s for s, _ in results]
        keys = sorted(set().union(*(m for _, m in results)))
        if op == "all":
            state = False if False in states else None if None in states else True
        else:
            state = True if True in states else None if None in states else False
        return state, keys
    if set(rule) - _FIELDS:
        raise ValueError("Unknown rule field")
    board = rule.get("board", "main")
    if board not in ("main", "sideboard", "either"):
        raise ValueError("Unknown rule board")
    cards = rule.get("cards")
    if not isinstance(cards, list) or not cards or not all(isinstance(c, str) and c.strip() for c in cards):
        raise ValueError("cards must contain names")
    keys = {card_key(c) for c in cards}
    md, mc = rule.get("min_distinct", 1), rule.get("min_copies", 1)
    if not (_exact_int(md) and 1 <= md <= len(keys) and _exact_int(mc) and mc >= 1):
        raise ValueError("Invalid rule threshold")
    boards = ("main", "sideboard") if board == "either" else (board,)
    seen = Counter()
    for b in boards:
        seen.update(counts(deck.get(b)))
    hits = sorted(k for k in keys if seen[k] >= mc)
    if len(hits) >= md:
        return True, hits
    if all(b in complete for b in boards):
        return False, hits
    return None, hits


def evaluate_rule(rule, deck, complete_boards=()):
    return _eval(rule, deck, complete_boards or ())


def rule_details(arch, deck, complete_boards=()):
    rules = arch.get("rules")
    if not rules:
        return {"state": None, "matched": [], "variant": None, "variant_candidates": []}
    state, matched = evaluate_rule(rules, deck, complete_boards)
    accepted = []
    if state is True:
        for v in arch.get("variants") or []:
            if evaluate_rule(v["rules"], deck, complete_boards)[0] is True:
                accepted.append(v["name"])
    return {
        "state": state,
        "matched": matched,
        "variant": accepted[0] if len(accepted) == 1 else None,
        "variant_candidates": accepted,
    }

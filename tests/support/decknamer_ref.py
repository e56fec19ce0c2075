"""Plain Python reading of the deck namer: archetype rules, the decklist
classifier, plain-text lists and history labels, over a seed passed in.

Used as the oracle of the tests and as the baseline of the benchmark; no
native code inside.
"""

import re

VERSION = "rules-exemplars-3"
MIN_SIGNATURE_MATCHES = 2
MIN_LOW_SCORE_CONFIDENCE = 0.25
SIGNATURE_MARGIN = 1.15
COLOR_ORDER = "WUBRG"
HISTORY_FORMATS = ("Modern", "Standard", "Pioneer", "Legacy", "Pauper", "Vintage", "Premodern")
MIN_HISTORY_SCORE = 3
LIMITED_MAX_MAIN = 45
MIN_CARDS_PER_COLOR = 2
COLOR_PAIR_NAMES = {
    "W": "Mono-White", "U": "Mono-Blue", "B": "Mono-Black", "R": "Mono-Red", "G": "Mono-Green",
    "WU": "Azorius", "WB": "Orzhov", "WR": "Boros", "WG": "Selesnya", "UB": "Dimir",
    "UR": "Izzet", "UG": "Simic", "BR": "Rakdos", "BG": "Golgari", "RG": "Gruul",
    "WUB": "Esper", "WUR": "Jeskai", "WUG": "Bant", "WBR": "Mardu", "WBG": "Abzan",
    "WRG": "Naya", "UBR": "Grixis", "UBG": "Sultai", "URG": "Temur", "BRG": "Jund",
}

DECK_LINE_RE = re.compile(r"^\s*(\d+)\s+(.+?)\s*$")
_SLASH_RE = re.compile(r"\s*//?\s*")

# --------------------------------------------------------------- rules


def card_key(name):
    return _SLASH_RE.split((name or "").strip().lower(), maxsplit=1)[0]


def _copies(v):
    if v is None or v is False or v == 0 or v == "":
        return 0
    if v is True:
        return 1
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        return int(v)
    if isinstance(v, str):
        return int(v.strip())
    raise TypeError("copies must be a number")


def counts(rows):
    out = {}
    for row in rows or []:
        if isinstance(row, dict):
            name = row["name"] if "name" in row else row.get("n", "")
            c = row["count"] if "count" in row else row.get("c", 1)
        else:
            name, c = row[0], row[1]
        k = card_key(name)
        if not k:
            continue
        n = _copies(c)
        if n <= 0:
            continue
        out[k] = out.get(k, 0) + n
    return out


class _Deck:
    """Counts of both boards, computed once for one evaluation pass."""

    def __init__(self, deck):
        self.main = counts(deck.get("main") or [])
        self.side = counts(deck.get("sideboard") or [])


def _eval(node, deck, complete):
    if not isinstance(node, dict) or not node:
        raise ValueError("A rule must be a nonempty object")
    ops = [k for k in node if k in ("all", "any", "not")]
    if ops:
        if len(node) != 1 or len(ops) != 1:
            raise ValueError("Compound rules take exactly one operator")
        op = ops[0]
        if op == "not":
            st, m = _eval(node["not"], deck, complete)
            return (None if st is None else not st), m
        kids = node[op]
        if not isinstance(kids, list) or not kids:
            raise ValueError("all/any require a nonempty array")
        res = [_eval(k, deck, complete) for k in kids]
        states = [r[0] for r in res]
        if op == "all":
            st = False if False in states else (None if None in states else True)
        else:
            st = True if True in states else (None if None in states else False)
        keys = set()
        for r in res:
            keys.update(r[1])
        return st, sorted(keys)
    if any(k not in ("board", "cards", "min_distinct", "min_copies") for k in node):
        raise ValueError("Unknown rule field")
    board = node.get("board", "main")
    if board not in ("main", "sideboard", "either"):
        raise ValueError("Unknown rule board")
    cards = node.get("cards")
    if not isinstance(cards, list) or not cards or not all(isinstance(c, str) and c.strip() for c in cards):
        raise ValueError("cards must contain names")
    keys = {card_key(c) for c in cards}
    nd, nc = node.get("min_distinct", 1), node.get("min_copies", 1)
    if (type(nd) is not int or not 1 <= nd <= len(keys)) or (type(nc) is not int or nc < 1):
        raise ValueError("Invalid rule threshold")
    boards = ("main", "sideboard") if board == "either" else (board,)
    hits = sorted(k for k in keys
                  if sum((deck.main if b == "main" else deck.side).get(k, 0) for b in boards) >= nc)
    if len(hits) >= nd:
        return True, hits
    if all(b in complete for b in boards):
        return False, hits
    return None, hits


def evaluate_rule(rule, deck, complete_boards=()):
    d = deck if isinstance(deck, _Deck) else _Deck(deck)
    return _eval(rule, d, complete_boards)


def rule_details(arch, deck, complete_boards=()):
    d = deck if isinstance(deck, _Deck) else _Deck(deck)
    rules = arch.get("rules")
    if not rules:
        return {"state": None, "matched": [], "variant": None, "variant_candidates": []}
    state, matched = _eval(rules, d, complete_boards)
    cands = []
    if state is True:
        for v in arch.get("variants") or []:
            if _eval(v["rules"], d, complete_boards)[0] is True:
                cands.append(v["name"])
    return {"state": state, "matched": matched,
            "variant": cands[0] if len(cands) == 1 else None,
            "variant_candidates": cands}

# --------------------------------------------------------------- classifier


def normalize_card_name(name):
    if not name:
        return ""
    return _SLASH_RE.sub(" // ", name.strip().lower())


def decklist_card_set(deck):
    out = set()
    for board in ("main", "sideboard"):
        for row in deck.get(board) or []:
            n = normalize_card_name(row.get("name", ""))
            if not n:
                continue
            out.add(n)
            if " // " in n:
                front = n.split(" // ", 1)[0].strip()
                if front:
                    out.add(front)
    return out


def _holds(deck_cards, sig):
    n = normalize_card_name(sig)
    if n in deck_cards:
        return True
    if " // " in n:
        front = n.split(" // ", 1)[0].strip()
        return bool(front) and front in deck_cards
    return False


def signature_matches(deck_cards, signatures):
    return sum(1 for s in signatures if _holds(deck_cards, s))


def color_canonical(colors):
    if not colors:
        return ""
    if colors.strip().upper() == "C":
        return "C"
    up = colors.upper()
    return "".join(c for c in COLOR_ORDER if c in up)


def color_identity_from_decklist(deck, card_index=None):
    if not card_index:
        return ""
    got = set()
    for board in ("main", "sideboard"):
        for row in deck.get(board) or []:
            rec = card_index.get((row.get("name") or "").strip().lower())
            if not rec:
                continue
            for c in rec.get("colors") or []:
                if c in ("W", "U", "B", "R", "G"):
                    got.add(c)
    if not got:
        return "C"
    return "".join(c for c in COLOR_ORDER if c in got)


def colors_compatible(deck_colors, arch_colors):
    d, a = color_canonical(deck_colors), color_canonical(arch_colors)
    if a == "C":
        return d == "C"
    if d == "C":
        return True
    return all(c in d for c in a)


def load_archetypes(seed, format_filter=None):
    if format_filter:
        return {format_filter: seed.get(format_filter, [])}
    return {k: v for k, v in seed.items() if not k.startswith("_")}


def classify_decklist(seed, deck, format_hint=None, card_index=None, complete_boards=()):
    formats = load_archetypes(seed, format_hint)
    cards = decklist_card_set(deck)
    colors = color_identity_from_decklist(deck, card_index)
    d = _Deck(deck)
    cands = []
    for fmt, archs in formats.items():
        for arch in archs:
            det = rule_details(arch, d, complete_boards)
            if det["state"] is False:
                continue
            req = arch.get("requires")
            if req and evaluate_rule(req, d, complete_boards)[0] is False:
                continue
            if card_index and not colors_compatible(colors, arch.get("colors") or ""):
                continue
            sig = arch.get("signature_cards") or []
            score = signature_matches(cards, sig)
            if score == 0 and det["state"] is not True:
                continue
            conf = score / len(sig) if sig else 0
            name = arch["name"]
            cands.append({
                "format": fmt, "name": name, "colors": arch.get("colors", ""),
                "score": score, "confidence": conf,
                "family": arch.get("family") or name,
                "variant": det["variant"], "rules_matched": det["state"] is True,
                "matched": det["matched"] if det["matched"] else [s for s in sig if _holds(cards, s)],
            })
    cands.sort(key=lambda c: (c["rules_matched"], c["score"] * c["confidence"], c["score"]), reverse=True)
    top = cands[:3]
    abstained = {"archetype": "Unknown", "format": format_hint or "", "confidence": 0.0,
                 "score": cands[0]["score"] if cands else 0, "colors": colors,
                 "candidates": top, "source": "abstained", "classifier_version": VERSION}
    if not cands:
        return abstained
    best = cands[0]
    runner = next((c for c in cands[1:] if c["family"] != best["family"]), None)
    if not best["rules_matched"]:
        w = best["score"] * best["confidence"]
        if runner is not None and w < SIGNATURE_MARGIN * runner["score"] * runner["confidence"]:
            return abstained
        if best["score"] < MIN_SIGNATURE_MATCHES:
            return abstained
        if best["score"] == MIN_SIGNATURE_MATCHES and best["confidence"] < MIN_LOW_SCORE_CONFIDENCE:
            return abstained
    meta = seed.get("_meta") or {}
    return {
        "archetype": best["name"], "format": best["format"],
        "confidence": round(best["confidence"], 3), "score": best["score"], "colors": colors,
        "candidates": top, "family": best["family"], "variant": best["variant"],
        "source": "rules" if best["rules_matched"] else "seed_signatures",
        "classifier_version": VERSION,
        "catalog_version": meta.get("rules_version", "legacy"),
        "matched": best["matched"],
    }

# --------------------------------------------------------------- text lists


def parse_decklist_text(text):
    main, side = [], []
    target, seen_sep = main, False
    for raw in text.splitlines():
        line = raw.strip()
        if not line:
            if not seen_sep and main and sum(r["count"] for r in main) >= 60:
                target, seen_sep = side, True
            continue
        if line.startswith("#"):
            continue
        if line.lower().startswith("sideboard"):
            target, seen_sep = side, True
            continue
        m = DECK_LINE_RE.match(line)
        if not m:
            continue
        try:
            count = int(m.group(1))
        except ValueError:
            continue
        name = m.group(2).strip()
        if name:
            target.append({"name": name, "count": count})
    return main, side


def classify_text(seed, text, format_hint=None, card_index=None):
    main, side = parse_decklist_text(text)
    return classify_decklist(seed, {"main": main, "sideboard": side}, format_hint, card_index,
                             ("main", "sideboard"))

# --------------------------------------------------------------- labels


def color_label(colors):
    c = color_canonical(colors)
    if c in ("", "C"):
        return "Colorless"
    if c in COLOR_PAIR_NAMES:
        return COLOR_PAIR_NAMES[c]
    return "Four-Color" if len(c) == 4 else "Five-Color"


def classify_constructed(seed, main, format_hint=None, sideboard=None):
    formats = [format_hint] if format_hint else list(HISTORY_FORMATS)
    complete = ("main", "sideboard") if sideboard is not None else ("main",)
    best, best_key = None, None
    for fmt in formats:
        try:
            res = classify_decklist(seed, {"main": main, "sideboard": sideboard or []}, fmt, None, complete)
        except Exception:
            continue
        if not res.get("archetype") or res["archetype"] == "Unknown":
            continue
        score = res.get("score") or 0
        if score < MIN_HISTORY_SCORE and res.get("source") != "rules":
            continue
        key = (res.get("source") == "rules", score * res.get("confidence", 1), score)
        if best is None or key > best_key:
            best, best_key = dict(res), key
    return best


def limited_deck_colors(main):
    tally = dict.fromkeys(COLOR_ORDER, 0)
    for row in main or []:
        if not row.get("name") or row.get("is_land"):
            continue
        copies = int(row.get("count") or 0) or 1
        for c in (row.get("colors") or ""):
            c = c.upper()
            if c in tally:
                tally[c] += copies
    return "".join(c for c in COLOR_ORDER if tally[c] >= MIN_CARDS_PER_COLOR)


def label_deck_for_history(seed, main, draft_set=None, format_hint=None, sideboard=None):
    rows = [r for r in main or [] if r.get("name")]
    if not rows:
        return None, None
    total = sum(int(r.get("count") or 0) for r in rows)
    if not format_hint and 0 < total <= LIMITED_MAX_MAIN:
        colors = limited_deck_colors(rows)
        fmt = "Limited (%s)" % draft_set if draft_set else "Limited"
        return color_label(colors), fmt
    res = classify_constructed(seed, [{"name": r["name"], "count": r["count"] if "count" in r else 1}
                                      for r in rows], format_hint, sideboard)
    if res:
        return res["archetype"], res["format"]
    return None, None

"""A plain Python reading of service.identcore, used as the oracle of the
property tests and as the baseline of the benchmark. No native code."""

import hashlib
import json
import math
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


# --- live estimator ---

def _observed(names, lands):
    obs = {card_key(n) for n in names if n} - BASICS
    land = {card_key(n) for n in lands} | BASICS
    return obs, land


def _ranked(names, lands, index):
    archetypes = (index or {}).get("archetypes") or []
    rows = []
    for a in archetypes:
        sig_hits, staple_hits, met = [], [], set()
        score = sig_weight = nonland_weight = 0.0
        for row in a.get("signature") or []:
            key = card_key(row.get("n"))
            if key in met:
                continue
            met.add(key)
            if key not in names:
                continue
            sig_hits.append(key)
            w = float(row.get("w") or 0.0) * (0.25 if key in lands else 1.0)
            score += w
            sig_weight += w
            if key not in lands:
                nonland_weight += w
        for row in a.get("main") or []:
            key = card_key(row.get("n"))
            if key in names and key not in met and key not in staple_hits:
                staple_hits.append(key)
                score += float(row.get("p") or 0.0) * 0.2 / 100
        viable = sig_weight >= 0.45 or (bool(sig_hits) and len(staple_hits) >= 2 and sig_weight >= 0.2)
        if viable and nonland_weight >= 0.15:
            rows.append((score, sig_hits + staple_hits, a))
    rows.sort(key=lambda r: r[0], reverse=True)
    return rows


def _family(entry):
    return entry.get("family") or entry["name"]


def representative_match(names, lands, index):
    obs = {card_key(n) for n in names} - BASICS
    land = {card_key(n) for n in lands} | BASICS
    bests = {}
    for a in (index or {}).get("archetypes") or []:
        family = _family(a)
        identity = {card_key(n) for n in a["identity_lands"]} if "identity_lands" in a else set()
        for rep in a.get("representatives") or []:
            keys = set(counts(rep.get("main"))) | set(counts(rep.get("side")))
            hits = obs & keys
            spells = hits - land
            id_hits = hits & identity
            if not (len(hits) >= 3 and (len(spells) >= 2 or len(id_hits) >= 2)):
                continue

            def weight(k):
                return 0.15 if k in land and k not in identity else 1.0

            # a set has no order: the correctly rounded sum is the same for any
            coverage = math.fsum(weight(k) for k in hits) / max(math.fsum(weight(k) for k in obs), 1)
            support = min((len(spells) + len(id_hits)) / 6, 1.0)
            score = coverage * support
            cand = {
                "name": a["name"],
                "family": family,
                "variant": rep.get("variant"),
                "score": round(score, 4),
                "matched": sorted(hits),
                "representative_id": rep.get("id"),
                "observed_coverage": round(coverage, 3),
            }
            if family not in bests or cand["score"] > bests[family]["score"]:
                bests[family] = cand
    ranked = sorted(bests.values(), key=lambda c: (-c["score"], c["family"]))
    if not ranked:
        return {"name": None, "reason": "insufficient_evidence", "candidates": []}
    best = ranked[0]
    margin = best["score"] - (ranked[1]["score"] if len(ranked) > 1 else 0)
    accepted = best["score"] >= 0.5 and margin >= 0.1
    out = dict(best)
    if not accepted:
        out["name"] = None
    out["reason"] = "accepted" if accepted else "ambiguous_or_thin"
    out["margin"] = round(margin, 4)
    out["candidates"] = ranked[:3]
    return out


def identify_names(names, lands, index):
    obs, land = _observed(names, lands)
    if len(obs) < 2:
        return None
    ranked = _ranked(obs, land, index)
    if not ranked:
        return None
    top_score, matched, entry = ranked[0]
    family = _family(entry)
    runner_up = 0
    for score, _, e in ranked[1:]:
        if _family(e) != family:
            runner_up = score
            break
    if runner_up and top_score < runner_up * (1 + FAMILY_MARGIN):
        return None
    confidence = top_score / (top_score + runner_up + 0.15) * min(len(matched) / 6, 1.0)
    if confidence < 0.4:
        return None
    return {
        "name": entry.get("name") or "?",
        "confidence": round(confidence, 2),
        "matched": matched,
        "entry": entry,
        "family": family,
        "source": "weighted_signatures",
        "classifier_version": VERSION,
        "index_version": index.get("version") or index.get("built_at") or None,
        "candidates": [{"name": e["name"], "score": round(s, 3), "matched": m} for s, m, e in ranked[:3]],
        "experimental": representative_match(obs, land, index),
    }


def tied_names(names, lands, index, limit=3):
    obs, land = _observed(names, lands)
    if len(obs - land) < TIE_MIN_CARDS:
        return []
    ranked = _ranked(obs, land, index)
    if not ranked:
        return []
    floor = ranked[0][0] / (1 + FAMILY_MARGIN)
    families = {}
    for score, _, e in ranked:
        if score <= floor:
            break
        families.setdefault(_family(e), e.get("name") or "?")
    if len(families) < 2:
        return []
    out = list(families.values())
    return out if limit is None else out[:limit]

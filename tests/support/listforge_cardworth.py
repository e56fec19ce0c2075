"""A small stand-in for the card model (`service.cardworth`) with the
operations deck construction calls, for tests that need exact, simple
numbers. Trait records here are {"provides": {axis: w}, "rewards": {axis: w},
"score": x}; the real model's records are opaque to deck construction."""

import math

_LABELS = {"tokens": "go-wide", "scry_surveil": "scry & surveil", "lifegain": "lifegain"}
_RARITY = {"C": 0.52, "U": 0.53, "R": 0.54, "M": 0.55}


def ata_stats(rows):
    vals = []
    for r in rows:
        if not isinstance(r, dict):
            raise TypeError("rating row must be a mapping")
        a = r.get("ata")
        if isinstance(a, (int, float)) and a > 0:
            vals.append(a)
    if len(vals) < 30:
        return None
    mean = sum(vals) / len(vals)
    sd = math.sqrt(sum((v - mean) ** 2 for v in vals) / len(vals))
    return (mean, sd) if sd > 0 else None


def ata_prior(ata, stats):
    mean, sd = stats
    return 0.556 - 0.63 * 0.039 * (ata - mean) / sd


def text_prior(tr, rarity, cmc, gold=False):
    base = _RARITY.get(rarity, 0.52)
    if not tr:
        return base
    return base + float(tr.get("score", 0.0)) + (0.002 if gold else 0.0)


def blend(wr, n, prior):
    n = float(n) if n and n > 0 else 0.0
    return (200 * prior + n * wr) / (200 + n)


def rarity_letter(r):
    s = (r or "").strip().lower()
    return {"common": "C", "c": "C", "uncommon": "U", "u": "U", "rare": "R", "r": "R",
            "mythic": "M", "m": "M"}.get(s, "")


def _tr(card):
    return card.get("traits") or {}


def context(cards):
    supply, demand = {}, {}
    for c in cards:
        tr = _tr(c)
        for a, w in (tr.get("provides") or {}).items():
            supply[a] = supply.get(a, 0.0) + w
        for a, w in (tr.get("rewards") or {}).items():
            demand[a] = demand.get(a, 0.0) + w
    return {"supply": supply, "demand": demand}


def adjust(card, ctx, payoff_scale=1.0):
    tr = _tr(card)
    if not tr:
        return 0.0, []
    supply, demand = ctx["supply"], ctx["demand"]
    prov = tr.get("provides") or {}
    rew = tr.get("rewards") or {}
    notes = []
    total = 0.0
    for a, w in rew.items():
        support = supply.get(a, 0.0) - prov.get(a, 0.0)
        amt = payoff_scale * w * 0.004 * (support - 3.0)
        notes.append(("payoff", a, amt, support))
        total += amt
    for a, w in prov.items():
        need = demand.get(a, 0.0) - rew.get(a, 0.0)
        amt = w * 0.002 * min(need, 5.0)
        notes.append(("enabler", a, amt, need))
        total += amt
    return max(-0.035, min(0.03, total)), notes


def axis_label(axis):
    if axis.startswith("tribe:"):
        return axis[6:].title() + "s"
    return _LABELS.get(axis, axis.replace("_", " "))


def plan_summary(cards, min_sources=3.0):
    ctx = context(cards)
    out = []
    for a, d in ctx["demand"].items():
        s = ctx["supply"].get(a, 0.0)
        if d > 0 and s >= min_sources:
            names = sorted({c["name"] for c in cards if a in (_tr(c).get("rewards") or {})})
            out.append({"axis": a, "label": axis_label(a), "sources": round(s, 1),
                        "payoffs": len(names), "names": names[:4]})
    out.sort(key=lambda e: -(e["sources"] * min(e["payoffs"], 3)))
    return out


def role_label(card):
    info = card.get("info") or {}
    if info.get("role") == "removal":
        return "Removal"
    if info.get("is_creature"):
        return f"{int(card.get('cmc') or 0)}-drop"
    return ""


def synergy_note(notes, min_amount=0.004):
    best = None
    for n in notes:
        kind, axis, amount, support = n
        if axis == "legendary":
            continue
        if kind == "payoff" and amount > 0:
            key = (1, amount)
        elif kind == "enabler" and amount >= min_amount:
            key = (0, amount)
        else:
            continue
        if best is None or key > best[0]:
            best = (key, n)
    if best is None:
        return ""
    kind, axis, amount, support = best[1]
    label = axis_label(axis)
    if kind == "payoff":
        return f"{label[:1].upper()}{label[1:]} payoff · {support:.0f} sources"
    return f"Feeds {label}"

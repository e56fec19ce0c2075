"""Plain Python reading of the card worth model (priors, synergy, phrases),
used as the oracle of the tests and beside the module in the benchmark."""

import math

# The game's plurals where "s"/"es" is wrong: one table for both readings.
from support.cardlens_ref import PLURALS

SET_MEAN_WR = 0.556
SET_SD_WR = 0.039
PRIOR_COEF = {"r_U": 0.04, "r_R": 0.45, "r_M": 0.86, "rm": 0.55, "etb": 0.31, "tokens": 0.3, "lifelink": 0.42,
              "evasion": 0.12, "gold": 0.15, "filler_spell": -0.18, "defender": -0.17, "payoff": -0.37,
              "cmc": -0.17}
PRIOR_BIAS = -0.15
ATA_SLOPE = -0.63
WR_PRIOR_BY_RARITY = {"C": 0.52, "U": 0.53, "R": 0.54, "M": 0.55}
BLEND_KAPPA = 200.0

TAU = {"spells": 6.0, "tokens": 4.0, "counters": 4.0, "lifegain": 4.0, "sacrifice": 4.0, "graveyard": 4.0,
       "scry_surveil": 4.0, "artifacts": 4.0, "noncombat": 4.0, "planeswalkers": 3.0, "legendary": 4.0,
       "equipment": 3.0, "landfall": 3.0, "discard": 3.0}
TAU_TRIBE = 5.0
REF_SUPPORT = 4.0
REF_BY_AXIS = {"spells": 7.0}
PAYOFF_MAX = 0.03
ENABLER_MAX = 0.01
CARD_CAP_UP = 0.03
CARD_CAP_DOWN = 0.035

AXIS_LABELS = {"tokens": "go-wide", "counters": "+1/+1 counters", "lifegain": "lifegain",
               "sacrifice": "sacrifice", "graveyard": "graveyard", "scry_surveil": "scry & surveil",
               "spells": "noncreature spells", "artifacts": "artifacts", "noncombat": "noncombat damage",
               "planeswalkers": "planeswalkers", "legendary": "legendaries", "equipment": "equipment & auras",
               "landfall": "landfall", "discard": "discard", "ramp": "ramp"}
INVARIANT_PLURALS = {"fish", "sheep", "moose", "elk", "kor", "merfolk", "kithkin", "phyrexian"}


def rarity_letter(r):
    return {"common": "C", "uncommon": "U", "rare": "R", "mythic": "M", "c": "C", "u": "U", "r": "R",
            "m": "M"}.get((r or "").strip().lower(), "")


def prior_features(tr, rarity, cmc):
    t = tr.get("t") or ""
    q = tr.get("q") or {}
    kw = set(tr.get("kw") or ())
    w = tr.get("w") or {}
    creature = "C" in t
    rm, draw, tok, recur, sweeper = (float(q.get(k, 0)) for k in ("rm", "draw", "tok", "recur", "sweeper"))
    return {
        "r_U": 1.0 if rarity == "U" else 0.0,
        "r_R": 1.0 if rarity == "R" else 0.0,
        "r_M": 1.0 if rarity == "M" else 0.0,
        "rm": rm,
        "etb": float(q.get("etb", 0)),
        "tokens": min(tok, 3.0) * 0.5,
        "lifelink": 1.0 if "lifelink" in kw else 0.0,
        "evasion": 1.0 if creature and kw & {"flying", "menace", "can't be blocked"} else 0.0,
        "gold": 0.0,
        "filler_spell": 1.0 if not creature and rm + draw + tok + recur + sweeper == 0.0 else 0.0,
        "defender": 1.0 if "defender" in kw else 0.0,
        "payoff": min(len(w), 2) * 0.5,
        "cmc": min(int(cmc or 0), 7) / 4.0,
    }


def text_prior(tr, rarity, cmc, gold=False):
    if not tr:
        return WR_PRIOR_BY_RARITY.get(rarity, 0.52)
    f = prior_features(tr, rarity, cmc)
    f["gold"] = 1.0 if gold else 0.0
    s = 0.0
    for k, v in f.items():  # summed in the features' order
        s += PRIOR_COEF[k] * v
    z = PRIOR_BIAS + s
    return SET_MEAN_WR + SET_SD_WR * z


def ata_stats(rows):
    vals = [r.get("ata") for r in rows]
    vals = [a for a in vals if isinstance(a, (int, float)) and a > 0]
    if len(vals) < 30:
        return None
    mean = sum(vals) / len(vals)
    sd = math.sqrt(sum((v - mean) ** 2 for v in vals) / len(vals))
    return (mean, sd) if sd > 0 else None


def ata_prior(ata, stats):
    mean, sd = stats
    z = (ata - mean) / sd
    return SET_MEAN_WR + ATA_SLOPE * SET_SD_WR * z


def blend(wr, n, prior):
    n = float(n) if n else 0.0
    if n < 0:
        n = 0.0
    return (BLEND_KAPPA * prior + n * wr) / (BLEND_KAPPA + n)


def gives(card):
    tr = card.get("traits") or {}
    info = card.get("info") or {}
    out = dict(tr.get("g") or {})
    if info.get("is_creature") or "C" in (tr.get("t") or ""):
        for s in tr.get("sub") or ():
            out["tribe:" + s.lower()] = 1.0
    return out


def wants(card):
    tr = card.get("traits") or {}
    out = dict(tr.get("w") or {})
    for s in tr.get("wt") or ():
        out["tribe:" + s.lower()] = 1.0
    return out


def context(cards):
    supply, demand = {}, {}
    for c in cards:
        for a, w in gives(c).items():
            supply[a] = supply.get(a, 0.0) + w
        for a, w in wants(c).items():
            demand[a] = demand.get(a, 0.0) + w
    return {"supply": supply, "demand": demand}


def sat(x, tau):
    y = x if x > 0.0 else 0.0
    return 1.0 - math.exp(-y / tau)


def adjust(card, ctx, payoff_scale=1.0):
    g, w = gives(card), wants(card)
    supply, demand = ctx["supply"], ctx["demand"]
    total, notes = 0.0, []
    for axis, weight in w.items():
        tau = TAU_TRIBE if axis.startswith("tribe:") else TAU.get(axis, 4.0)
        support = supply.get(axis, 0.0) - g.get(axis, 0.0)
        ref = REF_BY_AXIS.get(axis, REF_SUPPORT)
        amount = PAYOFF_MAX * payoff_scale * weight * (sat(support, tau) - sat(ref, tau))
        total = total + amount
        notes.append(("payoff", axis, amount, support))
    for axis, weight in g.items():
        need = demand.get(axis, 0.0) - w.get(axis, 0.0)
        if need <= 0:
            continue
        amount = ENABLER_MAX * weight * sat(need, 1.5)
        total = total + amount
        notes.append(("enabler", axis, amount, need))
    total = max(-CARD_CAP_DOWN, min(CARD_CAP_UP, total))
    return total, notes


def plural(word):
    w = word.lower()
    if w in PLURALS:
        p = PLURALS[w]
        n = 0
        while n < len(p) and n < len(w) and p[n] == w[n]:
            n += 1
        return word[:n] + p[n:]
    if w in INVARIANT_PLURALS:
        return word
    if w.endswith("f"):
        return word[:-1] + "ves"
    if w.endswith("fe"):
        return word[:-2] + "ves"
    if w.endswith("o") and not w.endswith(("oo", "eo")):
        return word + "es"
    if w.endswith("y") and len(w) >= 2 and w[-2] not in "aeiou":
        return word[:-1] + "ies"
    if w.endswith(("s", "sh", "ch", "x", "z")):
        return word + "es"
    return word + "s"


def axis_label(axis):
    if axis.startswith("tribe:"):
        return plural(axis[6:].title())
    return AXIS_LABELS.get(axis, axis.replace("_", " "))


def plan_summary(cards, min_sources=3.0):
    ctx = context(cards)
    out = []
    for axis, dem in ctx["demand"].items():
        sup = ctx["supply"].get(axis, 0.0)
        if dem <= 0 or sup < min_sources:
            continue
        names = sorted({c["name"] for c in cards if wants(c).get(axis)})
        out.append({"axis": axis, "label": axis_label(axis), "sources": round(sup, 1),
                    "payoffs": len(names), "names": names[:4]})
    out.sort(key=lambda e: e["sources"] * min(e["payoffs"], 3), reverse=True)
    return out


def role_label(card):
    tr = card.get("traits") or {}
    info = card.get("info") or {}
    q = tr.get("q") or {}
    kw = set(tr.get("kw") or ())
    t = tr.get("t") or ""
    g = tr.get("g") or {}
    role = info.get("role") or ""
    cmc = int(card.get("cmc") or 0)
    if q.get("sweeper") or role == "sweeper":
        return "Sweeper"
    if (q.get("rm") or 0) >= 0.6 or role == "removal":
        return "Removal"
    if (q.get("rm") or 0) > 0:
        return "Interaction"
    if q.get("draw") or role == "draw":
        return "Card advantage"
    if (q.get("tok") or 0) >= 2:
        return "Token maker"
    if info.get("is_creature") or "C" in t:
        if kw & {"flying", "menace", "can't be blocked"} or role == "evasion":
            return "Evasive threat"
        if cmc >= 5:
            return "Top end"
        if cmc <= 2:
            return f"{max(cmc, 1)}-drop"
        return "Creature"
    if role == "trick":
        return "Combat trick"
    if g.get("ramp"):
        return "Mana"
    if "P" in t:
        return "Planeswalker"
    if g.get("planeswalkers"):
        return "Loyalty engine"
    if (q.get("tok") or 0) >= 1:
        return "Token maker"
    if "E" in t:
        return "Enchantment"
    if "A" in t:
        return "Artifact"
    return ""


def synergy_note(notes, min_amount=0.004):
    best = None
    for kind, axis, amount, support in notes:
        if axis == "legendary":
            continue
        if kind == "payoff":
            if amount <= 0:
                continue
        elif amount < min_amount:
            continue
        key = (kind == "payoff", amount)
        if best is None or key > best[0]:
            best = (key, kind, axis, support)
    if best is None:
        return ""
    _, kind, axis, support = best
    if kind == "payoff":
        label = axis_label(axis)
        return f"{label[:1].upper() + label[1:].lower()} payoff \u00b7 {support:.0f} sources"
    return "Feeds " + axis_label(axis)

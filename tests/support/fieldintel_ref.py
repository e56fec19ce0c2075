"""Plain Python readings of service.fieldintel's census, expected sideboard,
deck-label request body and observed names, used as test oracles. Host
calls are passed in, so a reading makes the same calls as the module."""

import json


def _num(v):
    return float(v or 0)


def census_from_entry(entry, lookup_by_name, prefetch_async, get_cached_meta, card_colours):
    rows = list(entry.get("main") or [])
    prefetch_async([r.get("n") or "" for r in rows])
    meta = get_cached_meta([r.get("n") or "" for r in rows])
    creatures = spells = fliers = artifacts = equipment = enchantments = 0.0
    planeswalkers = removal = typed = cmc_weighted = cmc_n = 0.0
    colors, threats = {}, []
    for r in rows:
        name = r.get("n") or ""
        copies = _num(r.get("c")) * _num(r.get("p")) / 100
        if copies <= 0:
            continue
        rec = lookup_by_name(name) or {}
        if rec.get("is_land"):
            continue
        info = meta.get(name.lower()) or {}
        type_line = info.get("type_line") or ""
        keywords = set(info.get("keywords") or ())
        text = info.get("text") or ""
        mv = int(rec.get("cmc") or 0)
        cmc_weighted += mv * copies
        cmc_n += copies
        if rec.get("is_creature") or "creature" in type_line:
            creatures += copies
            if "flying" in keywords:
                fliers += copies
            if mv >= 3 and _num(r.get("p")) >= 60:
                threats.append(name)
        else:
            spells += copies
        if type_line:
            typed += copies
        if "artifact" in type_line:
            artifacts += copies
        if "equipment" in type_line:
            equipment += copies
        if "enchantment" in type_line:
            enchantments += copies
        if "planeswalker" in type_line:
            planeswalkers += copies
        if any(p in text for p in ("destroy target creature", "exile target creature",
                                   "damage to target creature", "damage to any target")):
            removal += copies
        for ch in card_colours(rec, info).upper():
            if ch in "WUBRG":
                colors[ch] = colors.get(ch, 0.0) + copies
    total = creatures + spells
    top = sorted(colors.items(), key=lambda kv: -kv[1])[:2]
    return {
        # No usable count: no sample (0), never the floor of 20.
        "cards_observed": max(20, round(total)) if total else 0,
        "unknown_skipped": 0,
        "type_coverage": round(typed / total, 2) if total else 0.0,
        "creatures": round(creatures),
        "fliers": round(fliers),
        "artifacts": round(artifacts),
        "equipment": round(equipment),
        "enchantments": round(enchantments),
        "planeswalkers": round(planeswalkers),
        "removal_seen": round(removal),
        "bombs": threats[:4],
        "avg_cmc": round(cmc_weighted / cmc_n, 2) if cmc_n else 0,
        "creature_ratio": round(creatures / total, 2) if total else 0,
        "top_colors": "".join(k for k, _ in top),
        "color_counts": colors,
        "from_meta_list": True,
    }


def expected_sideboard(entry, printed_name, limit=6):
    out = []
    if limit <= 0:
        return out
    for r in entry.get("side") or []:
        if _num(r.get("p")) < 25:
            continue
        out.append({"name": printed_name(r.get("n") or ""), "c": r.get("c"), "p": r.get("p")})
        if len(out) >= limit:
            break
    return out


def label_body(main, fmt=""):
    """The request body the deck label sends, or None when it sends none."""
    rows = [r for r in (main or []) if r.get("name")]
    if len(rows) < 2:
        return None
    names, lands = [], []
    for r in rows:
        n = r["name"].strip()
        if not n:
            continue
        names.append(n)
        if r.get("is_land"):
            lands.append(n)
    if not names:
        return None
    body = {"names": names[:120], "lands": lands[:60]}
    if fmt:
        body["fmt"] = fmt
    return json.dumps(body).encode("utf-8")


def observed_names(observed, resolve_card):
    out = set()
    for row in observed:
        if (row.get("name") or "").startswith("#"):
            continue
        rec = resolve_card(row.get("cat_id") or 0, row.get("name") or "")
        name = (rec.get("name") if rec else "") or row.get("name") or ""
        out.add(name.strip().lower())
    return out

"""Stand-in for the host's `service.archetype_tags`: a structural profile of
an archetype read off its entry of the archetype index, with the cards'
records from `service.card_index` and rules text from `service.oracle_text`.

Counts are expected copies (average copies times presence) of the entry's
main-deck rows, rounded. The profile carries only countable facts; the
judgement calls (aggro, control, combo) are the curated seed's.
"""

from service import card_index as _card_index
from service import oracle_text as _oracle_text

# Expected copies from which a countable fact becomes a tag.
CREATURE_HEAVY_AT = 20
ARTIFACT_HEAVY_AT = 10
ENCHANTMENT_HEAVY_AT = 8
INSTANT_SORCERY_HEAVY_AT = 16
TEXT_TAG_AT = 6
# Presence (per cent) from which a permanent counts for the cheapest one.
CORE_PRESENCE = 25.0

_PERMANENT_TYPES = ("creature", "artifact", "enchantment", "planeswalker", "battle")
_GRAVEYARD_WORDS = ("from your graveyard", "delve", "flashback", "escape", "unearth",
                    "cards in your graveyard")


def _number(value):
    try:
        return float(value or 0)
    except (TypeError, ValueError):
        return 0.0


def _rows(entry, key):
    rows = entry.get(key) if isinstance(entry, dict) else None
    return [r for r in rows or () if isinstance(r, dict)]


def staple_names(entry):
    """Distinct card names of the entry's signature, main and side rows, in
    that order: the names worth warming in the rules-text cache."""
    seen, out = set(), []
    for key in ("signature", "main", "side"):
        for row in _rows(entry, key):
            name = row.get("n")
            if isinstance(name, str) and name.strip() and name not in seen:
                seen.add(name)
                out.append(name)
    return out


def _toughness(value):
    try:
        return int(str(value))
    except (TypeError, ValueError):
        return None


def derive_profile(entry):
    """The structural profile of one index archetype: ``tags``,
    ``text_coverage`` (share of nonland cards whose rules text was at hand),
    ``colors_seen``, ``permanent_colors``, ``min_permanent_mv``,
    ``min_creature_toughness``, ``creature_count``, ``artifact_count``,
    ``enchantment_count``, ``planeswalker_count`` and ``makes_tokens``;
    {} for an entry without main-deck rows."""
    rows = _rows(entry, "main")
    if not rows:
        return {}
    names = [r.get("n") if isinstance(r.get("n"), str) else "" for r in rows]
    meta = _oracle_text.get_cached_meta(names)
    tally = dict(creature=0.0, artifact=0.0, enchantment=0.0, planeswalker=0.0,
                 instant_sorcery=0.0, counter=0.0, graveyard=0.0, discard=0.0)
    colours, permanent_colours = set(), set()
    nonland = covered = 0
    min_mv = min_toughness = None
    tokens = False
    for row, name in zip(rows, names):
        copies = _number(row.get("c")) * _number(row.get("p")) / 100.0
        if copies <= 0 or not name:
            continue
        rec = _card_index.lookup_by_name(name) or {}
        if rec.get("is_land"):
            continue
        nonland += 1
        m = meta.get(name.lower()) or {}
        covered += 1 if m else 0
        type_line = m.get("type_line") or str(rec.get("type_line") or "").lower()
        text = m.get("text") or ""
        card_colours = set(str(rec.get("colors") or ""))
        colours |= card_colours
        is_creature = bool(rec.get("is_creature")) or "creature" in type_line
        for word in ("artifact", "enchantment", "planeswalker"):
            if word in type_line:
                tally[word] += copies
        if is_creature:
            tally["creature"] += copies
            t = _toughness(rec.get("toughness"))
            if t is not None and (min_toughness is None or t < min_toughness):
                min_toughness = t
        if "instant" in type_line or "sorcery" in type_line:
            tally["instant_sorcery"] += copies
        if is_creature or any(t in type_line for t in _PERMANENT_TYPES):
            permanent_colours |= card_colours
            if _number(row.get("p")) >= CORE_PRESENCE:
                mv = int(_number(rec.get("cmc")))
                if min_mv is None or mv < min_mv:
                    min_mv = mv
        if "counter target" in text:
            tally["counter"] += copies
        if any(w in text for w in _GRAVEYARD_WORDS):
            tally["graveyard"] += copies
        if "discard" in text and ("opponent" in text or "target player" in text):
            tally["discard"] += copies
        if "create" in text and "token" in text:
            tokens = True

    tags = {tag for count, at, tag in (
        ("creature", CREATURE_HEAVY_AT, "creature_heavy"),
        ("artifact", ARTIFACT_HEAVY_AT, "artifact_heavy"),
        ("enchantment", ENCHANTMENT_HEAVY_AT, "enchantment_heavy"),
        ("instant_sorcery", INSTANT_SORCERY_HEAVY_AT, "instant_sorcery_heavy"),
        ("counter", TEXT_TAG_AT, "counter_heavy"),
        ("graveyard", TEXT_TAG_AT, "graveyard_relevant"),
        ("discard", TEXT_TAG_AT, "discard_heavy"),
    ) if tally[count] >= at}

    def wubrg(letters):
        return "".join(c for c in "WUBRG" if c in letters)

    return {
        "tags": sorted(tags),
        "text_coverage": round(covered / nonland, 2) if nonland else 1.0,
        "colors_seen": wubrg(colours),
        "permanent_colors": wubrg(permanent_colours),
        "min_permanent_mv": min_mv,
        "min_creature_toughness": min_toughness,
        "creature_count": round(tally["creature"]),
        "artifact_count": round(tally["artifact"]),
        "enchantment_count": round(tally["enchantment"]),
        "planeswalker_count": round(tally["planeswalker"]),
        "makes_tokens": tokens,
    }

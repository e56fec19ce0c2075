"""Plain Python readings of the sideboard guide's rules-text tests.

Test oracle and benchmark baseline only: every pattern runs on every text,
with no literal shortcuts, so the compiled module can be checked against it.
"""

import re

ANSWER_PHRASE = re.compile(r"(?:destroy|exile) (?:up to \w+ )?(?:an)?(?:other )?target ([^.;]{0,70})")
MODAL = re.compile(r"choose (one|two|three|up to)|spree|escalate")
CONDITIONAL_ANSWER = re.compile(
    r"mana value \d+ or less|mana value is less than or equal|mana value less than or equal|"
    r"power \d+ or less|toughness \d+ or less|deals \d+ damage|gets -\d+/-\d+|gets -x/-x"
)
TO_THE_FACE = re.compile(
    r"each player|any target|to target player|to that player|to each opponent|to target opponent"
)
PAREN = re.compile(r"\([^)]*\)")

NOUNS = ("creature", "planeswalker", "artifact", "enchantment", "land", "permanent")


def derive_category(name, meta):
    entry = meta.get((name or "").lower())
    if not entry:
        return None
    t = (entry.get("text") or "").lower()
    tl = (entry.get("type_line") or "").lower()

    def hits_theirs(phrase):
        i = t.find(phrase)
        while i != -1:
            window = t[i:i + len(phrase) + 24]
            if "you control" not in window and "you own" not in window:
                return True
            i = t.find(phrase, i + 1)
        return False

    if not t or "land" in tl:
        return None
    if MODAL.search(t):
        return None
    if "creature" in tl or "planeswalker" in tl:
        return None
    if "counter target" in t:
        if "noncreature spell" in t:
            return "counter_noncreature"
        if "creature spell" in t:
            return "counter_creature"
        return "counter_generic"
    if any(p in t for p in ("each creature", "all creatures", "each other creature")) and any(
        v in t for v in ("destroy", "damage", "gets -", "get -", "sacrifices")
    ):
        return "mass_removal"
    hit = set()
    for m in ANSWER_PHRASE.finditer(t):
        phrase = m.group(1)
        if "you control" in phrase or "you own" in phrase:
            continue
        hit.update(n for n in NOUNS if n in phrase)
    if hits_theirs("target creature gets -") or hits_theirs("damage to target creature"):
        hit.add("creature")
    creature = "creature" in hit
    broad = bool(hit & {"planeswalker", "land", "permanent"})
    noncreature = bool(hit & {"artifact", "enchantment"})
    if creature or broad or noncreature:
        if noncreature and not broad and not creature:
            return "noncreature_removal"
        if broad or noncreature:
            return "creature_removal_targeted"
        return "creature_removal"
    if any(p in t for p in ("target player discards", "target opponent discards",
                            "each opponent discards", "reveals their hand")):
        return "discard_disruption"
    if "damage to any target" in t or "damage to target player" in t:
        return "burn_lifegain" if "you gain" in t else "direct_damage"
    return None


def answers_anything(text):
    return 0 if CONDITIONAL_ANSWER.search((text or "").lower()) else 1


def goes_to_the_face(text):
    return bool(TO_THE_FACE.search((text or "").lower()))


def strip_parenthesised(text):
    return PAREN.sub("", text)


def oracle_meta_from_scryfall(path):
    """An OracleMeta (keyed by lower-case name) and the card-index records
    (keyed by name) of a Scryfall card list; faces' texts joined by "//"."""
    import json

    with open(path, encoding="utf-8") as f:
        cards = json.load(f)["cards"]
    meta, index = {}, {}
    for c in cards:
        faces = c.get("card_faces") or []
        text = c.get("oracle_text")
        if text is None:
            text = "\n//\n".join(face.get("oracle_text", "") for face in faces)
        cost = c.get("mana_cost")
        if cost is None:
            cost = " // ".join(face.get("mana_cost", "") for face in faces if face.get("mana_cost"))
        meta[c["name"].lower()] = {
            "text": text,
            "type_line": c.get("type_line", ""),
            "keywords": [k.lower() for k in c.get("keywords", [])],
        }
        type_line = c.get("type_line", "")
        index[c["name"]] = {
            "name": c["name"],
            "cmc": c.get("cmc"),
            "mana_cost": cost,
            "colors": "".join(x for x in "WUBRG" if x in (c.get("colors") or c.get("color_identity") or [])),
            "is_land": "Land" in type_line.split("//")[0],
            "is_creature": "Creature" in type_line.split("//")[0],
        }
    return meta, index

"""A plain Python reading of the advisor (no native code), used as the test
oracle and as the benchmarks' baseline. Host calls go through the same
stand-in modules the native module binds."""

import re

from service.card_index import lookup_by_name, printed_name, resolve_card
from service.mana import mana_pips
from service.swapguide import _ANSWER_PHRASE, _CHEAPER_THAN_PRINTED, _card_colours

# ---- cards -----------------------------------------------------------------


def _resolve(card):
    rec = resolve_card(card.get("cat_id") or 0, card.get("name") or "") or {}
    return {
        "name": rec.get("name") or card.get("name") or "",
        "cmc": int(rec.get("cmc") or 0),
        "is_creature": bool(rec.get("is_creature")),
        "is_land": bool(rec.get("is_land")),
        "colors": (rec.get("colors") or card.get("colors") or "").upper(),
        "mana_cost": rec.get("mana_cost") or "",
    }


def _colours(r, meta):
    m = meta.get(r["name"].lower()) or {}
    return _card_colours({"mana_cost": r["mana_cost"], "colors": r["colors"]}, m).upper()


def _castable(r, meta, deck_colors):
    pips = mana_pips(r["mana_cost"])
    if pips:
        return all(generic or (options & deck_colors) for options, generic in pips)
    return all(c in deck_colors for c in _colours(r, meta) if c in "WUBRG")


def _effective_cmc(cmc, text):
    t = re.sub(r"\([^)]*\)", "", text or "")
    if any(p in t for p in _CHEAPER_THAN_PRINTED):
        return min(cmc, 1)
    return cmc


def _display_name(name):
    rec = lookup_by_name(name or "") or {}
    return rec.get("name") or printed_name(name)


# ---- roles -----------------------------------------------------------------

_SWEEP = re.compile(r"(?:destroy|exile) all (?:other )?(?:\w+ (?:and|or) )?(?:creatures|nonland permanents)|damage to each (?:other )?creature(?! you control)|(?:each|all) (?:other )?creatures? gets? -")
_EDICT = re.compile(r"(?:each opponent|each player|target player|target opponent|that player|defending player) sacrifices (?:a|an|one) (?:nontoken )?(?:attacking )?creature")
_BIG_ONLY = re.compile(r"(?:mana value|power|toughness) \d+ or greater")
_LIFEGAIN = re.compile(r"\byou gain (?:\d+ |x |that much )?life|(?<!controller )\bgains? (?:\d+|x) life")
_OWN_CLAUSE = re.compile(r"[^.]*\byou (?:cast|control)\b[^.]*\.?")
_PROTECTS = re.compile(r"hexproof|indestructible|protection from|phases? out")
_SMALL_COUNTER = re.compile(r"counter target spell with mana value [0-2](?: or less)?\b")
_ANY_ANSWER = re.compile(r"counter target|destroy target|exile target|damage to")
_COLOUR_WORDS = (("white", "W"), ("blue", "U"), ("black", "B"), ("red", "R"), ("green", "G"))
_INTERACTION = {"removal_creature", "removal_artifact", "counter", "bounce", "trick", "protection", "sweeper"}


def _interacts(roles):
    return bool(roles & _INTERACTION) or any(r.startswith("hoses_") for r in roles)


def _mode_ok(text, i):
    return ":" not in text[:i].split(".")[-1]


def _main_mode(text, phrase):
    i = text.find(phrase)
    while i != -1:
        if _mode_ok(text, i):
            return True
        i = text.find(phrase, i + 1)
    return False


def _answer_types(text):
    out = set()
    for m in _ANSWER_PHRASE.finditer(text):
        if not _mode_ok(text, m.start()):
            continue
        noun = m.group(1)
        if "you control" in noun or "graveyard" in noun or re.match(r"(?:\w+ )?cards?\b", noun):
            continue
        if "creature" in noun and "noncreature" not in noun:
            out.add("creature")
        if "artifact" in noun and "nonartifact" not in noun:
            out.add("artifact")
        if "enchantment" in noun and "nonenchantment" not in noun:
            out.add("enchantment")
        if "planeswalker" in noun:
            out.add("planeswalker")
        if re.search(r"\bpermanents?\b", noun):
            out.update(("artifact", "enchantment", "planeswalker"))
            if "noncreature" not in noun:
                out.add("creature")
    for m in re.finditer(r"destroy all (artifacts|enchantments|noncreature permanents|nonland permanents)", text):
        if not _mode_ok(text, m.start()):
            continue
        g = m.group(1)
        if g == "artifacts":
            out.add("artifact")
        elif g == "enchantments":
            out.add("enchantment")
        else:
            out.update(("artifact", "enchantment"))
    return out


def _hoses(word, text):
    pat = (r"(?<!non-)\b" + word + r" (?:spell|permanent)|\btarget " + word + r"\b|protection from "
           + word + r"\b|if it's " + word)
    return re.search(pat, text) is not None


def _roles_for(name, meta):
    m = meta.get((name or "").lower())
    if not m:
        return set()
    text = m.get("text") or ""
    tl = m.get("type_line") or ""
    kw = set(m.get("keywords") or [])
    is_instant = "instant" in tl
    is_creature = "creature" in tl
    types = _answer_types(text)
    roles = set()
    kills = ("creature" in types or _main_mode(text, "damage to target creature")
             or _main_mode(text, "damage to any target") or _main_mode(text, "damage divided")
             or _main_mode(text, "fights") or _main_mode(text, "fight ")
             or ("until end of turn" in text and _main_mode(text, "target creature gets -"))
             or ("damage equal to" in text and "target creature" in text)
             or any(_mode_ok(text, e.start()) for e in _EDICT.finditer(text)))
    if kills and not (is_creature and "when" not in text and not is_instant):
        roles.add("removal_creature")
        if _BIG_ONLY.search(text):
            roles.add("removal_big_only")
    if "planeswalker" in types or _main_mode(text, "damage to any target") or "or planeswalker" in text:
        roles.add("answers_planeswalker")
    if "artifact" in types or "enchantment" in types:
        roles.add("removal_artifact")
        if "artifact" in types:
            roles.add("answers_artifact")
        if "enchantment" in types:
            roles.add("answers_enchantment")
    if "counter target" in text:
        roles.add("counter")
    if ("return target" in text and "to its owner's hand" in text) or (
            "return up to" in text and "hand" in text and "graveyard" not in text):
        roles.add("bounce")
    if "cascade" not in kw and is_instant:
        if _PROTECTS.search(text):
            roles.add("protection")
        elif "gets +" in text or "get +" in text:
            roles.add("trick")
    if "counter" in roles and _SMALL_COUNTER.search(text):
        roles.add("counter_small")
    if "draw two cards" in text or "draw three cards" in text or ("draw a card" in text and not is_creature):
        roles.add("draw")
    if _LIFEGAIN.search(text) and "can't gain life" not in text:
        roles.add("lifegain")
    sw = _SWEEP.search(text)
    if sw and _mode_ok(text, sw.start()):
        roles.add("sweeper")
    if is_creature:
        if kw & {"flying", "menace", "trample"} or "can't be blocked" in text:
            roles.add("evasive")
        if kw & {"defender", "reach"}:
            roles.add("blocker")
    own = _OWN_CLAUSE.sub("", text)
    for word, letter in _COLOUR_WORDS:
        if _hoses(word, own):
            roles.add("hoses_" + letter)
    if any(r.startswith("hoses_") for r in roles):
        for piece in re.split(r"•|\.\s", own):
            if _ANY_ANSWER.search(piece) and not any(_hoses(w, piece) for w, _ in _COLOUR_WORDS):
                roles.add("colour_bonus")
                break
    return roles

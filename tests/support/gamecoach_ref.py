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


# ---- census ----------------------------------------------------------------

from service.swapguide import _SELF_SHIELD, _STATIC_HATE, _TO_THE_FACE  # noqa: E402
from service.tracescan import is_free_effective_cost  # noqa: E402

BOMB_GIH_WR = 0.58
AGGRO_AVG_CMC = 1.8
AGGRO_CREATURE_RATIO = 0.6


def _census_opponent(opp_cards, ratings_cards, meta):
    unknown = creatures = noncreatures = typed = fliers = artifacts = equipment = enchantments = 0
    planeswalkers = removal_seen = 0
    cmcs, tally, bombs, bomb_set, seen = [], {}, [], set(), set()
    for c in opp_cards:
        r = _resolve(c)
        name = r["name"]
        if not name or name.startswith("#"):
            unknown += 1
            continue
        if r["is_land"]:
            continue
        seen.add(name)
        cmcs.append(min(r["cmc"], 1) if is_free_effective_cost(c.get("method")) else r["cmc"])
        if r["is_creature"]:
            creatures += 1
        else:
            noncreatures += 1
        for ch in _colours(r, meta):
            if ch in "WUBRG":
                tally[ch] = tally.get(ch, 0) + 1
        m = meta.get(name.lower()) or {}
        tl = m.get("type_line") or ""
        kw = set(m.get("keywords") or [])
        text = m.get("text") or ""
        if tl:
            typed += 1
        planeswalkers += "planeswalker" in tl
        artifacts += "artifact" in tl
        equipment += "equipment" in tl
        enchantments += "enchantment" in tl
        if r["is_creature"] and ("flying" in kw or "flying" in text.split("\n", 1)[0]):
            fliers += 1
        if "removal_creature" in _roles_for(name, meta):
            removal_seen += 1
        g = (ratings_cards.get(name) or {}).get("gih_wr")
        if g and float(g) >= BOMB_GIH_WR and name not in bomb_set:
            bomb_set.add(name)
            bombs.append(name)
    total = creatures + noncreatures
    top = sorted(tally.items(), key=lambda kv: -kv[1])
    return {
        "cards_observed": len(seen), "unknown_skipped": unknown,
        "type_coverage": round(typed / total, 2) if total else 0.0,
        "creatures": creatures, "fliers": fliers, "artifacts": artifacts, "equipment": equipment,
        "enchantments": enchantments, "planeswalkers": planeswalkers, "removal_seen": removal_seen,
        "bombs": bombs[:4],
        "avg_cmc": round(sum(cmcs) / len(cmcs), 2) if cmcs else 0,
        "creature_ratio": round(creatures / total, 2) if total else 0,
        "top_colors": "".join(k for k, _ in top[:2]),
        "color_counts": dict(tally),
    }


def _bucket_from_tags(tags):
    t = set(tags or ())
    if "aggro" in t or "must_race" in t:
        return "aggro"
    if t & {"combo", "fast_combo", "slow_combo"}:
        return "combo"
    if "control" in t:
        return "control"
    return "midrange"


def _archetype_from_census(census, tags=None):
    if census["cards_observed"] == 0:
        return "unknown"
    if tags:
        return _bucket_from_tags(tags)
    if census["avg_cmc"] <= AGGRO_AVG_CMC and census["creature_ratio"] >= AGGRO_CREATURE_RATIO:
        return "aggro"
    return "unread"


# ---- evidence ----------------------------------------------------------------

_WORD = {"W": "white", "U": "blue", "B": "black", "R": "red", "G": "green"}


def _matchup_evidence(card, archetype, census, ratings_cards, meta, base_wr=None, role=""):
    r = _resolve(card)
    name = r["name"]
    rating = ratings_cards.get(name) or {}
    base = float(base_wr) if base_wr is not None else float(rating.get("gih_wr") or 0.5)
    _m = meta.get(name.lower()) or {}
    _txt = (_m.get("text") or "").lower()
    cmc = _effective_cmc(r["cmc"], _txt)
    is_creature = r["is_creature"] or "creature" in (_m.get("type_line") or "")
    roles = _roles_for(name, meta)
    ev = []

    def add(delta, text="", kind="role"):
        ev.append((delta, text, kind))

    n_creat = census["creatures"]
    n_art = census["artifacts"] if "answers_artifact" in roles else 0
    n_ench = census["enchantments"] if "answers_enchantment" in roles else 0
    n_perm = n_art + n_ench
    n_obs = census.get("cards_observed", 0)
    solid = n_obs >= 9
    listed = bool(census.get("from_meta_list"))
    seen = "in their lists" if listed else "seen"
    hosed = {x[6:] for x in roles if x.startswith("hoses_")}
    pure = bool(hosed) and "colour_bonus" not in roles

    if hosed:
        seen_colors = census.get("color_counts") or {}
        live = [c for c in "WUBRG" if c in hosed and seen_colors.get(c, 0) >= 2]
        if live:
            top = max(live, key=lambda c: seen_colors.get(c, 0))
            cname = _WORD[top]
            add(0.08, f"they're playing {cname}: {round(seen_colors[top])} {cname} cards {seen}")
        elif solid and pure:
            add(-0.08, "hoses a colour their lists don't play" if listed else "hoses a colour they haven't shown")
    if "removal_creature" in roles and not pure:
        live = (is_creature or bool(_TO_THE_FACE.search(_txt))
                or ("answers_planeswalker" in roles and census.get("planeswalkers", 0) > 0)
                or (n_perm > 0 and census.get("type_coverage", 1.0) >= 0.6))
        if n_creat <= 2:
            if live:
                pass
            elif solid:
                add(-0.1, f"dead card: only {n_creat} creature(s) {seen}")
            else:
                add(-0.05, f"few targets so far ({n_creat} creature(s) in {n_obs} cards)", "hedge")
        elif "removal_big_only" not in roles and (archetype == "aggro" or census["creature_ratio"] >= 0.55):
            add(0.07, f"live removal: {n_creat} creatures {seen}")
        if census["bombs"] and n_creat > 2:
            add(0.03, "answers " + _display_name(census["bombs"][0]))
    if "removal_artifact" in roles:
        if pure:
            pass
        elif census.get("type_coverage", 1.0) < 0.6:
            add(-0.03, "unknown targets: their permanent types aren't loaded", "unknown")
        elif n_perm == 0:
            excused = ("removal_creature" in roles or "sweeper" in roles) and n_creat > 2
            if excused:
                pass
            elif solid:
                add(-0.1, "dead card: no matching artifact/enchantment targets")
            else:
                add(-0.05, f"no targets yet ({n_obs} cards seen)", "hedge")
        else:
            kinds = []
            if "answers_artifact" in roles and census["equipment"]:
                kinds.append(f"{census['equipment']} equipment")
            elif n_art:
                kinds.append(f"{census['artifacts']} artifact(s)")
            if n_ench:
                kinds.append(f"{census['enchantments']} enchantment(s)")
            add(0.05 + min(0.02 * n_perm, 0.06), f"targets {seen}: " + ", ".join(kinds))
    if "trick" in roles and archetype in ("control", "combo"):
        add(-0.05, "tricks rot vs a deck that rarely blocks")
    if "protection" in roles and census.get("removal_seen", 0) >= 3:
        add(0.04, f"protects a threat: {census['removal_seen']} removal spells {seen}")
    if "counter" in roles and not pure:
        if archetype == "control":
            add(0.04, "counters their expensive spells")
        elif archetype == "combo":
            add(0.04, "counters the spells their combo needs")
        elif archetype == "aggro" and "counter_small" not in roles:
            add(-0.04, "too slow vs their curve-out")
    if "sweeper" in roles and archetype == "aggro":
        add(0.08, "sweeper vs a wide board")
    if "lifegain" in roles and archetype == "aggro":
        add(0.03, "buys time vs aggro")
    if "draw" in roles and archetype == "control":
        add(0.05, "card advantage wins the long game")
    if ("evasive" in roles and census["fliers"] == 0 and census["cards_observed"] >= 6
            and census.get("type_coverage", 1.0) >= 0.6):
        add(0.04, "no fliers in their lists" if listed else "they showed no fliers", "nudge")
    if "blocker" in roles and archetype == "aggro":
        add(0.04, "cheap blocker vs aggro", "nudge")
    if archetype == "aggro":
        if cmc <= 2:
            add(0.03, "", "curve")
        elif cmc >= 5:
            add(-(0.04 + 0.02 * (cmc - 5)), f"{cmc}-drop comes down too late vs aggro", "curve")
    elif archetype == "control":
        if 3 <= cmc <= 5 and is_creature:
            add(0.05, "resilient threat vs control", "curve")
        if cmc <= 1 and is_creature and "evasive" not in roles:
            add(-0.03, "", "curve")
    elif cmc >= 6:
        add(-0.02, "", "curve")
    if role == "beatdown":
        if cmc >= 6:
            add(-0.03, "", "plan")
        if "trick" in roles:
            add(0.03, "tricks shine when you're attacking", "plan")
    elif role == "defense":
        if "removal_creature" in roles and n_creat > 2:
            add(0.03, "", "plan")
        if "draw" in roles:
            add(0.02, "", "plan")
    return base + sum(d for d, _, _ in ev), ev


def _net(evidence):
    return sum(e[0] for e in evidence)


def _for(evidence):
    return [t for d, t, k in sorted(evidence, key=lambda e: -e[0]) if d > 0 and k == "role" and t]


def _against(evidence):
    return [t for d, t, k in sorted(evidence, key=lambda e: e[0]) if d < 0 and k == "role" and t]


def _cut_allowance(r, m, evidence, copies, signatures, has_wr):
    tline = (m.get("type_line") or "").lower()
    text = re.sub(r"\([^)]*\)", "", (m.get("text") or "").lower())
    text = _SELF_SHIELD.sub("", text)
    if _STATIC_HATE.search(text):
        return 0
    if has_wr:
        return copies
    if not tline:
        return 0
    if r["is_creature"] or "creature" in tline:
        return 0
    lname = r["name"].lower()
    if not _interacts(_roles_for(r["name"], {lname: m})):
        return 0
    if lname in signatures and "instant" not in tline and "sorcery" not in tline:
        return 0
    against = [d for d, _, k in evidence if d < 0 and k == "role"]
    if not against or _net(evidence) >= 0:
        return 0
    return copies if min(against) <= -0.08 else 1

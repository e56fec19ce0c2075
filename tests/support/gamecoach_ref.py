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


# ---- colour pairs, role call, forecast ----------------------------------------

_PLANS = {
    "beatdown": ("You're the beatdown — their deck is slower and richer, so long games favor them. Deploy every "
                 "turn and force blocks.",
                 "On the play, lead threats on curve; on the draw, one extra cheap interaction spell earns its slot."),
    "defense": ("You're the defense — don't race. Trade early, stabilize, and win on card quality once their hand "
                "empties.", "On the draw your removal gains value; on the play prioritize blockers on curve."),
    "parity": ("Speeds are even — whoever curves out cleaner wins. Mulligan hands without a play by turn 3.", ""),
}


def _canonical_pair(colors):
    ranked = [k for k, _ in sorted(colors.items(), key=lambda kv: -kv[1])]
    if len(ranked) < 2:
        return ""
    return "".join(c for c in "WUBRG" if c in ranked[:2])


def infer_pairs(deck_main, opp_played_cards):
    mine, theirs = {}, {}
    for row in deck_main:
        if not (row.get("count") or 0) > 0:
            continue
        r = _resolve(row)
        if r["is_land"]:
            continue
        for c in r["colors"]:
            if c in "WUBRG":
                mine[c] = mine.get(c, 0) + int(row["count"])
    for cast in opp_played_cards:
        r = _resolve(cast)
        if r["is_land"] or not r["name"] or r["name"].startswith("#"):
            continue
        for c in r["colors"]:
            if c in "WUBRG":
                theirs[c] = theirs.get(c, 0) + 1
    return _canonical_pair(mine), _canonical_pair(theirs)


def _determine_role(deck_main, census):
    cmcs, creat, non = [], 0, 0
    for row in deck_main:
        n = int(row.get("count") or 0)
        if n <= 0:
            continue
        r = _resolve(row)
        if r["is_land"]:
            continue
        cmcs += [r["cmc"]] * n
        if r["is_creature"]:
            creat += n
        else:
            non += n
    my_avg = sum(cmcs) / (len(cmcs) or 1)
    my_share = creat / max(1, creat + non)
    opp_avg = census.get("avg_cmc") or my_avg
    opp_share = census.get("creature_ratio")
    opp_share = 0.5 if opp_share is None else opp_share
    if my_avg + 0.35 <= opp_avg or (opp_share <= 0.4 and my_share >= 0.55):
        role = "beatdown"
    elif opp_avg + 0.35 <= my_avg or (opp_share >= 0.6 and my_share <= 0.45):
        role = "defense"
    else:
        role = "parity"
    return {"role": role, "line": _PLANS[role][0], "play_draw": _PLANS[role][1]}


def _expect_list(opp_arch_ratings, opp_played_cards, limit=4):
    cards = (opp_arch_ratings or {}).get("cards") or {}
    if not cards:
        return []
    seen = set()
    for c in opp_played_cards:
        n = _resolve(c)["name"]
        if n:
            seen.add(n.lower())
    cands = [(n, row) for n, row in cards.items()
             if row and row.get("gih_wr") is not None and n.lower() not in seen]
    cands.sort(key=lambda kv: -float(kv[1]["gih_wr"]))
    return [{"name": n, "gih_wr": round(float(row["gih_wr"]), 3), "rarity": (row.get("rarity") or "")[:1].upper()}
            for n, row in cands[:limit]]


# ---- presentation ------------------------------------------------------------

_ARCH_NOTES = {
    "aggro": "Opponent looks aggressive. Lean toward cheap interaction and early plays; cut top-end cards that "
             "come down too late.",
    "control": "Opponent looks like control. Threats outvalue reactive cards that rot in hand; lean toward stable "
               "midrange.",
    "combo": "Opponent is a combo deck. Keep the interaction that stops their key spells; creature removal may "
             "have little to hit.",
    "midrange": "Opponent looks balanced. Marginal swaps only — most of the main is probably right already.",
}


def _summarize_card(card):
    r = _resolve(card)
    return {"cat_id": card.get("cat_id"), "name": r["name"], "cost": card.get("cost") or card.get("mana_cost") or "",
            "colors": r["colors"], "cmc": r["cmc"], "count": card.get("count", 1), "is_creature": r["is_creature"]}


def _reason_for_swap(out_why, in_why, archetype, has_wr=True):
    if in_why:
        return in_why[0]
    if out_why:
        return "out: " + out_why[0]
    if archetype == "aggro":
        return "faster vs their curve"
    if archetype == "control":
        return "better in the long game"
    return "better matchup per WR data" if has_wr else "better fit for this matchup"


def _swap_entry(in_row, in_ev, out_row, out_ev, delta, archetype, has_wr):
    outs = _against(out_ev)
    return {"out": _summarize_card(out_row), "in": _summarize_card(in_row), "delta": round(delta, 2),
            "reason": _reason_for_swap(outs, _for(in_ev), archetype, has_wr),
            "out_reason": outs[0] if outs else ""}


def _notes(archetype, census, swap_count, constructed=False):
    notes = [_ARCH_NOTES[archetype]] if archetype in _ARCH_NOTES else []
    phrases = []
    if not constructed and census.get("equipment"):
        phrases.append(f"{census['equipment']} equipment")
    elif census.get("artifacts"):
        phrases.append(f"{census['artifacts']} artifact(s)")
    if census.get("enchantments"):
        phrases.append(f"{census['enchantments']} enchantment(s)")
    if not constructed and census.get("fliers"):
        phrases.append(f"{census['fliers']} flier(s)")
    bombs = [_display_name(b) for b in (census.get("bombs") or [])[:2]]
    if constructed:
        if phrases:
            notes.append("Their typical list runs " + " · ".join(phrases) + ".")
        if bombs:
            notes.append("Their top " + ("threat" if len(bombs) == 1 else "threats") + ": " + ", ".join(bombs) + ".")
    else:
        if bombs:
            phrases.append("bomb: " + ", ".join(bombs))
        if phrases:
            notes.append("They showed " + " · ".join(phrases) + ".")
    if swap_count == 0:
        notes.append("No swap clears the bar — the closest calls are listed so you can judge the margins yourself.")
    return notes


# ---- the advice ----------------------------------------------------------------

from service.oracle_text import get_cached_meta, prefetch_async  # noqa: E402
from service.swapguide import _signature_cards, wish_kinds, wishable  # noqa: E402

MIN_OPP_CARDS = 4
MIN_SCORE_DELTA = 0.06
MIN_CLOSE_DELTA = 0.02
MAX_SWAPS = 5
MAX_CLOSE_CALLS = 2


def _reoptimise(main, side, meta, ratings_cards, has_wr, census, archetype, deck_colors, role, my_arch_cards,
                signatures):
    memo = {}

    def _base_for(name):
        e = my_arch_cards.get(name)
        if not e or e.get("gih_wr") is None:
            return None
        return float(e["gih_wr"])

    def _score_row(row):
        name = _resolve(row)["name"]
        if name not in memo:
            memo[name] = _matchup_evidence(row, archetype, census, ratings_cards, meta,
                                           base_wr=_base_for(name), role=role)
        return memo[name]

    main_counts, locked, pool, n_main = {}, [], [], 0
    for row in main:
        r = _resolve(row)
        if r["is_land"]:
            continue
        m = meta.get(r["name"].lower()) or {}
        tl = (m.get("type_line") or "").lower()
        if "//" in tl and "land" in tl.rsplit("//", 1)[-1]:
            continue
        score, ev = _score_row(row)
        n = int(row.get("count") or 0)
        n_main += n
        main_counts[r["name"]] = main_counts.get(r["name"], 0) + n
        free = _cut_allowance(r, m, ev, n, signatures, has_wr)
        pool += [(r["name"], score, ev, row, "main")] * free
        locked += [r["name"]] * max(n - free, 0)
    wish = wish_kinds(main, meta)
    for row in side:
        r = _resolve(row)
        if r["is_land"] or not _castable(r, meta, deck_colors):
            continue
        score, ev = _score_row(row)
        if not has_wr and not (_for(ev) and _net(ev) > 0):
            continue
        copies = int(row.get("count") or 0)
        if wishable({"name": r["name"]}, wish, meta):
            copies -= 1
        pool += [(r["name"], score, ev, row, "side")] * max(copies, 0)
    pool.sort(key=lambda u: (-round(u[1], 4), 0 if u[4] == "main" else 1, u[0]))
    selected = pool[:max(n_main - len(locked), 0)]
    sel = {}
    for u in selected:
        sel[u[0]] = sel.get(u[0], 0) + 1
    for n in locked:
        sel[n] = sel.get(n, 0) + 1
    by_name, main_by_name = {}, {}
    for u in pool:
        by_name[u[0]] = u
        if u[4] == "main":
            main_by_name[u[0]] = u
    ins = [(n, c - main_counts.get(n, 0)) for n, c in sel.items() if c - main_counts.get(n, 0) > 0]
    outs = [(n, c - sel.get(n, 0)) for n, c in main_counts.items() if c - sel.get(n, 0) > 0]
    ins.sort(key=lambda x: (-by_name[x[0]][1], x[0]))
    outs.sort(key=lambda x: (by_name[x[0]][1], x[0]))
    in_units = [n for n, c in ins for _ in range(c)]
    out_units = [n for n, c in outs for _ in range(c)]
    swaps, close = [], []
    for i_name, o_name in zip(in_units, out_units):
        _, i_score, i_ev, i_row, _ = by_name[i_name]
        _, o_score, o_ev, o_row, _ = main_by_name.get(o_name) or by_name[o_name]  # the main row goes out
        delta = round(i_score - o_score, 4)
        if delta <= MIN_CLOSE_DELTA:
            continue
        entry = _swap_entry(i_row, i_ev, o_row, o_ev, delta, archetype, has_wr)
        if delta > MIN_SCORE_DELTA and len(swaps) < MAX_SWAPS:
            swaps.append(entry)
        elif len(close) < MAX_CLOSE_CALLS:
            close.append(entry)
    out_names = {s["out"]["name"] for s in swaps}
    dead = []
    for name in main_counts:
        if len(dead) >= 3:
            break
        if name in out_names:
            continue
        reason = next((t for t in _against(memo[name][1]) if t.startswith("dead card")), None)
        if reason is None:
            continue
        row = next(r for r in main if _resolve(r)["name"] == name)
        dead.append({"card": _summarize_card(row), "reason": reason})
    return swaps, close, dead, sum(c for _, c in outs)


def suggest_sideboard(deck_main, deck_side, opp_played_cards, ratings, my_arch_ratings=None, opp_arch_ratings=None,
                      census_override=None, opp_label="", expect_side=None, your_format="", opp_tags=None):
    main = [r for r in deck_main if (r.get("count") or 0) > 0]
    side = [r for r in deck_side if (r.get("count") or 0) > 0]
    if not main:
        return None
    names = [r.get("name") or "" for r in main] + [r.get("name") or "" for r in side] + \
        [c.get("name") or "" for c in opp_played_cards]
    prefetch_async(names)
    meta = get_cached_meta(names)
    ratings_cards = (ratings or {}).get("cards") or {}
    has_wr = bool(ratings_cards) or bool(my_arch_ratings)
    census = census_override if census_override else _census_opponent(opp_played_cards, ratings_cards, meta)
    if census_override is None and census["cards_observed"] < MIN_OPP_CARDS:
        return {"opponent_archetype": "unknown",
                "opponent_summary": {"cards_observed": census["cards_observed"],
                                     "reason": "too few opponent plays to profile"},
                "plan": None, "expect": [], "swaps": [], "close_calls": [], "dead_cards": [],
                "notes": [f"Need at least {MIN_OPP_CARDS} of their cards seen to suggest swaps."]}
    archetype = _archetype_from_census(census, opp_tags)
    if archetype == "unknown":
        return {"opponent_archetype": "unknown", "opponent_summary": census, "plan": None, "expect": [], "swaps": [],
                "close_calls": [], "dead_cards": [],
                "notes": ["Couldn't profile opponent — most observed plays were tokens or cards we don't recognize. "
                          "No swap suggestion."]}
    deck_colors = set()
    for row in main:
        r = _resolve(row)
        if not r["is_land"]:
            deck_colors.update(c for c in _colours(r, meta) if c in "WUBRG")
    plan = _determine_role(main, census) if archetype != "unread" else None
    role = (plan or {}).get("role") or ""
    my_arch_cards = (my_arch_ratings or {}).get("cards") or {}
    signatures = _signature_cards(your_format) if your_format else set()
    swaps, close, dead, n_changes = _reoptimise(main, side, meta, ratings_cards, has_wr, census, archetype,
                                                deck_colors, role, my_arch_cards, signatures)
    notes = _notes(archetype, census, len(swaps), constructed=bool(census_override))
    if opp_label:
        notes.insert(0, f"Opponent identified as {opp_label} from the cards they've cast — the profile below is "
                        "that archetype's typical list.")
    elif census.get("cards_observed", 0) < 9:
        notes.append(f"Profile built from only {census.get('cards_observed', 0)} observed cards — treat it as "
                     "directional, not proven.")
    label = (my_arch_ratings or {}).get("archetype") or ""
    if label and my_arch_cards:
        notes.append(f"Card values weighted by {label} archetype data for this set.")
    if n_changes > MAX_SWAPS:
        notes.append(f"The full reconfiguration is {n_changes} changes — the {MAX_SWAPS} biggest are shown.")
    return {"opponent_archetype": archetype, "opponent_summary": census, "plan": plan,
            "expect": _expect_list(opp_arch_ratings, opp_played_cards), "swaps": swaps, "close_calls": close,
            "dead_cards": dead, "notes": notes, "opp_label": opp_label,
            "expect_side": expect_side if isinstance(expect_side, list) and expect_side else []}

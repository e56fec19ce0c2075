"""Plain Python reading of the card model's text rules: every pattern runs
on every card. Used as the oracle of the tests and beside the module in the
benchmark."""

import re

NUM = r"(?:a|an|one|two|three|four|five|six|x|\d+)"
WORD_NUM = {"a": 1, "an": 1, "one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "x": 2}
KW_FLAGS = {"FLYING": "flying", "DEATHTOUCH": "deathtouch", "DEFENDER": "defender",
            "DOUBLE_STRIKE": "double strike", "FIRST_STRIKE": "first strike", "HASTE": "haste",
            "MENACE": "menace", "REACH": "reach", "TRAMPLE": "trample", "VIGILANCE": "vigilance"}
KW_TEXT = ["lifelink", "flash", "ward", "prowess", "hexproof", "indestructible", "can't be blocked",
           "flying", "menace", "trample", "deathtouch", "first strike", "double strike", "vigilance",
           "haste", "reach", "defender"]

REMINDER = re.compile(r"@i\((.*?)\)@i", re.S)
PAREN = re.compile(r"\([^()]*\)")
MARKUP = re.compile(r"@i|@-")
WS = re.compile(r"[ \t]+")

# The game's plurals where "s"/"es" is wrong (the same table as the module's).
PLURALS = {
    "aetherborn": "aetherborn", "ally": "allies", "armadillo": "armadillos", "army": "armies",
    "aven": "aven", "child": "children", "dwarf": "dwarves", "eldrazi": "eldrazi", "elf": "elves",
    "elk": "elk", "fish": "fish", "fox": "foxes", "fungus": "fungi", "harpy": "harpies",
    "hippogriff": "hippogriffs", "jellyfish": "jellyfish", "kavu": "kavu", "kithkin": "kithkin",
    "kor": "kor", "lhurgoyf": "lhurgoyfs", "mercenary": "mercenaries", "merfolk": "merfolk",
    "moonfolk": "moonfolk", "moose": "moose", "mouse": "mice", "myr": "myr", "ox": "oxen",
    "phyrexian": "phyrexian", "rhino": "rhinos", "samurai": "samurai", "serf": "serfs",
    "sheep": "sheep", "sphinx": "sphinxes", "spy": "spies", "vedalken": "vedalken",
    "werewolf": "werewolves", "wolf": "wolves",
}
SINGULARS = {p: s for s, p in PLURALS.items()}


def _clean(s):
    return s.replace("@-", " - ").replace("\u2014", " - ").replace("\u2019", "'")


def normalize(text, name=""):
    t = text or ""
    t = t.replace("\\n", "\n").replace("\r", "\n")
    t = REMINDER.sub("", t)
    t = t.replace("@-", " - ")
    t = MARKUP.sub("", t)
    t = PAREN.sub("", t)
    t = t.replace("\u2014", " - ").replace("\u2019", "'")
    t = t.lower()
    if name:
        full = _clean(name).lower().split(" // ")[0].strip()
        short = full.split(",")[0].strip()
        names = sorted({full, short}, key=len, reverse=True)
        for nm in names:
            if len(nm) >= 3:
                t = re.sub(r"(?<![a-z])" + re.escape(nm) + r"(?![a-z])", "~", t)
    lines = [WS.sub(" ", ln).strip() for ln in t.split("\n")]
    return "\n".join(ln for ln in lines if ln)


def n_(word):
    if word.isdecimal():
        return int(word)
    return WORD_NUM.get(word, 1)


def kw_from_text(first_lines):
    return {k for k in KW_TEXT if re.search(r"(?<![a-z])" + re.escape(k) + r"(?![a-z])", first_lines)}


def add(d, axis, w):
    if w > d.get(axis, 0):
        d[axis] = round(w, 2)


P = {k: re.compile(v) for k, v in {
    "creature_token": r"create (" + NUM + r")(?: tapped)? (\d+)/(\d+) [a-z ,\-]*?creature tokens?",
    "artifact_token": r"create (?:" + NUM + r")(?: tapped)? [a-z0-9/ ,\-]*?(?:artifact|heartwood|treasure|thopter|lotus|clue|food|map)[a-z ]*tokens?",
    "counter": r"(?:put|puts) (?:" + NUM + r"|x|an additional) \+1/\+1 counters? on|enters with (?:" + NUM + r"|x) \+1/\+1 counters?|\bproliferate\b|additional \+1/\+1 counter",
    "life": r"\bgains? (\d+|x|that much) life|\blifelink\b",
    "mill": r"\bmills? (" + NUM + r") cards?|\bmill (" + NUM + r")\b|into your graveyard|search your library for a land card, put it into your graveyard",
    "discard_self": r"(?:then )?discards? (?:a|one|two|three) cards?|draw (?:a card|two cards), then discard",
    "surveil": r"(?<!you )\b(?:surveil|scry) (\d+|x)",
    "dies_value": r"when (?:~|this creature) dies|when (?:~|this creature) enters or dies|return (?:~|this card) from your graveyard to the battlefield|return (?:~|this card) from your graveyard to your hand",
    "noncombat": r"deals? (\d+|x) damage to (?:each opponent|target opponent|any target|target player|each player|that player)|deals (?:\d+|x) damage to (?:each|target) (?:creature|opponent) and each opponent|deal 1 damage to each opponent|deals? that much damage",
    "empower": r"empower jace (\d+|x)",
    "loyalty_give": r"put (?:a|one|two|three) loyalty counters?|put a loyalty counter",
    "ramp": r"\{t\}: add \{|add one mana of any color|search your library for (?:a|up to \w+) basic land cards?,? put[a-z ,]*onto the battlefield|heartwood token|treasure token|lotus",
    "landfall_give": r"search your library for [a-z ]*land cards?[a-z ,]*onto the battlefield|you may play an additional land|return target land card from your graveyard to the battlefield",
    "target_own": r"target creature you control|up to one target creature you control|target creature gets \+|another target creature you control",
    "sac_outlet": r"sacrifice (?:another|a) (?:creature|permanent|nontoken creature)(?: or planeswalker)?(?: or pay \{\d\})?[:,]|sacrifice another creature or planeswalker|as an additional cost to cast this spell, sacrifice a creature",
    "sweeper": r"destroy all creatures|exile all creatures|damage to each creature|all creatures get -",
    "destroy": r"destroy target (?:[a-z, ]*?)(creature|permanent|planeswalker)(?! you control)([a-z0-9 ,]*)",
    "exile": r"exile target (?:[a-z, ]*?)(creature|permanent|planeswalker|nonland permanent)(?! you control)(?! card)([a-z0-9 ,]*)",
    "damage_rm": r"deals? (\d+|x) damage to (?:any target|target creature|target (?:attacking|blocking)[a-z ]*creature|target creature or planeswalker[a-z ]*|target [a-z ]*creature[a-z ]*)",
    "minus": r"target creature gets -(\d+|x)/-(\d+|x)|gets -\d+/-(\d+) until end of turn",
    "fight": r"\bfights?\b|deals damage equal to its power to (?:target|that|another)",
    "bounce": r"return target (?:[a-z ]*?)(?:creature|nonland permanent|permanent)(?: an opponent controls)?(?: or [a-z]+)? to its owner's hand|owner of up to one other target nonland permanent puts it on",
    "tap_down": r"tap target creature|stun counter|doesn't untap during its controller|loses all abilities and doesn't untap",
    "counter_spell": r"counter target (?:[a-z ]*)spell",
    "conditional_rm": r"(?:that's|that is) (?:white|blue|black|red|green)|with (?:flying|power \d+ or (?:less|greater)|toughness \d+ or greater|mana value \d+ or (?:less|greater))|(?:attacking|blocking|tapped) creature|creature that attacked",
    "draw": r"\bdraws? (a|one|two|three|four|x) cards?|draw cards equal to",
    "loot": r"draw (?:a|one|two) cards?, then discard|discard (?:a|one) cards?[:,]? (?:then )?draw",
    "cantrip": r"draw a card",
    "recur_hand": r"return (?:target|up to one target|another target)[a-z ]*card[a-z ]* from your graveyard to (?:your hand|the battlefield)",
    "modal": r"choose (?:one|two|one or both|one or more)",
    "drawback": r"can't block|doesn't untap during your untap step|at the beginning of the end step, sacrifice|sacrifice this creature at|you lose \d+ life|can't attack|enters tapped",
}.items()}

WANTS = [(a, w, re.compile(p)) for a, w, p in [
    ("lifegain", 1.0, r"whenever you gain life|if you gained life this turn|amount of life you gained|you've gained life"),
    ("counters", 1.0, r"with (?:a|one or more) \+1/\+1 counters? on (?:it|them)|for each \+1/\+1 counter|(?:put|puts) one or more \+1/\+1 counters|that many plus one \+1/\+1 counters|(?:with|has) counters on"),
    ("tokens", 1.0, r"creatures you control get \+\d|for each creature you control|creature tokens you control get|whenever (?:~ or )?another creature you control enters|whenever (?:~ or )?another creature or planeswalker you control enters|(?:three|four|five) or more creatures|\bconvoke\b|tap (?:two|three|four) untapped creatures|number of creatures you control"),
    ("sacrifice", 1.0, r"whenever (?:a|another) (?:nontoken )?creature(?: or planeswalker)? you control dies|whenever another creature dies|whenever you sacrifice|if (?:two|three) or more creatures died this turn|three or more creatures died"),
    ("graveyard", 1.0, r"seven or more cards in your graveyard|\bthreshold\b|for each (?:creature |instant |sorcery )?card in your graveyard|cards in your graveyard|from their library this turn|number of cards in your graveyard"),
    ("scry_surveil", 1.0, r"whenever you scry or surveil|scried or surveilled"),
    ("spells", 1.0, r"\bprowess\b|whenever you cast (?:a|an|your first) noncreature spell|whenever you cast an instant or sorcery|instant and sorcery spells you (?:control|cast)|noncreature spells you cast cost|if you've cast a noncreature spell this turn|whenever you cast a prepare spell"),
    ("artifacts", 1.0, r"artifacts you control|for each artifact|sacrifice (?:an|another) artifact|number of artifacts|whenever you cast an artifact(?! or creature)(?! or a creature)|untapped artifacts|artifact tokens would be created|other artifacts you control"),
    ("noncombat", 1.0, r"dealt noncombat damage"),
    ("planeswalkers", 1.0, r"planeswalkers you control|loyalty abilit|loyalty counters on a planeswalker|behold a jace|jace planeswalker|if you control a planeswalker|planeswalker spells you cast|planeswalker types"),
    ("legendary", 0.6, r"you control a legendary|legendary card from your graveyard|discard a legendary|legendary creatures? you control|target legendary creature|legendary spells? you cast"),
    ("equipment", 0.8, r"equipment spell|equipped creature you control|spell that targets a creature you control"),
    ("landfall", 0.8, r"\blandfall\b|whenever a land you control enters"),
    ("discard", 0.8, r"whenever (?:a player|you) discards?|when you discard this card"),
]]


def tribal_plural(w):
    if w in PLURALS:
        return PLURALS[w]
    return w + "es" if w.endswith(("s", "sh", "ch")) else w + "s"


def tribal_pattern(w):
    W, Pl = re.escape(w), re.escape(tribal_plural(w))
    return (r"(?:each|other|another|target) (?:other )?(?:" + W + "|" + Pl + r")(?: token)?s? you control|(?:"
            + Pl + "|" + W + r" tokens) you control|(?:" + W + r") (?:spells?|creature spells?) you cast|each other " + W)


def tribe_regex(words):
    ws = {w.lower() for w in words if w and len(w) >= 3}
    if not ws:
        return re.compile(r"(?!x)x")
    alt = "|".join(re.escape(w) for w in sorted(ws, key=lambda w: (-len(w), w)))
    return re.compile(r"(?<![a-z])(" + alt + r")(?:e?s)?(?![a-z])")


def extract(name, text, *, types="", subtypes=(), power=None, toughness=None, flags=(), cmc=0,
            prepared=None, tribe_words=()):
    card = normalize(text, name)
    prep = normalize(prepared.get("text", ""), prepared.get("name", "")) if prepared else ""
    comb = card + ("\n" + prep if prep else "")
    t = types
    creature = "C" in t
    first = "\n".join(card.split("\n")[:3])
    g, w, q = {}, {}, {}
    kws = {v for k, v in KW_FLAGS.items() if k in (flags or ())} | kw_from_text(first)
    if not creature:
        kws &= {"flash", "ward", "hexproof", "indestructible"}
    for axis, wt, pat in WANTS:
        if pat.search(comb):
            add(w, axis, wt)
    tribes = []
    if tribe_words:
        if isinstance(tribe_words, re.Pattern):
            words = sorted({m.group(1) for m in tribe_words.finditer(comb)})
        else:
            words = list(tribe_words)
        for wd in words:
            if len(wd) < 3:
                continue
            k = SINGULARS.get(wd, wd)
            if re.search(tribal_pattern(k), comb):
                tribes.append(k)
    tok_n = tok_p = 0
    for m in P["creature_token"].finditer(comb):
        n = n_(m.group(1))
        tok_n += n
        tok_p += n * int(m.group(2))
    if tok_n == 0 and re.search(r"create [a-z0-9 ,/\-]*creature tokens?|creature token", comb) and "create" in comb:
        tok_n = 1
    if tok_n >= 1:
        add(g, "tokens", 1.0 if tok_n >= 2 else 0.6)
        add(g, "sacrifice", 0.6 if tok_n >= 2 else 0.4)
    if P["artifact_token"].search(comb):
        add(g, "artifacts", 0.8)
    if "A" in t:
        add(g, "artifacts", 1.0)
    if P["counter"].search(comb):
        add(g, "counters", 1.0 if re.search(r"(?:each|two|three|x) \+1", comb) else 0.7)
    if P["life"].search(comb):
        add(g, "lifegain", 1.0 if "lifelink" in comb or re.search(r"whenever[^\n]*gain", comb) else 0.6)
    for m in P["mill"].finditer(comb):
        window = comb[max(0, m.start() - 28):m.start()]
        if re.search(r"opponent|target player|each player|that player", window):
            continue
        add(g, "graveyard", 0.8)
        break
    if P["discard_self"].search(comb):
        add(g, "graveyard", 0.4)
        add(g, "discard", 0.8)
    for m in P["surveil"].finditer(comb):
        nl = comb.rfind("\n", 0, m.start())
        if "whenever you scry" in comb[max(nl, 0):m.end()]:
            continue
        add(g, "scry_surveil", 1.0 if not prep or m.start() < len(card) else 0.6)
        if "surveil" in m.group(0):
            add(g, "graveyard", 0.4)
    if P["sac_outlet"].search(comb):
        add(w, "sacrifice", 0.8)
    if creature and P["dies_value"].search(comb):
        add(g, "sacrifice", 0.7)
    if P["noncombat"].search(comb):
        add(g, "noncombat", 1.0 if re.search(r"each opponent|target opponent|any target", comb) else 0.6)
    emp = P["empower"].search(comb)
    if emp or "P" in t:
        add(g, "planeswalkers", 1.0)
        if emp:
            add(g, "scry_surveil", 0.4)
    elif P["loyalty_give"].search(comb):
        add(g, "planeswalkers", 0.6)
    if "I" in t or "S" in t:
        add(g, "spells", 1.0)
    elif not creature and ("A" in t or "E" in t or "P" in t) and "L" not in t:
        add(g, "spells", 0.6)
    if prepared:
        add(g, "spells", 0.6)
    if "G" in t:
        add(g, "legendary", 1.0)
    if P["ramp"].search(comb) and "L" not in t:
        add(g, "ramp", 1.0)
    if P["landfall_give"].search(comb):
        add(g, "landfall", 0.8)
    if ("A" in t and any(s.lower() == "equipment" for s in subtypes or ())) or ("E" in t and "enchant creature" in card):
        add(g, "equipment", 1.0)
    elif not creature and "L" not in t and P["target_own"].search(card):
        add(g, "equipment", 0.5)
    if "L" in t:
        g = {k: v for k, v in g.items() if k in ("ramp", "landfall")}
    if P["sweeper"].search(comb):
        q["sweeper"] = 1
    r = 1.0 if (P["destroy"].search(comb) or P["exile"].search(comb)) else 0.0
    for m in P["damage_rm"].finditer(comb):
        amount = 3 if m.group(1) == "x" else int(m.group(1))
        r = max(r, min(1.0, amount / 4.0))
    m = P["minus"].search(comb)
    if m:
        present = [x for x in m.groups() if x]
        last = present[-1] if present else "2"
        r = max(r, min(1.0, (3 if last == "x" else int(last)) / 4.0))
    if "base power and toughness 0/0" in comb or "base power and toughness 1/1" in comb:
        r = max(r, 0.6)
    if P["fight"].search(comb):
        r = max(r, 0.6)
    if P["bounce"].search(comb) or P["tap_down"].search(comb):
        r = max(r, 0.35)
    if P["counter_spell"].search(comb):
        r = max(r, 0.3)
    if re.search(r"target opponent sacrifices|each opponent sacrifices", comb):
        r = max(r, 0.7)
    if r and P["conditional_rm"].search(comb):
        q["cond"] = 1
        r = r * 0.7
    if r:
        q["rm"] = round(r, 2)
    d = 0
    for m in P["draw"].finditer(comb):
        d = max(d, n_(m.group(1)) if m.group(1) else 2)
    loot = P["loot"].search(comb)
    if d >= 2 and not loot:
        q["draw"] = min(d, 3)
    elif P["cantrip"].search(comb) and not loot:
        q["cantrip"] = 1
    if P["recur_hand"].search(comb):
        q["recur"] = 1
    if tok_n >= 1:
        q["tok"] = tok_n
        q["tokp"] = tok_p
    if P["modal"].search(comb):
        q["modal"] = 1
    if P["drawback"].search(card) and "L" not in t:
        q["drawback"] = 1
    if re.search(r"when (?:~|this creature) enters", card) and creature:
        q["etb"] = 1
    if prepared:
        q["prep"] = 1
    if re.search(r"basic landcycling", card):
        q["cycle"] = 1
    rec = {"t": types}
    if subtypes:
        rec["sub"] = list(subtypes)
    if power is not None and toughness is not None:
        rec["pt"] = [power, toughness]
    if kws:
        rec["kw"] = sorted(kws)
    if g:
        rec["g"] = g
    if w:
        rec["w"] = w
    if tribes:
        rec["wt"] = sorted(set(tribes))
    if q:
        rec["q"] = q
    return rec


RARITY_W = {"C": 1.0, "U": 1.0, "R": 0.6, "M": 0.4}
PAIRS = ("WU", "UB", "BR", "RG", "WG", "WB", "UR", "BG", "WR", "UG")


def canonical(colors):
    up = (colors or "").upper()
    return "".join(c for c in "WUBRG" if c in up)


def pair_of(colors):
    c = canonical(colors)
    if len(c) != 2:
        return None
    return next(p for p in PAIRS if set(p) == set(c))


def derive_set_themes(cards, top=3):
    set_t, nonland = {}, 0.0
    pair_t = {p: {} for p in PAIRS}
    pair_w = {p: 0.0 for p in PAIRS}
    mono_t = {c: {} for c in "WUBRG"}
    mono_w = {c: 0.0 for c in "WUBRG"}
    for card in cards:
        if "L" in (card.get("t") or ""):
            continue
        rw = RARITY_W.get(card.get("rarity"), 0.8)
        axes = {}
        for a, v in (card.get("g") or {}).items():
            if a in ("legendary", "spells"):
                continue
            axes[a] = max(axes.get(a, 0), v)
        for a, v in (card.get("w") or {}).items():
            axes[a] = max(axes.get(a, 0), 1.25 * v)
        nonland += 1
        for a, v in axes.items():
            set_t[a] = set_t.get(a, 0) + v
        c = canonical(card.get("colors"))
        if len(c) == 1:
            mono_w[c] += rw
            for a, v in (card.get("w") or {}).items():
                mono_t[c][a] = mono_t[c].get(a, 0) + v * rw
        p = pair_of(c)
        if p:
            pair_w[p] += rw
            for a, v in axes.items():
                pair_t[p][a] = pair_t[p].get(a, 0) + v * rw
    mono_all = {}
    for c in "WUBRG":
        for a, v in mono_t[c].items():
            mono_all[a] = mono_all.get(a, 0) + v
    mono_total = sum(mono_w.values()) or 1.0
    out = {}
    for p in PAIRS:
        scores = {}
        if pair_w[p] >= 2:
            for a, v in pair_t[p].items():
                share = v / pair_w[p]
                base = set_t[a] / max(nonland, 1.0)
                if base <= 0 or v < 1.5:
                    continue
                lift = share / base
                if lift < 1.3:
                    continue
                scores[a] = share * min(lift, 6.0)
        a_, b_ = p[0], p[1]
        for a, va in mono_t[a_].items():
            if a not in mono_t[b_]:
                continue
            vb = mono_t[b_][a]
            if min(va, vb) < 2.0:
                continue
            base = mono_all[a] / mono_total
            sa = va / max(mono_w[a_], 1.0)
            sb = vb / max(mono_w[b_], 1.0)
            lift = min(sa, sb) / base if base else 0
            if lift < 1.2:
                continue
            scores[a] = scores.get(a, 0) + 0.5 * min(sa, sb) * min(lift, 6.0) * 10
        if scores:
            ranked = sorted(scores.items(), key=lambda kv: -kv[1])
            out[p] = [[a, round(s, 3)] for a, s in ranked[:max(top, 0)]]
    return out

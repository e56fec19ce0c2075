"""A plain Python reading of service.swapguide's swap engine
(`suggest_swapguide`) and everything it calls: the archetype profiles, the
wish rules, the card facts, the answer categories, the rules-text segment
classifier, the derived sideboard entries and the swap reasons.

Test oracle and benchmark baseline only: no native code inside. The curated
tables are read with plain `json` from the source tree's data folder, the
archetype index through the plain reading of the index client
(standin.fieldintel_ref), and the host services (card index, rules text,
mana pips, archetype derivation) are the host's own modules, looked up when
called. Every helper is a method of `SwapguideReading` under the module's
name, so a test rebinds the reading's helpers as it rebinds the module's.
"""

import collections
import json
import os
import re
import time

from standin import fieldintel_ref, textrules_ref

DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "data")

# ---- patterns and fixed tables ------------------------------------------------------

CHEAPER_THAN_PRINTED = (
    "without paying its mana cost", "you may exile", "you may pay", "delve", "affinity for", "convoke",
    "improvise", "evoke", "costs {", "costs up to", "warp", "megamorph", "morph {", "rather than pay",
    "begin the game with it on the battlefield", "sneak {")
CONDITIONAL_ANSWER = textrules_ref.CONDITIONAL_ANSWER
TO_THE_FACE = textrules_ref.TO_THE_FACE
STATIC_HATE = re.compile(
    r"more to cast|can't gain life|can't search|can't cast|nonbasic lands? (is|are)|destroy all lands|"
    r"graveyard.{0,45}exile.{0,25}instead|instead of putting|can't be countered|damage can't be prevented|"
    r"exile .{0,45}from (a|each|their|an opponent's) graveyard|exile .{0,35}from graveyards|"
    r"from target player's graveyard|wins? the game|loses the game|storm \(|"
    r"from (your|a) graveyard (on)?to the battlefield|for each creature card in your graveyard|"
    r"whenever an opponent draws")
SELF_SHIELD = re.compile(
    r"this spell can't be countered\.?|if (that|this) spell is countered this way, exile it instead of "
    r"putting it into its owner's graveyard\.?")
PAREN = re.compile(r"\([^)]*\)")
ANSWER_PHRASE = textrules_ref.ANSWER_PHRASE

WISH_FETCH = re.compile(
    r"(?:reveal|choose|put|play|cast) (?:an? |up to \w+ )?((?:[\w-]+ (?:or |and )?)*?)(?:cards?|spells?) "
    r"you own from outside the game")
WISH_SPLIT = re.compile(r"\s+(?:or|and)\s+|\s+")

D_COLORS = {"white": "W", "blue": "U", "black": "B", "red": "R", "green": "G"}
D_COLOR_WORD = re.compile(r"\b(white|blue|black|red|green)\b")
D_MV_CAP = re.compile(r"with mana value (\d+) or less")
D_NOUNS = ("creature", "planeswalker", "artifact", "enchantment", "land", "permanent", "spell")
D_HOSERS = (
    (re.compile(r"counter target ([a-z, or]{3,30}) spell"), False),
    (re.compile(r"(?:destroy|exile) (?:all |each |target )([a-z, or]{3,30}?) (?:permanent|creature|spell)s?"), True),
    (re.compile(r"damage to (?:each|target) ([a-z, or]{3,30}?) creature"), True),
    (re.compile(r"\b([a-z, or]{3,25}?) creatures? can't (?:attack|block)"), True),
    (re.compile(r"\b([a-z, or]{3,25}?) spells? cost \{?\d"), False),
)
D_COLOUR_GATE = re.compile(r"if it's ([a-z ]{3,20}?)(?:[,.]|$)")
D_GRAVEYARD = tuple(re.compile(p) for p in (
    r"exile [^.]{0,60}from (a|all|each|their|target player's|an opponent's|that player's|every) graveyards?",
    r"exile [^.]{0,45}from graveyards",
    r"exile (all cards from )?(all|each|target player's|each player's|each opponent's|any number of target players') graveyards?",
    r"graveyard[^.]{0,45}exile[^.]{0,25}instead",
    r"would (?:be put into|die|leave)[^.]{0,40}graveyard[^.]{0,30}exile",
    r"players can't cast spells from graveyards",
    r"(?<!land )cards? in graveyards?( and libraries)? (?:can't|lose)",
))
D_SHUFFLE = re.compile(r"target artifact or enchantment[^.]{0,40}shuffles it into")
D_LAND = (re.compile(r"destroy target (?:nonbasic )?land\b"), re.compile(r"nonbasic lands? (?:is|are) "),
          re.compile(r"nonbasic lands don't untap"),
          re.compile(r"enchanted land is an? (?:island|plains|swamp|mountain|forest)"))
D_SWEEP_DAMAGE = re.compile(r"deals? (\d+) damage to each creature\b([^.]*)")
D_SWEEP_DAMAGE_NOT = re.compile(r"you control|flying|without|attacking|blocking|defender|named|with |that ")
D_SWEEP_MINUS = re.compile(r"(?:each|all) creatures? gets? -(\d+)/-(\d+)")
D_SWEEP_STATIC = re.compile(r"creatures your opponents control get -(\d+)/-(\d+)")
D_SWEEP_DESTROY = re.compile(r"destroy (?:all|each) creatures?\b([^.]*)")
D_SWEEP_DESTROY_NOT = re.compile(r"you control|with |without|that |named|entered|token")
D_COUNTER_ABILITY = re.compile(r"counter target (?:activated|triggered) ability")
D_COUNTER_TARGETS = re.compile(r"counter target spell[^.]{0,60}that targets")
D_COUNTER_CREATURE = re.compile(r"counter target creature spell")
D_COUNTER_SPELL = re.compile(r"counter target spell\b")
D_DISCARD = re.compile(r"(?:target (?:player|opponent)|each opponent) discards")
D_LOOK_HAND = re.compile(r"look at target (?:player|opponent)'s hand.{0,90}(?:exile|choose) (a|an|up to \w+)? ?([a-z, -]{0,30}?)cards?\b")
D_REVEAL_HAND = re.compile(r"reveals their hand.{0,15}you choose (a|an|up to \w+)? ?([a-z, -]{0,30}?)cards?\b")
D_LIFEGAIN = (re.compile(r"(?:players|opponents|your opponents) can't gain life"),
              re.compile(r"if (?:a player|an opponent) would gain life[^.]{0,60}(?:loses|instead|deals)"))
D_LAND_TYPE_COND = re.compile(
    r"\b(?:plains|islands?|swamps?|mountains?|forests?) (?:don't|do not) untap|for each (?:plains|island|swamp|mountain|forest)|"
    r"controls? (?:an?|no|a) (?:plains|island|swamp|mountain|forest)")
D_ALT_COST = CHEAPER_THAN_PRINTED[:14] + ("flash",)
DERIVE_NEVER = frozenset((
    "goblin king", "lurrus of the dream-den", "yorion, sky nomad", "kaheera, the orphanguard",
    "jegantha, the wellspring", "obosh, the preypiercer", "umori, the collector", "zirda, the dawnwaker",
    "keruga, the macrosage", "gyruda, doom of depths", "lutri, the spellchaser", "zacama, primal calamity",
    "approach of the second sun", "emergent ultimatum", "dark petition", "nine lives"))

TAG_REASON_IN = {
    "artifact_heavy": "Hates their artifact base", "ramps_via_artifacts": "Stops their mana ramp",
    "enchantment_heavy": "Removes key enchantments", "graveyard_relevant": "Shuts off their graveyard",
    "wishboard": "Locks their tutor target", "walker_combo": "Names their key walker",
    "combo": "Disrupts their combo", "fast_combo": "Disrupts them before they go off",
    "slow_combo": "Wins the long game", "control": "Pressures control", "counter_heavy": "Slips past counters",
    "needs_uncounterable": "Uncounterable damage", "lifegain_strategy": "Punishes lifegain",
    "creature_heavy": "Answers their creatures", "aggro": "Stabilizes vs aggro", "must_race": "Race-friendly value",
    "tempo": "Trades tempo back", "mana_advantage": "Punishes greedy bases", "discard_heavy": "Survives discard",
    "instant_sorcery_heavy": "Hates spell-based plans", "value_engine": "Out-grinds them",
    "prison": "Breaks their lock", "ramp": "Attacks their mana", "midrange": "Wins the attrition game",
    "medium_clock": "Answers their curve", "creature_light": "Hits their few threats",
    "hoser": "They play the colour it answers",
}
TAG_REASON_OUT = {
    "no_creatures_early": "No targets early", "creatureless": "No creatures to kill",
    "lifegain_irrelevant": "Lifegain doesn't matter", "must_race": "Too slow vs their clock",
    "aggro": "Doesn't affect their board", "wishboard": "Counter rots vs tutors",
    "graveyard_relevant": "Discard helps their graveyard", "discard_heavy": "Discard rots vs discard",
    "counter_heavy": "Easily countered", "creature_heavy": "Counter misses their plan",
    "discard_useless": "Topdeck mode in late game", "counter_useless": "Can't counter their plan",
    "slow_combo": "Too slow for their combo", "fast_combo": "You're dead before it matters",
    "control": "Their board stays empty", "removal_useless": "Their creatures aren't the plan",
}

TEMPO_TAGS = frozenset(("must_race", "fast_combo", "slow_combo", "aggro"))
THREAT_CATEGORIES = {"slow_finisher_5plus", "slow_threat_4plus", "midrange_threat", "threat_not_hardcast"}
GRAVE_PAYOFF = re.compile(r"from (your|a) graveyard (on)?to the battlefield|return[^.]{0,60} from your graveyard|"
                          r"whenever[^.]{0,40} dies")
SAC_OUTLET = re.compile(r"sacrifice a creature|sacrifice another")
ANIMATOR = re.compile(r"is a creature in addition|are creatures in addition|becomes? a creature|become creatures")
ANSWER_TARGETS = {
    "creature_removal": (("creature_count",), 2),
    "burn_creature_only": (("creature_count",), 2),
    "mass_removal": (("creature_count",), 2),
    "creature_removal_targeted": (("creature_count", "artifact_count", "enchantment_count", "planeswalker_count"), 2),
    "noncreature_removal": (("artifact_count", "enchantment_count"), 0),
}
MAX_IN_CARDS = 8
MAX_SHAVES = 4
FLEX_REASON = "Trim one \u2014 your most flexible slot"
INTERACTION_CATEGORIES = frozenset((
    "counter_generic", "counter_creature", "counter_noncreature", "creature_removal", "creature_removal_targeted",
    "noncreature_removal", "mass_removal", "burn_creature_only", "burn_lifegain", "direct_damage",
    "discard_disruption", "combat_trick"))
_COMBO_CONTROL = {"combo", "fast_combo", "slow_combo", "control", "wishboard"}
_CREATURES = {"creature_heavy", "aggro", "tribal"}
PRIME_VS = {
    "discard_disruption": _COMBO_CONTROL | {"counter_heavy"},
    "counter_generic": _COMBO_CONTROL, "counter_noncreature": _COMBO_CONTROL,
    "counter_creature": {"creature_heavy", "aggro"},
    "creature_removal": _CREATURES, "creature_removal_targeted": _CREATURES, "burn_creature_only": _CREATURES,
    "mass_removal": _CREATURES, "direct_damage": _CREATURES,
    "noncreature_removal": {"artifact_heavy", "prison"},
}
WISH_PHRASES = ("from outside the game", "from your sideboard", "you own from outside")
WISH_NOTE = ("Your main runs a wish effect, so part of your sideboard is a toolbox rather than a set of "
             "board-ins \u2014 those slots are worth more where they are.")
CORE_PRESENCE = 70.0
PROFILE_CACHE_SECONDS = 300


def _load_loose(filename):
    try:
        with open(os.path.join(DATA, filename), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def _copies(row):
    c = row.get("count")
    return int(c) if c else 0


def _empty(reason, opp_archetype, your_format, opp_tags=None):
    return {"available": False, "reason": reason, "your_format": your_format, "opp_archetype": opp_archetype,
            "opp_tags": opp_tags if opp_tags else [], "in": [], "out": [], "notes": []}


def _best_reason(matched_tags, reason_map, fallback=""):
    for t in matched_tags:
        if t in reason_map:
            return reason_map[t]
    return fallback if matched_tags else ""


def _truncate(candidates, target_count):
    out, remaining = [], target_count
    for c in candidates:
        if remaining <= 0:
            break
        n = min(c["count"], remaining)
        out.append({"name": c["name"], "count": n, "reason": c.get("reason", "")})
        remaining -= n
    return out


def _name_keys(name):
    name = (name or "").strip()
    if not name:
        return []
    keys = [name]
    sep = " // " if " // " in name else ("/" if "/" in name else None)
    if sep:
        parts = [p.strip() for p in name.split(sep)]
        parts = [p for p in parts if p]
        if len(parts) >= 2:
            keys += [" // ".join(parts), "/".join(parts), parts[0]]
    out = []
    for k in keys:
        if k and k not in out:
            out.append(k)
    return out


def _lookup(table, name):
    keys = _name_keys(name)
    for k in keys:
        v = table.get(k)
        if v is not None:
            return v
    if not keys:
        return None
    return _front_faces(table).get(keys[-1])


_FRONTS = {}


def _front_faces(table):
    """{front face: the value of the first entry filed under it}, in table
    order and without the "_" keys; built once per table (the tables are
    read-only), so a miss costs a dictionary look-up, not a scan."""
    got = _FRONTS.get(id(table))
    if got is not None and got[0] is table and got[1] == len(table):
        return got[2]
    fronts = {}
    for k, v in table.items():
        if not k.startswith("_"):
            fronts.setdefault(k.split(" // ", 1)[0].strip(), v)
    _FRONTS[id(table)] = (table, len(table), fronts)
    return fronts


def _merge_rows(rows):
    merged = {}
    for r in rows or ():
        name = (r.get("name") or "").strip()
        if not name:
            continue
        m = merged.get(name)
        if m is None:
            m = merged[name] = dict(r, name=name, count=0)
        c = r.get("count")
        m["count"] += int(c) if c else 0
        if r.get("is_land"):
            m["is_land"] = True
        if r.get("is_basicland"):
            m["is_basicland"] = True
    return list(merged.values())


def _oracle_entry(card, om):
    name = (card.get("name") or "").strip()
    e = om.get(name)
    if not e:
        e = om.get(name.lower())
    return e or {}


def _type_and_text(card, om):
    e = _oracle_entry(card, om)
    return (e.get("type_line") or "").lower(), (e.get("text") or "").lower()


def _text_by_name(name, om):
    e = om.get(name) or om.get(name.lower()) or {}
    return (e.get("text") or "").lower()


def _has_land_face(card, om):
    tl, _ = _type_and_text(card, om)
    return "//" in tl and "land" in tl.rsplit("//", 1)[1]


def _goes_to_the_face(card, om):
    return bool(TO_THE_FACE.search(_type_and_text(card, om)[1]))


def _is_permanent(card, om):
    tl, _ = _type_and_text(card, om)
    return bool(tl) and "instant" not in tl and "sorcery" not in tl


def _typed(card, om):
    return bool((_oracle_entry(card, om).get("type_line") or "").strip())


def _is_creature(card, om):
    return "creature" in _type_and_text(card, om)[0]


def _answers_anything(card, om):
    return 0 if CONDITIONAL_ANSWER.search(_type_and_text(card, om)[1]) else 1


def _plays_colour(profile, colours, propose_only=False):
    wanted = set(colours.upper())
    observed = set((profile.get("observed_colors") or "").upper())
    if observed & wanted:
        return True
    seen = set((profile.get("colors_seen") or "").upper()) - {"C"}
    if not propose_only:
        pool = (set((profile.get("colors") or "").upper()) | seen) - {"C"}
    else:
        hand_text = (profile.get("colors") or "").upper()
        hand = set(hand_text) - {"C"}
        if hand_text and seen:
            pool = hand & seen
        elif hand_text:
            pool = hand
        else:
            pool = seen
    if not pool:
        return None
    return bool(pool & wanted)


def _can_reach(profile, rec):
    if rec.get("max_mv") is not None and profile.get("min_permanent_mv") is not None \
            and profile["min_permanent_mv"] > rec["max_mv"]:
        return False
    dmg = rec.get("sweeper_damage")
    if dmg is None:
        return True
    tough = profile.get("min_creature_toughness")
    if tough is not None and tough > dmg:
        return False
    return True


# ---- the rules-text segment classifier ------------------------------------------------

def _d_colors_in(seg):
    out = ""
    for m in D_COLOR_WORD.finditer(seg):
        before = seg[max(0, m.start() - 4):m.start()]
        if before.endswith("non-") or before.endswith("non"):
            continue
        letter = D_COLORS[m.group(1)]
        if letter not in out:
            out += letter
    return out


def _d_classify(seg, tline):
    seg = seg.strip()
    if not seg:
        return []
    out = []
    m = D_COLOUR_GATE.search(seg)
    if m:
        cols = _d_colors_in(m.group(1))
        if cols and ("counter target" in seg or "destroy" in seg or "exile" in seg):
            out.append({"class": "colour_hoser", "hoses": cols, "perm": "counter target" not in seg})
    if not any(r["class"] == "colour_hoser" for r in out):
        for pat, perm in D_HOSERS:
            m = pat.search(seg)
            if not m:
                continue
            cols = _d_colors_in(" ".join(g for g in m.groups() if g))
            if cols:
                out.append({"class": "colour_hoser", "hoses": cols, "perm": perm})
                break
    for pat in D_GRAVEYARD:
        m = pat.search(seg)
        if m:
            if "your graveyard" not in m.group(0):
                out.append({"class": "graveyard_hate"})
            break
    hit, cap = set(), None
    for m in ANSWER_PHRASE.finditer(seg):
        phrase = m.group(1)
        if "you control" in phrase or "you own" in phrase:
            continue
        found = [n for n in D_NOUNS if n in phrase]
        hit.update(found)
        if found:
            mc = D_MV_CAP.search(phrase)
            if mc:
                cap = int(mc.group(1))
    if D_SHUFFLE.search(seg):
        hit.update(("artifact", "enchantment"))
    if hit and hit <= {"artifact", "enchantment"}:
        out.append({"class": "artifact_enchantment", "nouns": sorted(hit), "max_mv": cap})
    if (hit == {"land"} or (D_LAND[0].search(seg) and "you control" not in seg)
            or any(p.search(seg) for p in D_LAND[1:])):
        out.append({"class": "land_hate"})
    m = D_SWEEP_DAMAGE.search(seg)
    if m and not D_SWEEP_DAMAGE_NOT.search(m.group(2)):
        out.append({"class": "sweeper", "damage": int(m.group(1))})
    m = D_SWEEP_MINUS.search(seg)
    if m and "you control" not in seg:
        out.append({"class": "sweeper", "damage": int(m.group(2))})
    m = D_SWEEP_STATIC.search(seg)
    if m:
        out.append({"class": "sweeper", "damage": int(m.group(2)), "static": True})
    m = D_SWEEP_DESTROY.search(seg)
    if m and not D_SWEEP_DESTROY_NOT.search(m.group(1)):
        out.append({"class": "sweeper", "damage": None})
    if ("counter target" in seg and not D_COUNTER_ABILITY.search(seg) and not D_COUNTER_TARGETS.search(seg)
            and "without paying its mana cost" not in seg
            and not any(r["class"] == "colour_hoser" for r in out)):
        tail = seg[seg.find("counter target"):]
        dot = tail.find(".")
        if dot != -1:
            tail = tail[:dot]
        if "noncreature spell" in tail or ("instant spell" in tail and "sorcery spell" in tail):
            out.append({"class": "counter_noncreature"})
        elif D_COUNTER_CREATURE.search(tail):
            out.append({"class": "counter_creature"})
        elif D_COUNTER_SPELL.search(tail) and "mana value" not in tail:
            out.append({"class": "counter_generic"})
    if D_DISCARD.search(seg) and "each player discards" not in seg:
        out.append({"class": "discard"})
    else:
        m = D_LOOK_HAND.search(seg) or D_REVEAL_HAND.search(seg)
        if m and (m.group(2) or "").strip() in ("", "nonland"):
            out.append({"class": "discard"})
    if any(p.search(seg) for p in D_LIFEGAIN):
        out.append({"class": "lifegain_hate"})
    return out


_CLASS_TAGS = {
    "graveyard_hate": ("graveyard_relevant",),
    "land_hate": ("ramps_via_lands", "mana_advantage"),
    "counter_noncreature": ("combo", "control", "counter_heavy", "instant_sorcery_heavy"),
    "counter_creature": ("creature_heavy", "aggro"),
    "counter_generic": ("combo", "control", "counter_heavy"),
    "lifegain_hate": ("lifegain_strategy",),
}


class SwapguideReading:
    """The engine with its caches. Host services and the table accessors are
    methods looked up on the instance when used, so a test replaces any of
    them by assigning the instance attribute of the module's name."""

    # The surplus rule as written counts every copy of a held answer, those
    # already going out included; True counts only the copies that stay.
    surplus_counts_staying_copies = False

    def __init__(self, clock=time.monotonic):
        self.clock = clock
        self._ARCHETYPE_PROFILES = None
        self._SB = self._MAIN = self._ANTI = None
        self._DERIVE_SKIP = None
        self._SIGNATURES, self._SIGNATURE_TIMES = {}, {}
        self._DERIVED_CACHE, self._DERIVED_TIMES = {}, {}

    def patch(self, **names):
        for k, v in names.items():
            setattr(self, k, v)
        return self

    # -- host services (the host's own modules, looked up when called) --
    def get_cached_meta(self, names):
        from service import oracle_text
        return oracle_text.get_cached_meta(names)

    def prefetch_async(self, names):
        from service import oracle_text
        return oracle_text.prefetch_async(names)

    def resolve_card(self, cat_id, name):
        from service import card_index
        return card_index.resolve_card(cat_id, name)

    def mana_pips(self, cost):
        from service import mana
        return mana.mana_pips(cost)

    def lookup_by_name(self, name):
        from service import card_index
        return card_index.lookup_by_name(name)

    def derive_profile(self, entry):
        from service import archetype_tags
        return archetype_tags.derive_profile(entry)

    def staple_names(self, entry):
        from service import archetype_tags
        return archetype_tags.staple_names(entry)

    def fetch_format_index(self, fmt, cache_only=False):
        from service import paths
        return fieldintel_ref.fetch_format_index(fmt, cache_only, user_config_dir=paths._user_config_dir)

    # -- curated tables --
    def _sb_card_tags(self):
        if self._SB is None:
            self._SB = {k: v for k, v in _load_loose("sideboard_card_tags.json").items() if not k.startswith("_")}
        return self._SB

    def _main_card_categories(self):
        if self._MAIN is None:
            self._MAIN = {k: v for k, v in _load_loose("main_deck_card_categories.json").items()
                          if not k.startswith("_")}
        return self._MAIN

    def _anti_fit_rules(self):
        if self._ANTI is None:
            self._ANTI = {k: v for k, v in _load_loose("anti_fit_rules.json").items() if not k.startswith("_")}
        return self._ANTI

    def _derive_skip(self):
        if self._DERIVE_SKIP is None:
            names = set(DERIVE_NEVER)
            try:
                meta = _load_loose("sideboard_card_tags.json").get("_meta") or {}
                for n in meta.get("skipped_cards") or ():
                    for part in n.split(" / "):
                        names.add(part.strip().lower())
            except Exception:
                pass
            self._DERIVE_SKIP = frozenset(names)
        return self._DERIVE_SKIP

    # -- profiles --
    def _archetype_profiles(self):
        if self._ARCHETYPE_PROFILES is None:
            table = {}
            for fmt, entries in _load_loose("archetypes_seed.json").items():
                if fmt.startswith("_") or not isinstance(entries, list):
                    continue
                for e in entries:
                    if not e.get("name"):
                        continue
                    table.setdefault(e["name"], []).append({
                        "format": fmt, "tags": e.get("tags") or [], "colors": e.get("colors") or "",
                        "colors_seen": e.get("colors_seen") or "",
                        "min_permanent_mv": e.get("min_permanent_mv"),
                        "min_creature_toughness": e.get("min_creature_toughness"),
                        "creature_count": e.get("creature_count"), "planeswalker_count": e.get("planeswalker_count"),
                        "makes_tokens": e.get("makes_tokens")})
            self._ARCHETYPE_PROFILES = table
        return self._ARCHETYPE_PROFILES

    def _pick_profile(self, profiles_by_name, opp_archetype, your_format):
        profs = profiles_by_name.get(opp_archetype)
        if not profs:
            return None
        for p in profs:
            if p["format"] == your_format:
                return p
        for p in profs:
            if p.get("tags"):
                return p
        return profs[0]

    def _derived_profile(self, name, fmt):
        key = (fmt or "", (name or "").lower())
        hit = self._DERIVED_CACHE.get(key)
        if hit and self.clock() - self._DERIVED_TIMES.get(key, 0) < PROFILE_CACHE_SECONDS:
            return hit
        derived = {}
        try:
            idx = self.fetch_format_index(fmt, cache_only=True) or {}
            for entry in idx.get("archetypes") or ():
                if (entry.get("name") or "").lower() == key[1]:
                    self.prefetch_async(self.staple_names(entry))
                    derived = self.derive_profile(entry) or {}
                    break
        except Exception:
            derived = {}
        if derived.get("text_coverage", 1.0) >= 1.0:
            self._DERIVED_CACHE[key] = derived
            self._DERIVED_TIMES[key] = self.clock()
        return derived

    def _with_derived(self, profile, name, fmt):
        derived = self._derived_profile(name, fmt)
        if not derived:
            return profile
        merged = dict(profile) if profile else {"format": fmt, "tags": [], "colors": "", "colors_seen": ""}
        merged["tags"] = sorted(set(merged.get("tags") or []) | set(derived.get("tags") or []))
        for f in ("colors_seen", "permanent_colors", "min_permanent_mv", "min_creature_toughness", "creature_count",
                  "artifact_count", "enchantment_count", "planeswalker_count", "makes_tokens"):
            v = merged.get(f)
            if (v is None or v == "") and f in derived:
                merged[f] = derived[f]
        return merged

    def _in_index(self, name, fmt):
        try:
            idx = self.fetch_format_index(fmt, cache_only=True) or {}
        except Exception:
            return False
        want = (name or "").lower()
        return any((e.get("name") or "").lower() == want for e in idx.get("archetypes") or ())

    def _signature_cards(self, fmt):
        key = (fmt or "").strip().title()
        hit = self._SIGNATURES.get(key)
        if hit and self.clock() - self._SIGNATURE_TIMES.get(key, 0) < PROFILE_CACHE_SECONDS:
            return hit
        names = set()
        try:
            idx = self.fetch_format_index(key, cache_only=True) or {}
            for entry in idx.get("archetypes") or ():
                for row in entry.get("signature") or ():
                    n = str(row.get("n") or "").strip().lower()
                    if n:
                        names.add(n)
                for row in entry.get("main") or ():
                    try:
                        p = float(row.get("p") or 0)
                    except (TypeError, ValueError):
                        continue
                    if p < CORE_PRESENCE:
                        continue
                    n = str(row.get("n") or "").strip().lower()
                    if n:
                        names.add(n)
        except Exception:
            names = set()
        self._SIGNATURES[key] = names
        self._SIGNATURE_TIMES[key] = self.clock()
        return names

    def archetype_tags(self, opp_archetype, your_format):
        prof = self._with_derived(self._pick_profile(self._archetype_profiles(), opp_archetype, your_format),
                                  opp_archetype, your_format)
        return list(prof.get("tags") or []) if prof else []

    # -- card facts that call the host --
    def _card_colours(self, info, meta):
        if "devoid" in (meta.get("keywords") or []):
            return ""
        cost = info.get("mana_cost") or ""
        pips = self.mana_pips(cost)
        if pips:
            letters = set()
            for pip in pips:
                for ch in pip[0]:
                    letters.update(ch)
            return "".join(sorted(letters))
        tl = (meta.get("type_line") or "").lower()
        if cost and ("artifact" in tl or not tl):
            return ""
        return info.get("colors") or ""

    def _category_of(self, name, main_cats_db, meta):
        hit = _lookup(main_cats_db, name)
        if hit:
            return hit
        for k in _name_keys(name):
            cat = textrules_ref.derive_category(k, meta)
            if cat:
                return cat
        return None

    def _card_mv(self, card, meta):
        name = (card.get("name") or "").strip()
        entry = meta.get(name.lower()) or {}
        text = PAREN.sub("", (entry.get("text") or "").lower())
        if any(p in text for p in CHEAPER_THAN_PRINTED):
            return 0
        try:
            rec = self.lookup_by_name(name) or {}
            return int(rec.get("cmc") or 0)
        except Exception:
            return 0

    # -- wish rules --
    def wish_kinds(self, deck_main, oracle_meta):
        kinds = set()
        for row in deck_main:
            text = _text_by_name((row.get("name") or "").strip(), oracle_meta)
            for m in WISH_FETCH.finditer(text):
                words = [w for w in WISH_SPLIT.split(m.group(1).strip()) if w]
                kinds.update(words) if words else kinds.add("card")
        return kinds

    def wishable(self, card, kinds, oracle_meta):
        if not kinds:
            return False
        if "card" in kinds:
            return True
        name = (card.get("name") or "").strip()
        e = oracle_meta.get(name) or oracle_meta.get(name.lower()) or {}
        tl = (e.get("type_line") or "").lower()
        if not tl:
            return False
        for kind in kinds:
            if kind == "multicolored":
                rec = self.lookup_by_name(name) or {}
                if len({c for c in (rec.get("colors") or "") if c in "WUBRG"}) >= 2:
                    return True
            elif kind == "noncreature":
                if "creature" not in tl:
                    return True
            elif kind in tl:
                return True
        return False

    # -- sideboard entries --
    def _sb_entry(self, sb_tags_db, name, oracle_meta):
        hit = _lookup(sb_tags_db, name)
        if hit is not None:
            return hit
        try:
            return self._derive_sb_entry(name, oracle_meta)
        except Exception:
            return None

    def _derive_sb_entry(self, name, oracle_meta):
        key = (name or "").strip().lower()
        if not key or key in self._derive_skip():
            return None
        entry = {}
        for k in _name_keys(name):
            e = oracle_meta.get(k) or oracle_meta.get(k.lower()) or {}
            if e:
                entry = e
                break
        text = (entry.get("text") or "").lower()
        tl = (entry.get("type_line") or "").lower()
        front = tl.split("//", 1)[0]
        if not text or "land" in front:
            return None
        prep = re.sub(r"\s+", " ", text.replace("\u2014", "-").replace("\u2013", "-"))
        if D_LAND_TYPE_COND.search(prep) or "planeswalker" in front:
            return None
        segs = [p.strip() for p in prep.split("\u2022")] if "\u2022" in prep else [prep]
        kept, seen = [], set()
        for seg in segs:
            if not seg:
                continue
            for r in _d_classify(seg, tl):
                k = (r["class"], r.get("hoses"), r.get("damage"), tuple(r.get("nouns") or ()))
                if k not in seen:
                    seen.add(k)
                    kept.append(r)
        if not kept:
            return None
        hosers = [r for r in kept if r["class"] == "colour_hoser"]
        if "creature" in front and not hosers:
            try:
                mv = (self.lookup_by_name(name) or {}).get("cmc")
            except Exception:
                mv = None
            if mv is None:
                return None
            if float(mv) > 3 and not any(p in prep for p in D_ALT_COST):
                return None
        tags, fields, damages = set(), {}, []
        for r in kept:
            c = r["class"]
            if c == "colour_hoser":
                hc = fields.get("hoses_colors", "")
                for ch in r["hoses"]:
                    if ch not in hc:
                        hc += ch
                fields["hoses_colors"] = hc
            elif c == "artifact_enchantment":
                if "artifact" in r["nouns"]:
                    tags.add("artifact_heavy")
                if "enchantment" in r["nouns"]:
                    tags.add("enchantment_heavy")
                if r["max_mv"] is not None:
                    fields["max_mv"] = r["max_mv"]
            elif c == "sweeper":
                tags.update(("aggro", "creature_heavy"))
                if r["damage"] is None:
                    tags.add("must_race")
                else:
                    damages.append(r["damage"])
            elif c == "discard":
                tags.update(("combo", "control"))
                if "creature" not in tl:
                    tags.add("fast_combo")
            else:
                tags.update(_CLASS_TAGS[c])
        if damages:
            fields["sweeper_damage"] = max(damages)
        if hosers:
            tags = set()
            if all(h["perm"] for h in hosers):
                fields["hoses_permanents"] = True
        return {"good_vs": sorted(tags), "typical_count": 2, **fields}

    # -- the engine --
    def suggest_swapguide(self, deck_main, deck_side, opp_archetype, your_format="Modern", observed_cards=None):
        deck_main, deck_side = _merge_rows(deck_main), _merge_rows(deck_side)
        profile = self._with_derived(self._pick_profile(self._archetype_profiles(), opp_archetype, your_format),
                                     opp_archetype, your_format)
        if not profile or not profile.get("tags"):
            reason = "no_profile" if self._in_index(opp_archetype, your_format) else "unknown_archetype"
            return _empty(reason, opp_archetype, your_format)
        profile = dict(profile)

        infos = []
        for ob in observed_cards or ():
            info = self.resolve_card(ob.get("cat_id") or 0, ob.get("name") or "") or {}
            if not info.get("is_land"):
                infos.append(info)
        try:
            observed_meta = self.get_cached_meta([i.get("name") or "" for i in infos])
        except Exception:
            observed_meta = {}
        colours = set()
        for info in infos:
            n = info.get("name") or ""
            e = observed_meta.get(n) or observed_meta.get(n.lower()) or {}
            colours.update(self._card_colours(info, e))
        profile["observed_colors"] = "".join(sorted(c for c in colours if c in "WUBRG"))
        opp_tags = set(profile["tags"])
        if not deck_side:
            return _empty("no_sideboard", opp_archetype, your_format, list(opp_tags))

        sb_tags_db, main_cats_db, anti_rules = self._sb_card_tags(), self._main_card_categories(), self._anti_fit_rules()
        try:
            all_names = [(r.get("name") or "").strip() for r in deck_main + deck_side]
            self.prefetch_async(all_names + [i.get("name") or "" for i in infos])
            oracle_meta = self.get_cached_meta(all_names)
        except Exception:
            oracle_meta = {}

        def text_of(row):
            return _text_by_name((row.get("name") or "").strip(), oracle_meta)

        own_recur = any(GRAVE_PAYOFF.search(text_of(r)) for r in deck_main)
        wish = self.wish_kinds(deck_main, oracle_meta)
        kept_for_wish, in_candidates = [], []

        for card in deck_side:
            name = (card.get("name") or "").strip()
            if not name:
                continue
            rec = self._sb_entry(sb_tags_db, name, oracle_meta)
            if not rec:
                continue
            matched = set(rec.get("good_vs") or []) & opp_tags
            hoses = rec.get("hoses_colors") or ""
            if rec.get("hoses_permanents") and "removal_useless" in opp_tags:
                continue
            colour_prof = profile
            if rec.get("hoses_permanents") and profile.get("permanent_colors"):
                pc = profile["permanent_colors"]
                colour_prof = {"colors": pc, "colors_seen": pc}
            colour_known = _plays_colour(colour_prof, hoses) if hoses else False
            plays_it = bool(hoses) and _plays_colour(colour_prof, hoses, propose_only=True) is True
            if hoses and colour_known is False:
                continue
            if not matched:
                if not plays_it:
                    continue
                matched = {"hoser"}
            if not _can_reach(profile, rec):
                continue
            if opp_tags & {"must_race", "fast_combo"} and self._card_mv(card, oracle_meta) >= 5:
                continue
            owned = _copies(card)
            typical = int(rec["typical_count"]) if rec.get("typical_count") else owned
            recommended = min(owned, typical)
            if self.wishable(card, wish, oracle_meta):
                recommended = min(recommended, owned - 1)
                if recommended <= 0:
                    kept_for_wish.append(name)
                    continue
            if recommended <= 0:
                continue
            if plays_it:
                specific = 2
            elif rec.get("max_mv") is not None or rec.get("sweeper_damage") is not None:
                specific = 1
            else:
                specific = 0
            tags = sorted(matched)
            reason = rec.get("reason") or _best_reason(tags, TAG_REASON_IN, "Good in this matchup")
            in_candidates.append({"name": name, "count": recommended, "match_count": len(matched),
                                  "specific": specific, "matched_tags": tags, "reason": reason})
        in_candidates.sort(key=lambda c: (-c["specific"], -c["match_count"], -c["count"], c["name"]))
        in_names = {c["name"] for c in in_candidates}

        out_tier1 = []
        for card in deck_main:
            name = (card.get("name") or "").strip()
            if not name or name in in_names:
                continue
            if card.get("is_land") or card.get("is_basicland") or _has_land_face(card, oracle_meta):
                continue
            owned = _copies(card)
            if owned <= 0 or not _typed(card, oracle_meta):
                continue
            category = self._category_of(name, main_cats_db, oracle_meta)
            if not category:
                continue
            matched = set(anti_rules.get(category) or []) & opp_tags
            if all(t in TEMPO_TAGS for t in matched) and self._card_mv(card, oracle_meta) == 0:
                matched = set()
            if matched and category == "mass_removal":
                if _goes_to_the_face(card, oracle_meta):
                    matched.discard("control")
                tmp = profile.get("creature_count")
                if (tmp is not None and tmp >= 12) or opp_tags & _CREATURES:
                    matched.discard("control")
                if matched and self._card_mv(card, oracle_meta) == 0:
                    matched = set()
            if matched and category in THREAT_CATEGORIES and self._card_mv(card, oracle_meta) <= 3:
                matched = set()
            if matched and own_recur and category == "discard_disruption" and SAC_OUTLET.search(text_of(card)):
                matched = set()
            if matched and category not in THREAT_CATEGORIES and _is_creature(card, oracle_meta):
                matched = set()
            if not matched:
                continue
            tags = sorted(matched)
            out_tier1.append({"name": name, "count": owned, "category": category, "matched_tags": tags,
                              "reason": _best_reason(tags, TAG_REASON_OUT, "Weak in this matchup")})

        # surplus answers
        animates = any(ANIMATOR.search(text_of(r)) for r in deck_main)
        for group in sorted(set(ANSWER_TARGETS.values())):
            fields, allowance = group
            counts = [profile.get(f) for f in fields]
            if any(c is None for c in counts):
                continue
            targets = sum(counts)
            if "creature_count" in fields and profile.get("makes_tokens") and targets < 4:
                targets = 4
            cats = {k for k, v in ANSWER_TARGETS.items() if v == group}
            held = [r for r in deck_main
                    if not _goes_to_the_face(r, oracle_meta)
                    and (not animates or not _is_permanent(r, oracle_meta))
                    and self._category_of(r["name"], main_cats_db, oracle_meta) in cats
                    and r["name"] not in in_names and _typed(r, oracle_meta) and not _is_creature(r, oracle_meta)]
            total_answers = sum(_copies(r) for r in held)
            if self.surplus_counts_staying_copies:
                going = collections.Counter()
                for r in out_tier1:
                    going[r["name"]] += r["count"]
                total_answers = sum(max(0, _copies(r) - going[r["name"]]) for r in held)
            excess = total_answers - max(allowance, targets)
            if excess <= 0:
                continue
            noun = "removal" if "creature_count" in fields else "artifact and enchantment hate"
            held.sort(key=lambda r: (-self._card_mv(r, oracle_meta), _answers_anything(r, oracle_meta),
                                     r.get("name") or ""))
            already = {r["name"] for r in out_tier1}
            for r in [r for r in held if r["name"] not in already]:
                if excess <= 0:
                    break
                take = min(_copies(r), excess)
                if take <= 0:
                    continue  # a row without copies has nothing to take out
                out_tier1.append({"name": r["name"], "count": take,
                                  "category": self._category_of(r["name"], main_cats_db, oracle_meta),
                                  "matched_tags": [],
                                  "reason": f"More {noun} than {targets} target{'' if targets == 1 else 's'} needs"})
                excess -= take

        own_names = {r["name"].lower() for r in deck_main}
        protected = {"stifle", "trickbind", "vision charm"} if "phyrexian dreadnought" in own_names else set()
        out_tier1 = [r for r in out_tier1 if r["name"].lower() not in protected]

        def capped(rows, is_capped, held):
            if not held:
                return rows
            cap, kept, out = held // 2, 0, []
            for r in rows:
                if not is_capped(r.get("category")):
                    out.append(r)
                    continue
                room = cap - kept
                if room <= 0:
                    continue
                r["count"] = min(r["count"], room)
                kept += r["count"]
                out.append(r)
            return out

        cats_of = {r["name"]: self._category_of(r["name"], main_cats_db, oracle_meta) for r in deck_main}
        out_tier1 = capped(out_tier1, lambda c: c in THREAT_CATEGORIES,
                           sum(_copies(r) for r in deck_main if cats_of[r["name"]] in THREAT_CATEGORIES))
        out_tier1 = capped(out_tier1, lambda c: c == "discard_disruption",
                           sum(_copies(r) for r in deck_main if cats_of[r["name"]] == "discard_disruption"))

        # balancing and result
        in_total = sum(c["count"] for c in in_candidates)
        out_total = sum(r["count"] for r in out_tier1)
        if in_total == 0:
            return _empty("no_in_candidates", opp_archetype, your_format, list(opp_tags))
        notes = []
        deficit = in_total - out_total
        if deficit > 0:
            signatures = self._signature_cards(your_format)
            already = {r["name"] for r in out_tier1}
            a, e = profile.get("artifact_count"), profile.get("enchantment_count")
            nc_targets = None if a is None or e is None else a + e
            nc_held = sum(_copies(r) for r in deck_main if cats_of[r["name"]] == "noncreature_removal")
            flex = []
            for row in deck_main:
                name = row["name"]
                lname = name.lower()
                if not name or name in in_names or name in already or lname in protected:
                    continue
                if row.get("is_land") or row.get("is_basicland") or _has_land_face(row, oracle_meta):
                    continue
                e_ = oracle_meta.get(name) or oracle_meta.get(name.lower()) or {}
                tl = e_.get("type_line") or ""
                if not tl.strip():
                    continue
                owned = _copies(row)
                if owned <= 1:
                    continue
                rec = self._sb_entry(sb_tags_db, name, oracle_meta)
                if rec and (set(rec.get("good_vs") or []) & opp_tags or (
                        (rec.get("hoses_colors") or "")
                        and _plays_colour(profile, rec.get("hoses_colors") or "", propose_only=True))):
                    continue
                text = SELF_SHIELD.sub("", PAREN.sub("", text_of(row)))
                if STATIC_HATE.search(text):
                    continue
                category = self._category_of(name, main_cats_db, oracle_meta)
                interaction = category in INTERACTION_CATEGORIES
                if interaction and PRIME_VS.get(category, set()) & opp_tags:
                    continue
                if category == "noncreature_removal" and nc_targets is not None and nc_targets >= nc_held:
                    continue
                is_body = _is_creature(row, oracle_meta)
                spell = "instant" in tl.lower() or "sorcery" in tl.lower()
                if lname in signatures:
                    if not (is_body or (interaction and spell)):
                        continue
                elif not signatures and not interaction:
                    continue
                if category in THREAT_CATEGORIES:
                    continue
                if not interaction and owned > 3:
                    continue
                tier = 2 if is_body else (0 if interaction else 1)
                flex.append((tier, -self._card_mv(row, oracle_meta), _answers_anything(row, oracle_meta), name, row))
            flex.sort(key=lambda f: f[:4])
            taken = 0
            for f in flex:
                if deficit <= 0 or taken >= MAX_SHAVES:
                    break
                out_tier1.append({"name": f[3], "count": 1,
                                  "category": self._category_of(f[3], main_cats_db, oracle_meta),
                                  "matched_tags": [], "reason": FLEX_REASON})
                taken += 1
                deficit -= 1
            out_total = sum(r["count"] for r in out_tier1)
        if out_total == 0:
            res = _empty("no_balanced_plan", opp_archetype, your_format, sorted(opp_tags))
            res["in"] = _truncate(in_candidates, min(in_total, MAX_IN_CARDS))
            return res
        shown = min(out_total, MAX_IN_CARDS, in_total)
        in_final, out_final = _truncate(in_candidates, shown), _truncate(out_tier1, shown)
        if any(p in ((oracle_meta.get(r["name"].lower()) or {}).get("text") or "").lower()
               for r in deck_main for p in WISH_PHRASES):
            notes.append(WISH_NOTE)
        if kept_for_wish:
            notes.append("Left in the sideboard for your wish to fetch: " + ", ".join(kept_for_wish[:3]) + ".")
        if profile.get("format") and profile["format"] != your_format:
            notes.append(f"Archetype profile is from {profile['format']}; recommendations should still apply "
                         f"for {your_format}.")
        return {"available": True, "your_format": your_format, "opp_archetype": opp_archetype,
                "opp_tags": sorted(opp_tags), "in": in_final, "out": out_final, "notes": notes}

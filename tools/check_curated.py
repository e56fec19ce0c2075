"""Checks the curated data of the sideboard guide and archetype recognition.

Run it after editing any file under data/:

    .venv/bin/python tools/check_curated.py              # check, exit 1 on any problem
    .venv/bin/python tools/check_curated.py --write-pack # rebuild data/sb_pack.bin first

It validates the four curated files against their schemas and vocabularies,
the archetype rules, that data/sb_pack.bin holds exactly the loose files, and
(when the real decklist sample is at hand) that every card the seed names is
real and every rule is for a real deck: a card is played in the sample (in
its format, or a land in any format) or named by the format's community
archetype definitions; a rule holds for a list of the sample, or belongs to
an archetype the definitions name (one the sample's months did not see);
and no list of the sample meets the rules of two families.
tests/test_curated_data.py runs the same checks.
"""

import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sbpack  # noqa: E402  (the one pack format, shared with the packer)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA_DIR = os.path.join(ROOT, "data")


def _shared_data():
    # Beside the checkout, or beside the checkout a worktree belongs to.
    up = ROOT
    for _ in range(3):
        up = os.path.dirname(up)
        if os.path.isdir(os.path.join(up, "shared", "data")):
            return os.path.join(up, "shared", "data")
    return os.path.join(os.path.dirname(ROOT), "shared", "data")


DEFAULT_DECKLISTS = os.path.join(_shared_data(), "mtgo-challenges-2025h1-monthly.jsonl")
DEFAULT_DEFINITIONS = os.path.join(_shared_data(), "mtgo-format-archetypes-2025-06-30.json")

SEED_FILE = "archetypes_seed.json"
SB_FILE = "sideboard_card_tags.json"
CATEGORIES_FILE = "main_deck_card_categories.json"
ANTI_FIT_FILE = "anti_fit_rules.json"
CURATED_FILES = (SEED_FILE, SB_FILE, CATEGORIES_FILE, ANTI_FIT_FILE)
PACK_FILE = "sb_pack.bin"

FORMATS = ("Standard", "Pioneer", "Modern", "Legacy", "Vintage", "Pauper", "Premodern")

# Archetype tags: what the reason tables, the derived entries and the swap
# engine know. "hoser" is the engine's own mark for a colour hoser and never data.
ARCHETYPE_TAGS = frozenset({
    "aggro", "must_race", "tempo", "medium_clock", "midrange", "control",
    "combo", "fast_combo", "slow_combo", "walker_combo", "wishboard",
    "value_engine", "prison", "ramp", "ramps_via_lands", "ramps_via_artifacts",
    "mana_advantage", "artifact_heavy", "enchantment_heavy", "graveyard_relevant",
    "counter_heavy", "needs_uncounterable", "lifegain_strategy", "creature_heavy",
    "creature_light", "creatureless", "no_creatures_early", "tribal",
    "discard_heavy", "instant_sorcery_heavy", "lifegain_irrelevant",
    "discard_useless", "counter_useless", "removal_useless",
})

THREAT_CATEGORIES = frozenset({
    "slow_finisher_5plus", "slow_threat_4plus", "midrange_threat", "threat_not_hardcast",
})
ANSWER_CATEGORIES = frozenset({
    "counter_generic", "counter_creature", "counter_noncreature", "creature_removal",
    "creature_removal_targeted", "noncreature_removal", "mass_removal",
    "burn_creature_only", "burn_lifegain", "direct_damage", "discard_disruption",
    "combat_trick",
})
CATEGORIES = THREAT_CATEGORIES | ANSWER_CATEGORIES

SEED_KEYS = frozenset({
    "name", "family", "colors", "colors_seen", "signature_cards", "rules", "requires",
    "variants", "tags", "min_permanent_mv", "min_creature_toughness", "creature_count",
    "planeswalker_count", "makes_tokens",
})
SEED_NUMBERS = ("min_permanent_mv", "min_creature_toughness", "creature_count",
                "planeswalker_count")
SB_KEYS = frozenset({
    "good_vs", "typical_count", "hoses_colors", "hoses_permanents", "max_mv",
    "sweeper_damage", "reason",
})

RULE_OPERATORS = ("all", "any", "not")
RULE_FIELDS = frozenset({"board", "cards", "min_distinct", "min_copies"})
RULE_BOARDS = ("main", "sideboard", "either")
MAX_RULE_DEPTH = 32

_KEY_SPLIT_RE = re.compile(r"\s*//?\s*")
_SPLIT_NAME_RE = re.compile(r"^\S(?:.*\S)? // \S(?:.*\S)?$")


def card_key(name):
    """A card's identity for matching: lower case, trimmed, front face only."""
    return _KEY_SPLIT_RE.split((name or "").strip().lower(), maxsplit=1)[0]


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _canonical_colours(text):
    if text.strip().upper() == "C":
        return "C"
    up = text.upper()
    return "".join(c for c in "WUBRG" if c in up)


def check_card_name(name, where):
    """Card names are printed names; split cards and rooms use " // "."""
    if not isinstance(name, str) or not name.strip():
        return [f"{where}: card name must be a non-empty string"]
    problems = []
    if name != name.strip() or "  " in name:
        problems.append(f"{where}: stray blanks in card name {name!r}")
    if "/" in name and not _SPLIT_NAME_RE.match(name):
        problems.append(f"{where}: split card {name!r} must be written 'Front // Back'")
    return problems


# ------------------------------------------------------------------ rules

def check_rule(rule, where, depth=0):
    """Problems of one archetype rule tree, in the order the evaluator checks."""
    if depth > MAX_RULE_DEPTH:
        return [f"{where}: rule nested deeper than {MAX_RULE_DEPTH}"]
    if not isinstance(rule, dict) or not rule:
        return [f"{where}: A rule must be a nonempty object"]
    ops = [k for k in rule if k in RULE_OPERATORS]
    if ops:
        if len(rule) != 1:
            return [f"{where}: Compound rules take exactly one operator"]
        op = ops[0]
        if op == "not":
            return check_rule(rule["not"], f"{where}.not", depth + 1)
        children = rule[op]
        if not isinstance(children, list) or not children:
            return [f"{where}: all/any require a nonempty array"]
        problems = []
        for i, child in enumerate(children):
            problems += check_rule(child, f"{where}.{op}[{i}]", depth + 1)
        return problems
    unknown = sorted(k for k in rule if k not in RULE_FIELDS)
    if unknown:
        return [f"{where}: Unknown rule field {unknown}"]
    if rule.get("board", "main") not in RULE_BOARDS:
        return [f"{where}: Unknown rule board {rule.get('board')!r}"]
    cards = rule.get("cards")
    if (not isinstance(cards, list) or not cards
            or not all(isinstance(c, str) and c.strip() for c in cards)):
        return [f"{where}: cards must contain names"]
    problems = []
    for c in cards:
        problems += check_card_name(c, f"{where}.cards")
    keys = {card_key(c) for c in cards}
    if len(keys) != len(cards):
        problems.append(f"{where}: a card is listed twice")
    n = rule.get("min_distinct", 1)
    copies = rule.get("min_copies", 1)
    if not (_is_int(n) and 1 <= n <= len(keys)) or not (_is_int(copies) and copies >= 1):
        problems.append(f"{where}: Invalid rule threshold")
    return problems


def rule_cards(rule):
    """Every card name a (valid) rule tree mentions."""
    if not isinstance(rule, dict):
        return []
    if "cards" in rule:
        return list(rule["cards"])
    out = []
    for op in ("all", "any"):
        for child in rule.get(op) or []:
            out += rule_cards(child)
    if "not" in rule:
        out += rule_cards(rule["not"])
    return out


def evaluate_rule(rule, counts, keys_cache=None):
    """Two-valued evaluation of a valid rule against complete boards.

    `counts` maps a board name ("main", "sideboard") to {card key: copies}.
    `keys_cache`, a dict kept by the caller across calls on the same rules,
    holds each leaf's card keys (by the leaf's id) so that large rule sets
    are not re-keyed for every list.
    """
    if "all" in rule:
        return all([evaluate_rule(c, counts, keys_cache) for c in rule["all"]])
    if "any" in rule:
        return any([evaluate_rule(c, counts, keys_cache) for c in rule["any"]])
    if "not" in rule:
        return not evaluate_rule(rule["not"], counts, keys_cache)
    board = rule.get("board", "main")
    boards = ("main", "sideboard") if board == "either" else (board,)
    if keys_cache is None:
        keys = {card_key(c) for c in rule["cards"]}
    else:
        hit = keys_cache.get(id(rule))
        if hit is None or hit[0] is not rule:
            hit = keys_cache[id(rule)] = (rule, {card_key(c) for c in rule["cards"]})
        keys = hit[1]
    need, copies = rule.get("min_distinct", 1), rule.get("min_copies", 1)
    hits = 0
    for k in keys:
        if sum(counts[b].get(k, 0) for b in boards) >= copies:
            hits += 1
            if hits >= need:
                return True
    return False


# ------------------------------------------------------------------ seed

def check_seed(seed):
    if not isinstance(seed, dict):
        return [f"{SEED_FILE}: top level must be an object"]
    problems = []
    meta = seed.get("_meta")
    if not isinstance(meta, dict) or not isinstance(meta.get("rules_version"), str) \
            or not meta["rules_version"].strip():
        problems.append(f"{SEED_FILE}: _meta.rules_version must be a non-empty string")
    missing = [f for f in FORMATS if f not in seed]
    if missing:
        problems.append(f"{SEED_FILE}: no archetypes for {', '.join(missing)}")
    for fmt, archetypes in seed.items():
        if fmt.startswith("_"):
            continue
        where = f"{SEED_FILE}: {fmt}"
        if fmt not in FORMATS:
            problems.append(f"{where}: unknown format (one of {', '.join(FORMATS)})")
        if not isinstance(archetypes, list) or not archetypes:
            problems.append(f"{where}: must be a non-empty list of archetypes")
            continue
        seen_names = set()
        for i, arch in enumerate(archetypes):
            problems += _check_archetype(arch, f"{where}[{i}]", seen_names)
    return problems


def _check_archetype(arch, where, seen_names):
    if not isinstance(arch, dict):
        return [f"{where}: archetype must be an object"]
    name = arch.get("name")
    if not isinstance(name, str) or not name.strip() or name != name.strip():
        return [f"{where}: name must be a trimmed non-empty string"]
    where = f"{where} {name}"
    problems = []
    if name in seen_names:
        problems.append(f"{where}: archetype listed twice in its format")
    seen_names.add(name)
    unknown = sorted(set(arch) - SEED_KEYS)
    if unknown:
        problems.append(f"{where}: unknown keys {unknown}")
    family = arch.get("family")
    if family is not None and (not isinstance(family, str) or not family.strip()):
        problems.append(f"{where}: family must be a non-empty string")
    for key in ("colors", "colors_seen"):
        value = arch.get(key, "")
        if not isinstance(value, str) or (value and _canonical_colours(value) != value):
            problems.append(f"{where}: {key} must be colour letters in WUBRG order or 'C'")
    colors, seen = arch.get("colors", ""), arch.get("colors_seen", "")
    if isinstance(colors, str) and isinstance(seen, str) and seen:
        if set(colors) - set(seen) - {"C"}:
            problems.append(f"{where}: colors_seen must include every letter of colors")

    sig = arch.get("signature_cards")
    if not isinstance(sig, list) or len(sig) < 2:
        problems.append(f"{where}: signature_cards needs at least two cards")
    else:
        for card in sig:
            problems += check_card_name(card, f"{where}: signature_cards")
        keys = [card_key(c) for c in sig if isinstance(c, str)]
        if len(set(keys)) != len(keys):
            problems.append(f"{where}: signature_cards lists a card twice")

    tags = arch.get("tags")
    if not isinstance(tags, list) or not tags:
        problems.append(f"{where}: tags must be a non-empty list")
    else:
        bad = [t for t in tags if t not in ARCHETYPE_TAGS]
        if bad:
            problems.append(f"{where}: unknown tags {bad}")
        if len(set(map(str, tags))) != len(tags):
            problems.append(f"{where}: a tag is listed twice")

    for key in SEED_NUMBERS:
        if key in arch and arch[key] is not None and not (_is_number(arch[key]) and arch[key] >= 0):
            problems.append(f"{where}: {key} must be a non-negative number")
    if "makes_tokens" in arch and not isinstance(arch["makes_tokens"], bool):
        problems.append(f"{where}: makes_tokens must be true or false")

    for key in ("rules", "requires"):
        if key in arch:
            problems += check_rule(arch[key], f"{where}: {key}")
    variants = arch.get("variants")
    if variants is not None:
        if not isinstance(variants, list) or not variants:
            problems.append(f"{where}: variants must be a non-empty list")
        else:
            if not arch.get("rules"):
                problems.append(f"{where}: variants are only read when the archetype has rules")
            names = set()
            for j, var in enumerate(variants):
                vw = f"{where}: variants[{j}]"
                if not isinstance(var, dict) or set(var) != {"name", "rules"}:
                    problems.append(f"{vw}: must be an object with name and rules")
                    continue
                if not isinstance(var["name"], str) or not var["name"].strip():
                    problems.append(f"{vw}: name must be a non-empty string")
                elif var["name"] in names:
                    problems.append(f"{vw}: variant name listed twice")
                names.add(var["name"])
                problems += check_rule(var["rules"], f"{vw}.rules")
    return problems


# ------------------------------------------------------------------ tables

def check_sideboard(table):
    if not isinstance(table, dict):
        return [f"{SB_FILE}: top level must be an object"]
    problems = []
    skipped = []
    meta = table.get("_meta")
    if meta is not None:
        if not isinstance(meta, dict):
            problems.append(f"{SB_FILE}: _meta must be an object")
        else:
            skipped = meta.get("skipped_cards", [])
            if not isinstance(skipped, list):
                problems.append(f"{SB_FILE}: _meta.skipped_cards must be a list")
                skipped = []
            for name in skipped:
                problems += check_card_name(name, f"{SB_FILE}: _meta.skipped_cards")
            strs = [s for s in skipped if isinstance(s, str)]
            if len(set(strs)) != len(strs):
                problems.append(f"{SB_FILE}: _meta.skipped_cards lists a card twice")
            both = sorted(set(strs) & set(table))
            if both:
                problems.append(f"{SB_FILE}: skipped cards also have an entry: {both}")
    for name, entry in table.items():
        if name.startswith("_"):
            continue
        where = f"{SB_FILE}: {name}"
        problems += check_card_name(name, where)
        if not isinstance(entry, dict):
            problems.append(f"{where}: entry must be an object")
            continue
        problems += _check_sb_entry(entry, where)
    return problems


def _check_sb_entry(entry, where):
    problems = []
    unknown = sorted(set(entry) - SB_KEYS)
    if unknown:
        problems.append(f"{where}: unknown keys {unknown}")
    good = entry.get("good_vs")
    if not isinstance(good, list):
        problems.append(f"{where}: good_vs must be a list of tags")
        good = []
    else:
        bad = [t for t in good if t not in ARCHETYPE_TAGS]
        if bad:
            problems.append(f"{where}: unknown tags {bad}")
        if len(set(map(str, good))) != len(good):
            problems.append(f"{where}: a tag is listed twice")
    count = entry.get("typical_count")
    if not (_is_int(count) and 1 <= count <= 4):
        problems.append(f"{where}: typical_count must be an integer from 1 to 4")
    hoses = entry.get("hoses_colors", "")
    if not isinstance(hoses, str) or (hoses and (set(hoses) - set("WUBRG")
                                                  or len(set(hoses)) != len(hoses))):
        problems.append(f"{where}: hoses_colors must be distinct letters of WUBRG")
        hoses = ""
    if "hoses_permanents" in entry:
        if entry["hoses_permanents"] is not True:
            problems.append(f"{where}: hoses_permanents is written only as true")
        elif not hoses:
            problems.append(f"{where}: hoses_permanents without hoses_colors")
    if "max_mv" in entry and not (_is_int(entry["max_mv"]) and entry["max_mv"] >= 0):
        problems.append(f"{where}: max_mv must be a non-negative integer")
    if "sweeper_damage" in entry and not (_is_int(entry["sweeper_damage"])
                                          and entry["sweeper_damage"] >= 1):
        problems.append(f"{where}: sweeper_damage must be a positive integer")
    if "reason" in entry and (not isinstance(entry["reason"], str) or not entry["reason"].strip()):
        problems.append(f"{where}: reason must be a non-empty string")
    if not good and not hoses:
        # An entry always wins over derivation, so an empty one hides the card for good.
        problems.append(f"{where}: neither good_vs tags nor hoses_colors: the card could never come in")
    return problems


def check_categories(table):
    if not isinstance(table, dict):
        return [f"{CATEGORIES_FILE}: top level must be an object"]
    problems = []
    for name, category in table.items():
        if name.startswith("_"):
            continue
        where = f"{CATEGORIES_FILE}: {name}"
        problems += check_card_name(name, where)
        if category not in CATEGORIES:
            problems.append(f"{where}: unknown category {category!r}")
    return problems


def check_anti_fit(table):
    if not isinstance(table, dict):
        return [f"{ANTI_FIT_FILE}: top level must be an object"]
    problems = []
    for category, tags in table.items():
        if category.startswith("_"):
            continue
        where = f"{ANTI_FIT_FILE}: {category}"
        if category not in CATEGORIES:
            problems.append(f"{where}: unknown category")
        if not isinstance(tags, list) or not tags:
            problems.append(f"{where}: must be a non-empty list of tags")
            continue
        bad = [t for t in tags if t not in ARCHETYPE_TAGS]
        if bad:
            problems.append(f"{where}: unknown tags {bad}")
        if len(set(map(str, tags))) != len(tags):
            problems.append(f"{where}: a tag is listed twice")
    return problems


# ------------------------------------------------------------------ pack

PACK_MAGIC = sbpack.PACK_MAGIC
mask = sbpack.mask


def pack(files):
    """The pack bytes for {file name: parsed content}."""
    return sbpack.build(files)


def unpack(blob):
    """{file name: parsed content} out of pack bytes; raises ValueError when malformed."""
    try:
        return sbpack.read(blob)
    except ValueError:
        raise
    except Exception as exc:  # zlib, UTF-8 or JSON damage
        raise ValueError(f"cannot be unpacked: {exc}") from None


def write_pack(data_dir, files):
    path = os.path.join(data_dir, PACK_FILE)
    tmp = path + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(pack(files))
    os.replace(tmp, path)
    return path


def check_pack(data_dir, files):
    path = os.path.join(data_dir, PACK_FILE)
    hint = "run tools/check_curated.py --write-pack"
    try:
        with open(path, "rb") as fh:
            blob = fh.read()
    except OSError as exc:
        return [f"{PACK_FILE}: cannot be read ({exc.strerror}); {hint}"]
    try:
        packed = unpack(blob)
    except ValueError as exc:
        return [f"{PACK_FILE}: {exc}; {hint}"]
    problems = []
    for name in CURATED_FILES:
        if packed.get(name) is None:
            problems.append(f"{PACK_FILE}: lacks {name}; {hint}")
        elif name in files and packed[name] != files[name]:
            problems.append(f"{PACK_FILE}: {name} differs from the loose file; {hint}")
    extra = sorted(set(packed) - set(CURATED_FILES))
    if extra:
        problems.append(f"{PACK_FILE}: holds unexpected entries {extra}; {hint}")
    return problems


# ------------------------------------------------------------------ real decklists

def load_decklists(path):
    """{format: [{"main": {key: copies}, "sideboard": {key: copies}}]} of a JSONL sample."""
    decks = {}
    with open(path, encoding="utf-8") as fh:
        for line in fh:
            if not line.strip():
                continue
            rec = json.loads(line)
            boards = {"main": {}, "sideboard": {}}
            for board, rows in (("main", rec.get("main") or []), ("sideboard", rec.get("side") or [])):
                for copies, name in rows:
                    k = card_key(name)
                    boards[board][k] = boards[board].get(k, 0) + int(copies)
            decks.setdefault(rec["format"], []).append(boards)
    return decks


def _name_key(label):
    return re.sub(r"[^a-z0-9]", "", (label or "").lower()).replace("generic", "")


_COLOUR_PREFIXES = sorted((_name_key(n) for n in (
    "Mono White", "Mono Blue", "Mono Black", "Mono Red", "Mono Green", "Azorius", "Orzhov", "Boros",
    "Selesnya", "Dimir", "Izzet", "Simic", "Rakdos", "Golgari", "Gruul", "Esper", "Jeskai", "Bant",
    "Mardu", "Abzan", "Naya", "Grixis", "Sultai", "Temur", "Jund", "4c", "5c", "Colorless")),
    key=len, reverse=True)


def load_definitions(path):
    """{format: {"cards": {card key}, "names": {name key}}} of the community's
    archetype definitions: the cards they name and the archetype names they give."""
    with open(path, encoding="utf-8") as fh:
        formats = json.load(fh)["formats"]
    out = {}
    for fmt, defs in formats.items():
        cards, names = set(), set()
        todo = list(defs.get("archetypes") or []) + list(defs.get("fallbacks") or [])
        while todo:
            a = todo.pop()
            todo += a.get("Variants") or []
            names.add(_name_key(a.get("Name")))
            cards |= {card_key(c) for c in a.get("CommonCards") or []}
            for cond in a.get("Conditions") or []:
                cards |= {card_key(c) for c in cond.get("Cards") or []}
        for group in (defs.get("color_overrides") or {}).values():
            cards |= {card_key(row.get("Name")) for row in group or []}
        out[fmt] = {"cards": cards, "names": names}
    return out


def _defined_name(name, names):
    """Whether the definitions give this archetype name, with or without a colour form."""
    k = _name_key(name)
    if k in names:
        return True
    return any(k.startswith(p) and k[len(p):] in names for p in _COLOUR_PREFIXES)


def check_against_decklists(seed, decks, definitions=None):
    """Every card the seed names is real and every rule is for a real deck.

    A card is grounded when a decklist of its format plays it, when it is a
    land that a decklist of any format plays (colour rules name every colour
    land), or when the format's community definitions name it; a rule when a
    decklist of its format meets it, or when the definitions name its
    archetype. Formats the sample does not cover are not checked.
    """
    problems = []
    definitions = definitions or {}
    played_anywhere = set()
    for lists in decks.values():
        for d in lists:
            played_anywhere |= set(d["main"]) | set(d["sideboard"])
    for fmt, archetypes in seed.items():
        if fmt.startswith("_") or fmt not in decks or not isinstance(archetypes, list):
            continue
        lists = decks[fmt]
        defined = definitions.get(fmt) or {"cards": set(), "names": set()}
        played = set()
        for d in lists:
            played |= set(d["main"]) | set(d["sideboard"])
        keys = {}
        for arch in archetypes:
            if not isinstance(arch, dict):
                continue
            where = f"{SEED_FILE}: {fmt} {arch.get('name')}"
            names = list(arch.get("signature_cards") or [])
            rules = [("rules", arch.get("rules")), ("requires", arch.get("requires"))]
            rules += [(f"variant {v.get('name')}", v.get("rules"))
                      for v in arch.get("variants") or [] if isinstance(v, dict)]
            rule_names = []
            for _, rule in rules:
                rule_names += rule_cards(rule)
            names = [n for n in names if isinstance(n, str)]
            for name in dict.fromkeys(names + rule_names):
                if not isinstance(name, str):
                    continue
                k = card_key(name)
                if k in played or k in defined["cards"]:
                    continue
                if name not in names and k in played_anywhere:
                    continue
                problems.append(f"{where}: {name!r} is in no {fmt} decklist of the sample "
                                "nor in its archetype definitions")
            defined_name = _defined_name(arch.get("name"), defined["names"])
            for label, rule in rules:
                if label.startswith("variant "):
                    defined_here = _defined_name(label[len("variant "):], defined["names"])
                else:
                    defined_here = defined_name
                if rule and not defined_here and not check_rule(rule, label) and \
                        not any(evaluate_rule(rule, d, keys) for d in lists):
                    problems.append(f"{where}: {label} holds for no {fmt} decklist of the sample")
        # Rules exist to tell shells apart: a real list must not satisfy two families' rules.
        ruled = [a for a in archetypes if isinstance(a, dict) and a.get("rules")
                 and not check_rule(a["rules"], "rules")]
        for i, d in enumerate(lists):
            hits = {}
            for a in ruled:
                if evaluate_rule(a["rules"], d, keys):
                    hits.setdefault(a.get("family") or a.get("name"), []).append(a.get("name"))
            if len(hits) > 1:
                names = sorted(n for group in hits.values() for n in group)
                problems.append(f"{SEED_FILE}: {fmt} decklist #{i + 1} of the sample satisfies "
                                f"the rules of several families: {', '.join(names)}")
    return problems


# ------------------------------------------------------------------ driver

def load_files(data_dir):
    files, problems = {}, []
    for name in CURATED_FILES:
        path = os.path.join(data_dir, name)
        try:
            with open(path, encoding="utf-8") as fh:
                files[name] = json.load(fh)
        except OSError as exc:
            problems.append(f"{name}: cannot be read ({exc.strerror})")
        except (ValueError, UnicodeDecodeError) as exc:
            problems.append(f"{name}: not valid JSON ({exc})")
    return files, problems


CHECKS = {
    SEED_FILE: check_seed,
    SB_FILE: check_sideboard,
    CATEGORIES_FILE: check_categories,
    ANTI_FIT_FILE: check_anti_fit,
}


def check_all(data_dir=DATA_DIR, decklists=DEFAULT_DECKLISTS, definitions=DEFAULT_DEFINITIONS):
    """Every problem of the curated data in `data_dir`; an empty list when all is well."""
    files, problems = load_files(data_dir)
    for name, check in CHECKS.items():
        if name in files:
            problems += check(files[name])
    problems += check_pack(data_dir, files)
    if decklists and os.path.exists(decklists) and isinstance(files.get(SEED_FILE), dict):
        defs = load_definitions(definitions) if definitions and os.path.exists(definitions) else None
        problems += check_against_decklists(files[SEED_FILE], load_decklists(decklists), defs)
    return problems


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", default=DATA_DIR, help="data directory (default: %(default)s)")
    ap.add_argument("--decklists", default=DEFAULT_DECKLISTS,
                    help="JSONL sample of real decklists; checks are skipped when it is missing")
    ap.add_argument("--definitions", default=DEFAULT_DEFINITIONS,
                    help="the community's archetype definitions, which also ground seed cards and rules")
    ap.add_argument("--write-pack", action="store_true",
                    help=f"rebuild {PACK_FILE} from the loose files before checking")
    args = ap.parse_args(argv)
    if args.write_pack:
        files, problems = load_files(args.data)
        if problems:
            print("\n".join(problems))
            print(f"{PACK_FILE} not written")
            return 1
        print(f"wrote {write_pack(args.data, files)}")
    if not os.path.exists(args.decklists):
        print(f"note: {args.decklists} not found; decklist checks skipped")
    problems = check_all(args.data, args.decklists, args.definitions)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s)")
        return 1
    print("curated data OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())

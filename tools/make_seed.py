"""Rebuilds the archetype seed's naming from the community definitions and real decks.

    .venv/bin/python tools/make_seed.py --data ../shared/data [--upto 2025-04] [--out FILE]

What it rebuilds, per format the community defines: the archetypes' names,
families, colours, signature cards and rules. Every definition is carried,
played in the sample or not, with its cards as the definition writes them:
the definitions say what makes an archetype, the sample only which colour
forms are met and which cards its lists share. A colour-named definition
("Energy" with the deck's colours in front) gets one entry for each colour
form met in the sample, plus the format's common colour forms, each with a
colour rule over the lands that make each colour.

What it keeps: every other field of an entry (tags, colors_seen, counts,
makes_tokens...) is the swap guide's profile and is taken from the current
seed file for the archetype of the same name, so profile curation survives
a rebuild; a new archetype borrows the profile of another colour form of its
definition, and otherwise gets tags from its name. Premodern, which the
definitions do not cover, and _meta come over unchanged.

--upto M builds from the decks of months up to M only (the hold-out
evaluation of tools/eval_decknamer.py scores the later months).
"""

import argparse
import collections
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_curated as cc  # noqa: E402
import eval_decknamer as ev  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEED_PATH = os.path.join(ROOT, "data", "archetypes_seed.json")
DEFS_FILE = "mtgo-format-archetypes-2025-06-30.json"
DECKS_FILE = "mtgo-challenges-2025h1-monthly.jsonl"
FORMATS = ("Standard", "Pioneer", "Modern", "Legacy", "Vintage", "Pauper")
# Every card of the formats listed is allowed in the key format.
ALLOWS = {"Pioneer": ("Standard",), "Modern": ("Standard", "Pioneer"),
          "Legacy": ("Standard", "Pioneer", "Modern"), "Vintage": ("Standard", "Pioneer", "Modern", "Legacy")}

# The fields this tool writes; every other field of an entry is profile.
NAMING_FIELDS = ("name", "family", "colors", "signature_cards", "rules", "requires", "variants")

BASICS = {"plains", "island", "swamp", "mountain", "forest", "wastes"}
BASICS |= {"snow-covered " + b for b in BASICS}

# A colour form is carried for every colour-named definition when at least
# this share of the format's decks show it (besides the forms its own lists show).
COMMON_FORM_SHARE = 0.03
MAX_SIGNATURE = 10

COLOR_LABEL = {"W": "Mono-White", "U": "Mono-Blue", "B": "Mono-Black", "R": "Mono-Red",
               "G": "Mono-Green", **{k: v for k, v in ev.COLOR_NAMES.items() if len(k) > 1}}

CONDITIONS = {  # type -> (board, distinct cards needed: "all" or a number, negated)
    "InMainboard": ("main", "all", False), "InSideboard": ("sideboard", "all", False),
    "InMainOrSideboard": ("either", "all", False),
    "OneOrMoreInMainboard": ("main", 1, False), "OneOrMoreInSideboard": ("sideboard", 1, False),
    "OneOrMoreInMainOrSideboard": ("either", 1, False),
    "TwoOrMoreInMainboard": ("main", 2, False), "TwoOrMoreInSideboard": ("sideboard", 2, False),
    "TwoOrMoreInMainOrSideboard": ("either", 2, False),
    "DoesNotContain": ("either", 1, True), "DoesNotContainMainboard": ("main", 1, True),
    "DoesNotContainSideboard": ("sideboard", 1, True),
}

TAG_WORDS = [
    (r"burn|red deck|aggro|prowess|zoo|humans|soldiers|goblins|elves|affinity|hammer|weenie|stompy|"
     r"boros|energy|heroic|bogles|infect|madness|spirits|angels|equipment|knights|pirates|lizards|"
     r"mice|kuldotha|faeries", ["aggro"]),
    (r"control|landstill|stax|prison|teachings|tron|lands", ["control"]),
    (r"storm|combo|oops|belcher|doomsday|breach|oath|show|tell|nauseam|living end|neoform|reanimator|"
     r"titan|scapeshift|outcome|tide|dredge|vengevine|walls|ascendancy|lotus|charbelcher|creativity|"
     r"goryo|grief|scam|painter|depths|aluren", ["combo"]),
]


def display(name):
    """"DomainZoo" -> "Domain Zoo"; "Mono Red" is written "Mono-Red" as the system's colour labels."""
    s = re.sub(r"(?<=[a-z])(?=[A-Z])", " ", name.strip())
    s = re.sub(r"(?<=[A-Z])(?=[A-Z][a-z])", " ", s)
    return re.sub(r"\bMono (White|Blue|Black|Red|Green)\b", r"Mono-\1", s)


def color_prefix(colors):
    return COLOR_LABEL.get(colors) or {4: "4c", 5: "5c"}.get(len(colors), "Colorless")


def spelled(name):
    """A definition's card name as the seed writes it ("Fire/Ice" -> "Fire // Ice")."""
    parts = [p.strip() for p in re.split(r"\s*//?\s*", name.strip()) if p.strip()]
    return " // ".join(parts)


class Format:
    """One format's definitions, sample decks and the names its decks write."""

    def __init__(self, name, defs, decks, pool=None):
        self.name, self.defs, self.decks = name, defs, decks
        self.overrides = {}
        for group in ("Lands", "NonLands"):
            for row in (defs.get("color_overrides") or {}).get(group) or []:
                self.overrides[ev.key(row["Name"])] = row["Color"]
        self.names = {}
        for arch in self._all_definitions():
            for cond in arch.get("Conditions") or []:
                for c in cond.get("Cards") or []:
                    self.names.setdefault(ev.key(c), spelled(c))
        for fb in defs.get("fallbacks") or []:
            for c in fb.get("CommonCards") or []:
                self.names.setdefault(ev.key(c), spelled(c))
        # Decks' own spelling wins (accents, full split names).
        played = {}
        for d in decks:
            for _, n in d["main"] + d["side"]:
                played.setdefault(ev.key(n), spelled(n))
        self.names.update(played)
        # A card's colours, as the sample shows them: the colours every list
        # that plays it in its main deck shares (lands aside).
        self.card_colors = {}
        seen = collections.Counter()
        for d in decks:
            colors = set(self.deck_colors(d))
            for k in {ev.key(n) for _, n in d["main"]}:
                seen[k] += 1
                self.card_colors[k] = colors if k not in self.card_colors else self.card_colors[k] & colors
        self.card_colors = {k: "".join(sorted(c)) for k, c in self.card_colors.items()
                            if seen[k] >= 2 and k not in ev.LAND_COLORS}
        self.presence = collections.Counter()
        for d in decks:
            self.presence.update({ev.key(n) for _, n in d["main"] + d["side"]})
        # Colour lands: those of the table that the format can play (its
        # lists, or those of a format whose cards it all allows), with the
        # format's overrides.
        lands = {k: c for k, c in ev.LAND_COLORS.items() if ev.key(k) in (pool or self.presence)}
        for k, c in self.overrides.items():
            if c and set(c) <= set("WUBRG"):
                lands[k] = c
        self.lands = lands
        for k in lands:
            self.names.setdefault(ev.key(k), self._land_name(k))

    def _all_definitions(self):
        for arch in self.defs["archetypes"]:
            yield arch
            yield from arch.get("Variants") or []

    @staticmethod
    def _land_name(k):
        for name in re.split(r"[;\n]", ev._LANDS):
            name = name.split(":", 1)[-1].strip()
            if name and name.lower() == k:
                return name
        return k.title()

    def deck_colors(self, deck):
        return ev.deck_colors(deck["main"], self.overrides)

    # --------------------------------------------------------- rules

    def leaf(self, cards, board, need):
        cs = list(dict.fromkeys(self.names[ev.key(c)] for c in cards if c and c.strip()))
        if not cs:
            return None
        n = len(cs) if need == "all" else min(need, len(cs))
        r = {"cards": cs}
        if board != "main":
            r["board"] = board
        if n > 1:
            r["min_distinct"] = n
        return r

    def conditions(self, conds, positive_only=False):
        """The definition's conditions as rule nodes; None when one can never hold."""
        parts = []
        for c in conds:
            board, need, neg = CONDITIONS[c["Type"]]
            cards = c.get("Cards") or []
            if neg:
                lf = self.leaf(cards, board, 1)
                if lf and not positive_only:
                    parts.append({"not": lf})
                continue
            if need != "all" and len({ev.key(x) for x in cards}) < need:
                return None
            lf = self.leaf(cards, board, need)
            if lf is None:
                return None
            parts.append(lf)
        return parts

    def color_rule(self, colors):
        """The deck's lands make exactly these colours: a land of each, and
        none of another colour."""
        parts = []
        for c in colors:
            parts.append({"cards": sorted({self.names[ev.key(k)] for k, cs in self.lands.items() if c in cs})})
        other = sorted({self.names[ev.key(k)] for k, cs in self.lands.items() if set(cs) - set(colors)})
        if other:
            parts.append({"not": {"cards": other}})
        return parts

    def form_rule(self, arch, vi, colors):
        """The rule naming decks as definition `arch` (its variant `vi`, in these colours)."""
        parts = self.conditions(arch["Conditions"])
        if parts is None:
            return None
        variants = arch.get("Variants") or []
        if vi is not None:
            vp = self.conditions(variants[vi]["Conditions"])
            if vp is None:
                return None
            parts += vp
            earlier = variants[:vi]
        else:
            earlier = variants
        # A variant that holds names the deck instead, the first one first.
        for var in earlier:
            vp = self.conditions(var["Conditions"])
            if vp:
                parts.append({"not": vp[0] if len(vp) == 1 else {"all": vp}})
        if colors is not None:
            parts += self.color_rule(colors)
        return parts

    def key_cards_rule(self):
        """A deck that some archetype without exclusions takes: it is never a
        generic deck."""
        single, rest = [], []
        for arch in self.defs["archetypes"]:
            if any(c["Type"].startswith("DoesNot") for c in arch["Conditions"]):
                # Its lists may still be generic ones (the rules of both
                # hold, and the signature cards decide).
                continue
            parts = self.conditions(arch["Conditions"])
            if not parts:
                continue
            first = parts[0] if len(parts) == 1 else {"all": parts}
            if set(first) == {"cards"} and len(first["cards"]) == 1:
                single += first["cards"]
            elif first not in rest:
                rest.append(first)
        if single:
            rest.insert(0, {"cards": list(dict.fromkeys(single))})
        if not rest:
            return None
        return rest[0] if len(rest) == 1 else {"any": rest}

    # --------------------------------------------------------- forms

    def forms(self):
        """{display name: form} for every definition and variant, with the decks of each."""
        groups = collections.OrderedDict()

        def group(disp):
            return groups.setdefault(disp, {"forms": [], "decks": [], "colors": collections.Counter(),
                                            "base": None})

        # Forms the sample's decks take, and what each colour-named form is met in.
        met = collections.defaultdict(set)
        for d in self.decks:
            main = {ev.key(n) for _, n in d["main"]}
            side = {ev.key(n) for _, n in d["side"]}
            colors = self.deck_colors(d)
            for ai, arch in enumerate(self.defs["archetypes"]):
                if not ev._holds(arch, main, side):
                    continue
                chosen, vi = arch, None
                for j, var in enumerate(arch.get("Variants") or []):
                    if ev._holds(var, main, side):
                        chosen, vi = var, j
                        break
                ck = colors if chosen.get("IncludeColorInName") else None
                disp = display(chosen["Name"]) if ck is None else color_prefix(ck) + " " + display(chosen["Name"])
                g = group(disp)
                if (ai, vi, ck) not in g["forms"]:
                    g["forms"].append((ai, vi, ck))
                g["decks"].append(d)
                g["colors"][colors] += 1
                g["base"] = display(chosen["Name"])
                met[(ai, vi)].add(ck)
        # The format's common colour forms, for colour-named definitions.
        by_colors = collections.Counter(self.deck_colors(d) for d in self.decks)
        common = [c for c, n in by_colors.most_common()
                  if c and n >= max(2, COMMON_FORM_SHARE * len(self.decks))]
        for ai, arch in enumerate(self.defs["archetypes"]):
            variants = arch.get("Variants") or []
            for vi, form in [(None, arch)] + list(enumerate(variants)):
                if form.get("IncludeColorInName"):
                    # The colour forms its lists show; a definition no list
                    # shows takes the format's common ones.
                    # plus the format's common forms that hold the colours
                    # all of them share (every common form when none is met).
                    combos = sorted(met.get((ai, vi), set()) - {None}, key=lambda c: (len(c), c))
                    core = set("WUBRG").intersection(*map(set, combos)) if combos else set()
                    core |= self.colors_needed(ai, vi)
                    wanted = [c for c in common if core <= set(c)]
                    # A list of it that adds a colour is still it.
                    for c in list(combos):
                        if len(c) < 3:
                            wanted += ["".join(x for x in "WUBRG" if x in c or x == e)
                                       for e in "WUBRG" if e not in c]
                    combos += [c for c in dict.fromkeys(wanted) if c not in combos]
                else:
                    combos = [None]
                for ck in combos:
                    disp = display(form["Name"]) if ck is None else color_prefix(ck) + " " + display(form["Name"])
                    g = group(disp)
                    if (ai, vi, ck) not in g["forms"]:
                        g["forms"].append((ai, vi, ck))
                    g["base"] = display(form["Name"])
        return groups

    def colors_needed(self, ai, vi):
        """The colours the definition's cards need, as far as the sample
        shows a card's colours (those of every list that plays it)."""
        need = set()
        for k in self.definition_cards(ai, vi):
            need |= set(self.card_colors.get(k, ""))
        return need

    def definition_cards(self, ai, vi):
        arch = self.defs["archetypes"][ai]
        conds = list(arch["Conditions"])
        if vi is not None:
            conds += arch["Variants"][vi]["Conditions"]
        out = []
        for c in conds:
            if c["Type"].startswith("DoesNot"):
                continue
            out += [ev.key(x) for x in c.get("Cards") or []]
        return out

    def is_land(self, k):
        return k in BASICS or k in self.lands

    def signature(self, g):
        """The cards that identify the archetype, most important first: the
        cards its definitions name (those most of its lists play first), then
        the cards its lists share and other decks rarely play."""
        n = len(g["decks"])
        inarch = collections.Counter()
        for d in g["decks"]:
            inarch.update({ev.key(x) for _, x in d["main"] + d["side"]})
        named = []
        for ai, vi, _ in g["forms"]:
            for k in self.definition_cards(ai, vi):
                if not self.is_land(k) and k not in named:
                    named.append(k)
        if n:
            named.sort(key=lambda k: -(inarch[k] >= 0.5 * n))
        others = len(self.decks) - n
        scored = []
        for k, c in inarch.items():
            if self.is_land(k) or k in named:
                continue
            p_in, p_out = c / n, (self.presence[k] - c) / max(1, others)
            if p_in >= 0.5 and p_in - 1.5 * p_out > 0.2:
                scored.append((p_in - 1.5 * p_out, k))
        scored.sort(key=lambda t: (-t[0], t[1]))
        keys = named + [k for _, k in scored]
        if len(keys) < 2:
            # A one-card definition: its variants' cards say what else it plays.
            for ai, _, _ in g["forms"]:
                for j, _ in enumerate(self.defs["archetypes"][ai].get("Variants") or []):
                    keys += [k for k in self.definition_cards(ai, j) if not self.is_land(k) and k not in keys]
        return [self.names[k] for k in keys][:MAX_SIGNATURE]


# ------------------------------------------------------------- profiles

def profile_index(current_entries):
    idx = {}
    for a in current_entries or []:
        if isinstance(a, dict) and a.get("name"):
            idx.setdefault(ev.label_key(a["name"]), a)
    return idx


def profile_of(entry_name, base, profiles, siblings):
    """The profile fields of the current entry of this name, else of another
    colour form of the same definition."""
    hit = profiles.get(ev.label_key(entry_name))
    if hit is None:
        for other in siblings.get(base, ()):
            hit = profiles.get(ev.label_key(other))
            if hit is not None:
                break
        if hit is not None:
            # A borrowed profile keeps no colours of the other form.
            return {k: v for k, v in hit.items() if k not in NAMING_FIELDS and k != "colors_seen"}
    if hit is None:
        return {}
    return {k: v for k, v in hit.items() if k not in NAMING_FIELDS}


def tags_for(name):
    low = name.lower()
    for pat, tags in TAG_WORDS:
        if re.search(pat, low):
            return list(tags)
    return ["midrange"]


# ------------------------------------------------------------- building

def build_format(fmt, profiles):
    groups = fmt.forms()
    siblings = collections.defaultdict(list)
    for disp, g in groups.items():
        siblings[g["base"]].append(disp)
    entries = []
    for disp, g in groups.items():
        alts = []
        for ai, vi, ck in g["forms"]:
            parts = fmt.form_rule(fmt.defs["archetypes"][ai], vi, ck)
            if parts:
                alts.append(parts[0] if len(parts) == 1 else {"all": parts})
        if not alts:
            continue
        sig = fmt.signature(g)
        if len(sig) < 2:
            continue
        ckeys = {ck for _, _, ck in g["forms"]}
        if len(ckeys) == 1 and None not in ckeys:
            colors = next(iter(ckeys))
        elif g["decks"]:
            # The colours every list of it shows (a splash is no requirement).
            colors = "".join(c for c in "WUBRG" if all(c in x for x in g["colors"]))
        else:
            colors = ""
        entry = {"name": disp, "family": disp, "colors": colors, "signature_cards": sig,
                 "rules": alts[0] if len(alts) == 1 else {"any": alts}}
        g["plain"] = plain_rule(fmt, g["forms"])
        entries.append((len(g["decks"]), entry, g))
    entries += fallback_entries(fmt, {ev.label_key(e["name"]): (e, g) for _, e, g in entries})
    # The most played form first: where two rules take one list, it keeps it.
    entries.sort(key=lambda t: -t[0])
    settle_overlaps(fmt, [(e, g) for _, e, g in entries])

    out = []
    for _, e, g in entries:
        prof = profile_of(e["name"], g["base"], profiles, siblings)
        cur = profiles.get(ev.label_key(e["name"]))
        if cur is not None and "colors" in cur and e["name"] == g["base"]:
            # A name without colours in it: its colours are curated with the profile.
            e["colors"] = cur["colors"]
        if prof.get("colors_seen") is not None:
            # A curated colors_seen stands; it only ever gains the colours it must hold.
            extra = set(e.get("colors", "")) - set(prof["colors_seen"]) - {"C"}
            if prof["colors_seen"] and extra:
                prof["colors_seen"] = "".join(c for c in "WUBRG" if c in extra or c in prof["colors_seen"])
        else:
            seen = set(e.get("colors", "")) | {c for x in g["colors"] for c in x}
            if seen:
                prof["colors_seen"] = "".join(c for c in "WUBRG" if c in seen)
        if not prof.get("tags"):
            prof["tags"] = tags_for(e["name"])
        e.update(prof)
        out.append(e)
    return out


def plain_rule(fmt, forms):
    """The entry's definitions without their colours: what another entry
    excludes to leave it a list both would take."""
    alts = []
    for ai, vi in dict.fromkeys((ai, vi) for ai, vi, _ in forms):
        parts = fmt.form_rule(fmt.defs["archetypes"][ai], vi, None)
        if parts:
            alts.append(parts[0] if len(parts) == 1 else {"all": parts})
    return alts[0] if len(alts) == 1 else {"any": alts}


def fallback_entries(fmt, taken):
    """Decks the community names by a fallback: their colours, one of its
    common cards, and no archetype's cards."""
    fallbacks = fmt.defs.get("fallbacks") or []
    if not fallbacks:
        return []
    cores = fmt.key_cards_rule()
    met = collections.defaultdict(lambda: {"decks": [], "colors": collections.Counter()})
    for d in fmt.decks:
        label, kind = ev.community_label(fmt.defs, d)
        if kind != "fallback":
            continue
        main = {ev.key(n) for _, n in d["main"]}
        best, best_n = None, 0
        for i, fb in enumerate(fallbacks):
            n = len({ev.key(c) for c in fb.get("CommonCards") or []} & main)
            if n > best_n:
                best, best_n = i, n
        colors = fmt.deck_colors(d)
        ck = colors if fallbacks[best].get("IncludeColorInName") else None
        m = met[(best, ck)]
        m["decks"].append(d)
        m["colors"][colors] += 1
    by_colors = collections.Counter(fmt.deck_colors(d) for d in fmt.decks)
    common = [c for c, n in by_colors.most_common()
              if c and n >= max(2, COMMON_FORM_SHARE * len(fmt.decks))]
    for i, fb in enumerate(fallbacks):
        if fb.get("IncludeColorInName"):
            for c in common:
                met[(i, c)]
    out = []
    for (i, ck), m in met.items():
        fb = fallbacks[i]
        base = display(fb["Name"]).replace("Generic ", "")
        disp = base if ck is None else color_prefix(ck) + " " + base
        sig = [fmt.names[k] for k in dict.fromkeys(ev.key(c) for c in fb.get("CommonCards") or [])
               if not fmt.is_land(k)]
        common_leaf = fmt.leaf(fb.get("CommonCards") or [], "main", 1)
        if len(sig) < 2 or not common_leaf:
            continue
        parts = ([] if ck is None else fmt.color_rule(ck)) + [common_leaf]
        if cores:
            parts.append({"not": cores})
        rule = {"all": parts}
        if ev.label_key(disp) in taken:
            # An archetype of that name: it also takes these decks.
            e, g = taken[ev.label_key(disp)]
            r = e["rules"]
            e["rules"] = {"any": (r["any"] if list(r) == ["any"] else [r]) + [rule]}
            g["plain"] = {"any": [g["plain"], rule]}
            continue
        # Generic decks of one colour form are one family: the one sharing
        # most of its common cards names a list (the signature cards decide).
        e = {"name": disp, "family": disp if ck is None else f"Generic {color_prefix(ck)}"}
        if ck is not None:
            e["colors"] = ck
        e["signature_cards"] = sig[:MAX_SIGNATURE]
        e["rules"] = rule
        g = {"decks": m["decks"], "colors": m["colors"], "base": base, "plain": rule}
        taken[ev.label_key(disp)] = (e, g)
        out.append((len(m["decks"]) - 1000, e, g))
    return out


def _counts(deck):
    b = {"main": {}, "sideboard": {}}
    for board, rows in (("main", deck["main"]), ("sideboard", deck["side"])):
        for c, n in rows:
            k = cc.card_key(n)
            b[board][k] = b[board].get(k, 0) + c
    return b


def settle_overlaps(fmt, entries):
    """Where a sample list meets the rules of two entries, the one the
    community names it keeps it (else the more played): the other's rules
    exclude its definitions."""
    keys = {}
    excluded = collections.defaultdict(set)
    for d in fmt.decks:
        b = _counts(d)
        hits = [(e, g) for e, g in entries if cc.evaluate_rule(e["rules"], b, keys)]
        if len(hits) < 2:
            continue
        label = ev.label_key(ev.community_label(fmt.defs, d)[0])
        winner = next((h for h in hits if ev.label_key(h[0]["name"]) == label), hits[0])
        for loser, _ in hits:
            if loser is winner[0] or loser["family"] == winner[0]["family"]:
                continue
            if id(winner[0]) in excluded[id(loser)]:
                continue
            excluded[id(loser)].add(id(winner[0]))
            r = loser["rules"]
            loser["rules"] = {"all": (r["all"] if list(r) == ["all"] else [r]) + [{"not": winner[1]["plain"]}]}


def build(defs_all, decks, current):
    out = {"_meta": dict(current.get("_meta") or {})}
    out["_meta"]["rules_version"] = "2025.06-community-3"
    played = collections.defaultdict(set)
    for d in decks:
        played[d["format"]] |= {ev.key(n) for _, n in d["main"] + d["side"]}
    for name in FORMATS:
        if name not in defs_all:
            continue
        pool = set(played[name]).union(*(played[f] for f in ALLOWS.get(name, ())))
        fmt = Format(name, defs_all[name], [d for d in decks if d["format"] == name], pool)
        out[name] = build_format(fmt, profile_index(current.get(name)))
    for name, entries in current.items():
        if name not in out:
            out[name] = entries
    return out


def dump(seed):
    """One archetype a line: small diffs, readable rules."""
    parts = []
    for k, v in seed.items():
        if k.startswith("_"):
            parts.append(json.dumps(k) + ": " + json.dumps(v, ensure_ascii=False, indent=2).replace("\n", "\n  "))
            continue
        rows = ",\n".join("    " + json.dumps(a, ensure_ascii=False, separators=(",", ":")) for a in v)
        parts.append(json.dumps(k) + ": [\n" + rows + "\n  ]")
    return "{\n  " + ",\n  ".join(parts) + "\n}\n"


def load_inputs(data_dir, upto=None):
    with open(os.path.join(data_dir, DEFS_FILE), encoding="utf-8") as fh:
        defs = json.load(fh)["formats"]
    decks = ev.load_decks(os.path.join(data_dir, DECKS_FILE))
    if upto:
        decks = [d for d in decks if d["date"][:7] <= upto]
    return defs, decks


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", default=ev.SHARED, help="folder of the shared definitions and decklists")
    ap.add_argument("--upto", help="build from the decks of months up to YYYY-MM only")
    ap.add_argument("--seed", default=SEED_PATH, help="current seed, whose profiles are kept")
    ap.add_argument("--out", default=None, help="file to write (default: the --seed file)")
    args = ap.parse_args(argv)
    defs, decks = load_inputs(args.data, args.upto)
    with open(args.seed, encoding="utf-8") as fh:
        current = json.load(fh)
    seed = build(defs, decks, current)
    problems = cc.check_seed(seed)
    if problems:
        print("\n".join(problems))
        return 1
    out = args.out or args.seed
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as fh:
        fh.write(dump(seed))
    os.replace(tmp, out)
    for name in FORMATS:
        print(f"{name}: {len(seed[name])} archetypes")
    return 0


if __name__ == "__main__":
    sys.exit(main())

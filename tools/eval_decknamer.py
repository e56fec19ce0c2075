"""How the deck namer names real decks, against the community's own names.

    PYTHONPATH=host .venv/bin/python tools/eval_decknamer.py [--decks FILE] [--defs FILE] [--list]
    PYTHONPATH=host .venv/bin/python tools/eval_decknamer.py --holdout 2025-03 [--data DIR]

--holdout M rebuilds the seed's naming with tools/make_seed.py from the
decks of months up to M only (profiles from the shipped seed), names the
decks of the later months with it, and prints the same table for those:
how the seed does on months it has not seen.

Every deck of the monthly Challenge file is classified with its format as
the hint and both boards complete (as a pasted list is). Each deck also gets
the community's label from its archetype definitions, read here in plain
Python: an archetype holds when all its conditions hold, a variant that
holds names the deck instead, several distinct names that hold are a
conflict, and a deck no archetype fits takes the fallback that shares most
of its common cards. Names with `IncludeColorInName` take the deck's colour
name in front ("Boros" + "Energy"); the deck's colours are those its lands
make (the definitions' colour overrides included), since a land for each
colour is what every constructed deck plays.

Per format and month it prints: decks, named, abstained, named as the
community does, named differently (with the deck's key cards under
--list), and decks the community itself names only by a fallback or a
conflict.
"""

import argparse
import collections
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.path.join(os.path.dirname(ROOT), "shared", "data")
if not os.path.isdir(SHARED):
    SHARED = os.path.join(os.path.dirname(os.path.dirname(ROOT)), "shared", "data")
    if not os.path.isdir(SHARED):
        SHARED = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(ROOT))), "shared", "data")

COLOR_ORDER = "WUBRG"
COLOR_NAMES = {
    "W": "Mono White", "U": "Mono Blue", "B": "Mono Black", "R": "Mono Red", "G": "Mono Green",
    "WU": "Azorius", "WB": "Orzhov", "WR": "Boros", "WG": "Selesnya", "UB": "Dimir",
    "UR": "Izzet", "UG": "Simic", "BR": "Rakdos", "BG": "Golgari", "RG": "Gruul",
    "WUB": "Esper", "WUR": "Jeskai", "WUG": "Bant", "WBR": "Mardu", "WBG": "Abzan",
    "WRG": "Naya", "UBR": "Grixis", "UBG": "Sultai", "URG": "Temur", "BRG": "Jund",
}

# Colours each land (or land face) makes. Fetch lands, colourless lands and
# lands of any colour are left out: they say nothing of the deck's colours.
_LANDS = """
W: Plains; Snow-Covered Plains; Ancient Den; Castle Ardenvale; Dalkovan Encampment;
    Eiganjo, Seat of the Empire; Karakas; Sejiri Steppe; Shefet Dunes; Idyllic Grange; Emeria's Call;
    Witch Enchanter; Razorgrass Ambush
U: Island; Snow-Covered Island; Mistrise Village; Mystic Sanctuary; Seat of the Synod; Tolarian Academy;
    Hall of Storm Giants; Minamo, School at Water's Edge; Oboro, Palace in the Clouds; Otawara, Soaring City;
    Remote Isle; Shelldock Isle; Tolaria West; Sea Gate Restoration; Sink into Stupor;
    Hydroelectric Specimen
B: Swamp; Snow-Covered Swamp; Black Dragon Gate; Bojuka Bog; Castle Locthwain; Mortuary Mire;
    Spymaster's Vault; Takenuma, Abandoned Mire; Urborg, Tomb of Yawgmoth; Vault of Whispers;
    Agadeem's Awakening; Fell the Profane
R: Mountain; Snow-Covered Mountain; Arena of Glory; Castle Embereth; Cori Mountain Monastery;
    Den of the Bugbear; Dwarven Ruins; Hive of the Eye Tyrant; Ramunap Ruins; Rockface Village;
    Sandstone Needle; Barbarian Ring; Dwarven Mine; Great Furnace; Hanweir Battlements;
    Sokenzan, Crucible of Defiance; Valakut, the Molten Pinnacle; Shatterskull Smashing; Valakut Awakening;
    Pinnacle Monk; Sundering Eruption
G: Forest; Snow-Covered Forest; Gaea's Cradle; Hickory Woodlot; Khalni Garden; Lair of the Hydra;
    Shifting Woodland; Thriving Grove; Tinder Farm; Tranquil Thicket; Yavimaya, Cradle of Growth;
    Boseiju, Who Endures; Dryad Arbor; Tree of Tales; Bala Ged Recovery; Disciple of Freyalise
WU: Adarkar Wastes; Floodfarm Verge; Hallowed Fountain; Hengegate Pathway; Irrigated Farmland; Mystic Gate;
    Razortide Bridge; Seachrome Coast; Tundra; Deserted Beach; Meticulous Archive; Restless Anchorage
WB: Bleachbone Verge; Brightclimb Pathway; Caves of Koilos; Concealed Courtyard; Godless Shrine;
    Goldmire Bridge; Restless Fortress; Scrubland; Shattered Sanctum; Shadowy Backstreet
WR: Elegant Parlor; Needleverge Pathway; Plateau; Rustvale Bridge; Sacred Foundry; Sunbaked Canyon;
    Sunbillow Verge; Wind-Scarred Crag; Abraded Bluffs; Battlefield Forge; Boros Garrison; Inspiring Vantage;
    Lorehold Campus
WG: Branchloft Pathway; Hushwood Verge; Lush Portico; Razorverge Thicket; Savannah; Selesnya Sanctuary;
    Temple Garden; Brushland; Horizon Canopy; Restless Prairie
UB: Clearwater Pathway; Fetid Pools; Gloomlake Verge; Ice Tunnel; Mistvault Bridge; Restless Reef;
    Shipwreck Marsh; Underground River; Underground Sea; Contaminated Aquifer; Darkslick Shores;
    Dimir Aqueduct; Undercity Sewers; Watery Grave
UR: Riverglide Pathway; Riverpyre Verge; Shivan Reef; Silverbluff Bridge; Spirebluff Canal; Steam Vents;
    Stormcarved Coast; Thundering Falls; Volcanic Island; Fiery Islet; Volatile Fjord
UG: Botanical Sanctum; Rimewood Falls; Tropical Island; Willowrush Verge; Yavimaya Coast; Breeding Pool;
    Hedge Maze; Simic Growth Chamber; Tangled Islet
BR: Badlands; Blackcleave Cliffs; Blazemire Verge; Blightstep Pathway; Blood Crypt; Drossforge Bridge;
    Geothermal Bog; Restless Vents; Sulfurous Springs; Raucous Theater; Rakdos Carnarium; Jagged Barrens
BG: Bayou; Blooming Marsh; Darkbore Pathway; Darkmoss Bridge; Golgari Rot Farm; Haunted Mire; Jungle Hollow;
    Llanowar Wastes; Overgrown Tomb; Twilight Mire; Underground Mortuary; Wastewood Verge;
    Nurturing Peatland; Restless Cottage
RG: Cragcrown Pathway; Grove of the Burnwillows; Gruul Turf; Karplusan Forest; Mossfire Valley;
    Slagwoods Bridge; Taiga; Thornspire Verge; Wooded Ridgeline; Commercial District; Copperline Gorge;
    Stomping Ground; Restless Ridgeline
WRG: Jetmir's Garden
WUB: Raffine's Tower
UBR: Xander's Lounge
BRG: Ziatora's Proving Ground
WUG: Spara's Headquarters
WBG: Indatha Triome
URG: Ketria Triome
WUR: Raugrin Triome
WBR: Savai Triome
UBG: Zagoth Triome
"""


def _land_table():
    table = {}
    for block in re.split(r"\n(?=[WUBRG]+:)", _LANDS.strip()):
        colors, names = block.split(":", 1)
        for name in names.replace("\n", " ").split(";"):
            if name.strip():
                table[name.strip().lower()] = colors.strip()
    return table


LAND_COLORS = _land_table()


def key(name):
    return re.split(r"\s*//?\s*", (name or "").strip().lower(), maxsplit=1)[0]


def label_key(label):
    """Names compare without case, blanks or hyphens ("Mono-Red" is "Mono Red"),
    and a fallback's "Generic" mark says nothing ("Jund GenericMidrange")."""
    return re.sub(r"[^a-z0-9]", "", (label or "").lower()).replace("generic", "")

# ------------------------------------------------------------- community reading


def deck_colors(main, overrides):
    got = set()
    for _, name in main:
        k = key(name)
        c = overrides.get(k) or LAND_COLORS.get(k) or LAND_COLORS.get((name or "").strip().lower())
        if c:
            got.update(c)
    return "".join(c for c in COLOR_ORDER if c in got)


def _cond_holds(cond, main, side):
    cards = [key(c) for c in cond.get("Cards") or []]
    t = cond["Type"]
    both = main | side
    if t == "InMainboard":
        return all(c in main for c in cards)
    if t == "InSideboard":
        return all(c in side for c in cards)
    if t == "InMainOrSideboard":
        return all(c in both for c in cards)
    if t == "OneOrMoreInMainboard":
        return any(c in main for c in cards)
    if t == "OneOrMoreInSideboard":
        return any(c in side for c in cards)
    if t == "OneOrMoreInMainOrSideboard":
        return any(c in both for c in cards)
    if t == "TwoOrMoreInMainboard":
        return sum(c in main for c in set(cards)) >= 2
    if t == "TwoOrMoreInSideboard":
        return sum(c in side for c in set(cards)) >= 2
    if t == "TwoOrMoreInMainOrSideboard":
        return sum(c in both for c in set(cards)) >= 2
    if t == "DoesNotContain":
        return not any(c in both for c in cards)
    if t == "DoesNotContainMainboard":
        return not any(c in main for c in cards)
    if t == "DoesNotContainSideboard":
        return not any(c in side for c in cards)
    raise ValueError(f"unknown condition type {t}")


def _holds(arch, main, side):
    return all(_cond_holds(c, main, side) for c in arch.get("Conditions") or [])


def _named(arch, colors):
    name = arch["Name"]
    if arch.get("IncludeColorInName"):
        prefix = COLOR_NAMES.get(colors)
        if prefix is None:
            prefix = {4: "4c", 5: "5c"}.get(len(colors), "Colorless")
        name = f"{prefix} {name}"
    return name


def community_label(defs, deck):
    """(label, kind): kind is "archetype", "fallback", "conflict" or "none"."""
    main = {key(n) for _, n in deck["main"]}
    side = {key(n) for _, n in deck["side"]}
    overrides = {}
    for group in ("Lands", "NonLands"):
        for row in (defs.get("color_overrides") or {}).get(group) or []:
            overrides[key(row["Name"])] = row["Color"]
    colors = deck_colors(deck["main"], overrides)
    names = []
    for arch in defs["archetypes"]:
        if not _holds(arch, main, side):
            continue
        chosen = arch
        for var in arch.get("Variants") or []:
            if _holds(var, main, side):
                chosen = var
                break
        n = _named(chosen, colors)
        if n not in names:
            names.append(n)
    if len(names) == 1:
        return names[0], "archetype"
    if names:
        return " / ".join(names), "conflict"
    best, best_n = None, 0
    for fb in defs.get("fallbacks") or []:
        common = {key(c) for c in fb.get("CommonCards") or []}
        n = len(common & main)
        if common and n > best_n:
            best, best_n = fb, n
    if best is not None:
        return _named(best, colors), "fallback"
    return "Unknown", "none"

# ------------------------------------------------------------- driver


def load_decks(path):
    with open(path, encoding="utf-8") as fh:
        return [json.loads(line) for line in fh if line.strip()]


def boards(deck):
    return {"main": [{"name": n, "count": c} for c, n in deck["main"]],
            "sideboard": [{"name": n, "count": c} for c, n in deck["side"]]}


def key_cards(deck, signature_cards):
    """The deck's cards among the signature cards of the archetype it was given."""
    held = {key(n) for _, n in deck["main"] + deck["side"]}
    return [c for c in signature_cards if key(c) in held]


def evaluate(decks, defs, classify, signatures=lambda fmt, name: []):
    """Per (format, month) tallies and the decks named differently;
    `signatures(fmt, name)` gives an archetype's signature cards."""
    rows = collections.OrderedDict()
    differ = []
    for d in decks:
        fmt, month = d["format"], d["date"][:7]
        t = rows.setdefault((fmt, month), collections.Counter())
        label, kind = community_label(defs[fmt], d)
        res = classify(boards(d), fmt)
        t["decks"] += 1
        t[kind] += 1
        ours = res["archetype"]
        if res["source"] == "abstained":
            t["abstained"] += 1
            continue
        t["named"] += 1
        if kind in ("archetype", "fallback") and label_key(ours) == label_key(label):
            t["agree"] += 1
        elif kind in ("archetype", "fallback"):
            t["differ"] += 1
            differ.append((fmt, month, ours, label, key_cards(d, signatures(res["format"], ours))))
        else:
            t["named_unlabelled"] += 1
    return rows, differ


def holdout_seed(defs, decks, upto, current_path=None):
    """The seed tools/make_seed.py builds from the decks of months up to `upto`."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import make_seed
    with open(current_path or make_seed.SEED_PATH, encoding="utf-8") as fh:
        current = json.load(fh)
    return make_seed.build(defs, [d for d in decks if d["date"][:7] <= upto], current)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--decks", default=os.path.join(SHARED, "mtgo-challenges-2025h1-monthly.jsonl"))
    ap.add_argument("--defs", default=os.path.join(SHARED, "mtgo-format-archetypes-2025-06-30.json"))
    ap.add_argument("--list", action="store_true", help="list every deck named differently")
    ap.add_argument("--holdout", metavar="YYYY-MM",
                    help="build the seed from months up to this one and score the later months")
    ap.add_argument("--data", help="folder of the shared files (sets --decks and --defs)")
    ap.add_argument("--seed", default=os.path.join(ROOT, "data", "archetypes_seed.json"),
                    help="seed file to name the decks with (and, with --holdout, to take profiles from)")
    args = ap.parse_args(argv)
    if args.data:
        args.decks = os.path.join(args.data, os.path.basename(args.decks))
        args.defs = os.path.join(args.data, os.path.basename(args.defs))

    sys.path.insert(0, os.path.join(ROOT, "host"))
    import service.decknamer as dn

    defs = json.load(open(args.defs, encoding="utf-8"))["formats"]
    decks = load_decks(args.decks)
    if args.holdout:
        seed = holdout_seed(defs, decks, args.holdout, args.seed)
        decks = [d for d in decks if d["date"][:7] > args.holdout]
    else:
        with open(args.seed, encoding="utf-8") as fh:
            seed = json.load(fh)
    # The classifier reads the seed through this cache: the file given stands in
    # for whatever copy the installed module would load.
    dn._seed_cache = seed
    if args.holdout:
        print(f"hold-out: seed built from the decks up to {args.holdout}, "
              f"{len(decks)} decks of later months scored\n")

    def classify(deck, fmt):
        return dn.classify_decklist(deck, fmt, None, ("main", "sideboard"))

    def signatures(fmt, name):
        for a in dn.load_archetypes(fmt)[fmt]:
            if a.get("name") == name:
                return a.get("signature_cards") or []
        return []

    rows, differ = evaluate(decks, defs, classify, signatures)
    cols = ("decks", "named", "abstained", "agree", "differ", "archetype", "fallback", "conflict")
    print(f"{'format':<10}{'month':<9}" + "".join(f"{c:>10}" for c in cols))
    total = collections.Counter()
    per_format = collections.OrderedDict()
    for (fmt, month), t in rows.items():
        total.update(t)
        per_format.setdefault(fmt, collections.Counter()).update(t)
        print(f"{fmt:<10}{month:<9}" + "".join(f"{t[c]:>10}" for c in cols))
    print()
    for fmt, t in per_format.items():
        print(f"{fmt:<19}" + "".join(f"{t[c]:>10}" for c in cols))
    print(f"{'all':<19}" + "".join(f"{total[c]:>10}" for c in cols))
    labelled = total["archetype"]
    print(f"\nof {total['decks']} decks: {total['agree']} named as the community does "
          f"({100.0 * total['agree'] / max(1, total['decks']):.1f}%), {total['differ']} named differently "
          f"({100.0 * total['differ'] / max(1, total['decks']):.1f}%), {total['abstained']} abstained "
          f"({100.0 * total['abstained'] / max(1, total['decks']):.1f}%); the community names "
          f"{labelled} by an archetype")
    if args.list:
        print("\nnamed differently (ours | community | key cards):")
        for fmt, month, ours, label, matched in differ:
            print(f"  {fmt} {month}: {ours} | {label} | {', '.join(matched[:6])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

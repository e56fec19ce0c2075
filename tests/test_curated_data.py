"""The curated data files pass the checker a person editing them runs
(tools/check_curated.py), and the checker itself catches the faults it is for."""

import copy
import hashlib
import importlib.util
import json
import os
import shutil
import sys
import zlib

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DECKLISTS = os.path.join(os.path.dirname(ROOT), "shared", "data", "mtgo-challenges-2025h1-monthly.jsonl")


def _load_checker():
    path = os.path.join(ROOT, "tools", "check_curated.py")
    spec = importlib.util.spec_from_file_location("check_curated", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


cc = _load_checker()


def _shared_decklists():
    # SHARED_DATA of tests/conftest.py, which pytest has loaded under a name of its own.
    here = os.path.join(ROOT, "tests", "conftest.py")
    for mod in list(sys.modules.values()):
        if getattr(mod, "__file__", None) and os.path.abspath(mod.__file__) == here:
            return os.path.join(mod.SHARED_DATA, "mtgo-challenges-2025h1-monthly.jsonl")
    return DECKLISTS


@pytest.fixture(scope="module")
def files():
    loaded, problems = cc.load_files(cc.DATA_DIR)
    assert problems == []
    return loaded


@pytest.fixture
def data_copy(tmp_path, files):
    """A writable copy of data/ with a fresh pack."""
    for name in cc.CURATED_FILES + (cc.PACK_FILE,):
        shutil.copy(os.path.join(cc.DATA_DIR, name), tmp_path / name)
    return tmp_path


# ------------------------------------------------------------ the shipped data

@pytest.mark.parametrize("name", cc.CURATED_FILES)
def test_curated_file_matches_its_schema(files, name):
    assert cc.CHECKS[name](files[name]) == []


def test_pack_matches_loose_files(files):
    assert cc.check_pack(cc.DATA_DIR, files) == []


def test_seed_names_cards_actually_played():
    path = _shared_decklists()
    if not os.path.exists(path):
        pytest.skip("real decklist sample not available")
    seed = json.load(open(os.path.join(cc.DATA_DIR, cc.SEED_FILE), encoding="utf-8"))
    decks = cc.load_decklists(path)
    assert set(decks) <= set(cc.FORMATS)
    defs_path = os.path.join(os.path.dirname(path), os.path.basename(cc.DEFAULT_DEFINITIONS))
    defs = cc.load_definitions(defs_path) if os.path.exists(defs_path) else None
    assert cc.check_against_decklists(seed, decks, defs) == []


def test_command_line_reports_ok(capsys):
    assert cc.main(["--decklists", os.path.join(ROOT, "no-such-file.jsonl")]) == 0
    assert "curated data OK" in capsys.readouterr().out


def test_split_cards_are_found_by_every_spelling(files):
    # The tables write split cards with " // "; MTGO may send "Wear/Tear" or the front face.
    for name in files[cc.SB_FILE]:
        if "//" in name:
            front, back = name.split(" // ")
            assert cc.card_key(f"{front}/{back}") == cc.card_key(front) == cc.card_key(name)


# ------------------------------------------------------------ rule language

VALID_LEAF = {"cards": ["Lightning Bolt"]}


@pytest.mark.parametrize("rule, message", [
    ([], "A rule must be a nonempty object"),
    ({}, "A rule must be a nonempty object"),
    ({"not": [VALID_LEAF]}, "A rule must be a nonempty object"),
    ({"all": [VALID_LEAF], "board": "main"}, "Compound rules take exactly one operator"),
    ({"all": [VALID_LEAF], "any": [VALID_LEAF]}, "Compound rules take exactly one operator"),
    ({"any": []}, "all/any require a nonempty array"),
    ({"all": VALID_LEAF}, "all/any require a nonempty array"),
    ({"cards": ["Lightning Bolt"], "min_distnct": 1}, "Unknown rule field"),
    ({"cards": ["Lightning Bolt"], "board": "side"}, "Unknown rule board"),
    ({"board": "main"}, "cards must contain names"),
    ({"cards": []}, "cards must contain names"),
    ({"cards": ["Lightning Bolt", "  "]}, "cards must contain names"),
    ({"cards": ["Lightning Bolt", 3]}, "cards must contain names"),
    ({"cards": ["Lightning Bolt"], "min_distinct": 2}, "Invalid rule threshold"),
    ({"cards": ["Lightning Bolt"], "min_distinct": 1.0}, "Invalid rule threshold"),
    ({"cards": ["Lightning Bolt"], "min_copies": 0}, "Invalid rule threshold"),
    ({"cards": ["Lightning Bolt"], "min_copies": True}, "Invalid rule threshold"),
    ({"cards": ["Wear // Tear", "Wear"], "min_distinct": 2}, "Invalid rule threshold"),
    ({"all": [VALID_LEAF, {"any": [VALID_LEAF, {"cards": "Bolt"}]}]}, "cards must contain names"),
    ({"cards": ["Wear/Tear"]}, "must be written 'Front // Back'"),
])
def test_malformed_rules_are_reported(rule, message):
    problems = cc.check_rule(rule, "r")
    assert any(message in p for p in problems)


@pytest.mark.parametrize("rule", [
    VALID_LEAF,
    {"board": "either", "cards": ["Wear // Tear", "Fire // Ice"], "min_distinct": 2, "min_copies": 4},
    {"all": [VALID_LEAF, {"not": {"board": "sideboard", "cards": ["Pyroblast"]}}]},
])
def test_valid_rules_pass(rule):
    assert cc.check_rule(rule, "r") == []


def test_deeply_nested_rule_is_refused_not_crashing():
    rule = VALID_LEAF
    for _ in range(500):
        rule = {"not": rule}
    assert "nested deeper" in cc.check_rule(rule, "r")[0]


def test_rule_evaluation_on_complete_boards():
    deck = {"main": {"lightning bolt": 4, "wear": 1}, "sideboard": {"wear": 1}}
    assert cc.evaluate_rule({"cards": ["Lightning Bolt"], "min_copies": 4}, deck)
    assert cc.evaluate_rule({"board": "either", "cards": ["Wear // Tear"], "min_copies": 2}, deck)
    assert not cc.evaluate_rule({"board": "sideboard", "cards": ["Lightning Bolt"]}, deck)
    assert not cc.evaluate_rule({"all": [VALID_LEAF, {"not": VALID_LEAF}]}, deck)


# ------------------------------------------------------------ schema faults

def _arch(**kw):
    arch = {"name": "Test Deck", "colors": "UR", "colors_seen": "UR",
            "signature_cards": ["Lightning Bolt", "Counterspell"], "tags": ["tempo"],
            "creature_count": 10, "planeswalker_count": 0, "makes_tokens": False}
    arch.update(kw)
    return arch


def _seed_with(arch):
    seed = {"_meta": {"rules_version": "t"}}
    for fmt in cc.FORMATS:
        seed[fmt] = [_arch(name=f"{fmt} deck")]
    seed["Modern"].append(arch)
    return seed


@pytest.mark.parametrize("arch, message", [
    (_arch(tags=["tempo", "hoser"]), "unknown tags"),
    (_arch(tags=[]), "tags must be a non-empty list"),
    (_arch(colors="RU"), "colors must be colour letters in WUBRG order"),
    (_arch(colors="UR", colors_seen="U"), "colors_seen must include"),
    (_arch(signature_cards=["Lightning Bolt", "lightning bolt"]), "lists a card twice"),
    (_arch(signature_cards=["Lightning Bolt"]), "at least two cards"),
    (_arch(creature_count=-1), "creature_count must be a non-negative number"),
    (_arch(creature_count=True), "creature_count must be a non-negative number"),
    (_arch(makes_tokens="yes"), "makes_tokens must be true or false"),
    (_arch(colours="UR"), "unknown keys"),
    (_arch(variants=[{"name": "X", "rules": VALID_LEAF}]), "only read when the archetype has rules"),
    (_arch(rules=VALID_LEAF, variants=[{"name": "X"}]), "must be an object with name and rules"),
    (_arch(rules={"all": []}), "all/any require a nonempty array"),
    (_arch(requires={"cards": ["Lightning Bolt"], "min_distinct": 0}), "Invalid rule threshold"),
    (_arch(name="Modern deck"), "listed twice"),
])
def test_seed_faults_are_reported(arch, message):
    assert any(message in p for p in cc.check_seed(_seed_with(arch)))


def test_seed_needs_every_format_and_a_version():
    seed = _seed_with(_arch())
    del seed["Premodern"], seed["_meta"]
    seed["modern"] = [_arch()]
    problems = " | ".join(cc.check_seed(seed))
    assert "no archetypes for Premodern" in problems
    assert "rules_version" in problems
    assert "modern: unknown format" in problems


@pytest.mark.parametrize("entry, message", [
    ({"good_vs": ["graveyard"], "typical_count": 2}, "unknown tags"),
    ({"good_vs": ["hoser"], "typical_count": 2}, "unknown tags"),
    ({"good_vs": ["aggro"], "typical_count": 0}, "typical_count"),
    ({"good_vs": ["aggro"], "typical_count": 2.0}, "typical_count"),
    ({"good_vs": ["aggro"]}, "typical_count"),
    ({"good_vs": [], "typical_count": 2, "hoses_colors": "UX"}, "hoses_colors"),
    ({"good_vs": [], "typical_count": 2, "hoses_colors": "UU"}, "hoses_colors"),
    ({"good_vs": ["aggro"], "typical_count": 2, "hoses_permanents": True}, "without hoses_colors"),
    ({"good_vs": [], "typical_count": 2, "hoses_colors": "U", "hoses_permanents": False},
     "only as true"),
    ({"good_vs": ["aggro"], "typical_count": 2, "max_mv": -1}, "max_mv"),
    ({"good_vs": ["aggro"], "typical_count": 2, "sweeper_damage": 0}, "sweeper_damage"),
    ({"good_vs": ["aggro"], "typical_count": 2, "reason": " "}, "reason"),
    ({"good_vs": ["aggro"], "typical_count": 2, "goodvs": []}, "unknown keys"),
    ({"good_vs": [], "typical_count": 2}, "could never come in"),
    ({}, "could never come in"),
])
def test_sideboard_entry_faults_are_reported(entry, message):
    assert any(message in p for p in cc.check_sideboard({"Test Card": entry}))


def test_skipped_cards_faults_are_reported():
    table = {"_meta": {"skipped_cards": ["Grapeshot", "Grapeshot", "Pyroblast"]},
             "Pyroblast": {"good_vs": [], "typical_count": 2, "hoses_colors": "U"}}
    problems = " | ".join(cc.check_sideboard(table))
    assert "lists a card twice" in problems
    assert "also have an entry: ['Pyroblast']" in problems
    assert cc.check_sideboard({"_meta": {"skipped_cards": "Grapeshot"}})


def test_category_and_anti_fit_faults_are_reported():
    assert "unknown category" in cc.check_categories({"Counterspell": "counter"})[0]
    assert cc.check_categories({"_meta": {"note": "x"}, "Counterspell": "counter_generic"}) == []
    problems = " | ".join(cc.check_anti_fit({
        "creature_removel": ["creatureless"],
        "mass_removal": ["control", "controll"],
        "counter_generic": [],
    }))
    assert "creature_removel: unknown category" in problems
    assert "unknown tags ['controll']" in problems
    assert "counter_generic: must be a non-empty list" in problems


# ------------------------------------------------------------ pack

def test_pack_layout_is_magic_then_masked_zlib_json():
    files = {"anti_fit_rules.json": {"mass_removal": ["control"]}}
    blob = cc.pack(files)
    body = blob[5:]
    n = len(body)
    key = hashlib.sha256(cc.PACK_MAGIC + str(n).encode()).digest()
    stream = (key * (n // 32 + 1))[:n]
    assert len(cc.PACK_MAGIC) == 5 and blob[:5] == cc.PACK_MAGIC
    plain = bytes(a ^ b for a, b in zip(body, stream))
    assert json.loads(zlib.decompress(plain)) == files
    assert cc.unpack(blob) == files


@pytest.mark.parametrize("payload", [b"", b"x", bytes(range(256)) * 3])
def test_mask_is_its_own_inverse(payload):
    assert len(cc.mask(payload)) == len(payload)
    assert cc.mask(cc.mask(payload)) == payload


def test_stale_pack_is_reported_and_rewritten(data_copy, files):
    cats = copy.deepcopy(files[cc.CATEGORIES_FILE])
    cats["Test Card"] = "midrange_threat"
    (data_copy / cc.CATEGORIES_FILE).write_text(json.dumps(cats), encoding="utf-8")
    problems = cc.check_all(str(data_copy), decklists=None)
    assert problems == [f"{cc.PACK_FILE}: {cc.CATEGORIES_FILE} differs from the loose file; "
                        "run tools/check_curated.py --write-pack"]
    assert cc.main(["--data", str(data_copy), "--decklists", "", "--write-pack"]) == 0
    assert cc.check_all(str(data_copy), decklists=None) == []


@pytest.mark.parametrize("blob, message", [
    (b"", "wrong magic"),
    (b"XXXXX" + b"\0" * 40, "wrong magic"),
    (cc.PACK_MAGIC + b"\1\2\3", "cannot be unpacked"),
])
def test_broken_pack_is_reported(data_copy, files, blob, message):
    (data_copy / cc.PACK_FILE).write_bytes(blob)
    problems = cc.check_pack(str(data_copy), files)
    assert len(problems) == 1 and message in problems[0]


def test_pack_missing_or_incomplete_is_reported(data_copy, files):
    partial = {k: v for k, v in files.items() if k != cc.SEED_FILE}
    (data_copy / cc.PACK_FILE).write_bytes(cc.pack(partial))
    assert f"lacks {cc.SEED_FILE}" in cc.check_pack(str(data_copy), files)[0]
    os.remove(data_copy / cc.PACK_FILE)
    assert "cannot be read" in cc.check_pack(str(data_copy), files)[0]


def test_broken_loose_file_fails_the_command(data_copy, capsys):
    (data_copy / cc.ANTI_FIT_FILE).write_text("{not json", encoding="utf-8")
    assert cc.main(["--data", str(data_copy), "--decklists", "", "--write-pack"]) == 1
    out = capsys.readouterr().out
    assert "anti_fit_rules.json: not valid JSON" in out and "not written" in out


# ------------------------------------------------------------ grounding in real lists

def _decks(*lists):
    return {"Modern": [{"main": dict(m), "sideboard": {}} for m in lists]}


def test_grounding_reports_unplayed_cards_and_idle_or_clashing_rules():
    decks = _decks({"lightning bolt": 4, "counterspell": 4}, {"lightning bolt": 4})
    seed = {"Modern": [
        _arch(name="A", family="F1", rules={"cards": ["Lightning Bolt"]}),
        _arch(name="B", family="F2", rules={"cards": ["Counterspell"]}),
        _arch(name="C", signature_cards=["Lightning Bolt", "Goblin Guide"],
              rules={"cards": ["Lightning Bolt"], "min_copies": 5}),
    ], "Premodern": [_arch(name="D", signature_cards=["Goblin Lackey", "Goblin Warchief"])]}
    problems = " | ".join(cc.check_against_decklists(seed, decks))
    assert "C: 'Goblin Guide' is in no Modern decklist of the sample nor in its archetype definitions" in problems
    assert "C: rules holds for no Modern decklist" in problems
    assert "decklist #1 of the sample satisfies the rules of several families: A, B" in problems
    assert "Premodern" not in problems  # not covered by the sample


DEFINED = {"Modern": {"cards": {"living end", "violent outburst"}, "names": {"livingend", "energy"}}}


@pytest.mark.parametrize("arch, problem", [
    # A card and a rule of an archetype the definitions give, that no list plays yet.
    (_arch(name="Living End", signature_cards=["Living End", "Violent Outburst"],
           rules={"cards": ["Living End"]}), None),
    # A colour form of a defined name.
    (_arch(name="Mardu Energy", signature_cards=["Lightning Bolt", "Counterspell"],
           rules={"cards": ["Lightning Bolt"], "min_copies": 5}), None),
    (_arch(name="Mono-Red Energy", signature_cards=["Lightning Bolt", "Counterspell"],
           rules={"cards": ["Lightning Bolt"], "min_copies": 5}), None),
    # A name the definitions do not give still needs a list its rule holds for.
    (_arch(name="Energy Zoo", signature_cards=["Lightning Bolt", "Counterspell"],
           rules={"cards": ["Lightning Bolt"], "min_copies": 5}), "rules holds for no Modern decklist"),
    # Neither played nor defined.
    (_arch(name="Living End", signature_cards=["Living End", "Goblin Guide"]),
     "'Goblin Guide' is in no Modern decklist of the sample nor in its archetype definitions"),
    # A land played in another format may name colours in a rule, never be a signature card.
    (_arch(name="Living End", signature_cards=["Living End", "Tundra"],
           rules={"all": [{"cards": ["Living End"]}, {"not": {"cards": ["Tundra"]}}]}),
     "'Tundra' is in no Modern decklist"),
])
def test_grounding_in_the_community_definitions(arch, problem):
    decks = {"Modern": [{"main": {"lightning bolt": 4, "counterspell": 4}, "sideboard": {}}],
             "Legacy": [{"main": {"tundra": 4}, "sideboard": {}}]}
    problems = cc.check_against_decklists({"Modern": [arch]}, decks, DEFINED)
    if problem is None:
        assert problems == []
    else:
        assert len(problems) == 1 and problem in problems[0], problems


def test_grounding_still_finds_clashing_families_of_defined_archetypes():
    decks = {"Modern": [{"main": {"living end": 4, "violent outburst": 4}, "sideboard": {}}]}
    seed = {"Modern": [_arch(name="Living End", signature_cards=["Living End", "Violent Outburst"],
                             rules={"cards": ["Living End"]}),
                       _arch(name="Boros Energy", signature_cards=["Living End", "Violent Outburst"],
                             rules={"cards": ["Violent Outburst"]})]}
    problems = cc.check_against_decklists(seed, decks, DEFINED)
    assert problems == ["archetypes_seed.json: Modern decklist #1 of the sample satisfies the rules "
                        "of several families: Boros Energy, Living End"]


def test_definitions_loader_reads_names_cards_variants_and_fallbacks(tmp_path):
    path = tmp_path / "defs.json"
    path.write_text(json.dumps({"formats": {"Modern": {
        "archetypes": [{"Name": "Energy", "Conditions": [{"Type": "InMainboard", "Cards": ["Guide of Souls"]}],
                        "Variants": [{"Name": "Jeskai Ascendancy Energy", "Conditions": [
                            {"Type": "InMainboard", "Cards": ["Fire // Ice"]}]}]}],
        "fallbacks": [{"Name": "GenericMidrange", "CommonCards": ["Thoughtseize"]}],
        "color_overrides": {"Lands": [{"Name": "Glimmervoid", "Color": "WUBRG"}], "NonLands": None}}}}),
        encoding="utf-8")
    got = cc.load_definitions(str(path))["Modern"]
    assert got["cards"] == {"guide of souls", "fire", "thoughtseize", "glimmervoid"}
    assert got["names"] == {"energy", "jeskaiascendancyenergy", "midrange"}


def test_same_family_rules_may_overlap():
    decks = _decks({"lightning bolt": 4, "counterspell": 4})
    seed = {"Modern": [
        _arch(name="A", family="F", rules={"cards": ["Lightning Bolt"]}),
        _arch(name="B", family="F", rules={"cards": ["Counterspell"]}),
    ]}
    assert cc.check_against_decklists(seed, decks) == []


def test_decklist_loader_merges_split_spellings(tmp_path):
    path = tmp_path / "d.jsonl"
    rows = [{"format": "Modern", "main": [[1, "Wear // Tear"], [2, "Wear/Tear"]],
             "side": [[1, "Fire // Ice"]]}]
    path.write_text("\n".join(json.dumps(r) for r in rows) + "\n", encoding="utf-8")
    decks = cc.load_decklists(str(path))
    assert decks == {"Modern": [{"main": {"wear": 3}, "sideboard": {"fire": 1}}]}

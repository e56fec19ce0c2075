"""What service.gamecoach binds when it loads, and that one missing outside
name makes the import fail."""

import os
import subprocess
import sys
import textwrap

import pytest

import service.card_index
import service.gamecoach as g
import service.mana
import service.oracle_text
import service.swapguide
import service.tracescan

HOST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")

BOUND = [
    ("service.tracescan", "is_free_effective_cost"),
    ("service.swapguide", "_card_colours"), ("service.swapguide", "_CHEAPER_THAN_PRINTED"),
    ("service.swapguide", "_ANSWER_PHRASE"), ("service.swapguide", "_TO_THE_FACE"),
    ("service.swapguide", "_STATIC_HATE"), ("service.swapguide", "_SELF_SHIELD"),
    ("service.swapguide", "_signature_cards"), ("service.swapguide", "wish_kinds"),
    ("service.swapguide", "wishable"),
    ("service.card_index", "resolve_card"), ("service.card_index", "lookup_by_name"),
    ("service.card_index", "printed_name"),
    ("service.mana", "mana_pips"),
    ("service.oracle_text", "prefetch_async"), ("service.oracle_text", "get_cached_meta"),
]


@pytest.mark.parametrize("module,name", BOUND)
def test_outside_names_are_bound_at_load(module, name):
    assert getattr(g, name) is getattr(sys.modules[module], name)


@pytest.mark.parametrize("module,name", [
    ("service.card_index", "resolve_card"), ("service.card_index", "lookup_by_name"),
    ("service.card_index", "printed_name"), ("service.mana", "mana_pips"),
    ("service.oracle_text", "prefetch_async"), ("service.oracle_text", "get_cached_meta")])
def test_missing_host_name_fails_the_import(module, name):
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {HOST!r})
        import {module} as host
        delattr(host, {name!r})
        try:
            import service.gamecoach
        except ImportError as e:
            chain = []
            while e is not None:
                chain.append(str(e))
                e = e.__cause__ or e.__context__
            print("ImportError:", " | ".join(chain))
        else:
            print("imported")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.startswith("ImportError:") and name in out.stdout, out.stdout + out.stderr


def test_missing_host_module_fails_the_import(tmp_path):
    # A host tree without service/mana.py.
    host = tmp_path / "host" / "service"
    host.mkdir(parents=True)
    for f in ("card_index.py", "oracle_text.py", "paths.py"):
        (host / f).write_text(open(os.path.join(HOST, "service", f), encoding="utf-8").read())
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path / "host")!r})
        try:
            import service.gamecoach
        except ImportError as e:
            chain = []
            while e is not None:
                chain.append(str(e))
                e = e.__cause__ or e.__context__
            print("ImportError:", " | ".join(chain))
        else:
            print("imported")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.startswith("ImportError:") and "mana" in out.stdout, out.stdout + out.stderr


PATTERNS = {
    "_SWEEP": r"(?:destroy|exile) all (?:other )?(?:\w+ (?:and|or) )?(?:creatures|nonland permanents)|damage to each (?:other )?creature(?! you control)|(?:each|all) (?:other )?creatures? gets? -",
    "_EDICT": r"(?:each opponent|each player|target player|target opponent|that player|defending player) sacrifices (?:a|an|one) (?:nontoken )?(?:attacking )?creature",
    "_BIG_ONLY": r"(?:mana value|power|toughness) \d+ or greater",
    "_LIFEGAIN": r"\byou gain (?:\d+ |x |that much )?life|(?<!controller )\bgains? (?:\d+|x) life",
    "_OWN_CLAUSE": r"[^.]*\byou (?:cast|control)\b[^.]*\.?",
    "_PROTECTS": r"hexproof|indestructible|protection from|phases? out",
    "_SMALL_COUNTER": r"counter target spell with mana value [0-2](?: or less)?\b",
    "_ANY_ANSWER": r"counter target|destroy target|exile target|damage to",
}


def test_role_patterns_are_module_attributes_compiled_without_flags():
    import re
    for name, src in PATTERNS.items():
        pat = getattr(g, name)
        assert isinstance(pat, re.Pattern) and pat.pattern == src, name
        assert pat.flags == re.compile(src).flags, name


@pytest.mark.parametrize("word, letter", [("white", "W"), ("blue", "U"), ("black", "B"), ("red", "R"),
                                          ("green", "G")])
def test_each_colour_word_names_its_hoser(word, letter):
    card = {"text": f"protection from {word}", "type_line": "creature \u2014 knight", "keywords": ["protection"]}
    assert g._roles_for("Card", {"card": card}) == {"hoses_" + letter}


@pytest.mark.parametrize("role", ["removal_creature", "removal_artifact", "counter", "bounce", "trick",
                                  "protection", "sweeper"])
def test_each_interaction_role_interacts(role):
    assert g._interacts({role}) is True
    assert g._interacts({role, "draw", "evasive"}) is True

"""service.swapguide: the module's own steps are looked up on the module when
they run, as plain module functions would be, and the stand-ins of the
rules-text cache take whatever they are given."""

import pathlib
import subprocess
import sys
import textwrap

import pytest

from service import swapguide as sg

HOST = str(pathlib.Path(__file__).resolve().parents[1] / "host")


def run_child(body):
    code = f"import sys\nsys.path.insert(0, {HOST!r})\n" + textwrap.dedent(body)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.split()


def test_rules_text_fallbacks_take_any_argument():
    out = run_child("""
        sys.modules["service.fieldintel"] = None
        from service import swapguide as sg
        assert sg.fetch_format_index is None
        for names in (None, [], ["Lightning Bolt"], 7, "Bolt"):
            assert sg.get_cached_meta(names) == {}
            assert sg.get_cached_meta(names=names) == {}
            assert sg.prefetch_async(names) is None
            assert sg.prefetch_async(names=names) is None
        print("ok")
    """)
    assert out == ["ok"]


def test_load_curated_gives_what_load_json_gives(monkeypatch):
    served = {"Modern": []}
    calls = []
    monkeypatch.setattr(sg, "_load_json", lambda name: calls.append(name) or served)
    assert sg.load_curated("archetypes_seed.json") is served
    assert calls == ["archetypes_seed.json"]


def test_skip_set_reads_the_tag_file_through_load_json(monkeypatch):
    calls = []

    def load_json(name):
        calls.append(name)
        return {"_meta": {"skipped_cards": ["Fire / Ice"]}}

    monkeypatch.setattr(sg, "_DERIVE_SKIP", None)
    monkeypatch.setattr(sg, "_load_json", load_json)
    skip = sg._derive_skip()
    assert calls == ["sideboard_card_tags.json"]
    assert {"fire", "ice"} <= skip and sg._DERIVE_NEVER <= skip


@pytest.fixture
def derived(monkeypatch):
    """`_derived_profile` replaced by a table of derived profiles."""
    table = {}
    calls = []

    def fake(name, fmt):
        calls.append((name, fmt))
        return table.get(name, {})

    monkeypatch.setattr(sg, "_derived_profile", fake)
    return table, calls


def test_merge_asks_the_module_for_the_derived_profile(derived):
    table, calls = derived
    seed = {"format": "Modern", "tags": ["control", "aggro"], "colors": "R", "colors_seen": "",
            "creature_count": 0}
    table["Burn"] = {"tags": ["aggro", "must_race"], "creature_count": 14, "colors_seen": "RW"}
    merged = sg._with_derived(seed, "Burn", "Modern")
    assert calls == [("Burn", "Modern")]
    assert merged["tags"] == ["aggro", "control", "must_race"]
    assert merged["creature_count"] == 0 and merged["colors_seen"] == "RW"
    assert seed["tags"] == ["control", "aggro"]
    assert sg._with_derived(None, "Nobody", "Modern") is None


def test_archetype_tags_runs_the_module_steps(monkeypatch, derived):
    table, _ = derived
    seen = []
    profiles = {"Burn": [{"format": "Modern", "tags": ["control", "aggro"]}]}
    monkeypatch.setattr(sg, "_archetype_profiles", lambda: profiles)

    def pick(by_name, name, fmt):
        seen.append(("pick", by_name is profiles, name, fmt))
        return by_name[name][0] if name in by_name else None

    monkeypatch.setattr(sg, "_pick_profile", pick)
    assert sg.archetype_tags("Burn", "Modern") == ["control", "aggro"]
    table["Burn"] = {"tags": ["aggro", "must_race"]}
    assert sg.archetype_tags("Burn", "Modern") == ["aggro", "control", "must_race"]
    table["Zoo"] = {"tags": ["tempo", "aggro"]}
    assert sg.archetype_tags("Zoo", "Modern") == ["aggro", "tempo"]
    assert seen == [("pick", True, "Burn", "Modern")] * 2 + [("pick", True, "Zoo", "Modern")]

    monkeypatch.setattr(sg, "_with_derived", lambda prof, name, fmt: {"tags": ["prison"]})
    assert sg.archetype_tags("Anything", "Modern") == ["prison"]


def test_sb_entry_derives_through_the_module(monkeypatch):
    calls = []

    def derive(name, oracle_meta):
        calls.append(name)
        if name == "Broken":
            raise KeyError("text")
        return {"good_vs": ["aggro"], "typical_count": 2}

    monkeypatch.setattr(sg, "_derive_sb_entry", derive)
    hand = {"Wear // Tear": {"good_vs": ["artifact_heavy"]}}
    assert sg._sb_entry(hand, "Wear/Tear", {}) is hand["Wear // Tear"]
    assert sg._sb_entry(hand, "Pyroclasm", {}) == {"good_vs": ["aggro"], "typical_count": 2}
    assert sg._sb_entry(hand, "Broken", {}) is None
    assert calls == ["Pyroclasm", "Broken"]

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

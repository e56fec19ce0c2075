"""The curated data store of service.swapguide: where the data directory is,
the loose-or-packed source order, console lines, the table accessors, the
pack tool, and the guarded bindings to the host and the archetype index."""

import importlib.util
import json
import os
import subprocess
import sys
import textwrap
import zlib

import pytest
from hypothesis import given, settings, strategies as st

from service import swapguide as sg

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "host")
TOOL = os.path.join(ROOT, "tools", "sbpack.py")

_spec = importlib.util.spec_from_file_location("sbpack", TOOL)
sbpack = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sbpack)

ENOENT_TEXT = "[Errno 2] No such file or directory: "


class Store:
    """A data directory of its own, found the way the module finds it."""

    def __init__(self, tmp_path, monkeypatch):
        self.mp = monkeypatch
        self.source_data = tmp_path / "src" / "data"
        self.bundle = tmp_path / "bundle"
        self.source_data.mkdir(parents=True)
        (self.bundle / "data").mkdir(parents=True)
        self.data = self.source_data
        fake_file = tmp_path / "src" / "service" / os.path.basename(sg.__file__)
        monkeypatch.setattr(sg, "__file__", str(fake_file))
        monkeypatch.delattr(sys, "frozen", raising=False)
        for cache in ("_PACK", "_SB_CARD_TAGS", "_MAIN_CARD_CATEGORIES", "_ANTI_FIT_RULES"):
            monkeypatch.setattr(sg, cache, None)
        monkeypatch.delenv("PELLUCOR_PACK_KEY", raising=False)

    def frozen(self, meipass=True):
        self.mp.setattr(sys, "frozen", True, raising=False)
        if meipass:
            self.mp.setattr(sys, "_MEIPASS", str(self.bundle), raising=False)
        else:
            self.mp.delattr(sys, "_MEIPASS", raising=False)
        self.data = self.bundle / "data"

    def loose(self, name, obj):
        (self.data / name).write_text(json.dumps(obj), encoding="utf-8")

    def raw(self, name, data: bytes):
        (self.data / name).write_bytes(data)

    def pack(self, contents):
        self.raw("sb_pack.bin", sbpack.build(contents))


@pytest.fixture
def store(tmp_path, monkeypatch):
    return Store(tmp_path, monkeypatch)


def lines(capsys):
    return capsys.readouterr().out.splitlines()


# --- data directory ---------------------------------------------------------

def test_installed_build_finds_the_installed_data_folder():
    # The wheel puts data/ beside the service package: two levels above the
    # module file, where the casting-method table is installed too.
    here = os.path.dirname(os.path.abspath(sg.__file__))
    assert sg._data_dir() == os.path.join(os.path.dirname(here), "data")
    assert os.path.isfile(os.path.join(sg._data_dir(), "casting_methods.json"))


def test_frozen_data_dir_is_beside_the_bundle_or_the_executable(store, monkeypatch):
    store.frozen()
    assert sg._data_dir() == os.path.join(str(store.bundle), "data")
    store.frozen(meipass=False)
    monkeypatch.setattr(sys, "executable", os.path.join("/opt", "app", "host.exe"))
    assert sg._data_dir() == os.path.join("/opt", "app", "data")


# --- source order -----------------------------------------------------------

def test_from_source_the_loose_file_wins_and_the_pack_is_never_opened(store, capsys):
    store.loose("anti_fit_rules.json", {"loose": True})
    store.raw("sb_pack.bin", sg._PACK_MAGIC + b"garbage")  # would print if opened
    assert sg.load_curated("anti_fit_rules.json") == {"loose": True}
    assert sg._PACK is None
    assert lines(capsys) == []


def test_from_source_a_missing_loose_file_is_served_from_the_pack(store, capsys):
    store.pack({"anti_fit_rules.json": {"packed": 1}})
    assert sg.load_curated("anti_fit_rules.json") == {"packed": 1}
    assert lines(capsys) == []


def test_from_source_with_nothing_to_serve(store, capsys):
    loose_path = os.path.join(str(store.data), "anti_fit_rules.json")
    pack_path = os.path.join(str(store.data), "sb_pack.bin")
    assert sg.load_curated("anti_fit_rules.json") == {}
    assert lines(capsys) == [
        f"[swapguide] no data pack ({ENOENT_TEXT}'{pack_path}')",
        f"[swapguide] failed to load anti_fit_rules.json: {ENOENT_TEXT}'{loose_path}'",
    ]
    # The pack is tried once per process; the failure line comes every time.
    assert sg.load_curated("anti_fit_rules.json") == {}
    assert lines(capsys) == [f"[swapguide] failed to load anti_fit_rules.json: {ENOENT_TEXT}'{loose_path}'"]


def test_malformed_loose_json_falls_back_to_the_pack_or_reports(store, capsys):
    store.raw("archetypes_seed.json", b"{not json")
    assert sg.load_curated("archetypes_seed.json") == {}
    out = lines(capsys)
    assert out[-1].startswith("[swapguide] failed to load archetypes_seed.json: Expecting property name")
    store.pack({"archetypes_seed.json": {"Modern": []}})
    sg._PACK = None
    assert sg.load_curated("archetypes_seed.json") == {"Modern": []}
    assert lines(capsys) == []


def test_frozen_build_prefers_the_pack_then_the_loose_file(store, capsys):
    store.frozen()
    store.pack({"anti_fit_rules.json": {"packed": 1}, "main_deck_card_categories.json": None})
    store.loose("anti_fit_rules.json", {"loose": 1})
    store.loose("main_deck_card_categories.json", {"loose": 2})
    assert sg.load_curated("anti_fit_rules.json") == {"packed": 1}
    # A null entry counts as absent; so does a missing one.
    assert sg.load_curated("main_deck_card_categories.json") == {"loose": 2}
    assert sg.load_curated("sideboard_card_tags.json") == {}
    loose_path = os.path.join(str(store.data), "sideboard_card_tags.json")
    assert lines(capsys) == [f"[swapguide] failed to load sideboard_card_tags.json: {ENOENT_TEXT}'{loose_path}'"]
    # Every later call shares the pack's own object.
    assert sg.load_curated("anti_fit_rules.json") is sg.load_curated("anti_fit_rules.json")


def test_a_pack_with_a_wrong_magic_is_silently_empty(store, capsys):
    store.frozen()
    good = sbpack.build({"anti_fit_rules.json": {"x": ["aggro"]}})
    store.raw("sb_pack.bin", b"XXXXX" + good[5:])
    assert sg._load_pack() == {}
    assert sg.load_curated("anti_fit_rules.json") == {}
    assert lines(capsys)[0].startswith("[swapguide] failed to load anti_fit_rules.json: ")


@pytest.mark.parametrize("body", [b"not zlib at all", zlib.compress(b"[1, 2")],
                         ids=["bad-stream", "bad-json"])
def test_a_broken_pack_is_reported_once(store, capsys, body):
    store.raw("sb_pack.bin", sg._PACK_MAGIC + sg._unmask(body))
    assert sg._load_pack() == {}
    out = lines(capsys)
    assert len(out) == 1 and out[0].startswith("[swapguide] no data pack (") and out[0].endswith(")")
    assert sg._load_pack() == {}
    assert lines(capsys) == []


def test_errors_other_than_missing_or_malformed_reach_the_caller(store):
    store.raw("anti_fit_rules.json", b'{"\xff": 1}')
    with pytest.raises(UnicodeDecodeError):
        sg.load_curated("anti_fit_rules.json")
    with pytest.raises(TypeError):
        sg.load_curated(7)


@pytest.mark.parametrize("name", ["../anti_fit_rules.json", "data/anti_fit_rules.json",
                                  "..", "sub\\x.json", "C:x.json", "", "a\x00.json"])
def test_only_bare_file_names_are_read(store, capsys, name):
    # A real file that each spelling might reach from the data directory.
    store.loose("anti_fit_rules.json", {"inside": 1})
    (store.data.parent / "anti_fit_rules.json").write_text('{"outside": 1}')
    assert sg.load_curated(name) == {}
    out = lines(capsys)
    assert out[-1] == f"[swapguide] failed to load {name}: {ENOENT_TEXT}{name!r}"


# --- tables ---------------------------------------------------------------------

@pytest.mark.parametrize("accessor,filename", [
    ("_sb_card_tags", "sideboard_card_tags.json"),
    ("_main_card_categories", "main_deck_card_categories.json"),
    ("_anti_fit_rules", "anti_fit_rules.json"),
])
def test_tables_drop_metadata_keys_and_are_cached(store, capsys, accessor, filename):
    store.loose(filename, {"_meta": {"skipped_cards": ["X"]}, "B card": 1, "_note": "n", "A card": 2})
    table = getattr(sg, accessor)()
    assert table == {"B card": 1, "A card": 2} and list(table) == ["B card", "A card"]
    store.loose(filename, {"changed": 1})
    assert getattr(sg, accessor)() is table
    assert sg.load_curated(filename) == {"changed": 1}  # the loader itself keeps no cache


def test_an_empty_table_stays_empty_for_the_process(store, capsys):
    assert sg._sb_card_tags() == {}
    assert lines(capsys)[-1].startswith("[swapguide] failed to load sideboard_card_tags.json: ")
    store.loose("sideboard_card_tags.json", {"Card": {}})
    assert sg._sb_card_tags() == {}
    assert lines(capsys) == []


# --- mask and pack tool -------------------------------------------------------------

def test_unmask_of_nothing_is_nothing():
    assert sg._unmask(b"") == b""


@settings(max_examples=60, deadline=None)
@given(st.binary(max_size=300))
def test_unmask_is_its_own_inverse_and_matches_the_tool(payload):
    masked = sg._unmask(payload)
    assert len(masked) == len(payload)
    assert sg._unmask(masked) == payload
    assert sbpack.mask(payload) == masked


def test_unmask_follows_the_keystream_rule():
    import hashlib
    payload = bytes(range(70))
    key = hashlib.sha256(sg._PACK_MAGIC + b"70").digest()
    assert sg._unmask(payload) == bytes(p ^ k for p, k in zip(payload, (key * 3)[:70]))
    assert sg._PACK_MAGIC == sbpack.PACK_MAGIC and len(sg._PACK_MAGIC) == 5


def test_the_mask_key_is_a_setting(store, monkeypatch, capsys):
    store.frozen()
    monkeypatch.setenv("PELLUCOR_PACK_KEY", "another key")
    store.pack({"anti_fit_rules.json": {"k": 1}})
    assert sg.load_curated("anti_fit_rules.json") == {"k": 1}
    # Without the setting the same pack does not unmask.
    monkeypatch.delenv("PELLUCOR_PACK_KEY")
    sg._PACK = None
    assert sg._load_pack() == {}
    assert lines(capsys)[-1].startswith("[swapguide] no data pack (")


def run_tool(*args, env=None):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, env=env,
                          check=True)


def test_pack_tool_round_trip(store, tmp_path, capsys):
    contents = {
        "archetypes_seed.json": {"Modern": [{"name": "Burn", "tags": ["aggro"]}]},
        "sideboard_card_tags.json": {"_meta": {"skipped_cards": []}, "Rest in Peace": {"good_vs": ["graveyard_relevant"]}},
        "main_deck_card_categories.json": {"Lightning Bolt": "burn_removal"},
        "anti_fit_rules.json": {"burn_removal": ["creatureless"]},
    }
    loose_dir = tmp_path / "loose"
    loose_dir.mkdir()
    for name, obj in contents.items():
        (loose_dir / name).write_text(json.dumps(obj, indent=1), encoding="utf-8")
    pack_path = store.bundle / "data" / "sb_pack.bin"
    run_tool("pack", "--data", str(loose_dir), "--out", str(pack_path))

    store.frozen()
    for name, obj in contents.items():
        assert sg.load_curated(name) == obj
    assert "_meta" not in sg._sb_card_tags()
    assert lines(capsys) == []

    out_dir = tmp_path / "unpacked"
    run_tool("unpack", "--pack", str(pack_path), "--out", str(out_dir))
    assert sorted(os.listdir(out_dir)) == sorted(contents)
    for name, obj in contents.items():
        assert json.loads((out_dir / name).read_text(encoding="utf-8")) == obj


def test_pack_tool_writes_only_bare_names_when_unpacking(tmp_path):
    pack_path = tmp_path / "p.bin"
    pack_path.write_bytes(sbpack.build({"../evil.json": {}, "anti_fit_rules.json": {"a": []}}))
    out = tmp_path / "out"
    proc = run_tool("unpack", "--pack", str(pack_path), "--out", str(out))
    assert os.listdir(out) == ["anti_fit_rules.json"]
    assert not (tmp_path / "evil.json").exists()
    assert "skipped entry '../evil.json'" in proc.stderr


# --- guarded bindings ---------------------------------------------------------------

CHILD_PRELUDE = textwrap.dedent("""
    import sys, types
    sys.path.insert(0, {host!r})
""")


def run_child(body):
    code = CHILD_PRELUDE.format(host=HOST) + textwrap.dedent(body)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def _importable(name):
    sys.path.insert(0, HOST) if HOST not in sys.path else None
    try:
        return importlib.util.find_spec(name) is not None
    except ImportError:
        return False


def test_guarded_block_binds_the_real_services():
    missing = [n for n in ("service.fieldintel", "service.oracle_text", "service.archetype_tags")
               if not _importable(n)]
    if missing:
        pytest.skip("not built in this tree yet: " + ", ".join(missing))
    out = run_child("""
        from service import swapguide as sg, fieldintel, oracle_text, archetype_tags, card_index, mana
        assert sg.fetch_format_index is fieldintel.fetch_format_index
        assert sg.get_cached_meta is oracle_text.get_cached_meta
        assert sg.prefetch_async is oracle_text.prefetch_async
        assert sg.derive_profile is archetype_tags.derive_profile
        assert sg.staple_names is archetype_tags.staple_names
        assert sg.resolve_card is card_index.resolve_card and sg.mana_pips is mana.mana_pips
        print("ok")
    """)
    assert out.split() == ["ok"]


FALLBACK_CHECKS = """
    from service import swapguide as sg
    assert sg.derive_profile is None and sg.staple_names is None and sg.fetch_format_index is None
    # the module's own fallbacks, even where the host module had imported
    assert sg.get_cached_meta.__module__ == sg.prefetch_async.__module__ == "service.swapguide"
    assert sg.get_cached_meta(["Lightning Bolt"]) == {}
    assert sg.get_cached_meta(["x"]) is not sg.get_cached_meta(["x"])
    assert sg.prefetch_async(["Lightning Bolt"]) is None
    assert sg._signature_cards("Modern") == set()
    assert sg._in_index("Burn", "Modern") is False
    assert sg._derived_profile("Burn", "Modern") == {}
    print("fallback")
"""


@pytest.mark.parametrize("blocker", [
    # the index service missing, after both host modules imported fine
    """
    sys.modules["service.fieldintel"] = None
    """,
    # a host module that fails with something other than an import error
    """
    class Broken(types.ModuleType):
        def __getattr__(self, name):
            raise RuntimeError("rules-text cache unavailable")
    sys.modules["service.oracle_text"] = Broken("service.oracle_text")
    """,
    # the profile service lacks a name
    """
    sys.modules["service.archetype_tags"] = types.ModuleType("service.archetype_tags")
    """,
], ids=["no-fieldintel", "oracle-text-raises", "no-derive-profile"])
def test_guarded_block_falls_back_as_a_whole(blocker):
    out = run_child(textwrap.dedent(blocker) + textwrap.dedent(FALLBACK_CHECKS))
    assert out.split() == ["fallback"]


def test_card_index_and_mana_are_required():
    out = run_child("""
        sys.modules["service.mana"] = None
        try:
            import service.swapguide
        except ImportError as e:
            print("import failed")
    """)
    assert out.split() == ["import", "failed"]


def test_a_second_thread_waits_for_the_first_fill_of_the_pack(store, monkeypatch, capsys):
    import threading
    import time

    store.frozen()
    store.pack({"archetypes_seed.json": {"Modern": [{"name": "Burn"}]}})
    real_data_dir = sg._data_dir
    started = threading.Event()

    def slow_data_dir():
        # Runs while the first fill holds the pack's empty placeholder.
        started.set()
        time.sleep(0.3)
        return real_data_dir()

    monkeypatch.setattr(sg, "_data_dir", slow_data_dir)
    results = {}
    first = threading.Thread(target=lambda: results.setdefault("first", sg.load_curated("archetypes_seed.json")))
    first.start()
    assert started.wait(5)
    results["second"] = sg.load_curated("archetypes_seed.json")
    first.join(5)
    assert results["first"] == results["second"] == {"Modern": [{"name": "Burn"}]}
    assert lines(capsys) == []


def test_pack_tool_unpack_never_overwrites_edits_unasked(tmp_path):
    pack_path = tmp_path / "p.bin"
    pack_path.write_bytes(sbpack.build({"anti_fit_rules.json": {"a": []}, "sideboard_card_tags.json": {}}))
    # No folder named: an error, not the project's data/.
    proc = subprocess.run([sys.executable, TOOL, "unpack", "--pack", str(pack_path)], capture_output=True,
                          text=True, timeout=60)
    assert proc.returncode == 2 and "--out" in proc.stderr
    out = tmp_path / "out"
    out.mkdir()
    edited = out / "anti_fit_rules.json"
    edited.write_text('{"mine": ["edit"]}\n', encoding="utf-8")
    proc = subprocess.run([sys.executable, TOOL, "unpack", "--pack", str(pack_path), "--out", str(out)],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 2
    assert proc.stderr.count("\n") == 1 and "anti_fit_rules.json" in proc.stderr and "--force" in proc.stderr
    assert edited.read_text(encoding="utf-8") == '{"mine": ["edit"]}\n'
    assert sorted(os.listdir(out)) == ["anti_fit_rules.json"]  # nothing written at all
    run_tool("unpack", "--pack", str(pack_path), "--out", str(out), "--force")
    assert json.loads(edited.read_text(encoding="utf-8")) == {"a": []}

"""Finding, reading and caching the archetype seed: the loose file, the pack
of a frozen build, the loader's absence, and load_archetypes' answers."""

import json
import os
import shutil
import sys

import pytest

import service.decknamer as dn
import service.swapguide as sg

SEED = {"_meta": {"rules_version": "t-1"}, "_notes": {"x": 1},
        "Modern": [{"name": "Burn", "signature_cards": ["Lightning Bolt", "Goblin Guide"]}],
        "Legacy": [{"name": "Lands", "signature_cards": ["Life from the Loam", "Dark Depths"]}]}


@pytest.fixture
def fresh(monkeypatch):
    """No cached seed; the swap guide's pack read anew."""
    monkeypatch.setattr(dn, "_seed_cache", None)
    monkeypatch.setattr(sg, "_PACK", None)
    return monkeypatch


def write(path, obj):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as fh:
        json.dump(obj, fh)
    return str(path)


def no_loader(monkeypatch):
    monkeypatch.setitem(sys.modules, "service.swapguide", None)  # import fails


def test_from_source_the_path_is_the_data_folder_beside_the_package():
    here = os.path.dirname(os.path.abspath(dn.__file__))
    assert dn._seed_path() == os.path.join(os.path.dirname(here), "data", "archetypes_seed.json")


def test_read_once_through_the_loader(fresh):
    calls = []
    fresh.setattr(sg, "load_curated", lambda name: calls.append(name) or SEED)
    first = dn.load_archetypes()
    assert list(first) == ["Modern", "Legacy"]          # no "_" keys, seed order
    assert first["Modern"] is SEED["Modern"]            # the cached lists themselves
    dn.load_archetypes("Modern")
    assert calls == ["archetypes_seed.json"]


def test_loader_absent_reads_the_loose_file(fresh, tmp_path, capsys):
    no_loader(fresh)
    fresh.setattr(dn, "_seed_path", lambda: write(tmp_path / "seed.json", SEED))
    assert dn.load_archetypes("Legacy") == {"Legacy": SEED["Legacy"]}
    assert capsys.readouterr().out == ""


def test_empty_loader_answer_falls_back_to_the_loose_file(fresh, tmp_path):
    fresh.setattr(sg, "load_curated", lambda name: {})
    fresh.setattr(dn, "_seed_path", lambda: write(tmp_path / "seed.json", SEED))
    assert dn.load_archetypes()["Modern"][0]["name"] == "Burn"


def test_missing_seed_raises_and_the_next_call_tries_again(fresh, tmp_path):
    fresh.setattr(sg, "load_curated", lambda name: {})
    path = tmp_path / "seed.json"
    fresh.setattr(dn, "_seed_path", lambda: str(path))
    with pytest.raises(FileNotFoundError):
        dn.load_archetypes()
    assert dn._seed_cache is None
    write(path, SEED)
    assert dn.load_archetypes("Modern")["Modern"][0]["name"] == "Burn"


@pytest.mark.parametrize("text, error", [("{not json", json.JSONDecodeError), ("[1, 2]", TypeError)])
def test_unusable_loose_seed_raises_and_is_not_cached(fresh, tmp_path, text, error):
    no_loader(fresh)
    path = tmp_path / "seed.json"
    path.write_text(text, encoding="utf-8")
    fresh.setattr(dn, "_seed_path", lambda: str(path))
    with pytest.raises(error):
        dn.load_archetypes()
    assert dn._seed_cache is None


def test_edits_after_the_first_read_wait_for_a_restart(fresh, tmp_path):
    no_loader(fresh)
    path = write(tmp_path / "seed.json", SEED)
    fresh.setattr(dn, "_seed_path", lambda: path)
    assert "Legacy" in dn.load_archetypes()
    write(tmp_path / "seed.json", {"Vintage": []})
    assert "Legacy" in dn.load_archetypes()


def test_format_filter_answers(fresh):
    fresh.setattr(dn, "_seed_cache", SEED)
    a, b = dn.load_archetypes("Pauper"), dn.load_archetypes("Pauper")
    assert a == {"Pauper": []} and a["Pauper"] is not b["Pauper"]
    assert dn.load_archetypes("modern") == {"modern": []}       # not case-folded
    assert dn.load_archetypes("") == dn.load_archetypes() == {"Modern": SEED["Modern"],
                                                              "Legacy": SEED["Legacy"]}
    assert dn.load_archetypes() is not dn.load_archetypes()


# --------------------------------------------------------------- frozen builds

@pytest.fixture
def frozen(fresh, tmp_path):
    fresh.setattr(sys, "frozen", True, raising=False)
    fresh.setattr(sys, "_MEIPASS", str(tmp_path / "bundle"), raising=False)
    (tmp_path / "bundle").mkdir()
    return tmp_path / "bundle"


def test_frozen_path_prefers_the_bundle_data_folder(frozen):
    assert dn._seed_path() == os.path.join(str(frozen), "data", "archetypes_seed.json")  # neither exists
    beside = write(frozen / "archetypes_seed.json", SEED)
    assert dn._seed_path() == beside
    in_data = write(frozen / "data" / "archetypes_seed.json", SEED)
    assert dn._seed_path() == in_data


def test_frozen_without_meipass_uses_the_executables_folder(fresh, tmp_path):
    fresh.setattr(sys, "frozen", True, raising=False)
    fresh.delattr(sys, "_MEIPASS", raising=False)
    fresh.setattr(sys, "executable", str(tmp_path / "app.exe"))
    assert dn._seed_path() == os.path.join(str(tmp_path), "data", "archetypes_seed.json")


def test_frozen_build_reads_the_seed_from_the_pack(frozen):
    data = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(sg.__file__))), "data")
    if not os.path.exists(os.path.join(data, "sb_pack.bin")):
        pytest.skip("curated data not installed")
    with open(os.path.join(data, "archetypes_seed.json"), encoding="utf-8") as fh:
        shipped = json.load(fh)
    pack = os.path.join(data, "sb_pack.bin")
    os.makedirs(frozen / "data")
    shutil.copy(pack, frozen / "data" / "sb_pack.bin")      # the pack alone, no loose seed
    assert dn.load_archetypes("Modern")["Modern"] == shipped["Modern"]


def test_frozen_build_without_the_loader_reads_the_bundled_file(fresh, frozen):
    no_loader(fresh)
    write(frozen / "archetypes_seed.json", SEED)   # the second candidate
    assert dn.load_archetypes("Modern") == {"Modern": SEED["Modern"]}

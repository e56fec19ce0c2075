"""Opponent recognition from observed casts: the names and land names the
estimator is given (placeholders skipped, repeats collapsed, lands marked
through the host card index), the calls made to the card index, and the
errors that reach the caller."""

import os
import subprocess
import sys

import pytest

import service.fieldintel as fi
import service.identcore as ic
from service import card_index
from standin.index_server import sample_index
from support import fieldintel_ref as ref

INDEX = sample_index("Modern")


class Estimator:
    """Stands in for identify_names and tied_names, recording its inputs."""

    def __init__(self):
        self.calls = []

    def identify_names(self, names, lands, index):
        self.calls.append(("identify", names, lands, index))
        return {"name": "read"}

    def tied_names(self, names, lands, index, limit=3):
        self.calls.append(("tied", names, lands, index))
        return ["A", "B"]


@pytest.fixture
def est(monkeypatch):
    e = Estimator()
    monkeypatch.setattr(ic, "identify_names", e.identify_names, raising=False)
    monkeypatch.setattr(ic, "tied_names", e.tied_names, raising=False)
    card_index.reset_calls()
    return e


def cast(name=None, cat_id=None, method=None):
    row = {}
    if cat_id is not None:
        row["cat_id"] = cat_id
    if name is not None:
        row["name"] = name
    if method is not None:
        row["method"] = method
    return row


# (casts, observed names, land names)
TABLE = {
    "placeholders only": ([cast("#123", 50196), cast("#7"), cast("#")], set(), set()),
    "placeholder with a valid id is still skipped": (
        [cast("#50196", 50196), cast("Counterspell")], {"counterspell"}, set()),
    "id without a name resolves": ([cast(cat_id=50196), cast("", 91436)], {"lightning bolt", "murktide regent"}, set()),
    "repeats count once": ([cast("Lightning Bolt")] * 3 + [cast(cat_id=50196)], {"lightning bolt"}, set()),
    "lands are marked": ([cast("Steam Vents"), cast(cat_id=50140), cast("Murktide Regent")],
                         {"steam vents", "island", "murktide regent"}, {"steam vents", "island"}),
    "unknown card keeps its own name": ([cast("  Some NEW Card  ", 999999999)], {"some new card"}, set()),
    "no name and no id": ([cast(), cast("", 0), cast(None, "")], {""}, set()),
    "split card by face": ([cast("fire/ice")], {"fire // ice"}, set()),
    "id wins over name": ([cast("Counterspell", 50196)], {"lightning bolt"}, set()),
    "string id": ([cast(cat_id="47030")], {"steam vents"}, {"steam vents"}),
}


@pytest.mark.parametrize("case", sorted(TABLE))
def test_estimator_inputs(est, case):
    casts, names, lands = TABLE[case]
    assert fi.identify_from_observed(casts, INDEX) == {"name": "read"}
    assert fi.tied_from_observed(casts, INDEX) == ["A", "B"]
    (k1, n1, l1, i1), (k2, n2, l2, i2) = est.calls
    assert (k1, k2) == ("identify", "tied")
    assert n1 == n2 == names and l1 == l2 == lands
    assert type(n1) is set and type(l1) is set
    assert i1 is INDEX and i2 is INDEX
    assert fi._observed_names(casts) == names == ref.observed_names(casts, card_index.resolve_card)


def test_card_index_calls_per_row_and_per_name(est):
    casts = [cast("Lightning Bolt"), cast("Lightning Bolt", 50196), cast("#9", 47030), cast("Steam Vents"),
             cast(cat_id=50140), cast("Nonexistent")]
    card_index.reset_calls()
    fi.identify_from_observed(casts, INDEX)
    # One resolve per row that is not a placeholder (both calls resolve
    # afresh), one land lookup per distinct name.
    assert card_index.call_counts() == {"resolve_card": 5, "lookup_by_name": 4}
    calls = card_index.recent_calls()
    assert [c for c in calls if c[0] == "resolve_card"] == [
        ("resolve_card", (0, "Lightning Bolt")), ("resolve_card", (50196, "Lightning Bolt")),
        ("resolve_card", (0, "Steam Vents")), ("resolve_card", (50140, "")), ("resolve_card", (0, "Nonexistent"))]
    assert sorted(a[0] for f, a in calls if f == "lookup_by_name") == [
        "island", "lightning bolt", "nonexistent", "steam vents"]
    card_index.reset_calls()
    fi.tied_from_observed(casts, INDEX)
    assert card_index.call_counts() == {"resolve_card": 5, "lookup_by_name": 4}


@pytest.mark.parametrize("index", [None, {}])
def test_no_index_asks_nothing(est, index):
    card_index.reset_calls()
    assert fi.identify_from_observed([cast("Lightning Bolt"), cast("Counterspell")], index) is None
    assert fi.tied_from_observed([cast("Lightning Bolt")], index) == []
    assert est.calls == [] and card_index.call_counts() == {}


def test_a_failing_land_lookup_counts_as_nonland(est, monkeypatch):
    def boom(name):
        raise RuntimeError("index offline")

    monkeypatch.setattr(card_index, "lookup_by_name", boom)
    fi.identify_from_observed([cast("Steam Vents"), cast("Murktide Regent")], INDEX)
    _, names, lands, _ = est.calls[0]
    assert names == {"steam vents", "murktide regent"} and lands == set()
    monkeypatch.setattr(card_index, "lookup_by_name", lambda n: "not a record")
    assert fi._is_land_name("steam vents") is False
    monkeypatch.setattr(card_index, "lookup_by_name", lambda n: {"is_land": 1})
    assert fi._is_land_name("anything") is True


def test_a_failing_resolve_reaches_the_caller(est, monkeypatch):
    def boom(cat_id, name):
        raise LookupError("card index broke")

    monkeypatch.setattr(fi, "resolve_card", boom)
    with pytest.raises(LookupError):
        fi.identify_from_observed([cast("Lightning Bolt")], INDEX)
    with pytest.raises(LookupError):
        fi.tied_from_observed([cast("Lightning Bolt")], INDEX)


def test_estimator_errors_reach_the_caller(monkeypatch):
    def bad(names, lands, index):
        raise KeyError("name")

    monkeypatch.setattr(ic, "identify_names", bad, raising=False)
    with pytest.raises(KeyError):
        fi.identify_from_observed([cast("Lightning Bolt")], INDEX)


def test_helpers_are_looked_up_on_the_module(est, monkeypatch):
    monkeypatch.setattr(fi, "_resolve_name", lambda row: "  X  ")
    monkeypatch.setattr(fi, "_is_land_name", lambda name: True)
    fi.identify_from_observed([cast("Lightning Bolt")], INDEX)
    assert est.calls[0][1:3] == ({"x"}, {"x"})
    monkeypatch.setattr(fi, "_observed_names", lambda observed: {"y"})
    fi.tied_from_observed([], INDEX)
    assert est.calls[1][1:3] == ({"y"}, {"y"})


@pytest.mark.parametrize("observed", [[5], ["Lightning Bolt"], [{"name": 5}], 7])
def test_malformed_casts_raise_type_error(est, observed):
    with pytest.raises(TypeError):
        fi.identify_from_observed(observed, INDEX)


def test_resolve_name(monkeypatch):
    assert fi._resolve_name({"cat_id": 50196}) == "Lightning Bolt"
    assert fi._resolve_name({"name": "Unknown Thing"}) == "Unknown Thing"
    assert fi._resolve_name({}) == ""
    monkeypatch.setattr(fi, "resolve_card", lambda cid, name: {"name": ""})
    assert fi._resolve_name({"name": "Own"}) == "Own"
    monkeypatch.setattr(fi, "resolve_card", lambda cid, name: {"name": 7})
    with pytest.raises(TypeError):
        fi._resolve_name({"name": "Own"})


def test_a_failing_identcore_import_reaches_the_caller_even_without_index(tmp_path):
    blocked = "service.identcore"
    host = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")
    code = (f"import sys; sys.path.insert(0, {host!r}); sys.modules[{blocked!r}] = None\n"
            "import service.fieldintel as fi\n"
            "for f in (fi.identify_from_observed, fi.tied_from_observed):\n"
            "    try:\n        f([], None)\n"
            "    except ImportError:\n        print('ImportError')\n")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, cwd=str(tmp_path))
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["ImportError", "ImportError"]


# --- with the real estimator ---------------------------------------------------------

MURKTIDE_CASTS = [cast(n) for n in ["Murktide Regent", "Dragon's Rage Channeler", "Counterspell", "Lightning Bolt",
                                    "Steam Vents", "Consider", "Unholy Heat", "#12"]]


def test_a_read_and_its_census_from_the_casts():
    index = sample_index("Modern")
    read = fi.identify_from_observed(MURKTIDE_CASTS + MURKTIDE_CASTS, index)
    assert read["name"] == "Izzet Murktide" and read["family"] == "Izzet Tempo"
    assert read["entry"] is index["archetypes"][0]
    assert "steam vents" in read["matched"]
    assert fi.tied_from_observed(MURKTIDE_CASTS, index) == []
    census = fi.census_from_entry(read["entry"])
    assert census["from_meta_list"] is True and census["bombs"] == ["Murktide Regent"]
    assert census["top_colors"] == "RU" and census["cards_observed"] == 25
    assert [s["name"] for s in fi.expected_sideboard(read["entry"])] == [
        "Blood Moon", "Force of Negation", "Mystical Dispute", "Fury"]


SPELLS = ["Lightning Bolt", "Counterspell", "Consider", "Unholy Heat", "Spell Pierce"]


def _arch(name, family, w, land_w=0.0):
    sig = [{"n": c, "w": w} for c in SPELLS] + [{"n": "Steam Vents", "w": land_w}]
    return {"name": name, "family": family, "signature": sig, "main": [{"n": c, "c": 4, "p": 90} for c in SPELLS],
            "side": []}


def test_a_close_pair_of_families_is_declined_and_offered():
    index = {"format": "Modern", "version": "v1", "archetypes": [
        _arch("Izzet Prowess", "Prowess", 0.5), _arch("Izzet Control", "Control", 0.48),
        _arch("Izzet Prowess B", "Prowess", 0.47)]}
    casts = [cast(c) for c in SPELLS[:4]]
    assert fi.identify_from_observed(casts, index) is None
    assert fi.tied_from_observed(casts, index) == ["Izzet Prowess", "Izzet Control"]
    # Three nonland cards are too few to offer a choice.
    assert fi.tied_from_observed(casts[:3] + [cast("Steam Vents")], index) == []


def test_a_land_signature_card_counts_at_a_quarter(monkeypatch):
    index = {"format": "Modern", "archetypes": [_arch("Izzet Prowess", "Prowess", 0.3, land_w=0.8)]}
    casts = [cast(c) for c in SPELLS[:4]] + [cast("Steam Vents")]
    assert fi.identify_from_observed(casts, index)["candidates"][0]["score"] == 1.4
    monkeypatch.setattr(fi, "_is_land_name", lambda name: False)
    assert fi.identify_from_observed(casts, index)["candidates"][0]["score"] == 2.0

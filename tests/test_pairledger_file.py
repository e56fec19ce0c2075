"""The history file: loading (corrupt files kept aside), the exact text of
a save, atomic replacement and failing saves, construction."""

import json
import math
import os

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import service.pairledger as pl
from support.pairledger_kit import fixed_clock, python_text, read_doc, row, write_history


@pytest.fixture
def clock(monkeypatch):
    return fixed_clock(monkeypatch)


def record(store, **kw):
    args = dict(your_archetype="Boros Energy", your_format="Modern", opp_archetype="Tron", result="win")
    args.update(kw)
    store.record_game(**args)


CORRUPT = [
    ("empty", b""),
    ("bom", b'\xef\xbb\xbf{"games": []}'),
    ("cut off", b'{"version": "1.0", "games": [{"date": "2026'),
    ("not utf-8", b'{"games": ["\xff\xfe"]}'),
    ("trailing junk", b'{"games": []} x'),
]


@pytest.mark.parametrize("name,data", CORRUPT, ids=[c[0] for c in CORRUPT])
def test_corrupt_file_is_moved_aside_with_its_bytes(tmp_path, name, data):
    path = write_history(tmp_path, None, raw=data)
    s = pl.MatchupStore(str(tmp_path))
    assert s.rows() == [] and s.recognition("m") == {}
    assert not os.path.exists(path)
    assert (tmp_path / "matchup_history.json.bak").read_bytes() == data


def test_second_corrupt_file_keeps_the_first_backup(tmp_path):
    write_history(tmp_path, None, raw=b"first")
    pl.MatchupStore(str(tmp_path))
    write_history(tmp_path, None, raw=b"second")
    pl.MatchupStore(str(tmp_path))
    write_history(tmp_path, None, raw=b"third")
    pl.MatchupStore(str(tmp_path))
    assert (tmp_path / "matchup_history.json.bak").read_bytes() == b"third"
    assert (tmp_path / "matchup_history.json.bak.1").read_bytes() == b"first"
    assert (tmp_path / "matchup_history.json.bak.2").read_bytes() == b"second"


@pytest.mark.parametrize("raw", ["5", '"text"', "true", "null"])
def test_json_scalar_loads_empty_and_stays(tmp_path, raw, clock):
    path = write_history(tmp_path, None, raw=raw)
    s = pl.MatchupStore(str(tmp_path))
    assert s.rows() == []
    assert open(path).read() == raw and not os.path.exists(path + ".bak")
    record(s)  # the next save overwrites it
    assert len(read_doc(path)["games"]) == 1


def test_bare_array_loads_rows_and_is_rewritten_as_object(tmp_path, clock):
    rows = [row("2026-03-01T10:00:00+00:00", match_uuid="a", game_index=1)]
    write_history(tmp_path, None, raw=json.dumps(rows))
    s = pl.MatchupStore(str(tmp_path))
    assert s.rows() == rows
    record(s)
    doc = read_doc(s.path)
    assert list(doc) == ["version", "updated_at", "games", "recognitions"]
    assert doc["version"] == "1.0" and doc["recognitions"] == {} and doc["games"][0] == rows[0]


@pytest.mark.parametrize("doc", [{"games": None}, {}, {"games": [], "recognitions": None},
                                 {"games": {"a": 1}, "recognitions": []}])
def test_object_without_usable_members_loads_empty(tmp_path, doc):
    write_history(tmp_path, None, raw=json.dumps(doc))
    s = pl.MatchupStore(str(tmp_path))
    assert s.rows() == [] and s._recognitions == {}


def test_loaded_values_are_kept_as_stored(tmp_path, clock):
    # NaN and lone surrogates are what the interpreter's reader accepts.
    raw = ('{"games": [{"date": "2026-03-01T00:00:00+00:00", "x": NaN, "big": 123456789012345678901234567890,'
           ' "s": "\\ud800", "your_format": "Modern", "result": "win"}], "recognitions": {"m": {"your": {"name": "A"}}}}')
    write_history(tmp_path, None, raw=raw)
    s = pl.MatchupStore(str(tmp_path))
    g = s.rows()[0]
    assert math.isnan(g["x"]) and g["big"] == 123456789012345678901234567890 and g["s"] == "\ud800"
    assert s.recognition("m") == {"your": {"name": "A"}}
    s.scrub_phantom_rows()  # nothing to scrub: no write
    s.set_recognition("n", "your", {"name": "B"})
    back = json.loads((tmp_path / "matchup_history.json").read_bytes().decode("utf-8"))
    assert back["games"][0]["s"] == "\ud800" and math.isnan(back["games"][0]["x"])


def test_save_layout(tmp_path, clock):
    s = pl.MatchupStore(str(tmp_path))
    record(s, deck_name="Énergie", sided_in=[])
    data = (tmp_path / "matchup_history.json").read_bytes()
    lines = data.decode("utf-8").split(os.linesep)
    assert lines[0] == "{" and lines[1] == '  "version": "1.0",'
    assert data.endswith(b"}") and "Énergie" in data.decode("utf-8")
    assert lines[-2] == '  "recognitions": {}'
    assert not os.path.exists(s.path + ".tmp")


json_scalars = (st.none() | st.booleans() | st.integers(min_value=-(2**80), max_value=2**80)
                | st.floats(allow_nan=False, allow_infinity=False)
                | st.sampled_from([1e16, 1e-5, 0.0001, 123.0, -0.0, 1.5e300, 5e-324])
                | st.text(max_size=12))
json_values = st.recursive(json_scalars, lambda inner: st.lists(inner, max_size=4)
                           | st.dictionaries(st.text(max_size=6), inner, max_size=4), max_leaves=12)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(sided=st.lists(json_values, min_size=1, max_size=4), name=st.text(min_size=1, max_size=10),
       extra=st.dictionaries(st.text(max_size=5), json_values, max_size=3))
def test_file_bytes_equal_the_interpreters_json(tmp_path_factory, sided, name, extra):
    name = name.encode("utf-8", "replace").decode("utf-8")
    if "\ud800" <= name <= "\udfff":
        return
    d = tmp_path_factory.mktemp("h")
    # Rows from a file written by another program, then a recorded one.
    write_history(d, [row("2026-03-01T00:00:00+00:00", extra=extra)], {"m": {"your": extra}})
    s = pl.MatchupStore(str(d))
    s.record_game(your_archetype=name, your_format="Modern", opp_archetype="X", result="loss",
                  sided_in=sided, deck_name=name)
    data = (d / "matchup_history.json").read_bytes()
    doc = json.loads(data.decode("utf-8"))
    assert data == python_text(doc["games"], doc["recognitions"], doc["updated_at"])
    assert doc["games"][1]["sided_in"] == sided


def test_failing_save_keeps_the_row_and_the_next_save_writes_it(tmp_path, clock):
    s = pl.MatchupStore(str(tmp_path))
    record(s, match_uuid="m", game_index=1)
    before = (tmp_path / "matchup_history.json").read_bytes()
    os.mkdir(s.path + ".tmp")  # the temporary file cannot be created
    with pytest.raises(OSError):
        record(s, match_uuid="m", game_index=2)
    assert (tmp_path / "matchup_history.json").read_bytes() == before
    assert [g["game_index"] for g in s.rows()] == [1, 2]
    os.rmdir(s.path + ".tmp")
    record(s, match_uuid="m", game_index=3)
    assert [g["game_index"] for g in read_doc(s.path)["games"]] == [1, 2, 3]


def test_construction_makes_the_directory_but_no_file(tmp_path):
    d = tmp_path / "a" / "b"
    s = pl.MatchupStore(str(d))
    assert d.is_dir() and os.listdir(d) == []
    assert s.base_dir == str(d) and s.path == os.path.join(str(d), "matchup_history.json")


def test_default_directory_comes_from_the_host(tmp_path, monkeypatch):
    import service.paths

    monkeypatch.setattr(service.paths, "_user_config_dir", lambda: str(tmp_path / "cfg"))
    assert pl.MatchupStore().base_dir == str(tmp_path / "cfg")

    def broken():
        raise RuntimeError("no config dir")

    monkeypatch.setattr(service.paths, "_user_config_dir", broken)
    s = pl.MatchupStore(profile_store=None)
    assert s.base_dir == os.path.dirname(os.path.dirname(os.path.abspath(pl.__file__)))


def test_base_dir_that_cannot_be_created_raises(tmp_path):
    (tmp_path / "file").write_text("x")
    with pytest.raises(OSError):
        pl.MatchupStore(str(tmp_path / "file" / "sub"))

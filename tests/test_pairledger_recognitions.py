"""Per-match archetype recognitions: which decision wins, relabelling of the
match's rows, the record cap, withdrawing a manual choice."""

import os

import pytest

import service.pairledger as pl
from support.pairledger_kit import assert_file_matches, fixed_clock, read_doc, row, write_history

AUTO = {"source": "auto", "name": "Amulet Titan", "confidence": 0.8, "seen": ("a", "b")}
MANUAL = {"source": "manual", "name": "Tron"}
LEGACY = {"source": "legacy_label", "name": "Old Label"}


@pytest.fixture
def clock(monkeypatch):
    return fixed_clock(monkeypatch)


@pytest.fixture
def store(tmp_path, clock):
    write_history(tmp_path, [row("2026-03-07T10:00:00+00:00", match_uuid="m", game_index=1),
                             row("2026-03-07T10:10:00+00:00", match_uuid="m", game_index=2),
                             row("2026-03-07T10:20:00+00:00", match_uuid="other", game_index=1)])
    return pl.MatchupStore(str(tmp_path))


def labels(store, side="opp_archetype"):
    return [g[side] for g in store.rows()]


@pytest.mark.parametrize("uuid,side", [("", "your"), (None, "your"), ("m", "player"), ("m", None)])
def test_refused_arguments(store, uuid, side):
    assert store.set_recognition(uuid, side, MANUAL) == {}
    assert store._recognitions == {}


def test_first_decision_relabels_the_match(store):
    got = store.set_recognition("m", "opponent", AUTO)
    stored = dict(AUTO, seen=["a", "b"])  # its JSON form
    assert got == stored
    assert store.recognition("m") == {"opponent": stored, "updated_at": "2026-03-07T12:00:00+00:00"}
    assert labels(store) == ["Amulet Titan", "Amulet Titan", "Tron"]
    rows = store.rows()
    assert rows[0]["recognition"] == {"opponent": stored} and "recognition" not in rows[2]
    assert read_doc(store.path)["recognitions"]["m"]["opponent"] == stored
    assert_file_matches(store)


# (stored, incoming, result in force)
PRECEDENCE = [
    (MANUAL, AUTO, MANUAL),
    (MANUAL, LEGACY, MANUAL),
    (MANUAL, {"source": "manual", "name": "Jund"}, {"source": "manual", "name": "Jund"}),
    (AUTO, LEGACY, AUTO),
    (AUTO, MANUAL, MANUAL),
    (LEGACY, LEGACY | {"name": "Newer"}, LEGACY | {"name": "Newer"}),
    (LEGACY, AUTO, AUTO),
    ({"name": "No Source"}, LEGACY, {"name": "No Source"}),
]


@pytest.mark.parametrize("first,second,wins", PRECEDENCE)
def test_precedence(store, first, second, wins):
    store.set_recognition("m", "opponent", first)
    got = store.set_recognition("m", "opponent", second)
    assert got == {k: (list(v) if isinstance(v, tuple) else v) for k, v in wins.items()}
    assert labels(store)[:2] == [wins["name"]] * 2


def test_legacy_on_an_empty_side_is_stored(store):
    assert store.set_recognition("m", "your", LEGACY) == LEGACY
    assert labels(store, "your_archetype")[0] == "Old Label"


def test_same_decision_twice_does_not_save(store, clock):
    store.set_recognition("m", "opponent", MANUAL)
    mtime = os.stat(store.path).st_mtime_ns
    clock.set("2026-03-07T13:00:00+00:00")
    os.chmod(store.path, 0o444)
    assert store.set_recognition("m", "opponent", dict(MANUAL)) == MANUAL
    assert store.recognition("m")["updated_at"] == "2026-03-07T12:00:00+00:00"
    assert os.stat(store.path).st_mtime_ns == mtime


@pytest.mark.parametrize("decision,expected", [
    ({"source": "abstained"}, "Unknown"),
    ({"source": "abstained", "name": "Guess"}, "Guess"),
    ({"source": "auto"}, "Tron"),
])
def test_decisions_without_a_name(store, decision, expected):
    store.set_recognition("m", "opponent", decision)
    assert labels(store)[:2] == [expected] * 2
    assert store.rows()[0]["recognition"]["opponent"] == decision


def test_empty_decision_leaves_an_empty_record_for_the_next_save(store):
    assert store.set_recognition("new", "your", {}) == {}
    assert store.recognition("new") == {}
    store.set_recognition("m", "your", AUTO)
    assert read_doc(store.path)["recognitions"]["new"] == {}


def test_decision_before_the_first_game(store):
    store.set_recognition("later", "your", {"source": "auto", "name": "Jeskai"})
    store.record_game(your_archetype="Boros", your_format="Modern", opp_archetype="X", result="win",
                      match_uuid="later", game_index=1)
    assert store.rows()[-1]["your_archetype"] == "Jeskai"


def test_cap_removes_the_oldest_record(store, monkeypatch, clock):
    monkeypatch.setattr(pl, "MAX_GAMES", 3)
    store.set_recognition("a", "your", {})  # empty record, no stamp: goes first
    for i, u in enumerate(["b", "c", "d"]):
        clock.set(f"2026-03-07T12:0{i}:00+00:00")
        store.set_recognition(u, "your", {"name": u})
    assert list(store._recognitions) == ["b", "c", "d"]
    store.set_recognition("e", "your", {"name": "e"})
    assert list(store._recognitions) == ["c", "d", "e"]
    # A clock set back never removes the decision just made.
    clock.set("2026-03-07T11:00:00+00:00")
    store.set_recognition("f", "your", {"name": "f"})
    assert list(store._recognitions) == ["d", "e", "f"]


def test_unrepresentable_decision_fails_before_any_change(store):
    with pytest.raises(TypeError):
        store.set_recognition("m", "your", {"source": "auto", "name": {"a", "b"}})
    with pytest.raises(ValueError):
        store.set_recognition("m", "your", {"source": "auto", "score": float("nan")})
    assert labels(store, "your_archetype") == ["Boros Energy"] * 3
    assert store.recognition("m").get("your") is None


def test_clear_manual(store):
    store.set_recognition("m", "opponent", AUTO)
    store.clear_manual_recognition("m", "opponent")  # automatic: stays
    assert labels(store)[:2] == ["Amulet Titan"] * 2
    store.set_recognition("m", "opponent", MANUAL)
    store.set_recognition("m", "your", MANUAL)
    store.clear_manual_recognition("m", "opponent")
    rec = store.recognition("m")
    assert "opponent" not in rec and rec["your"] == MANUAL and "updated_at" in rec
    assert labels(store) == ["Unknown", "Unknown", "Tron"]
    assert store.rows()[0]["recognition"] == {"your": MANUAL}
    assert read_doc(store.path)["games"][0]["opp_archetype"] == "Unknown"
    assert_file_matches(store)
    store.clear_manual_recognition("nothing", "your")
    store.clear_manual_recognition("m", "player")


def test_recognition_returns_copies(store):
    store.set_recognition("m", "your", AUTO)
    got = store.recognition("m")
    got["your"]["name"] = "changed"
    got.clear()
    assert store.recognition("m")["your"]["name"] == "Amulet Titan"
    assert store.recognition("none") == {}
    snap = store.rows()
    store.set_recognition("m", "your", MANUAL)
    assert snap[0]["recognition"]["your"]["name"] == "Amulet Titan"

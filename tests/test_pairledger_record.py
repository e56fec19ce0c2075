"""Recording game results: normalisation, duplicates, member conversions,
values refused before they reach the file, the recognition overlay, the
prune and the profile store."""

import pytest

import service.pairledger as pl
from standin.profile_store import RecordingProfileStore
from support.pairledger_kit import fixed_clock, read_doc, row, utc_stamp, write_history

BASE = dict(your_archetype="Boros Energy", your_format="Modern", opp_archetype="Tron", result="win")


@pytest.fixture
def clock(monkeypatch):
    return fixed_clock(monkeypatch)


@pytest.fixture
def store(tmp_path, clock):
    return pl.MatchupStore(str(tmp_path))


def rec(store, **kw):
    args = dict(BASE)
    args.update(kw)
    store.record_game(**args)


@pytest.mark.parametrize("result,stored", [(" Win ", "win"), ("LOSS", "loss"), ("draw", None), ("won", None),
                                           ("", None), (None, None)])
def test_result_normalised_or_nothing_recorded(store, result, stored):
    rec(store, result=result)
    assert [g["result"] for g in store.rows()] == ([stored] if stored else [])


@pytest.mark.parametrize("kw,member,value", [
    (dict(your_archetype=None), "your_archetype", "Unknown"),
    (dict(your_archetype=""), "your_archetype", "Unknown"),
    (dict(your_archetype="   "), "your_archetype", ""),
    (dict(your_archetype="  Tron "), "your_archetype", "Tron"),
    (dict(opp_archetype=None), "opp_archetype", "Unknown"),
    (dict(your_format=None), "your_format", ""),
    (dict(opp_name=None), "opp_name", ""),
    (dict(event_id=0), "event_id", 0),
    (dict(event_id="42"), "event_id", 42),
    (dict(event_id=" -7 "), "event_id", -7),
    (dict(deck_id=True), "deck_id", 1),
    (dict(duration_s=61.9), "duration_s", 61),
    (dict(duration_s=-61.9), "duration_s", -61),
    (dict(mulls=2**70), "mulls", 2**70),
    (dict(on_play=False), "on_play", False),
    (dict(on_play=1), "on_play", True),
    (dict(deck_name=12), "deck_name", "12"),
    (dict(colors=2.5), "colors", "2.5"),
    (dict(sided_in=("Duress", {"n": 2})), "sided_in", ["Duress", {"n": 2}]),
])
def test_members(store, kw, member, value):
    rec(store, **kw)
    assert store.rows()[0][member] == value
    assert type(store.rows()[0][member]) is type(value)


def test_member_order_and_optional_members_left_out(store):
    rec(store, match_uuid="m", game_index=1, league_token="", colors="", sided_in=[], sided_out=["X"],
        deck_sig="v1", mulls=0, event_id=5, deck_name="", on_play=True)
    g = store.rows()[0]
    assert list(g) == ["date", "match_uuid", "game_index", "your_archetype", "your_format", "opp_archetype",
                       "opp_name", "result", "event_id", "deck_sig", "on_play", "mulls", "sided_out"]
    assert g["date"] == "2026-03-07T12:00:00+00:00"


@pytest.mark.parametrize("kw,error", [
    (dict(mulls="two"), ValueError),
    (dict(event_id=float("nan")), ValueError),
    (dict(duration_s=float("inf")), OverflowError),
    (dict(deck_id=[1]), TypeError),
    (dict(your_format=5), TypeError),
    (dict(result=1), TypeError),
    # Values the file cannot hold: refused before they are stored.
    (dict(sided_in=[{"Duress"}]), TypeError),
    (dict(sided_in=[object()]), TypeError),
    (dict(sided_in=[float("nan")]), ValueError),
    (dict(sided_out=[{"n": float("inf")}]), ValueError),
    (dict(opp_name="bad \ud800 name"), ValueError),
    (dict(deck_name="\udfff"), ValueError),
    (dict(sided_in="Duress"), TypeError),
])
def test_refused_values_leave_the_store_and_file_unchanged(store, kw, error):
    rec(store, match_uuid="m", game_index=1)
    before = open(store.path, "rb").read()
    with pytest.raises(error):
        rec(store, match_uuid="m", game_index=2, **kw)
    assert len(store.rows()) == 1 and open(store.path, "rb").read() == before
    rec(store, match_uuid="m", game_index=3)  # later saves still work
    assert len(read_doc(store.path)["games"]) == 2


def test_arguments_by_name_only(store):
    with pytest.raises(TypeError, match="positional"):
        store.record_game("A", "Modern", "B", "win")
    with pytest.raises(TypeError, match="'result'"):
        store.record_game(your_archetype="A", your_format="Modern", opp_archetype="B")
    with pytest.raises(TypeError, match="unexpected keyword argument 'colour'"):
        rec(store, colour="R")
    store.record_game(your_archetype=None, your_format=None, opp_archetype=None, result="win")
    assert store.total_games() == 1


def test_duplicate_game_is_ignored_and_not_folded(tmp_path, clock):
    prof = RecordingProfileStore()
    s = pl.MatchupStore(str(tmp_path), prof)
    rec(s, match_uuid="m", game_index=1, result="loss")
    rec(s, match_uuid="m", game_index=1, result="win")
    rec(s, match_uuid="m", game_index=1, mulls="two")  # a duplicate is not even converted
    assert [g["result"] for g in s.rows()] == ["loss"]
    assert prof.names() == ["fold_game"] and prof.calls[0][1][0] == s.rows()[0]


@pytest.mark.parametrize("uuid,gi", [(None, 1), ("m", None), (None, None)])
def test_no_duplicate_test_without_both_keys(store, uuid, gi):
    rec(store, match_uuid=uuid, game_index=gi)
    rec(store, match_uuid=uuid, game_index=gi)
    assert store.total_games() == 2


@pytest.mark.parametrize("record,labels", [
    ({"your": {"source": "auto", "name": "Jeskai"}, "opponent": {"source": "manual", "name": "Amulet"}},
     ("Jeskai", "Amulet")),
    ({"opponent": {"source": "abstained"}}, ("Boros Energy", "Unknown")),
    ({"opponent": {"source": "auto", "name": ""}}, ("Boros Energy", "Unknown")),
    ({"your": {"source": "auto", "name": "Jeskai"}}, ("Jeskai", "Tron")),
])
def test_recognition_overlay(store, record, labels):
    for side, dec in record.items():
        store.set_recognition("m", side, dec)
    rec(store, match_uuid="m", game_index=1)
    g = store.rows()[0]
    assert (g["your_archetype"], g["opp_archetype"]) == labels
    assert g["recognition"] == store.recognition("m") and "updated_at" in g["recognition"]


def test_empty_recognition_record_adds_nothing(store):
    assert store.set_recognition("m", "your", {}) == {}
    rec(store, match_uuid="m", game_index=1)
    g = store.rows()[0]
    assert "recognition" not in g and g["your_archetype"] == "Boros Energy"


def test_row_at_the_cap_drops_the_oldest_and_sorts(tmp_path, clock):
    base = clock.now - 86400 * 100
    games = [row(utc_stamp(base + ((i * 7919) % 5000) * 60), game_index=i) for i in range(5000)]
    write_history(tmp_path, games)
    s = pl.MatchupStore(str(tmp_path))
    rec(s)
    dates = [g["date"] for g in s.rows()]
    assert len(dates) == 5000 and dates == sorted(dates)
    assert utc_stamp(base) not in dates and dates[-1] == "2026-03-07T12:00:00+00:00"


def test_exactly_at_the_cap_keeps_the_order(tmp_path, clock, monkeypatch):
    monkeypatch.setattr(pl, "MAX_GAMES", 3)
    write_history(tmp_path, [row("2026-03-05T00:00:00+00:00"), row("2026-03-01T00:00:00+00:00")])
    s = pl.MatchupStore(str(tmp_path))
    rec(s)
    assert [g["date"][:10] for g in s.rows()] == ["2026-03-05", "2026-03-01", "2026-03-07"]


def test_prune_retention(tmp_path, clock):
    day = 86400
    games = [row(utc_stamp(clock.now - 366 * day)), row(utc_stamp(clock.now - 364 * day)),
             row(""), {k: v for k, v in row("x").items() if k != "date"},
             row(utc_stamp(clock.now - 365 * day))]
    write_history(tmp_path, games)
    s = pl.MatchupStore(str(tmp_path))
    rec(s)
    assert [g["date"] for g in s.rows()] == [utc_stamp(clock.now - 364 * day), utc_stamp(clock.now - 365 * day),
                                              "2026-03-07T12:00:00+00:00"]


def test_failing_fold_prints_and_keeps_the_row(tmp_path, clock, capsys):
    s = pl.MatchupStore(str(tmp_path), RecordingProfileStore(fail={"fold_game"}))
    rec(s)
    assert capsys.readouterr().out == "[pairledger] profile fold failed: boom\n"
    assert len(read_doc(s.path)["games"]) == 1


def test_failing_save_still_folds_the_recorded_row(tmp_path, clock):
    import os

    prof = RecordingProfileStore()
    s = pl.MatchupStore(str(tmp_path), prof)
    os.mkdir(s.path + ".tmp")
    with pytest.raises(OSError):
        rec(s, match_uuid="m", game_index=1)
    # In memory, and counted by the profile; a retry is a duplicate.
    assert prof.names() == ["fold_game"] and s.total_games() == 1
    rec(s, match_uuid="m", game_index=1)
    assert prof.names() == ["fold_game"]


def test_fold_gets_a_copy(tmp_path, clock):
    class Mutating:
        def fold_game(self, row):
            row["result"] = "loss"
            row.clear()

    s = pl.MatchupStore(str(tmp_path), Mutating())
    rec(s)
    assert s.rows()[0]["result"] == "win"


def test_caller_list_is_not_shared(store):
    sided = [["Duress", 2]]
    rec(store, sided_in=sided)
    sided[0].append("changed")
    sided.append("more")
    assert store.rows()[0]["sided_in"] == [["Duress", 2]]

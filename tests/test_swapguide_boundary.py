"""The swap engine reads the caller's values once, before planning, but an
odd value still fails the call only at the step that uses it, with the same
exception and message as the plain Python reading of the engine (a str
field given something else is a TypeError naming the field); a value
the plan never reaches never fails it."""

import pytest

import service.swapguide as sg
from standin.swapguide_ref import SwapguideReading
from support.swapguide_world import World, sideboard_card, spell


@pytest.fixture
def w(monkeypatch):
    return World(monkeypatch)


def reading_of(w):
    return SwapguideReading().patch(
        _archetype_profiles=lambda: w.profiles, _with_derived=lambda prof, name, fmt: prof,
        _in_index=lambda name, fmt: name in w.indexed, _sb_card_tags=lambda: w.sb,
        _main_card_categories=lambda: w.cats, _anti_fit_rules=lambda: w.anti,
        _signature_cards=lambda fmt: w.signatures, get_cached_meta=w.get_cached_meta,
        prefetch_async=w.prefetch_async, resolve_card=w.resolve_card)


def outcome(fn, *args):
    try:
        res = fn(*args)
    except Exception as e:  # noqa: BLE001 - the exception is the outcome
        return type(e).__name__, str(e)
    return "ok", res["reason"] if not res["available"] else [(r["count"], r["name"]) for r in res["in"]]


def build(w, case, reached):
    """A plan against aggro whose sideboard card carries the odd value: in
    the matchup (`reached`) or filed against another archetype."""
    prof_fields, entry = case
    w.profile(["aggro"], **prof_fields)
    spell(w, "Counter", "counter_generic", cmc=1)
    spell(w, "Sweeper", "mass_removal", cmc=3, type_line="sorcery")
    w.anti["counter_generic"] = ["aggro"]
    w.anti["mass_removal"] = ["control"]
    sideboard_card(w, "Answer", ["aggro"] if reached else ["combo"], **entry)
    main = [{"name": "Counter", "count": 4}, {"name": "Sweeper", "count": 2}]
    side = [{"name": "Answer", "count": 2}]
    return main, side


CASES = {
    "profile colours not text": (dict(colors=5), dict(hoses_colors="R")),
    "hoser colours not text": (dict(colors="R"), dict(hoses_colors=7)),
    "typical count not a number": ({}, dict(typical_count="many")),
    "profile floor not comparable": (dict(min_permanent_mv="low"), dict(max_mv=2)),
    "toughness not comparable": (dict(min_creature_toughness="tough"), dict(sweeper_damage=2)),
    "creature count not comparable": (dict(creature_count="many"), {}),
}


@pytest.mark.parametrize("reached", [True, False])
@pytest.mark.parametrize("case", list(CASES), ids=list(CASES))
def test_odd_values_fail_where_the_reading_fails(w, case, reached):
    main, side = build(w, CASES[case], reached)
    got = outcome(sg.suggest_swapguide, main, side, "Opp")
    want = outcome(reading_of(w).suggest_swapguide, main, side, "Opp")
    if want[0] == "ok":
        assert got == want
    else:
        # a str field that is not a str is the module's TypeError where the
        # reading meets an AttributeError; elsewhere the two agree
        assert got[0] != "ok" and (got == want or case.endswith("not text")), (got, want)


@pytest.mark.parametrize("case, exc", [
    ("profile colours not text", TypeError), ("hoser colours not text", TypeError),
    ("typical count not a number", ValueError), ("profile floor not comparable", TypeError),
])
def test_odd_values_in_the_matchup_do_fail(w, case, exc):
    # the comparison above is only worth something if these cases raise at all
    main, side = build(w, CASES[case], True)
    with pytest.raises(exc):
        sg.suggest_swapguide(main, side, "Opp")


def test_unused_fields_never_fail(w):
    # a profile whose colour and count fields are all odd plans fine when
    # no sideboard card names colours and no group needs the counts
    main, side = build(w, (dict(colors=5, colors_seen=[1], permanent_colors=3.5), {}), True)
    assert sg.suggest_swapguide(main, side, "Opp")["available"]


@pytest.mark.parametrize("listed, raises", [(True, True), (False, False)])
def test_copy_counts_past_the_range_raise_only_when_read(w, listed, raises):
    w.profile(["aggro"])
    spell(w, "Counter", "counter_generic", cmc=1)
    w.anti["counter_generic"] = ["aggro"]
    sideboard_card(w, "Answer", ["aggro"])
    if listed:
        sideboard_card(w, "Huge", ["aggro"])
    side = [{"name": "Answer", "count": 2}, {"name": "Huge", "count": 2 ** 70}]
    call = lambda: sg.suggest_swapguide([{"name": "Counter", "count": 4}], side, "Opp")  # noqa: E731
    if raises:
        with pytest.raises(OverflowError):
            call()
    else:
        assert call()["available"]


def test_dict_subclass_rows_are_read_through_their_get(w):
    w.profile(["aggro"])
    spell(w, "Counter", "counter_generic", cmc=1)
    w.anti["counter_generic"] = ["aggro"]
    sideboard_card(w, "Answer", ["aggro"])
    asked = []

    class Row(dict):
        def get(self, key, default=None):
            asked.append(key)
            return {"name": "Answer"}.get(key, super().get(key, default))

    res = sg.suggest_swapguide([{"name": "Counter", "count": 4}], [Row(name="ignored", count=2)], "Opp")
    assert [(r["count"], r["name"]) for r in res["in"]] == [(2, "Answer")]
    assert "name" in asked and "count" in asked

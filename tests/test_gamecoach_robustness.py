"""Nothing a caller or a host callback does may crash the host: lists that
change while the advice reads them, an index that answers differently for
the same row, and values of the wrong type all end as Python exceptions or
ordinary answers."""

import pytest

import service.gamecoach as g
from support.gamecoach_world import World, card


@pytest.fixture
def world(monkeypatch):
    cards = [card("Bear", 2, "{1}{G}", "G", creature=True), card("Shatter", 2, "{1}{G}", "G",
                                                                  text="Destroy target artifact."),
             card("Forest", 0, "", "", land=True)]
    cards += [card(f"Raider {i}", 1, "{R}", "R", creature=True) for i in range(10)]
    return World(cards).install(monkeypatch, g)


OPP = [{"name": f"Raider {i}"} for i in range(10)]


def test_host_callback_that_empties_the_callers_lists(world, monkeypatch):
    main = [{"name": "Shatter", "count": 2}, {"name": "Bear", "count": 4}, {"name": "Forest", "count": 9}]
    side = [{"name": "Bear", "count": 1}]
    opp = list(OPP)
    real = world.resolve_card

    def meddling(cat_id, name):
        main.clear()
        side.clear()
        opp.clear()
        return real(cat_id, name)

    monkeypatch.setattr(g, "resolve_card", meddling)
    ans = g.suggest_sideboard(main, side, opp, None)
    assert ans is None or isinstance(ans, dict)


def test_index_that_renames_a_row_between_calls(world, monkeypatch):
    main = [{"name": "Shatter", "count": 2}, {"name": "Bear", "count": 4}, {"name": "Forest", "count": 9}]
    real = world.resolve_card
    seen = {"n": 0}

    def fickle(cat_id, name):
        seen["n"] += 1
        rec = real(cat_id, name)
        if rec and seen["n"] > 40 and rec["name"] == "Shatter":
            rec["name"] = "Shatter " + str(seen["n"])
        return rec

    monkeypatch.setattr(g, "resolve_card", fickle)
    try:
        g.suggest_sideboard(main, [], OPP, None)
    except (RuntimeError, KeyError, IndexError):
        pass


@pytest.mark.parametrize("args", [
    ([{"name": "Bear", "count": "4"}], [], OPP, None),
    ([{"name": "Bear", "count": 2 ** 80}], [], OPP, None),
    ([{"name": "Bear", "count": 4}], [{"name": "Bear", "count": float("nan")}], OPP, None),
    ([{"name": "Bear", "count": 4}], [], [{"name": "Raider 1", "method": 5}] * 5, None),
    ([{"name": "Bear", "count": 4}], [], OPP, {"cards": {"Bear": {"gih_wr": "high"}}}),
    ([{"name": "Bear", "count": 4}], [], OPP, None, None, None, {"cards_observed": 9, "avg_cmc": "x"}),
    ([{"name": "Bear", "count": 4}], [], OPP, None, {"cards": [1, 2]}),
])
def test_wrong_values_raise_python_errors(world, args):
    try:
        g.suggest_sideboard(*args)
    except (TypeError, ValueError, OverflowError, KeyError, AttributeError):
        pass


def test_census_with_wrong_types(world):
    census = {"creatures": "3", "bombs": [], "fliers": 0, "artifacts": 0, "cards_observed": 9}
    with pytest.raises(TypeError):
        g._matchup_evidence({"name": "Shatter"}, "aggro", census, {}, world.meta)
    with pytest.raises(TypeError):
        g._roles_for(5, world.meta)
    assert g._roles_for("shatter", {"shatter": {"text": "destroy target artifact.", "keywords": None}}) == \
        {"removal_artifact", "answers_artifact"}


class _Table(dict):
    """A ratings table whose items() answers something odd."""

    def __init__(self, items):
        super().__init__({"Raider 1": {"gih_wr": 0.6}})
        self._items = items

    def items(self):
        if isinstance(self._items, Exception):
            raise self._items
        return self._items


@pytest.mark.parametrize("items, error", [
    (5, TypeError),                       # not iterable
    (None, TypeError),
    ([5], TypeError),                     # an entry that is not a pair
    ([("Raider 1",)], IndexError),
    (LookupError("no items"), LookupError),
])
def test_forecast_table_with_odd_items_raises(world, items, error):
    with pytest.raises(error):
        g.suggest_sideboard([{"name": "Bear", "count": 4}], [], OPP, None, opp_arch_ratings={"cards": _Table(items)})
    with pytest.raises(error):
        g._expect_list({"cards": _Table(items)}, [], 4)


@pytest.fixture
def huge_world(monkeypatch):
    """An index whose mana values are near the largest machine integer."""
    cards = [card("Bear", 2 ** 62, "{1}{G}", "G", creature=True), card("Forest", 0, "", "", land=True)]
    cards += [card(f"Raider {i}", 2 ** 62, "{R}", "R", creature=True) for i in range(10)]
    return World(cards).install(monkeypatch, g)


@pytest.mark.parametrize("call", [
    lambda w: g._determine_role([{"name": "Bear", "count": 4}], {}),
    lambda w: g._census_opponent(OPP, {}, w.meta),
    lambda w: g.suggest_sideboard([{"name": "Bear", "count": 4}], [], OPP, None),
])
def test_sums_beyond_a_machine_integer_raise_overflow(huge_world, call):
    with pytest.raises(OverflowError):
        call(huge_world)


def test_colour_tally_beyond_a_machine_integer_raises_overflow(world):
    with pytest.raises(OverflowError):
        g.infer_pairs([{"name": "Bear", "count": 2 ** 62}, {"name": "Bear", "count": 2 ** 62}], [])


RATED = {"cards": {"Bear": {"gih_wr": 0.5}, "Shatter": {"gih_wr": 0.9}}}


@pytest.mark.parametrize("main, side", [
    ([{"name": "Bear", "count": 10 ** 9}], []),
    ([{"name": "Bear", "count": 4}], [{"name": "Shatter", "count": 10 ** 12}]),
    ([{"name": "Bear", "count": 6000}], [{"name": "Shatter", "count": 6000}]),  # too many together
])
def test_copy_counts_no_deck_holds_raise_at_once(world, main, side):
    # Every copy is a unit of the pool: such a count would exhaust memory.
    with pytest.raises(ValueError, match="10000"):
        g.suggest_sideboard(main, side, OPP, RATED)


def test_large_but_bounded_copy_counts_still_advise(world):
    ans = g.suggest_sideboard([{"name": "Bear", "count": 5000}], [{"name": "Shatter", "count": 5000}], OPP, RATED)
    assert ans["swaps"] and ans["swaps"][0]["out"]["count"] == 5000


@pytest.mark.parametrize("after", [0, 5, 12, 18, 25])
def test_renamed_row_fails_with_a_message_that_names_the_cause(world, monkeypatch, after):
    # From call `after` on, every answer carries a new name.
    calls = {"n": 0}
    real = world.resolve_card

    def renaming(cat_id, name):
        calls["n"] += 1
        rec = real(cat_id, name)
        if rec and calls["n"] > after:
            rec["name"] += str(calls["n"])
            rec["is_land"] = False
        return rec

    monkeypatch.setattr(g, "resolve_card", renaming)
    main = [{"name": "Shatter", "count": 2}, {"name": "Bear", "count": 4}, {"name": "Forest", "count": 9}]
    with pytest.raises(RuntimeError, match="two different names"):
        g.suggest_sideboard(main, [{"name": "Bear", "count": 1}], OPP, None)


class _NegativeCopies:
    """Compares as a positive count but converts to a negative one."""

    def __gt__(self, other):
        return True

    def __int__(self):
        return -3

    __index__ = __int__


def test_count_that_is_no_number_of_copies_fails_as_the_plain_reading(world, monkeypatch):
    from support import gamecoach_ref as ref
    world.install(monkeypatch, ref)
    main = [{"name": "Bear", "count": 5}, {"name": "Bear", "count": _NegativeCopies()}]
    for fn in (g.suggest_sideboard, ref.suggest_sideboard):
        with pytest.raises(KeyError, match="Bear"):
            fn(main, [], OPP, None)

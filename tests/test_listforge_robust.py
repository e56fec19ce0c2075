"""Odd values from a caller end in a Python exception or an answer, never in
undefined behaviour; a NaN rating sorts as the lowest value."""

import math

import pytest

from support import listforge_cardworth as CW
from support.listforge_env import lf


@pytest.fixture(autouse=True)
def standin_model(monkeypatch):
    monkeypatch.setattr(lf, "DS", CW)


def card(i, wr, cmc=2, creature=True):
    return {"cid": i, "name": f"c{i:02d}", "wr": wr, "cmc": cmc, "info": {"is_creature": creature}, "pips": []}


def test_nan_sorts_as_the_lowest_value():
    pool = [card(i, 0.5 + i / 100) for i in range(6)] + [card(9, math.nan)]
    prof = {"lands": 37, "curve": {b: 1 for b in range(1, 7)}, "creatures": 3}
    b = lf._build_main_smart(pool, prof)
    assert [c["cid"] for c in b["picks"]] == [5, 4, 3]
    out, _ = lf._enforce_interaction_floor([card(i, 0.5) for i in range(15)] + [card(99, math.nan)],
                                           [{"cid": 50, "name": "r", "wr": 0.6, "cmc": 1, "info": {"role": "removal"}}])
    assert 99 not in [c["cid"] for c in out] and out[-1]["cid"] == 50


@pytest.mark.parametrize("call,exc", [
    (lambda: lf._val({"cid": 1, "name": "x"}), KeyError),
    (lambda: lf._val({"cid": 1, "name": "x", "wr": "high"}), TypeError),
    (lambda: lf._val([1, 2]), TypeError),
    (lambda: lf._curve_of([{"cid": 1, "name": "x", "wr": 0.5, "cmc": "two"}]), TypeError),
    (lambda: lf._curve_of([{"cid": 1, "name": "x", "wr": 0.5, "cmc": math.inf}]), OverflowError),
    (lambda: lf._curve_of([{"cid": 1, "name": "x", "wr": 0.5, "cmc": math.nan}]), ValueError),
    (lambda: lf._build_main_smart([card(1, 0.5, cmc=3)], {"lands": 17, "curve": {1: 1}, "creatures": 1}), KeyError),
    (lambda: lf._build_main_smart([card(1, 0.5)], {"lands": 17, "creatures": 1}), KeyError),
    (lambda: lf._scale_curve({1: 10 ** 30}, 3), TypeError),
    (lambda: lf._scale_curve({1: 1}, 2 ** 63 - 1), OverflowError),
    (lambda: lf._p_at_least(1, 2, 3, 10 ** 30), TypeError),
    (lambda: lf._p_at_least(3, 10 ** 15, 1, 10 ** 15), ValueError),
    (lambda: lf._castability({"cmc": 2, "pips": [("W",)]}, [({"W"}, 17)]), ValueError),
    (lambda: lf._castability({"cmc": 2, "pips": []}, [({"W"},)]), IndexError),
    (lambda: lf._castability({"cmc": 2, "pips": []}, [({"W"}, 2 ** 50)]), OverflowError),
    (lambda: lf._source_units({"Plains": "x"}, []), TypeError),
    (lambda: lf._build_mana_base("WX", []), KeyError),
    (lambda: lf._build_mana_base("W", [], lands_total=2 ** 62), OverflowError),
    (lambda: lf._assemble("W", "nope", [], [], [], [], None, 0), KeyError),
    (lambda: lf._dedupe([{"score": "x", "combo": "W", "picks": [], "lands": {}}]), TypeError),
    (lambda: lf._theme_line("WU", {"WU": [["tokens"]]}), ValueError),
    (lambda: lf.suggest_deck(["x"], None), ValueError),
    (lambda: lf.suggest_deck([1], [1, 2]), AttributeError),
    (lambda: lf.format_deck_text({"main": [], "lands": 3}), AttributeError),
])
def test_odd_values_raise(call, exc):
    with pytest.raises(exc):
        call()


def test_big_values_answered_without_walking_every_term():
    assert lf._p_at_least(1, 5, 3, 1000) > 0
    assert lf._p_at_least(10 ** 15, 10 ** 15, 10 ** 15, 10 ** 15) == 1.0
    assert lf._scale_curve({1: 2 ** 62, 2: 2 ** 62}, 2 ** 62) == {1: 2 ** 61, 2: 2 ** 61}
    assert lf._scale_curve({1: 1}, -3) == {1: -3}
    b = lf._build_main_smart([card(1, 0.5)], {"lands": 45, "curve": {b: 1 for b in range(1, 7)}, "creatures": 9})
    assert b["picks"] == []


class _Items(dict):
    """A mapping whose items() yields the given entries."""

    def __init__(self, entries):
        super().__init__()
        self._entries = entries

    def items(self):
        return self._entries


def _mapping_readers(m):
    pool = [card(i, 0.5) for i in range(4)]
    return [
        lambda: lf._scale_curve(m, 23),
        lambda: lf._build_main_smart(pool, {"lands": 17, "curve": m, "creatures": 2}),
        lambda: lf._source_units(m, []),
        lambda: lf.format_deck_text({"main": [], "lands": m}),
    ]


@pytest.mark.parametrize("entries, error, text", [
    ([(1,)], ValueError, "not enough values to unpack"),
    ([(1, 2, 3)], ValueError, "too many values to unpack"),
    ([5], TypeError, "cannot unpack"),
    ([None], TypeError, "cannot unpack"),
])
@pytest.mark.parametrize("reader", range(4))
def test_mapping_entries_that_are_no_pairs_raise(entries, error, text, reader):
    with pytest.raises(error, match=text):
        _mapping_readers(_Items(entries))[reader]()


def test_mapping_entries_as_lists_unpack_like_tuples():
    # `k, v = [k, v]` unpacks as well as a tuple does.
    assert lf._scale_curve(_Items([[1, 3], [2, 4]]), 7) == lf._scale_curve({1: 3, 2: 4}, 7) == {1: 3, 2: 4}
    assert lf.format_deck_text({"main": [], "lands": _Items([["Island", 17]])}) == "17 Island"


def test_card_fields_that_drop_themselves_from_the_card(monkeypatch):
    # Reading a field runs its own methods, which take it out of the card:
    # it must stay alive until it has been read.
    class Info:
        def get(self, key, default=None):
            pool[0].pop("info", None)
            return key == "is_creature"

    class Truthy(float):
        def __bool__(self):
            pool[0].pop("cmc", None)
            return True

    pool = [{"cid": 1, "name": "c01", "wr": 0.55, "info": Info(), "cmc": Truthy(2.0), "pips": []}]
    pool += [card(i, 0.5) for i in range(2, 8)]
    b = lf._build_main_smart(pool, {"lands": 17, "curve": {b: 1 for b in range(1, 7)}, "creatures": 2})
    assert 1 in [c["cid"] for c in b["picks"]]


class _Pips:
    """Pips whose reading raises `exc`."""

    def __init__(self, exc):
        self.exc = exc

    def __iter__(self):
        raise self.exc


def test_a_pip_error_waits_for_a_read_but_an_interrupt_goes_on_at_once():
    c = {"cid": 1, "name": "x", "wr": 0.5, "cmc": 2, "pips": _Pips(ValueError("odd pips"))}
    assert lf._val(c) == 0.5  # the value never reads the pips
    with pytest.raises(ValueError, match="odd pips"):
        lf._castability(c, [({"W"}, 17)])
    with pytest.raises(KeyboardInterrupt):
        lf._val({"cid": 1, "name": "x", "wr": 0.5, "cmc": 2, "pips": _Pips(KeyboardInterrupt())})


class _Model:
    """The stand-in card model behind an attribute lookup that fails for
    the C-level entry point."""

    def __init__(self, exc):
        self._exc = exc

    def __getattr__(self, name):
        if name == "_capi":
            raise self._exc
        return getattr(CW, name)


@pytest.mark.parametrize("exc", [AttributeError("_capi"), RuntimeError("no entry point")])
def test_a_model_without_an_entry_point_takes_the_python_calls(monkeypatch, exc):
    pool = [card(i, 0.5 + i / 100) for i in range(5)]
    want = lf._contextualize(pool)
    monkeypatch.setattr(lf, "DS", _Model(exc))
    assert lf._contextualize(pool) == want


def test_an_interrupt_looking_up_the_entry_point_goes_on(monkeypatch):
    monkeypatch.setattr(lf, "DS", _Model(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        lf._contextualize([card(i, 0.5) for i in range(5)])


class _CreatureInfo(dict):
    """Card info whose own `get` says it is a creature."""

    def get(self, key, default=None):
        return True if key == "is_creature" else super().get(key, default)


@pytest.mark.parametrize("info, interaction", [
    ({"role": "removal"}, True),
    (_CreatureInfo({"role": "removal"}), False),  # a mapping's own get is honoured, as in Python
])
def test_card_info_read_with_the_mappings_own_get(info, interaction):
    assert lf._is_interaction({"cid": 1, "name": "x", "wr": 0.5, "cmc": 2, "info": info, "pips": []}) is interaction

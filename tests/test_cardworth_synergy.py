"""The synergy model: supply and demand of a card list, one card's delta
and notes, and the C-level entry point."""

import ctypes
import math

import pytest

from service import cardworth as W
from support import cardworth_ref as R


def payoff(axis, w=1.0, **tr):
    return {"name": "P " + axis, "traits": dict({"t": "C", "w": {axis: w}}, **tr)}


def enabler(axis, w=1.0, **tr):
    return {"name": "E " + axis, "traits": dict({"t": "C", "g": {axis: w}}, **tr)}


def test_gives_and_wants():
    c = {"traits": {"t": "C", "sub": ["Elf", "Warrior"], "g": {"lifegain": 1.0}}}
    assert list(W._gives(c).items()) == [("lifegain", 1.0), ("tribe:elf", 1.0), ("tribe:warrior", 1.0)]
    art = {"traits": {"t": "A", "sub": ["Elf"], "g": {"lifegain": 1.0}}, "info": {"is_creature": False}}
    assert W._gives(art) == {"lifegain": 1.0}
    assert W._gives({"traits": {"t": "A", "sub": ["Elf"]}, "info": {"is_creature": True}}) == {"tribe:elf": 1.0}
    assert W._wants({"traits": {"t": "E", "wt": ["Elf"]}}) == {"tribe:elf": 1.0}
    # A tribal key already present is overwritten in its place.
    c2 = {"traits": {"t": "C", "sub": ["Elf"], "g": {"tribe:elf": 0.5, "tokens": 0.6}}}
    assert list(W._gives(c2).items()) == [("tribe:elf", 1.0), ("tokens", 0.6)]
    for card in ({}, {"traits": None}, {"traits": {}}, {"info": {"is_creature": True}}):
        assert W._gives(card) == {} and W._wants(card) == {}


def test_context():
    assert W.context([]) == {"supply": {}, "demand": {}}
    c = {"traits": {"t": "C", "sub": ["Elf"], "g": {"lifegain": 1.0}, "w": {"tokens": 1}}}
    ctx = W.context([c, c])
    assert ctx == {"supply": {"lifegain": 2.0, "tribe:elf": 2.0}, "demand": {"tokens": 2.0}}
    assert type(ctx["demand"]["tokens"]) is float and list(ctx) == ["supply", "demand"]


# Weight 1.0, payoff scale 1.0 (rounded to six decimals).
@pytest.mark.parametrize("axis,row", [
    ("lifegain", [-0.018964, -0.007160, 0.0, 0.006976, 0.011036]),
    ("planeswalkers", [-0.022092, -0.007495, 0.0, 0.005823, 0.007908]),
    ("tribe:elf", [-0.016520, -0.006630, 0.0, 0.007423, 0.013480]),
    ("spells", [-0.020658, -0.012154, -0.006060, 0.001434, 0.009342]),
])
def test_payoff_table(axis, row):
    card = {"traits": {"t": "C", "w": {axis: 1.0}}} if not axis.startswith("tribe:") else \
        {"traits": {"t": "C", "wt": [axis[6:]]}}
    for support, want in zip([0.0, 2.0, 4.0, 8.0, 1e9], row):
        ctx = {"supply": {axis: support}, "demand": {}}
        delta, notes = W.adjust(card, ctx)
        assert round(notes[0][2], 6) == want
        assert notes == [("payoff", axis, notes[0][2], support)]
        assert (delta, notes) == R.adjust(card, ctx)


@pytest.mark.parametrize("need,want", [(1.0, 0.004866), (2.0, 0.007364), (3.0, 0.008647), (1e9, 0.01)])
def test_enabler_row(need, want):
    delta, notes = W.adjust(enabler("lifegain"), {"supply": {}, "demand": {"lifegain": need}})
    assert round(delta, 6) == want and notes[0][:2] == ("enabler", "lifegain") and notes[0][3] == need


def test_reference_support_gives_exactly_zero():
    for axis, ref in (("lifegain", 4.0), ("spells", 7.0), ("ramp", 4.0)):
        delta, notes = W.adjust(payoff(axis), {"supply": {axis: ref}, "demand": {}})
        assert notes[0][2] == 0.0 and delta == 0.0


def test_own_provision_and_reward_are_taken_out():
    alone = payoff("lifegain")
    delta, notes = W.adjust(alone, W.context([alone]))
    assert math.isclose(delta, -0.018964, abs_tol=1e-6)
    both = {"traits": {"t": "C", "g": {"tokens": 1.0}, "w": {"tokens": 1.0}}}
    delta, notes = W.adjust(both, W.context([both]))
    assert [n[0] for n in notes] == ["payoff"] and notes[0][3] == 0.0


def test_caps_and_scale():
    big = {"traits": {"t": "C", "w": {"lifegain": 5.0, "tokens": 5.0}}}
    ctx = {"supply": {"lifegain": 50.0, "tokens": 50.0}, "demand": {}}
    delta, notes = W.adjust(big, ctx)
    assert delta == W.CARD_CAP_UP == 0.03 and sum(n[2] for n in notes) > 0.03
    delta, notes = W.adjust(big, {"supply": {}, "demand": {}})
    assert delta == -W.CARD_CAP_DOWN == -0.035 and sum(n[2] for n in notes) < -0.035
    card = {"traits": {"t": "C", "w": {"lifegain": 1.0}, "g": {"tokens": 1.0}}}
    ctx = {"supply": {"lifegain": 8.0}, "demand": {"tokens": 3.0}}
    full, half, none = (W.adjust(card, ctx, s)[1] for s in (1.0, 0.5, 0))
    assert half[0][2] == full[0][2] * 0.5 and none[0][2] == 0.0
    assert full[1] == half[1] == none[1]


def test_ramp_reward_uses_the_default_scale():
    _, notes = W.adjust(payoff("ramp"), {"supply": {"ramp": 2.0}, "demand": {}})
    assert notes[0][2] == 0.03 * 1.0 * 1.0 * ((1 - math.exp(-2 / 4)) - (1 - math.exp(-4 / 4)))


def test_no_traits_and_missing_context_keys():
    assert W.adjust({"name": "x"}, {"supply": {}, "demand": {}}) == (0.0, [])
    with pytest.raises(KeyError):
        W.adjust(payoff("lifegain"), {"demand": {}})
    with pytest.raises(KeyError):
        W.adjust({"name": "x"}, {"supply": {}})


def test_int_weights_and_sums_keep_the_plain_types():
    card = {"traits": {"t": "C", "g": {"tokens": 1}, "w": {"tokens": 2}}}
    ctx = {"supply": {"tokens": 5}, "demand": {"tokens": 4}}
    got = W.adjust(card, ctx)
    assert got == R.adjust(card, ctx)
    assert [type(n[3]) for n in got[1]] == [int, int]


def test_unset_need_writes_no_enabler_note():
    _, notes = W.adjust(enabler("tokens"), {"supply": {}, "demand": {"tokens": 0.0}})
    assert notes == []


class _CAPI(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint), ("size", ctypes.c_uint),
                ("context", ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)),
                ("adjust", ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.py_object, ctypes.c_double,
                                             ctypes.POINTER(ctypes.c_double),
                                             ctypes.POINTER(ctypes.py_object))),
                ("blend", ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double, ctypes.c_double, ctypes.c_double)),
                ("ata_prior", ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double, ctypes.c_double,
                                               ctypes.c_double)),
                ("py_context", ctypes.c_void_p), ("py_adjust", ctypes.c_void_p),
                ("card_prepare", ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object)),
                ("card_release", ctypes.CFUNCTYPE(None, ctypes.c_void_p)),
                ("context_prepared", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                                                      ctypes.c_size_t)),
                ("context_release", ctypes.CFUNCTYPE(None, ctypes.c_void_p)),
                ("adjust_prepared", ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_void_p, ctypes.c_void_p,
                                                     ctypes.c_double))]


def _capi():
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return _CAPI.from_address(get(W._capi, b"service.cardworth._capi"))


def test_c_entry_point_gives_the_python_results():
    api = _capi()
    assert api.version == 1 and api.size == ctypes.sizeof(_CAPI)
    assert api.py_context == id(W.context) and api.py_adjust == id(W.adjust)
    deck = [payoff("lifegain"), enabler("lifegain"), {"traits": {"t": "C", "sub": ["Elf"], "wt": ["elf"]}},
            enabler("tokens", 0.6)] * 3
    ctx = api.context(deck)
    assert ctx == W.context(deck)
    for card in deck:
        for scale in (1.0, 0.5):
            delta = ctypes.c_double()
            notes = ctypes.py_object()
            assert api.adjust(card, ctx, scale, ctypes.byref(delta), ctypes.byref(notes)) == 0
            assert (delta.value, notes.value) == W.adjust(card, ctx, scale)
            assert api.adjust(card, ctx, scale, ctypes.byref(delta), None) == 0
            assert delta.value == W.adjust(card, ctx, scale)[0]
    assert api.blend(0.6, 100.0, 0.55) == W.blend(0.6, 100, 0.55)
    assert api.ata_prior(3.0, 5.0, 2.0) == W.ata_prior(3.0, (5.0, 2.0))


def test_c_entry_point_reports_errors():
    api = _capi()
    delta = ctypes.c_double()
    with pytest.raises(KeyError):
        api.adjust(payoff("tokens"), {"supply": {}}, 1.0, ctypes.byref(delta), None)
    with pytest.raises(AttributeError):
        api.context([5])


def test_prepared_cards_give_the_python_deltas(shared_data):
    from support import cardworth_decks as D
    api = _capi()
    cards, traits, ratings = D.load(shared_data)
    extra = [{"traits": {"t": "C", "sub": ["Elf"], "g": {"tokens": 1}, "w": {"tokens": 2}, "wt": ["elf"]}},
             {"name": "none"}, {"traits": {"t": "A", "sub": ["Equipment"], "g": {"equipment": 1.0}}}]
    for pair in ("WR", "UB", "BG"):
        deck = D.pair_deck(pair, cards, traits, ratings) + extra
        handles = [api.card_prepare(c) for c in deck]
        arr = (ctypes.c_void_p * len(handles))(*handles)
        ctx = api.context_prepared(arr, len(handles))
        # A context of part of the deck: cards outside it still score.
        part = api.context_prepared(arr, 10)
        py_ctx, py_part = W.context(deck), W.context(deck[:10])
        for c, h in zip(deck, handles):
            for scale in (1.0, 0.5):
                assert api.adjust_prepared(h, ctx, scale) == W.adjust(c, py_ctx, scale)[0]
                assert api.adjust_prepared(h, part, scale) == W.adjust(c, py_part, scale)[0]
        api.context_release(ctx)
        api.context_release(part)
        for h in handles:
            api.card_release(h)


def test_prepare_reports_bad_cards():
    api = _capi()
    with pytest.raises(AttributeError):
        api.card_prepare(5)
    with pytest.raises(TypeError):
        api.card_prepare({"traits": {"g": {1: 1.0}}})

"""The live estimator and the representative match over indexes built from
real decklists, and over random indexes of any shape, against the plain
reading."""

import math

import pytest
from hypothesis import given, settings, strategies as st

import service.identcore as ic
from support import identcore_ref as ref
from support.identcore_index import all_indexes, observation, sized_index


@pytest.fixture(scope="module")
def real(shared_data):
    return all_indexes(shared_data)


def test_real_indexes_agree_with_plain_reading(real):
    indexes, decks = real
    named = 0
    for i, d in enumerate(decks):
        idx = indexes[d["format"]]
        for n in (2, 4, 8, 20):
            names, lands = observation(d, n, seed=i)
            got = ic.identify_names(names, lands, idx)
            assert got == ref.identify_names(names, lands, idx)
            if got is not None:
                named += 1
                assert any(got["entry"] is a for a in idx["archetypes"])
                assert got["experimental"] == ref.representative_match(*ref._observed(names, lands), idx)
            assert ic.tied_names(names, lands, idx) == ref.tied_names(names, lands, idx)
            assert ic.tied_names(names, lands, idx, None) == ref.tied_names(names, lands, idx, None)
            obs, land = ic._observed(names, lands)
            assert (obs, land) == ref._observed(names, lands)
            assert ic._ranked(obs, land, idx) == ref._ranked(obs, land, idx)
            assert ic.representative_match(names, lands, idx) == ref.representative_match(names, lands, idx)
    assert named > len(decks)  # most 8- and 20-card reads name an archetype


def test_mixed_index_of_all_formats(real):
    indexes, decks = real
    idx = sized_index(indexes, 150)
    for i, d in enumerate(decks[::8]):
        names, lands = observation(d, 20, seed=i)
        assert ic.identify_names(names, lands, idx) == ref.identify_names(names, lands, idx)
        assert ic.tied_names(names, lands, idx) == ref.tied_names(names, lands, idx)


# --- random indexes, including wrong shapes ---

POOL = ["Spell A", "spell b", "Spell C", "Spell D", "Fire // Ice", "fire", "Island", "Snow-Covered Island",
        "Steam Vents", "Lórien Revealed", "", " "]
names_st = st.sampled_from(POOL)
number = st.one_of(st.floats(-1, 2, allow_nan=False), st.integers(-1, 100),
                   st.sampled_from(["0.5", " 40 ", "", None, True, False, 0]))
odd = st.sampled_from([None, 5, "x", [], ["a"], {}])
row = st.one_of(st.fixed_dictionaries({"n": names_st}, optional={"w": number, "p": number, "c": number}),
                st.fixed_dictionaries({}, optional={"w": number}), odd)
pair = st.one_of(st.tuples(names_st, st.integers(-1, 4) | st.sampled_from(["2", None, 1.5])),
                 st.fixed_dictionaries({"n": names_st}, optional={"c": st.integers(-1, 4)}),
                 st.sampled_from([[], ["Spell A"], 3, ["Spell A", "x"]]))
rep = st.one_of(st.fixed_dictionaries({}, optional={"main": st.lists(pair, max_size=8), "side": st.lists(pair, max_size=3),
                                                     "id": st.integers(0, 3), "variant": st.sampled_from(["v", None])}),
                odd)
text = st.sampled_from(["A", "B", "C", "", None, 3])
archetype = st.one_of(
    st.fixed_dictionaries({}, optional={
        "name": text, "family": text,
        "signature": st.lists(row, max_size=6) | odd,
        "main": st.lists(row, max_size=6) | odd,
        "identity_lands": st.lists(names_st, max_size=3) | st.none(),
        "representatives": st.lists(rep, max_size=3) | odd,
    }),
    odd)
index_st = st.one_of(
    st.none(), odd,
    st.fixed_dictionaries({}, optional={"archetypes": st.lists(archetype, max_size=5) | odd,
                                        "version": st.sampled_from(["v1", "", None, 2]),
                                        "built_at": st.sampled_from(["b", "", None])}))
seen = st.lists(st.one_of(names_st, st.sampled_from([None, 0])), max_size=10)


def outcome(fn, *args):
    try:
        return "ok", fn(*args)
    except Exception as e:  # the plain reading's error types differ (AttributeError for TypeError)
        return "error", type(e).__name__


def agree(native, plain, *args):
    got, want = outcome(native, *args), outcome(plain, *args)
    if want[0] == "ok":
        assert got == want
    else:
        assert got[0] == "error"


@settings(max_examples=400, deadline=None)
@given(seen, st.lists(names_st, max_size=4), index_st)
def test_random_indexes_agree_with_plain_reading(names, lands, idx):
    agree(ic.identify_names, ref.identify_names, names, lands, idx)
    agree(ic.tied_names, ref.tied_names, names, lands, idx)
    agree(ic.representative_match, ref.representative_match, [n for n in names if n != 0], lands, idx)
    obs, land = ref._observed([n for n in names if n != 0], lands)
    agree(ic._ranked, ref._ranked, obs, land, idx)
    agree(ic._ranked, ref._ranked, obs | {""}, land, idx)  # a caller's set may hold the empty key


wild = st.recursive(st.none() | st.booleans() | st.integers() | st.floats() | st.text(max_size=5),
                    lambda c: st.lists(c, max_size=4) | st.dictionaries(st.sampled_from(
                        ["archetypes", "name", "family", "signature", "main", "n", "w", "p", "c", "count",
                         "identity_lands", "representatives", "side", "id", "variant", "version"]), c, max_size=5),
                    max_leaves=25)


@settings(max_examples=400, deadline=None)
@given(wild, wild, wild, st.one_of(st.none(), st.integers(-3, 5), wild))
def test_any_values_never_crash(names, lands, idx, limit):
    for call in (lambda: ic.identify_names(names, lands, idx), lambda: ic.tied_names(names, lands, idx, limit),
                 lambda: ic.representative_match(names, lands, idx), lambda: ic._ranked(names, lands, idx),
                 lambda: ic._observed(names, lands)):
        try:
            call()
        except Exception:
            pass


def test_nan_and_infinite_weights_rank_as_the_interpreter_sorts():
    def a(name, w, p=0):
        return {"name": name, "signature": [{"n": "Spell A", "w": w}], "main": [{"n": "Spell B", "p": p}, {"n": "Spell C", "p": p}]}
    idx = {"archetypes": [a("A", 0.5, "nan"), a("B", 0.9), a("C", "inf"), a("D", 0.7, "nan"), a("E", 0.6)]}
    obs, land = ic._observed(["Spell A", "Spell B", "Spell C"], [])
    got = [(s, e["name"]) for s, _, e in ic._ranked(obs, land, idx)]
    want = [(s, e["name"]) for s, _, e in ref._ranked(obs, land, idx)]
    assert [n for _, n in got] == [n for _, n in want]
    assert all(math.isnan(x) and math.isnan(y) or x == y for (x, _), (y, _) in zip(got, want))

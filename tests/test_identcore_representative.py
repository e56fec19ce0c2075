"""The representative match of service.identcore."""

import pytest

import service.identcore as ic
from support import identcore_ref as ref
from support.identcore_fixtures import SPELLS, arch, index

S = SPELLS
INSUFFICIENT = {"name": None, "reason": "insufficient_evidence", "candidates": []}


def rep(rid, cards, side=(), variant=None, **extra):
    r = {"id": rid, "main": [[n, 4] for n in cards], "side": [{"n": n, "c": 1} for n in side], **extra}
    if variant is not None:
        r["variant"] = variant
    return r


def with_reps(name, reps, family=None, identity=None):
    a = arch(name, family, identity=identity)
    a["representatives"] = reps
    return a


def match(names, lands, *archetypes):
    idx = index(*archetypes)
    got = ic.representative_match(names, lands, idx)
    assert got == ref.representative_match(names, lands, idx)
    return got


# (names, lands, archetypes, expected best name, score, coverage, reason, margin)
WORKED = [
    # six nonland cards all in one list
    (S[:6], [], [with_reps("A", [rep("a1", S[:6])])], "A", 1.0, 1.0, "accepted", 1.0),
    # four nonland cards, three of them in the list: 0.75 x 0.5
    (S[:4], [], [with_reps("A", [rep("a1", S[:3])])], None, 0.375, 0.75, "ambiguous_or_thin", 0.375),
    # an observed land outside the list still weighs 0.15 in the divisor
    (S[:3] + ["Steam Vents"], ["Steam Vents"], [with_reps("A", [rep("a1", S[:3])])], None, 0.4762, 0.952,
     "ambiguous_or_thin", 0.4762),
    # basic lands are never hits and add nothing to the divisor
    (S[:3] + ["Island", "Snow-Covered Swamp"], [], [with_reps("A", [rep("a1", S[:3] + ["Island", "Snow-Covered Swamp"])])],
     "A", 0.5, 1.0, "accepted", 0.5),
    # two identity lands and one spell pass the gate; identity lands weigh in full
    (S[:1] + ["Steam Vents", "Spirebluff Canal"], ["Steam Vents", "Spirebluff Canal"],
     [with_reps("A", [rep("a1", S[:1] + ["Steam Vents", "Spirebluff Canal"])], identity=["Steam Vents", "Spirebluff Canal"])],
     "A", 0.5, 1.0, "accepted", 0.5),
    # an identity land not marked as a land counts as a spell and as an identity hit
    (S[:5], [], [with_reps("A", [rep("a1", S[:5])], identity=[S[4]])], "A", 1.0, 1.0, "accepted", 1.0),
    (S[:5], [], [with_reps("A", [rep("a1", S[:5])])], "A", 0.8333, 1.0, "accepted", 0.8333),
    # a single family scoring 0.5 is accepted with a margin of 0.5
    (S[:10], [], [with_reps("B", [rep("b1", S[4:9])], identity=[S[4]])], "B", 0.5, 0.5, "accepted", 0.5),
    # 0.6 against 0.5: the difference is just below 0.1, reported as 0.1
    (S[:10], [], [with_reps("A", [rep("a1", S[:6])]), with_reps("B", [rep("b1", S[4:9])], identity=[S[4]])],
     None, 0.6, 0.6, "ambiguous_or_thin", 0.1),
]


@pytest.mark.parametrize("names, lands, archetypes, name, score, coverage, reason, margin", WORKED)
def test_worked_numbers(names, lands, archetypes, name, score, coverage, reason, margin):
    got = match(names, lands, *archetypes)
    assert (got["name"], got["score"], got["observed_coverage"], got["reason"], got["margin"]) == \
        (name, score, coverage, reason, margin)
    assert list(got) == ["name", "family", "variant", "score", "matched", "representative_id", "observed_coverage",
                         "reason", "margin", "candidates"]
    best = got["candidates"][0]
    assert list(best) == ["name", "family", "variant", "score", "matched", "representative_id", "observed_coverage"]
    # a declined read keeps the archetype's name in its first candidate only
    assert best["name"] == (name if name is not None else archetypes[0]["name"])
    assert {k: v for k, v in got.items() if k in best and k != "name"} == {k: v for k, v in best.items() if k != "name"}


@pytest.mark.parametrize(
    "names, lands, archetypes",
    [
        ([], [], [with_reps("A", [rep("a1", S[:6])])]),
        (S[:2] + ["Island", "Plains"], [], [with_reps("A", [rep("a1", S[:2] + ["Island", "Plains"])])]),
        # three hits that are all lands outside the identity lands never pass
        (["Steam Vents", "Spirebluff Canal", "Fiery Islet"], ["Steam Vents", "Spirebluff Canal", "Fiery Islet"],
         [with_reps("A", [rep("a1", ["Steam Vents", "Spirebluff Canal", "Fiery Islet"])], identity=["Steam Vents"])]),
        # a row with no copies is not in the list
        (S[:3], [], [with_reps("A", [{"id": "a1", "main": [[S[0], 4], [S[1], 4], [S[2], 0]]}])]),
        (S[:3], [], [with_reps("A", [])]),
        (S[:3], [], [arch("A")]),
    ],
)
def test_insufficient_evidence(names, lands, archetypes):
    assert match(names, lands, *archetypes) == INSUFFICIENT


@pytest.mark.parametrize("idx", [None, {}, {"archetypes": None}, {"archetypes": []}, []])
def test_no_index(idx):
    got = ic.representative_match(S[:6], [], idx)
    assert got == INSUFFICIENT and list(got) == ["name", "reason", "candidates"]


def test_lists_and_families_compete_for_one_place():
    a = with_reps("A1", [rep("a1", S[:3]), rep("a2", S[:5], variant="big"), rep("a3", S[:5])], family="Fam")
    b = with_reps("A2", [rep("b1", S[:6])], family="Fam")
    c = with_reps("C", [rep("c1", S[:4])])
    got = match(S[:6], [], a, b, c)
    assert [(x["name"], x["representative_id"], x["variant"]) for x in got["candidates"]] == \
        [("A2", "b1", None), ("C", "c1", None)]
    got = match(S[:6], [], a, c)
    # the first of two lists with the same rounded score stays
    assert got["candidates"][0]["representative_id"] == "a2" and got["candidates"][0]["variant"] == "big"


def test_equal_scores_rank_by_family_and_only_three_appear():
    archs = [with_reps(n, [rep(n.lower(), S[:4])], family=f) for n, f in
             [("D", "delta"), ("B", "bravo"), ("A", "alpha"), ("C", "charlie")]]
    got = match(S[:6], [], *archs)
    assert [c["family"] for c in got["candidates"]] == ["alpha", "bravo", "charlie"]
    assert got["reason"] == "ambiguous_or_thin" and got["margin"] == 0.0
    assert got["name"] is None and got["candidates"][0]["name"] == "A"


def test_representative_without_id_or_variant():
    a = with_reps("A", [{"main": [[n, 1] for n in S[:6]]}])
    got = match(S[:6], [], a)
    assert got["variant"] is None and got["representative_id"] is None
    assert got["matched"] == sorted(n.lower() for n in S[:6])


def test_family_falls_back_to_name_and_arguments_stay_unchanged():
    a = with_reps("A", [rep("a1", S[:6])], family="")
    idx = index(a)
    names, lands = list(S[:6]), []
    before = repr(idx)
    got = ic.representative_match(names, lands, idx)
    assert got["family"] == "A" and repr(idx) == before and names == S[:6]


@pytest.mark.parametrize(
    "archetypes, names, error",
    [
        ([{"name": "A", "identity_lands": None, "representatives": []}], S[:3], TypeError),
        ([["A"]], S[:3], TypeError),
        ([{"family": "", "representatives": []}], S[:3], KeyError),
        ([{"family": "F", "representatives": [rep("x", S[:3])]}], S[:3], KeyError),
        ([with_reps("A", [{"main": [[S[0]]]}])], S[:3], IndexError),
        ([with_reps("A", [{"main": [[S[0], "four"]]}])], S[:3], ValueError),
        ([with_reps("A", [["not", "a", "list"]])], S[:3], TypeError),
        ([with_reps("A", [rep("a1", S[:3])])], S[:2] + [7], TypeError),
    ],
)
def test_malformed_index_raises(archetypes, names, error):
    with pytest.raises(error):
        ic.representative_match(names, [], index(*archetypes))


def test_unneeded_names_are_not_read():
    # an archetype whose family is set needs no name until one of its lists passes
    assert ic.representative_match(S[:3], [], index({"family": "F", "representatives": [rep("x", S[:2])]})) == INSUFFICIENT


def test_empty_keys_follow_the_plain_reading():
    # names keyed as given: a missing name is the empty key, which no list holds
    a = with_reps("A", [rep("a1", S[:3])], identity=[None])
    for lands in ([], [None]):
        got = match(S[:3] + [None], lands, a)
        assert got["observed_coverage"] == 0.75

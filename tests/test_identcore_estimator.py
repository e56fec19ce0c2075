"""The live estimator of service.identcore: observation, ranking,
identify_names and tied_names."""

from decimal import ROUND_HALF_EVEN, Decimal

import pytest
from hypothesis import given, settings, strategies as st

import service.identcore as ic
from support import identcore_ref as ref
from support.identcore_fixtures import SPELLS, arch, index

S = SPELLS


def ranked_names(rows):
    return [(round(score, 12), matched, entry["name"]) for score, matched, entry in rows]


# --- observation ---

def test_observed_skips_empty_names_and_basics():
    obs, land = ic._observed(["Murktide Regent", "", None, "ISLAND", " Snow-Covered Swamp ", "Fire // Ice"],
                             ["Steam Vents", None, "Island"])
    assert obs == {"murktide regent", "fire"}
    assert land == {"steam vents", ""} | ic.BASICS
    assert (obs, land) == ref._observed(["Murktide Regent", "", None, "ISLAND", " Snow-Covered Swamp ", "Fire // Ice"],
                                        ["Steam Vents", None, "Island"])


@pytest.mark.parametrize("names, lands, error", [([5], [], TypeError), (["A"], [5], TypeError), (None, [], TypeError)])
def test_observed_errors(names, lands, error):
    with pytest.raises(error):
        ic._observed(names, lands)


# --- ranking ---

@pytest.mark.parametrize("idx", [None, {}, {"archetypes": []}, {"archetypes": None}, [], {"version": "x"}])
def test_no_index_gives_no_ranking(idx):
    assert ic._ranked({"spell a", "spell b"}, set(), idx) == []
    assert ic.identify_names(S[:3], [], idx) is None
    assert ic.tied_names(S[:5], [], idx) == []


B_SCORE = 0.5 + 50 * 0.2 / 100 + 50 * 0.2 / 100

# (observed names, land names, archetypes, expected rows as (score, matched, name))
RANKING = [
    # a weight of 0.45 alone keeps an archetype; 0.449 does not
    (S[:2], [], [arch("A", sig=[(S[0], 0.45)])], [(0.45, ["spell a"], "A")]),
    (S[:2], [], [arch("A", sig=[(S[0], 0.449)])], []),
    # the same card marked as a land counts a quarter and nothing toward the nonland floor
    (S[:2], [S[0]], [arch("A", sig=[(S[0], 0.45)])], []),
    (S[:2], [S[0]], [arch("A", sig=[(S[0], 0.45), (S[1], 0.4)])], [(0.5125, ["spell a", "spell b"], "A")]),
    # the staple-supported path: one signature hit of 0.2 and two staples
    (S[:3], [], [arch("A", sig=[(S[0], 0.2)], main=[(S[1], 50), (S[2], 100)])],
     [(0.5, ["spell a", "spell b", "spell c"], "A")]),
    (S[:3], [], [arch("A", sig=[(S[0], 0.2)], main=[(S[1], 50)])], []),
    (S[:3], [], [arch("A", sig=[(S[0], 0.199)], main=[(S[1], 50), (S[2], 100)])], []),
    # staples alone never keep an archetype
    (S[:6], [], [arch("A", sig=[("Other", 1.0)], main=[(n, 100) for n in S[:6]])], []),
    # a signature card also listed as a staple counts once, as a signature card
    (S[:3], [], [arch("A", sig=[(S[0], 0.3), (S[1], 0.2)], main=[(S[0], 100), (S[2], 100)])],
     [(0.7, ["spell a", "spell b", "spell c"], "A")]),
    # a signature card never counts as a staple, observed or not
    (S[:3], [], [arch("A", sig=[(S[0], 0.5), ("Unseen", 0.1)], main=[("Unseen", 100), (S[1], 50)])],
     [(0.6, ["spell a", "spell b"], "A")]),
    # duplicates count once, with the first row's weight or presence
    (S[:3], [], [arch("A", sig=[(S[0], 0.5), ("SPELL A", 0.9)], main=[(S[1], 50), (S[1], 100)])],
     [(0.6, ["spell a", "spell b"], "A")]),
    # both faces of a signature card match the front face seen
    (["Fire", S[0]], [], [arch("A", sig=[("Fire // Ice", 0.5)])], [(0.5, ["fire"], "A")]),
    # basic lands are never evidence
    (["Island", "snow-covered island", "MOUNTAIN"], [], [arch("A", sig=[("Island", 1.0)], main=[("Mountain", 100)])], []),
    # matched: signature hits in signature order, then staples in main order; equal scores keep index order
    (S[:5], [], [arch("B", sig=[(S[3], 0.25), (S[1], 0.25)], main=[(S[4], 50), (S[0], 50)]),
                 arch("A", sig=[(S[2], B_SCORE)])],
     [(B_SCORE, ["spell d", "spell b", "spell e", "spell a"], "B"), (B_SCORE, ["spell c"], "A")]),
    # weights and presences as numbers, numeric text, or empty
    (S[:3], [], [arch("A", sig=[(S[0], "0.5"), (S[1], None), (S[2], "")], main=[])], [(0.5, ["spell a", "spell b", "spell c"], "A")]),
    (S[:3], [], [arch("A", sig=[(S[0], 1)], main=[(S[1], " 50 "), (S[2], None)])], [(1.1, ["spell a", "spell b", "spell c"], "A")]),
]


@pytest.mark.parametrize("names, lands, archetypes, expected", RANKING)
def test_ranking(names, lands, archetypes, expected):
    idx = index(*archetypes)
    obs, land = ic._observed(names, lands)
    got = ic._ranked(obs, land, idx)
    assert ranked_names(got) == [(round(s, 12), m, n) for s, m, n in expected]
    assert got == ref._ranked(obs, land, idx)
    assert all(any(entry is a for a in idx["archetypes"]) for _, _, entry in got)


def test_ranking_reads_any_membership_container():
    idx = index(arch("A", sig=[(S[0], 0.5)], main=[(S[1], 100), (S[2], 100)]))
    for names, lands in ((["spell a", "spell b"], ()), (("spell a", "spell b"), ["spell a"]),
                         ({"spell a": 1, "spell b": 2}, frozenset()), (frozenset({"spell a", "\ud800"}), set())):
        assert ic._ranked(names, lands, idx) == ref._ranked(names, lands, idx)


@pytest.mark.parametrize(
    "idx, error",
    [
        ([{"name": "A"}], TypeError),
        ({"archetypes": [["A"]]}, TypeError),
        ({"archetypes": [{"name": "A", "signature": [["Spell A", 1]]}]}, TypeError),
        ({"archetypes": [{"name": "A", "signature": 5}]}, TypeError),
        ({"archetypes": [{"name": "A", "signature": [{"n": "Spell A", "w": "heavy"}]}]}, ValueError),
        ({"archetypes": [{"name": "A", "signature": [{"n": "Spell A", "w": [1]}]}]}, TypeError),
        ({"archetypes": [{"name": "A", "signature": [{"n": 7, "w": 1}]}]}, TypeError),
        ({"archetypes": [{"name": "A", "signature": [{"n": "Spell A", "w": 1}], "main": [{"n": "Spell B", "p": "x"}]}]},
         ValueError),
    ],
)
def test_malformed_index_raises(idx, error):
    with pytest.raises(error):
        ic._ranked({"spell a", "spell b"}, set(), idx)


def test_unobserved_rows_are_not_read_beyond_their_name():
    # a plain reading never converts the weight of a card it did not see
    idx = index(arch("A", sig=[("Unseen", "heavy"), (S[0], 0.5)], main=[("Unseen too", "x")]))
    assert ranked_names(ic._ranked({"spell a"}, set(), idx)) == [(0.5, ["spell a"], "A")]


# --- identify_names ---

SIX = [(S[i], w) for i, w in enumerate([0.5, 0.25, 0.125, 0.0625, 0.03125, 0.03125])]


def top_and_runner(runner_w, seen=6):
    """A top of score 1.15 with six matched cards (one signature card, five
    staples of presence 0) and a runner-up of another family."""
    top = arch("Top", family="Top Family", sig=[(S[0], 1.15)], main=[(n, 0) for n in S[1:6]])
    runner = arch("Runner", sig=[(S[6], runner_w)])
    return index(top, runner), S[:seen] + [S[6]]


@pytest.mark.parametrize(
    "names, lands, idx, expected",
    [
        # one nonbasic card: declined without reading the index (a wrong-shaped one would raise)
        ([S[0], "Island", "Forest"], [], [1, 2], None),
        # two signature cards, score 0.9: 0.9 / 1.05 * 2/6 is below 0.4
        (S[:2], [], index(arch("A", sig=[(S[0], 0.45), (S[1], 0.45)])), None),
        # six matched, score 1.0, no other family: 1.0 / 1.15
        (S[:6], [], index(arch("A", sig=SIX)), ("A", 0.87, "A")),
        # three matched keep half the ratio: 0.875 / 1.025 / 2
        (S[:3], [], index(arch("A", sig=SIX)), ("A", 0.43, "A")),
        # leading by exactly 1.15 times the runner-up is enough
        (top_and_runner(1.0)[1], [], top_and_runner(1.0)[0], ("Top", 0.5, "Top Family")),
        (top_and_runner(1.01)[1], [], top_and_runner(1.01)[0], None),
        # variants of the top's own family never decline it
        (S[:6], [], index(arch("A1", "Fam", sig=SIX), arch("A2", "Fam", sig=SIX[:5])), ("A1", 0.87, "Fam")),
        # an empty name reads "?", an empty family falls back to the name
        (S[:6], [], index(arch("", "Fam", sig=SIX)), ("?", 0.87, "Fam")),
        (S[:6], [], index(arch("A", "", sig=SIX)), ("A", 0.87, "A")),
    ],
)
def test_identify_names(names, lands, idx, expected):
    got = ic.identify_names(names, lands, idx)
    if expected is None:
        assert got is None
    else:
        assert (got["name"], got["confidence"], got["family"]) == expected
    if isinstance(idx, dict):
        assert got == ref.identify_names(names, lands, idx)


def test_read_record():
    idx = index(arch("A", "Fam", sig=SIX), arch("B", sig=[(S[0], 0.5)]), arch("C", sig=[(S[1], 0.45)]),
                arch("D", sig=[(S[2], 0.2)]))
    read = ic.identify_names(S[:6] + ["Steam Vents"], ["Steam Vents"], idx)
    assert list(read) == ["name", "confidence", "matched", "entry", "family", "source", "classifier_version",
                          "index_version", "candidates", "experimental"]
    assert read["entry"] is idx["archetypes"][0]
    assert read["matched"] == [k.lower() for k in S[:6]]
    assert read["source"] == "weighted_signatures" and read["classifier_version"] == "rules-exemplars-3"
    assert read["index_version"] == "2025-06-30"
    assert [(c["name"], c["score"]) for c in read["candidates"]] == [("A", 1.0), ("B", 0.5), ("C", 0.45)]
    assert all(list(c) == ["name", "score", "matched"] for c in read["candidates"])
    obs, land = ic._observed(S[:6] + ["Steam Vents"], ["Steam Vents"])
    assert read["experimental"] == ic.representative_match(obs, land, idx)
    assert read == ref.identify_names(S[:6] + ["Steam Vents"], ["Steam Vents"], idx)


@pytest.mark.parametrize("n_arch, n_cands", [(1, 1), (2, 2), (3, 3), (4, 3)])
def test_candidates_follow_the_ranking(n_arch, n_cands):
    others = [arch(f"O{i}", sig=[(S[0], 0.5 - i * 0.01)]) for i in range(n_arch - 1)]
    read = ic.identify_names(S[:6], [], index(arch("A", sig=SIX), *others))
    assert len(read["candidates"]) == n_cands and read["candidates"][0]["name"] == "A"


@pytest.mark.parametrize(
    "extra, version",
    [({"version": "", "built_at": "2025-06-29T06:00Z"}, "2025-06-29T06:00Z"),
     ({"version": None, "built_at": None}, None),
     ({"version": 7}, 7),
     ({"version": "", "built_at": ""}, None)],
)
def test_index_version(extra, version):
    idx = index(arch("A", sig=SIX), **extra)
    assert ic.identify_names(S[:6], [], idx)["index_version"] == version


@pytest.mark.parametrize(
    "w, score",
    [(1.0625, 1.062), (1.1875, 1.188), (0.5625, 0.562), (1.0635, 1.063), (1.2345, 1.234), (1.2355, 1.236),
     (0.4445, 0.445), (0.9995, 1.0), (1.00049999, 1.0)],
)
def test_scores_round_half_even_on_the_exact_value(w, score):
    exact = float(Decimal(w).quantize(Decimal("0.001"), rounding=ROUND_HALF_EVEN))
    assert exact == score
    read = ic.identify_names(S[:6], [], index(arch("A", sig=[(S[0], w)], main=[(n, 0) for n in S[1:6]])))
    assert read["candidates"][0]["score"] == score


def test_declined_read_never_calls_the_representative_match(monkeypatch):
    calls = []
    monkeypatch.setattr(ic, "representative_match", lambda *a: calls.append(a) or {"stub": True})
    assert ic.identify_names(S[:2], [], index(arch("A", sig=[(S[0], 0.45), (S[1], 0.45)]))) is None
    assert calls == []
    read = ic.identify_names(S[:6], [], index(arch("A", sig=SIX)))
    assert read["experimental"] == {"stub": True}
    assert calls[0][0] == {k.lower() for k in S[:6]} and calls[0][1] >= ic.BASICS


def test_rebound_helpers_are_called(monkeypatch):
    idx = index(arch("A", sig=SIX))
    seen = []
    monkeypatch.setattr(ic, "_observed", lambda n, l: seen.append("obs") or ref._observed(n, l))
    monkeypatch.setattr(ic, "_ranked", lambda n, l, i: seen.append("rank") or ref._ranked(n, l, i))
    assert ic.identify_names(S[:6], [], idx) == ref.identify_names(S[:6], [], idx)
    assert ic.tied_names(S[:6], [], idx) == []
    assert seen == ["obs", "rank", "obs", "rank"]


def test_rebound_constants_are_read_at_call_time(monkeypatch):
    idx, names = top_and_runner(1.01)
    monkeypatch.setattr(ic, "FAMILY_MARGIN", 0.001)
    assert ic.identify_names(names, [], idx)["name"] == "Top"
    monkeypatch.setattr(ic, "VERSION", "v-test")
    assert ic.identify_names(names, [], idx)["classifier_version"] == "v-test"


# --- tied_names ---

def close_families(*scores, families=None):
    archs = [arch("Top", "F0", sig=[(S[0], 1.15)], main=[(n, 0) for n in S[1:6]])]
    for i, sc in enumerate(scores):
        fam = families[i] if families else f"F{i + 1}"
        archs.append(arch(f"R{i + 1}", fam, sig=[(S[6 + i], sc)]))
    return index(*archs)


@pytest.mark.parametrize(
    "idx, names, lands, limit, expected",
    [
        (close_families(1.01), S[:7], [], 3, ["Top", "R1"]),
        (close_families(1.0), S[:7], [], 3, []),  # exactly at the floor
        # three nonland cards seen: too few, whatever the scores
        (close_families(1.01), S[:3] + [S[6]], [S[1]], 3, []),
        (close_families(1.01), S[:3] + [S[6]], [], 3, ["Top", "R1"]),
        (close_families(1.1, 1.05), S[:9], [], 2, ["Top", "R1"]),
        (close_families(1.1, 1.05), S[:9], [], None, ["Top", "R1", "R2"]),
        (close_families(1.1, 1.05), S[:9], [], 0, []),
        (close_families(1.1, 1.05), S[:9], [], -1, ["Top", "R1"]),
        # an archetype ranked between two of one family does not split it
        (close_families(1.1, 1.05, families=["F1", "F0"]), S[:9], [], 3, ["Top", "R1"]),
        (close_families(1.1, 1.05, families=["F0", "F0"]), S[:9], [], 3, []),
        # a read declined for low confidence without a close family gives none
        (index(arch("A", sig=[(S[0], 0.45), (S[1], 0.45)])), S[:4], [], 3, []),
    ],
)
def test_tied_names(idx, names, lands, limit, expected):
    assert ic.tied_names(names, lands, idx, limit) == expected
    assert ref.tied_names(names, lands, idx, limit) == expected
    if expected:
        assert ic.identify_names(names, lands, idx) is None


def test_tied_names_default_limit_and_empty_name():
    idx = close_families(1.14, 1.13, 1.12, families=["F1", "F2", ""])
    idx["archetypes"][1]["name"] = ""
    assert ic.tied_names(S[:10], [], idx) == ["Top", "?", "R2"]
    assert ic.tied_names(S[:10], [], idx, None) == ["Top", "?", "R2", "R3"]


@settings(max_examples=300, deadline=None)
@given(st.floats(0.45, 1e308, allow_nan=False) | st.floats(0.45, 10.0).map(lambda x: round(x, 4) + 0.0005))
def test_rounding_matches_the_interpreter(w):
    idx = index(arch("A", sig=[(S[0], w)], main=[(n, 0) for n in S[1:6]]))
    read = ic.identify_names(S[:6], [], idx)
    assert read["candidates"][0]["score"] == round(w, 3)
    assert read["confidence"] == round(w / (w + 0 + 0.15) * 1.0, 2)

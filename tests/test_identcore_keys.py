"""Card keys, deck counts and fingerprints of service.identcore."""

import hashlib
import json
import os
from collections import Counter

import pytest
from hypothesis import given, settings, strategies as st

import service.identcore as ic
from support import identcore_ref as ref

# Every character the interpreter's str.isspace() (and re's \s) counts as space.
PY_SPACES = "".join(chr(c) for c in range(0x110000) if chr(c).isspace())


BASIC_LANDS = ["Plains", "Island", "Swamp", "Mountain", "Forest", "Wastes"]


@pytest.mark.parametrize("name", BASIC_LANDS + ["Snow-Covered " + b for b in BASIC_LANDS])
def test_basic_lands_are_never_evidence(name):
    # Seen or not, a basic land names no archetype; it is always a land.
    obs, land = ic._observed([name, f"  {name.upper()} ", "Murktide Regent"], [])
    assert obs == {"murktide regent"}
    assert name.lower() in land
    assert (obs, land) == ref._observed([name, f"  {name.upper()} ", "Murktide Regent"], [])


@pytest.mark.parametrize("name", ["Tropical Island", "Flooded Strand", "Snow-Covered Lands", "Plainswalk"])
def test_other_lands_are_evidence(name):
    obs, land = ic._observed([name], [])
    assert obs == {name.lower()} and name.lower() not in land


@pytest.mark.parametrize(
    "name, key",
    [
        ("Lightning Bolt", "lightning bolt"),
        ("  Fire // Ice  ", "fire"),  # split card
        ("Fire//Ice", "fire"),
        ("Wear/Tear", "wear"),
        ("Wear / Tear", "wear"),
        ("Brazen Borrower // Petty Theft", "brazen borrower"),  # adventure
        ("Delver of Secrets // Insectile Aberration", "delver of secrets"),  # double-faced
        ("Tamiyo, Inquisitive Student // Tamiyo, Seasoned Scholar", "tamiyo, inquisitive student"),
        ("Who // What // When // Where // Why", "who"),  # several parts
        ("Snow-Covered Island", "snow-covered island"),
        ("SNOW-COVERED SWAMP", "snow-covered swamp"),
        ("Lórien Revealed", "lórien revealed"),
        ("LÓRIEN REVEALED", "lórien revealed"),
        ("Jötun Grunt", "jötun grunt"),
        ("Séance", "séance"),
        ("\u00a0Ragavan, Nimble Pilferer\u3000", "ragavan, nimble pilferer"),
        ("Fire\u2003//\u2003Ice", "fire"),
        ("\x1cSpell Pierce\x1f", "spell pierce"),  # separators count as space for str.strip
        ("Mountain\u200b", "mountain\u200b"),  # zero-width space is not white space
        ("\ufeffForest", "\ufeffforest"),
        ("ΟΔΥΣΣΕΥΣ", "οδυσσευς"),  # final sigma, as str.lower does it
        ("İ", "i\u0307"),  # full lower-case mapping, two code points
        ("/Fire", ""),
        (" // Ice", ""),
        ("", ""),
        ("   \t\n", ""),
        (None, ""),
    ],
)
def test_card_key(name, key):
    assert ic.card_key(name) == key
    assert ic.card_key(key) == key  # a key keys to itself


@pytest.mark.parametrize("ws", list(PY_SPACES))
def test_every_interpreter_space_is_trimmed_and_absorbed(ws):
    assert ic.card_key(f"{ws}{ws}Fire{ws}/{ws}/{ws}Ice{ws}") == "fire"
    assert ic.card_key(f"A{ws}B") == f"a{ws}b"


@pytest.mark.parametrize("bad", [5, 1.5, b"Bolt", ["Bolt"], 0, False])
def test_card_key_rejects_non_text(bad):
    with pytest.raises(TypeError):
        ic.card_key(bad)


@settings(max_examples=300, deadline=None)
@given(st.text(alphabet=st.characters(codec=None), max_size=30)
       | st.lists(st.sampled_from(["a", "B", "/", "//", " ", "\u00a0", "\u2028", "Ü", "ß", "İ", "Σ", "\x85"]),
                  max_size=12).map("".join))
def test_card_key_agrees_with_interpreter(name):
    assert ic.card_key(name) == ref.card_key(name)


def test_card_key_with_lone_surrogate():
    assert ic.card_key(" \ud800X / y") == "\ud800x"


# --- counts ---

@pytest.mark.parametrize(
    "rows, expected",
    [
        ([{"name": "Bolt", "count": 2}, {"n": "bolt", "c": 3}], {"bolt": 5}),
        ([{"name": "Bolt"}], {"bolt": 1}),
        ([{"name": "Bolt", "count": None, "c": 3}], {}),  # present but null
        ([{"name": None, "n": "Bolt", "c": 2}], {}),
        ([{"count": 4}], {}),
        ([("Bolt", "3")], {"bolt": 3}),
        ([("Bolt", " +3\n")], {"bolt": 3}),
        ([("Bolt", "٣")], {"bolt": 3}),  # int() reads any decimal digit
        ([("Bolt", "1_0")], {"bolt": 10}),
        ([("Bolt", " -2 ")], {}),
        ([("Bolt", 2.9)], {"bolt": 2}),
        ([("Bolt", -2.9)], {}),
        ([("Bolt", 0.5)], {}),
        ([("Bolt", 0)], {}),
        ([("Bolt", -1)], {}),
        ([("Bolt", None)], {}),
        ([("Bolt", "")], {}),
        ([("Bolt", True)], {"bolt": 1}),
        ([("Bolt", False)], {}),
        ([["Bolt", 2, "extra"]], {"bolt": 2}),
        ([("", "word")], {}),  # empty key skips the row before copies are read
        ([("/Fire", 2)], {}),
        ([("Fire // Ice", 1), ("Fire", 2), ("FIRE/ice", 1)], {"fire": 4}),
        ([("Bolt", 10**30), ("Bolt", 10**30)], {"bolt": 2 * 10**30}),
        ([("Bolt", 2**63 - 1), ("Bolt", 1)], {"bolt": 2**63}),
        (None, {}),
        ([], {}),
        ((), {}),
    ],
)
def test_counts(rows, expected):
    got = ic.counts(rows)
    assert isinstance(got, Counter)
    assert dict(got) == expected
    assert got["not a card"] == 0
    assert got == ref.counts(rows)


@pytest.mark.parametrize(
    "rows, error",
    [
        ([("Bolt", "three")], ValueError),
        ([("Bolt", "2.5")], ValueError),
        ([("Bolt", [3])], TypeError),
        ([("Bolt", float("inf"))], OverflowError),
        ([("Bolt", float("nan"))], ValueError),
        ([("Bolt",)], IndexError),
        ([["Bolt"]], IndexError),
        ([5], TypeError),
        ([(5, 1)], TypeError),
        ([{"name": 5}], TypeError),
        (5, TypeError),
    ],
)
def test_counts_errors_reach_the_caller(rows, error):
    with pytest.raises(error):
        ic.counts(rows)
    with pytest.raises(error):
        ic.fingerprint([("Island", 1)], rows)


def test_counts_keeps_first_counted_order_and_reads_any_iterable():
    rows = (r for r in [("B", 1), {"n": "A", "c": 2}, ("b", 1), ("C", 0), ("C", 1)])
    got = ic.counts(rows)
    assert list(got.items()) == [("b", 2), ("a", 2), ("c", 1)]


def test_counts_survives_rows_that_change_the_list():
    rows = []

    class Copies:
        def __int__(self):
            rows.clear()
            return 2

    rows.extend([("A", Copies()), ("B", 1)])
    assert dict(ic.counts(rows)) == {"a": 2}


# --- fingerprint ---

def sha20(text):
    return hashlib.sha256(text.encode("ascii")).hexdigest()[:20]


def test_fingerprint_fixed_values():
    assert ic.fingerprint([{"name": "Lightning Bolt", "count": 4}]) == sha20('[[["lightning bolt", 4]], []]')
    assert ic.fingerprint([]) == ic.fingerprint(None) == sha20("[[], []]")
    main = [("Lórien Revealed", 2), ("Fire // Ice", 1), ('Say "Hi"\\', 3)]
    side = [{"n": "Snow-Covered Island", "c": 1}, ("Z\U0001d504", 1), ("Z\uffff", 2)]
    text = ('[[["fire", 1], ["l\\u00f3rien revealed", 2], ["say \\"hi\\"\\\\", 3]], '
            '[["snow-covered island", 1], ["z\\uffff", 2], ["z\\ud835\\udd04", 1]]]')
    assert ic.fingerprint(main, side) == sha20(text)


def test_fingerprint_escapes_control_characters():
    main = [("a\x7fb\x01\tc", 1)]  # trailing blanks would be trimmed, inner ones stay
    assert ic.fingerprint(main) == sha20('[[["a\\u007fb\\u0001\\tc", 1]], []]')


DECK = [("Lightning Bolt", 4), ("Ragavan, Nimble Pilferer", 4), ("Fire // Ice", 2), ("Mountain", 10)]
SIDE = [("Blood Moon", 2), ("Fury", 3)]


@pytest.mark.parametrize(
    "main, side",
    [
        (list(reversed(DECK)), list(reversed(SIDE))),
        ([("Lightning Bolt", 1), ("Lightning Bolt", 3)] + DECK[1:], SIDE),
        ([(" LIGHTNING BOLT ", 4), ("ragavan, nimble pilferer", "4"), ("Fire/Ice", 2.5), {"n": "Mountain", "c": 10}],
         [{"name": "Blood Moon", "count": 2}, ("FURY // extra", 3), ("Unused", 0)]),
    ],
)
def test_fingerprint_stays_put(main, side):
    assert ic.fingerprint(main, side) == ic.fingerprint(DECK, SIDE)


@pytest.mark.parametrize(
    "main, side",
    [
        (DECK + [("Blood Moon", 2)], SIDE[1:]),  # a card moved from the sideboard
        (DECK, SIDE + DECK),
        (DECK[:-1] + [("Mountain", 9)], SIDE),
        (SIDE, DECK),
    ],
)
def test_fingerprint_changes(main, side):
    assert ic.fingerprint(main, side) != ic.fingerprint(DECK, SIDE)


def test_fingerprint_without_sideboard():
    assert ic.fingerprint(DECK) == ic.fingerprint(DECK, None) == ic.fingerprint(DECK, [])


deck_rows = st.lists(
    st.tuples(st.text(max_size=12) | st.sampled_from(["Bolt", "bolt ", "A/B", "ä", "\ud800", None]),
              st.integers(-2, 5) | st.sampled_from(["3", " 2 ", True, 1.7, None])),
    max_size=8)


@settings(max_examples=200, deadline=None)
@given(deck_rows, deck_rows)
def test_fingerprint_agrees_with_plain_reading(main, side):
    assert ic.fingerprint(main, side) == ref.fingerprint(main, side)
    assert ic.counts(main) == ref.counts(main)


def read_challenges(shared_data):
    with open(os.path.join(shared_data, "mtgo-challenges-2025h1.jsonl"), encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def test_real_decks_agree_with_plain_reading(shared_data):
    decks = read_challenges(shared_data)
    prints = set()
    for d in decks:
        main = [(name, n) for n, name in d["main"]]
        side = [{"n": name, "c": n} for n, name in d["side"]]
        for name, _ in main:
            assert ic.card_key(name) == ref.card_key(name)
        assert ic.counts(main) == ref.counts(main)
        fp = ic.fingerprint(main, side)
        assert fp == ref.fingerprint(main, side)
        prints.add(fp)
    assert len(prints) == len({json.dumps([sorted(d["main"]), sorted(d["side"])]) for d in decks})

"""Card text normalisation and the small helpers of the card model."""

import pytest

from service import cardlens as C
from support import cardlens_ref as R


@pytest.mark.parametrize("text,name,want", [
    ("Flying\n@i(This creature\ncan't be blocked.)@i", "", "flying"),
    ("Draw a card.\\nScry 1.", "", "draw a card.\nscry 1."),
    ("Draw a card.\r\nScry 1.", "", "draw a card.\nscry 1."),
    ("Deal 2 damage (or 3 (if kicked)).", "", "deal 2 damage (or 3 )."),
    ("Sacrifice a creature: Draw a card.@-Activate only once each turn.", "",
     "sacrifice a creature: draw a card. - activate only once each turn."),
    ("Ward\u2014Pay 2 life. It\u2019s  big", "", "ward - pay 2 life. it's big"),
    ("When Torvan, Keeper of Gates enters, Torvan's power doubles. Torvanic.", "Torvan, Keeper of Gates",
     "when ~ enters, ~'s power doubles. torvanic."),
    ("Ember deals 2. Frost taps.", "Ember // Frost", "~ deals 2. frost taps."),
    ("Ox gets +1/+1. Oxen.", "Ox", "ox gets +1/+1. oxen."),
    ("  \t\n@i(all reminder)@i\n(parens)\n@i", "", ""),
    (None, "Name", ""),
    ("Ab\t\tcd  ef", None, "ab cd ef"),
    ("\u00c9clair draws. \u00e9clair!", "\u00c9clair", "~ draws. ~!"),
])
def test_normalize(text, name, want):
    assert C.normalize(text, name) == want
    assert C.normalize(text=text, name=name) == want


@pytest.mark.parametrize("name,text,want", [
    # The name is cleaned like the text: its typographic apostrophe and dash
    # no longer keep it from its own self-references.
    ("Gisa\u2019s Favorite Shovel", "Gisa\u2019s Favorite Shovel deals 2 damage.", "~ deals 2 damage."),
    ("Ertai\u2014the Corrupted", "Ertai\u2014the Corrupted enters.", "~ enters."),
    ("Kaito\u2019s Scheme, Unbound", "Kaito\u2019s Scheme attacks.", "~ attacks."),
])
def test_name_is_cleaned_like_the_text(name, text, want):
    assert C.normalize(text, name) == want


@pytest.mark.parametrize("word,want", [("12", 12), ("0", 0), ("x", 2), ("a", 1), ("an", 1), ("six", 6),
                                       ("seven", 1), ("", 1), ("\u0663", 3)])
def test_count_words(word, want):
    got = C._n(word)
    assert got == want and type(got) is int


@pytest.mark.parametrize("text,want", [
    ("flying, first strike\nward {2}", {"flying", "first strike", "ward"}),
    ("double strike", {"double strike"}),
    ("flashback {2}{r}", set()),
    ("you move toward the breach", set()),
    ("haste.\n~ can't be blocked.", {"haste", "can't be blocked"}),
])
def test_keywords_from_text(text, want):
    assert C._kw_from_text(text) == want


@pytest.mark.parametrize("calls,want", [
    ([("a", 0.555)], {"a": 0.56}),
    ([("a", 0.555), ("a", 0.5)], {"a": 0.56}),
    ([("a", 0.125)], {"a": 0.12}),
    ([("a", 2.675)], {"a": 2.67}),
    ([("a", 0), ("b", -1.0)], {}),
    ([("a", 0.4), ("b", 0.6), ("a", 1.0)], {"a": 1.0, "b": 0.6}),
    ([("a", 2)], {"a": 2}),
])
def test_add_keeps_the_strongest_weight(calls, want):
    d = {}
    for axis, w in calls:
        C._add(d, axis, w)
    assert d == want and list(d) == list(want)
    assert [type(v) for v in d.values()] == [type(v) for v in want.values()]


def test_add_rounds_like_the_interpreter():
    import random
    rnd = random.Random(7)
    for _ in range(2000):
        w = rnd.uniform(0, 3)
        d = {}
        C._add(d, "a", w)
        assert d["a"] == round(w, 2)


@pytest.mark.parametrize("count, tokens", [("a", 1), ("an", 1), ("one", 1), ("two", 2), ("three", 3), ("four", 4),
                                           ("five", 5), ("six", 6), ("x", 2), ("3", 3), ("12", 12),
                                           ("seven", 1), ("many", 1)])
def test_token_makers_read_the_count_words(count, tokens):
    # The count words ("x" reads as two) and digits; any other word is one token.
    text = f"When ~ enters, create {count} 1/1 white Soldier creature tokens."
    got = C.extract("Maker", text)
    assert got["q"]["tok"] == tokens
    assert got == R.extract("Maker", text)


@pytest.mark.parametrize("flag, keyword", [("FLYING", "flying"), ("DEATHTOUCH", "deathtouch"),
                                           ("DEFENDER", "defender"), ("DOUBLE_STRIKE", "double strike"),
                                           ("FIRST_STRIKE", "first strike"), ("HASTE", "haste"),
                                           ("MENACE", "menace"), ("REACH", "reach"), ("TRAMPLE", "trample"),
                                           ("VIGILANCE", "vigilance")])
def test_client_keyword_flags_give_their_keyword(flag, keyword):
    got = C.extract("Bear", "", types="Creature", flags=[flag])
    assert got["kw"] == [keyword]
    assert got == R.extract("Bear", "", types="Creature", flags=[flag])


@pytest.mark.parametrize("bad", [3, b"x", ["a"]])
def test_wrong_kinds_raise(bad):
    with pytest.raises(TypeError):
        C.normalize(bad)
    with pytest.raises(TypeError):
        C._n(bad)

"""The tribal vocabulary pattern and tribal payoffs (with the game's
plurals, keyed by the singular type)."""

import re

import pytest

from service import cardlens as C


def test_vocabulary_pattern_text_and_captures():
    pat = C.tribe_regex(["Goblin", "Ox", "", None, "Elf", "Elves", "Fox"])
    assert isinstance(pat, re.Pattern) and pat.flags == re.U
    assert pat.pattern == r"(?<![a-z])(goblin|elves|elf|fox)(?:e?s)?(?![a-z])"
    text = "goblins and foxes, elf and elves; oxen; goblin's; hobgoblin"
    assert [m.group(1) for m in pat.finditer(text)] == ["goblin", "fox", "elf", "elves", "goblin"]


@pytest.mark.parametrize("words,text,want", [
    (["Elf"], "other elves you control", []),
    (["Assembly-Worker"], "assembly-workers you control", ["assembly-worker"]),
    (["GOBLIN", "goblin"], "goblin", ["goblin"]),
    ((w for w in ["Goblin"]), "goblin", ["goblin"]),
])
def test_vocabulary_pattern_cases(words, text, want):
    assert [m.group(1) for m in C.tribe_regex(words).finditer(text)] == want


@pytest.mark.parametrize("words", [[], ["Ox"], [None, ""]])
def test_empty_vocabulary_never_matches(words):
    pat = C.tribe_regex(words)
    assert pat.pattern == "(?!x)x" and pat.search("ox goblin x") is None


# The card-type vocabulary as the host builds it: types plus their plurals.
VOCAB = ["Elf", "Elves", "Goblin", "Dwarf", "Dwarves", "Wolf", "Wolves", "Mouse", "Mice", "Ox", "Oxen",
         "Merfolk", "Fish", "Mercenary", "Mercenaries", "Werewolf", "Werewolves", "Kor", "Fox", "Foxes"]


@pytest.mark.parametrize("text,want", [
    ("Other goblins you control get +1/+1.", ["goblin"]),
    ("Goblin spells you cast cost {1} less to cast.", ["goblin"]),
    ("Other elves you control get +1/+1.", ["elf"]),
    ("Each other Elf you control gets +1/+1.", ["elf"]),
    ("Dwarves you control have haste.", ["dwarf"]),
    ("Other wolves and werewolves you control get +1/+1.", ["werewolf", "wolf"]),
    ("Wolves you control get +1/+1.", ["wolf"]),
    ("Mice you control get +1/+0.", ["mouse"]),
    ("Other Oxen you control have vigilance.", ["ox"]),
    ("Other Merfolk you control get +1/+1.", ["merfolk"]),
    ("Other Fish you control get +1/+1.", ["fish"]),
    ("Other Kor you control have first strike.", ["kor"]),
    ("Mercenaries you control get +1/+0.", ["mercenary"]),
    ("Other foxes you control get +1/+1.", ["fox"]),
    ("Target Goblin gets +1/+1.", None),
    ("Create a 1/1 Goblin creature token.", None),
])
def test_tribal_payoffs_with_real_plurals(text, want):
    by_words = C.extract("Lord", text, types="C", tribe_words=[w.lower() for w in VOCAB])
    by_pattern = C.extract("Lord", text, types="C", tribe_words=C.tribe_regex(VOCAB))
    assert by_words.get("wt") == want
    assert by_pattern.get("wt") == want


def test_short_words_are_never_examined():
    assert "wt" not in C.extract("X", "Other oxs you control.", types="C", tribe_words=["ox"])


from hypothesis import given, settings, strategies as st  # noqa: E402

from support import cardlens_ref as R  # noqa: E402

_WORDS = ["fox", "foxe", "foxes", "ox", "elf", "elves", "mouse", "mice", "goblin", "gob", "bat", "bats",
          "es-es", "merfolk", "spy", "spies", "kor"]
_BITS = ["fox", "foxes", "foxeses", "foxess", "elves", "elf", "mice", "mouse", "goblins", "hobgoblin", "bat",
         "bats", "es-es", "spies", "kor", " you control", " spells you cast", "other ", "each other ", "target ",
         " tokens", " ", ", ", "s", "'s"]


@settings(max_examples=200, deadline=None)
@given(st.lists(st.sampled_from(_WORDS), min_size=0, max_size=6), st.lists(st.sampled_from(_BITS), max_size=14))
def test_vocabulary_pattern_payoffs_agree_with_plain_reading(vocab, bits):
    text = "".join(bits)
    got = C.extract("Z", text, types="C", tribe_words=C.tribe_regex(vocab))
    want = R.extract("Z", text, types="C", tribe_words=R.tribe_regex(vocab))
    assert got.get("wt") == want.get("wt")
    got = C.extract("Z", text, types="C", tribe_words=vocab)
    want = R.extract("Z", text, types="C", tribe_words=vocab)
    assert got.get("wt") == want.get("wt")


def test_a_hand_made_vocabulary_pattern_runs_as_given():
    pat = re.compile(r"(goblin|elf)(?:s)?")
    assert C.extract("Z", "Other goblins you control get +1/+1.", types="C", tribe_words=pat)["wt"] == ["goblin"]
    pat = re.compile(r"(?<![a-z])(goblin|elf)(?:e?s)?(?![a-z])", re.I)
    assert C.extract("Z", "Other goblins you control get +1/+1.", types="C", tribe_words=pat)["wt"] == ["goblin"]


def test_a_vocabulary_list_changed_between_calls_is_read_again():
    words = ["elf"]
    text = "Other goblins you control get +1/+1."
    assert "wt" not in C.extract("Z", text, types="C", tribe_words=words)
    words.append("goblin")
    assert C.extract("Z", text, types="C", tribe_words=words)["wt"] == ["goblin"]
    words[:] = ["elf", "orc"]
    assert "wt" not in C.extract("Z", text, types="C", tribe_words=words)
    words[1] = "".join(["gob", "lin"])
    assert C.extract("Z", text, types="C", tribe_words=words)["wt"] == ["goblin"]
    words.append(3)
    with pytest.raises(TypeError):
        C.extract("Z", text, types="C", tribe_words=words)

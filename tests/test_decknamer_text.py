"""Plain-text decklists: the line reading against the module's pattern, the
sideboard separators, and classify_text handing over complete boards."""

import pytest
from hypothesis import given, settings, strategies as st

import service.decknamer as dn
from support import decknamer_ref as ref
from support.decknamer_fixtures import arch, as_text, cards, real_decks, use_seed


def parse(text):
    return dn._parse_decklist_text(text)


def row(name, count):
    return {"name": name, "count": count}


@pytest.mark.parametrize("line, parsed", [
    ("4 Lightning Bolt", [row("Lightning Bolt", 4)]),
    ("   4 \t  Lightning Bolt   ", [row("Lightning Bolt", 4)]),
    ("0 Lightning Bolt", [row("Lightning Bolt", 0)]),
    ("1 Fire // Ice (MH2) 290", [row("Fire // Ice (MH2) 290", 1)]),
    ("\u0664 Lightning Bolt", [row("Lightning Bolt", 4)]),          # Arabic-Indic four
    ("12\u00a0Lightning\u2003Bolt", [row("Lightning\u2003Bolt", 12)]),  # any Unicode blank
    ("4x Lightning Bolt", []),
    ("x4 Lightning Bolt", []),
    ("Lightning Bolt", []),
    ("- 4 Lightning Bolt", []),
    ("4", []),
    ("#4 Lightning Bolt", []),
    ("# 4 Lightning Bolt", []),
    ("Sideboard: 4 Lightning Bolt", []),
    ("4 " + "9" * 5000, [row("9" * 5000, 4)]),
])
def test_line_table(line, parsed):
    main, side = parse(line)
    assert main + side == parsed
    assert (main, side) == ref.parse_decklist_text(line)


def test_a_count_past_the_digit_limit_is_skipped_like_the_pattern_reading():
    line = "1" * 5000 + " Lightning Bolt"
    assert parse(line) == ([], []) == ref.parse_decklist_text(line)


def main_of(n_cards):
    return "\n".join(["4 Card %d" % i for i in range(n_cards // 4)])


@pytest.mark.parametrize("text, n_main, n_side", [
    (main_of(60) + "\n\n" + main_of(60)[:200], 15, None),       # 60 cards then a blank: sideboard
    (main_of(40) + "\n\n" + main_of(60), 25, 0),                  # 40 cards: one main deck
    ("\n\n" + main_of(60) + "\n", 15, 0),                        # leading blanks change nothing
    (main_of(60) + "\n\n4 A\n\n4 B\nSideboard\n4 C", 15, 3),      # stays on the sideboard
    ("4 Lightning Bolt\n4 Goblin Guide\n\nSideboard\n4 Smash to Smithereens", 2, 1),
    ("4 A\r\n4 B\rSIDEBOARD (15)\x0b4 C\u20284 D\x1c4 E\x854 F", 2, 4),
    ("4 A\x1f4 B", 1, 0),                                        # \x1f is a blank, not a line break
    ("", 0, 0),
])
def test_separators(text, n_main, n_side):
    main, side = parse(text)
    assert len(main) == n_main
    if n_side is not None:
        assert len(side) == n_side
    assert (main, side) == ref.parse_decklist_text(text)


_alphabet = st.sampled_from(["4", "1", "0", "\u0664", "x", " ", "\t", "\u00a0", "\u2003", "#", "A", "b", "/",
                             "\n", "\r", "\r\n", "\x0c", "\u2028", "Sideboard", "sideBOARD:", "é", "\x1f"])


@settings(max_examples=300, deadline=None)
@given(st.lists(_alphabet, max_size=60))
def test_every_text_parses_as_the_pattern_reads_it(pieces):
    text = "".join(pieces)
    assert parse(text) == ref.parse_decklist_text(text)


@pytest.mark.parametrize("line", [
    "4" + " " * 3000 + "Lightning Bolt" + " " * 3000 + "x",
    "4 " + "Lightning Bolt " * 300,
    "4" + "\u2003 " * 1500 + "Bolt",
])
def test_long_lines_give_the_patterns_groups(line):
    assert parse(line) == ref.parse_decklist_text(line)


def test_non_text_raises_type_error():
    with pytest.raises(TypeError):
        parse(b"4 Lightning Bolt")


def test_classify_text_takes_both_boards_as_complete(monkeypatch):
    sig = cards("S", 3)
    # Undecided rules would leave this archetype standing; complete boards rule it out.
    use_seed(monkeypatch, dn, {"Modern": [arch("NoSide", sig, rules={"board": "sideboard", "cards": ["Z"]})]})
    assert dn.classify_text("\n".join("4 " + c for c in sig))["source"] == "abstained"
    assert dn.classify_decklist({"main": [{"name": c, "count": 4} for c in sig]})["archetype"] == "NoSide"
    res = dn.classify_text("")
    assert res["source"] == "abstained" and res["candidates"] == []


def test_real_lists_as_text_name_like_their_boards(shared_data):
    for fmt, d in real_decks(shared_data, step=41):
        assert dn.classify_text(as_text(d), fmt) == dn.classify_decklist(d, fmt, None, ("main", "sideboard"))

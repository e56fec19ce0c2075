"""The stand-in host services deck building binds: the limited record of a
catalogue id (`service.card_index.lookup_local`) and the mana helpers
(`service.mana.pips_or_colors`, `castable_in`)."""

import json
import os

import pytest

from service import card_index, mana


def _card(name, cat_id, **extra):
    card = {"name": name, "mana_cost": "{1}{G}", "cmc": 2, "type_line": "Creature \u2014 Elf",
            "oracle_text": "", "colors": ["G"], "rarity": "common", "mtgo_id": cat_id}
    card.update(extra)
    return card


@pytest.fixture
def card_file(tmp_path, monkeypatch):
    path = tmp_path / "cards.json"

    def write(cards, stamp):
        path.write_text(json.dumps(cards), encoding="utf-8")
        os.utime(path, ns=(stamp * 10**9, stamp * 10**9))

    monkeypatch.setenv("PELLUCOR_CARD_DATA", str(path))
    return write


@pytest.mark.parametrize("cat_id, name", [
    (21, "Llanowar Elves"), ("21", "Llanowar Elves"), (" 21 ", "Llanowar Elves"),
    (22, "Llanowar Elves"),  # the foil id
    (31, "Forest Path"),
    (99, None), (0, None), (-21, None), (True, None), (None, None), ("x", None), (2.0, None),
])
def test_lookup_local_by_catalogue_id(card_file, cat_id, name):
    card_file([_card("Llanowar Elves", 21, mtgo_foil_id=22),
               _card("Forest Path", 31, type_line="Land", mana_cost="", cmc=0, colors=[],
                     color_identity=["G"], oracle_text="Forest Path enters tapped.\n{T}: Add {G}.")], 1)
    rec = card_index.lookup_local(cat_id)
    assert (rec and rec["name"]) == name
    if name == "Forest Path":
        assert (rec["land_colors"], rec["tapland"], rec["role"]) == ("g", True, "land")
    elif name:
        assert (rec["cat_id"], rec["rarity"], rec["role"], rec["colors"]) == (21, "C", "creature", "G")


def test_lookup_local_answers_are_the_callers_own(card_file):
    card_file([_card("Llanowar Elves", 21)], 1)
    first = card_index.lookup_local(21)
    first["name"] = "changed"
    first["colors"] = "WUBRG"
    assert card_index.lookup_local(21)["name"] == "Llanowar Elves"
    assert card_index.lookup_local(21)["colors"] == "G"
    assert card_index.lookup_local(21) is not card_index.lookup_local(21)


def test_lookup_local_reads_a_rewritten_card_file_after_the_interval(card_file, monkeypatch):
    card_file([_card("Llanowar Elves", 21)], 1)
    assert card_index.lookup_local(21)["name"] == "Llanowar Elves"
    card_file([_card("Elvish Mystic", 21, rarity="uncommon"), _card("Fyndhorn Elves", 23)], 2)
    clock = [card_index.time.monotonic()]
    monkeypatch.setattr(card_index.time, "monotonic", lambda: clock[0])
    assert card_index.lookup_local(21)["name"] == "Llanowar Elves"  # the table stands within the interval
    clock[0] += card_index.STAT_INTERVAL_S + 0.01
    assert (card_index.lookup_local(21)["name"], card_index.lookup_local(21)["rarity"]) == ("Elvish Mystic", "U")
    assert card_index.lookup_local(23)["name"] == "Fyndhorn Elves"


def test_a_card_without_a_readable_record_fails_only_its_own_lookup(card_file):
    card_file([_card("Broken Card", 41, oracle_text=5), _card("Llanowar Elves", 21)], 1)
    assert card_index.lookup_local(21)["name"] == "Llanowar Elves"
    with pytest.raises(TypeError):
        card_index.lookup_local(41)
    assert card_index.lookup_local(21)["name"] == "Llanowar Elves"


W, U, B = frozenset("W"), frozenset("U"), frozenset("B")


@pytest.mark.parametrize("pips, colours, castable", [
    ([], {"W"}, True),
    (None, {"W"}, True),
    ([(W, False)], {"W", "U"}, True),
    ([(W, False)], {"U"}, False),
    ([(W, False), (U, False)], {"W"}, False),
    ([(W, True)], {"U"}, True),                       # Phyrexian or generic hybrid
    ([(frozenset("WU"), False)], {"U"}, True),        # hybrid
    ([({"W"}, False)], {"W"}, True),                  # a plain set
    ([(("U", "B"), False)], {"B"}, True),             # any iterable of letters
    ([(["U"], False)], {"B"}, False),
    ([("R", False)], "RG", True),                     # a string of letters either side
    ([(B, 0), (U, 1)], frozenset("B"), True),
])
def test_castable_in(pips, colours, castable):
    assert mana.castable_in(pips, colours) is castable


@pytest.mark.parametrize("cost, colors, pips", [
    ("{1}{G}{G}", "G", [({"G"}, False), ({"G"}, False)]),
    ("{W/U}{2/B}{R/P}", "", [({"W", "U"}, False), ({"B"}, True), ({"R"}, True)]),
    ("{3}", "WU", [({"W"}, False), ({"U"}, False)]),  # no coloured symbol: the colours stand in
    ("", "G", [({"G"}, False)]),
    (None, "RX", [({"R"}, False)]),
    (7, None, []),
])
def test_pips_or_colors(cost, colors, pips):
    got = mana.pips_or_colors(cost, colors)
    assert [(set(o), g) for o, g in got] == pips
    got.clear()  # the answer is the caller's own
    assert [(set(o), g) for o, g in mana.pips_or_colors(cost, colors)] == pips

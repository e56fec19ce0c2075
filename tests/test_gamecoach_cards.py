"""Card resolution, colours, castability, effective mana value and display
names, against a fake card index (the module looks its host names up at
call time)."""

import re

import pytest

import service.gamecoach as g


class FakeIndex:
    def __init__(self, records):
        self.records = records  # name or cat id -> record
        self.calls = []

    def resolve_card(self, cat_id, name):
        self.calls.append(("resolve_card", cat_id, name))
        return self.records.get(cat_id) or self.records.get(name)

    def lookup_by_name(self, name):
        self.calls.append(("lookup_by_name", name))
        return self.records.get(name)

    def printed_name(self, name):
        self.calls.append(("printed_name", name))
        return f"<{name}>"


@pytest.fixture
def index(monkeypatch):
    idx = FakeIndex({})
    for n in ("resolve_card", "lookup_by_name", "printed_name"):
        monkeypatch.setattr(g, n, getattr(idx, n))
    return idx


BOLT = {"name": "Lightning Bolt", "cmc": 1.0, "is_creature": False, "is_land": False, "colors": "R",
        "mana_cost": "{R}"}


@pytest.mark.parametrize("row,records,call,expected", [
    # record by catalogue id; a float cmc is truncated
    ({"cat_id": 7, "name": "bolt"}, {7: BOLT}, (7, "bolt"),
     {"name": "Lightning Bolt", "cmc": 1, "is_creature": False, "is_land": False, "colors": "R",
      "mana_cost": "{R}"}),
    ({"name": "x"}, {"x": {"name": "X", "cmc": 3.9, "is_creature": 1, "colors": "gw"}}, (0, "x"),
     {"name": "X", "cmc": 3, "is_creature": True, "is_land": False, "colors": "GW", "mana_cost": ""}),
    # no record: the row's name and colours, upper-cased; the row's cost is never used
    ({"cat_id": 0, "name": "Mystery", "colors": "wu", "cost": "{W}{U}"}, {}, (0, "Mystery"),
     {"name": "Mystery", "cmc": 0, "is_creature": False, "is_land": False, "colors": "WU", "mana_cost": ""}),
    # neither cat_id nor name
    ({}, {}, (0, ""),
     {"name": "", "cmc": 0, "is_creature": False, "is_land": False, "colors": "", "mana_cost": ""}),
    # empty record colours fall back to the row's; cmc None gives 0
    ({"name": "y", "colors": "wu"}, {"y": {"name": "Y", "cmc": None, "colors": "", "is_land": True}}, (0, "y"),
     {"name": "Y", "cmc": 0, "is_creature": False, "is_land": True, "colors": "WU", "mana_cost": ""}),
    # an empty dictionary from the index counts as no record
    ({"cat_id": None, "name": None}, {"": {}}, (0, ""),
     {"name": "", "cmc": 0, "is_creature": False, "is_land": False, "colors": "", "mana_cost": ""}),
])
def test_resolve(index, row, records, call, expected):
    index.records = records
    r = g._resolve(row)
    assert r == expected and list(r) == list(expected)
    assert index.calls == [("resolve_card",) + call]
    assert g._resolve(row) is not r  # a new dictionary each time, and no cache
    assert len(index.calls) == 2


def test_resolve_passes_index_errors_through(monkeypatch):
    def boom(cat_id, name):
        raise RuntimeError("index down")
    monkeypatch.setattr(g, "resolve_card", boom)
    with pytest.raises(RuntimeError, match="index down"):
        g._resolve({"name": "x"})


def R(mana_cost="", colors="", name="card"):
    return {"name": name, "cmc": 0, "is_creature": False, "is_land": False, "colors": colors,
            "mana_cost": mana_cost}


@pytest.mark.parametrize("r,meta,expected", [
    (R("{1}{W}{U}", "WU"), {}, "UW"),                       # by pips, in ascending letter order
    (R("{W/U}"), {}, "UW"),                                 # both halves of a hybrid pip
    (R("{3}", "U", "Ensnaring Bridge"), {"ensnaring bridge": {"type_line": "artifact"}}, ""),  # colourless artifact
    (R("{2}{C}", "", "Devoid Thing"), {"devoid thing": {"keywords": ["devoid"], "type_line": "creature"}}, ""),
    (R("", "g"), {}, "G"),                                  # no cost: the record's colours
    (R("{B/P}"), {}, "B"),
])
def test_colours(r, meta, expected):
    assert g._colours(r, meta) == expected


@pytest.mark.parametrize("cost,colors,deck,expected", [
    ("{B/P}{B/P}", "B", {"R"}, True),        # Phyrexian pips never keep a card out
    ("{W/U}", "WU", {"U"}, True),            # a hybrid pip needs one of its colours
    ("{W/U}", "WU", {"R"}, False),
    ("{2/W}{2/W}", "W", {"G"}, True),        # generic-half hybrid
    ("{1}{R}{R}", "R", {"R", "G"}, True),
    ("{1}{R}{G}", "RG", {"R"}, False),       # every pip must be payable
    ("", "", {"W", "U"}, True),              # no pips and colourless: castable anywhere
    ("", "G", {"W", "U"}, False),            # no pips: the colours decide
    ("", "G", {"G"}, True),
    ("{4}", "", set(), True),                # colourless cost
])
def test_castable(cost, colors, deck, expected):
    assert g._castable(R(cost, colors), {}, deck) is expected


def test_castable_asks_mana_pips_with_the_cost(monkeypatch):
    seen = []
    monkeypatch.setattr(g, "mana_pips", lambda cost: seen.append(cost) or [(frozenset("W"), False)])
    assert g._castable(R("{W}"), {}, {"U"}) is False and seen == ["{W}"]


@pytest.mark.parametrize("cmc,text,expected", [
    (8, "cascade (when you cast this spell, you may cast a spell without paying its mana cost.)", 8),
    (8, "you may pay {w} rather than pay this spell's mana cost.", 1),
    (0, "delve (each card you exile from your graveyard while casting this spell pays for {1}.)", 0),
    (7, "delve (each card you exile...)", 1),
    (5, None, 5),
    (4, "convoke", 1),
    (6, "this spell costs {1} less to cast for each artifact you control.", 1),  # "costs {"
    (3, "(unclosed paren convoke", 1),          # no closing parenthesis: nothing removed
    (3, "flying", 3),
    (3, "Convoke", 3),                          # containment is case-sensitive
])
def test_effective_cmc(cmc, text, expected):
    assert g._effective_cmc(cmc, text) == expected


def test_effective_cmc_reads_the_phrase_table_at_call_time(monkeypatch):
    old = g._CHEAPER_THAN_PRINTED
    assert g._effective_cmc(4, "flying (reminder)") == 4  # read once with the table bound at load
    monkeypatch.setattr(g, "_CHEAPER_THAN_PRINTED", ("flying",))
    assert g._effective_cmc(4, "flying (reminder)") == 1
    assert g._effective_cmc(4, "(flying)") == 4
    monkeypatch.setattr(g, "_CHEAPER_THAN_PRINTED", old)
    assert g._effective_cmc(4, "flying (reminder)") == 4


def test_effective_cmc_follows_a_rebound_paren_pattern(monkeypatch):
    assert g._effective_cmc(4, "(convoke)") == 4
    monkeypatch.setattr(g, "_PAREN_RE", re.compile(r"\[[^]]*\]"))
    assert g._effective_cmc(4, "(convoke)") == 1


@pytest.mark.parametrize("name,records,expected,calls", [
    ("lightning bolt", {"lightning bolt": {"name": "Lightning Bolt"}}, "Lightning Bolt",
     [("lookup_by_name", "lightning bolt")]),
    ("nope", {}, "<nope>", [("lookup_by_name", "nope"), ("printed_name", "nope")]),
    ("", {}, "<>", [("lookup_by_name", ""), ("printed_name", "")]),
    (None, {}, "<None>", [("lookup_by_name", ""), ("printed_name", None)]),
    ("blank", {"blank": {"name": ""}}, "<blank>", [("lookup_by_name", "blank"), ("printed_name", "blank")]),
])
def test_display_name(index, name, records, expected, calls):
    index.records = records
    assert g._display_name(name) == expected
    assert index.calls == calls


def test_resolution_through_the_stand_in_index():
    # The bundled card data: a split card by its MTGO name, an unknown card.
    r = g._resolve({"name": "Lightning Bolt"})
    assert r["name"] == "Lightning Bolt" and r["cmc"] == 1 and r["colors"] == "R" and r["mana_cost"] == "{R}"
    assert g._resolve({"name": "No Such Card 123", "colors": "b"})["colors"] == "B"

"""Casting methods: the phrase table's loading and the cast-tail scan."""

import json
import os

import pytest
from hypothesis import given, settings, strategies as st

import service.tracescan as ts

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHIPPED = os.path.join(ROOT, "data", "casting_methods.json")
EMPTY = {"methods": {}, "free": frozenset()}


@pytest.fixture
def table_dir(monkeypatch, tmp_path):
    """Points the module at tmp_path/service/<module file>, so its table is
    tmp_path/data/casting_methods.json, and forgets any loaded table."""
    fake = tmp_path / "service" / os.path.basename(ts.__file__)
    fake.parent.mkdir()
    monkeypatch.setattr(ts, "__file__", str(fake))
    monkeypatch.setattr(ts, "_CASTING_METHODS", None)
    (tmp_path / "data").mkdir()
    return tmp_path / "data" / "casting_methods.json"


def write(path, content):
    path.write_text(content if isinstance(content, str) else json.dumps(content), encoding="utf-8")


def methods(*pairs, **extra):
    """A table file of (phrase, entry) pairs, in that order."""
    d = {"methods": dict(pairs)}
    d.update(extra)
    return d


FB = {"method": "flashback", "from_library": False}
ESC = {"method": "escape", "from_library": False}


class TestScan:
    @pytest.mark.parametrize("order", [("with flashback", "for its escape cost"),
                                       ("for its escape cost", "with flashback")])
    def test_earliest_phrase_wins_whatever_the_file_order(self, table_dir, order):
        entries = {"with flashback": FB, "for its escape cost": ESC}
        write(table_dir, methods(*[(p, entries[p]) for p in order]))
        # The target's name quotes another method after the real one.
        tail = b" with Flashback targeting @[Card for its escape cost@:2,3:@]."
        assert ts.scan_cast_tail(tail) == ("flashback", False)
        assert ts.scan_cast_tail(b" for its escape cost (with flashback)") == ("escape", False)

    @pytest.mark.parametrize("first,second,expect", [
        ("from exile", "from exile without paying its mana cost", "exile"),
        ("from exile without paying its mana cost", "from exile", "free"),
    ])
    def test_same_position_goes_to_the_phrase_listed_first(self, table_dir, first, second, expect):
        entries = {"from exile": {"method": "exile", "from_library": False},
                   "from exile without paying its mana cost": {"method": "free", "from_library": False}}
        write(table_dir, methods((first, entries[first]), (second, entries[second])))
        assert ts.scan_cast_tail(b" from exile without paying its mana cost.") == (expect, False)

    @pytest.mark.parametrize("tail", [b" with flashback", b" WITH FLASHBACK.", b" With FlashBack"])
    def test_phrases_match_in_any_letter_case(self, table_dir, tail):
        write(table_dir, methods(("With Flashback", FB)))
        assert ts.scan_cast_tail(tail) == ("flashback", False)

    @pytest.mark.parametrize("tail", [b" with Flash\xffback", b" with \xc3Flashback", b"\x80 with Flashback\xe2\x82"])
    def test_undecodable_bytes_are_dropped_before_the_search(self, table_dir, tail):
        write(table_dir, methods(("with flashback", FB)))
        assert ts.scan_cast_tail(tail) == ("flashback", False)

    def test_non_ascii_text_before_the_phrase(self, table_dir):
        write(table_dir, methods(("with flashback", FB), ("targeting", {"method": "t"})))
        # "É" lower-cases to two bytes as well; the earlier phrase is still earlier.
        assert ts.scan_cast_tail("ÉÉÉ with Flashback targeting".encode()) == ("flashback", False)

    @pytest.mark.parametrize("entry,expect", [
        ({"method": "evoke"}, ("evoke", True)),
        ({"method": "escape", "from_library": False}, ("escape", False)),
        ({"method": "escape", "from_library": True}, ("escape", True)),
        ({"from_library": False}, (None, False)),
        ({}, (None, True)),
        ({"method": None, "from_library": 0}, (None, False)),
        ({"method": "odd", "from_library": "yes"}, ("odd", True)),
    ])
    def test_entry_members(self, table_dir, entry, expect):
        write(table_dir, methods(("phrase", entry)))
        assert ts.scan_cast_tail(b" phrase.") == expect

    @pytest.mark.parametrize("tail", [b"", b" targeting @[Card@:2,3:@].", "with flashback", None, 7,
                                      ["with flashback"], memoryview(b"with flashback")])
    def test_no_phrase_or_not_bytes(self, table_dir, tail):
        write(table_dir, methods(("with flashback", FB)))
        assert ts.scan_cast_tail(tail) == (None, True)

    def test_bytearray_is_read_like_bytes(self, table_dir):
        write(table_dir, methods(("with flashback", FB)))
        assert ts.scan_cast_tail(bytearray(b" with Flashback")) == ("flashback", False)

    def test_empty_table_scans_every_tail_as_unknown(self, table_dir):
        assert ts.scan_cast_tail(b" with Flashback") == (None, True)
        assert ts._CASTING_METHODS == EMPTY


class TestFree:
    def test_listed_names_only(self, table_dir):
        write(table_dir, methods(("with flashback", FB), free_effective_cost=["flashback", "free"]))
        assert ts.is_free_effective_cost("flashback") is True
        assert ts.is_free_effective_cost("free") is True
        for other in ("escape", "Flashback", "exile"):
            assert ts.is_free_effective_cost(other) is False

    @pytest.mark.parametrize("value", [None, "", 0, False, [], ["flashback"], {"a": 1}])
    def test_false_and_odd_values(self, table_dir, value):
        write(table_dir, methods(free_effective_cost=["flashback", ""]))
        assert ts.is_free_effective_cost(value) is False

    def test_nothing_is_free_without_a_table(self, table_dir):
        assert ts.is_free_effective_cost("flashback") is False


class TestLoading:
    def test_table_shape_and_order(self, table_dir):
        write(table_dir, '{"methods": {"With Flashback": {"method": "flashback", "from_library": false},'
                         ' "b": {"method": "b"}, "WITH flashback": {"method": "late"}},'
                         ' "free_effective_cost": ["flashback", "free", "flashback"]}')
        t = ts._casting_methods()
        assert t is ts._CASTING_METHODS
        # Phrases lower-cased; a later duplicate replaces the value, keeps the place.
        assert list(t["methods"].items()) == [("with flashback", {"method": "late"}), ("b", {"method": "b"})]
        assert t["free"] == frozenset({"flashback", "free"}) and isinstance(t["free"], frozenset)

    @pytest.mark.parametrize("raw,expect_methods,expect_free", [
        ({"free_effective_cost": ["x"]}, {}, {"x"}),
        ({"methods": None, "free_effective_cost": None}, {}, set()),
        ({"methods": [], "free_effective_cost": []}, {}, set()),
        ({"methods": {}, "free_effective_cost": {}}, {}, set()),
        ({}, {}, set()),
        ({"methods": {"p": {"method": "m"}}}, {"p": {"method": "m"}}, set()),
        # A string's letters are its elements, as frozenset() makes them.
        ({"free_effective_cost": "ab"}, {}, {"a", "b"}),
    ])
    def test_missing_null_or_empty_members(self, table_dir, raw, expect_methods, expect_free):
        write(table_dir, raw)
        t = ts._casting_methods()
        assert t["methods"] == expect_methods and t["free"] == frozenset(expect_free)

    @pytest.mark.parametrize("content", [
        None,  # no file
        "{not json",
        '{"methods": [["with flashback", {"method": "flashback"}]]}',
        '[{"methods": {}}]',
        '"methods"',
        '{"methods": "with flashback"}',
        '{"methods": {"a": {}}, "free_effective_cost": [["flashback"]]}',
        '{"methods": {"a": {}}, "free_effective_cost": 5}',
        "\ufeff" + '{"methods": {"a": {}}}',
    ])
    def test_failures_give_the_empty_table_for_good(self, table_dir, content):
        if content is not None:
            write(table_dir, content)
        assert ts._casting_methods() == EMPTY
        write(table_dir, methods(("with flashback", FB), free_effective_cost=["flashback"]))
        assert ts._casting_methods() == EMPTY
        assert ts.scan_cast_tail(b" with Flashback") == (None, True)
        assert ts.is_free_effective_cost("flashback") is False

    def test_undecodable_file_gives_the_empty_table(self, table_dir):
        table_dir.write_bytes(b'{"methods": {"\xff": {}}}')
        assert ts._casting_methods() == EMPTY

    def test_read_once_per_process(self, table_dir):
        write(table_dir, methods(("with flashback", FB), free_effective_cost=["flashback"]))
        assert ts.scan_cast_tail(b" with flashback") == ("flashback", False)
        write(table_dir, methods(("with flashback", ESC)))
        os.remove(table_dir)
        assert ts.scan_cast_tail(b" with flashback") == ("flashback", False)
        assert ts.is_free_effective_cost("flashback") is True

    def test_first_call_of_either_function_loads(self, table_dir):
        write(table_dir, methods(free_effective_cost=["free"]))
        assert ts._CASTING_METHODS is None
        assert ts.is_free_effective_cost("free") is True
        assert ts._CASTING_METHODS["free"] == frozenset({"free"})

    def test_path_is_read_at_call_time_from_the_module_file(self, table_dir, tmp_path, monkeypatch):
        other = tmp_path / "elsewhere"
        (other / "pkg").mkdir(parents=True)
        (other / "data").mkdir()
        write(other / "data" / "casting_methods.json", methods(("here", {"method": "moved"})))
        write(table_dir, methods(("here", {"method": "first"})))
        monkeypatch.setattr(ts, "__file__", str(other / "pkg" / "x.so"))
        assert ts.scan_cast_tail(b"here") == ("moved", True)


class TestShippedTable:
    """The table installed beside the package (and the one in data/)."""

    @pytest.fixture(autouse=True)
    def fresh(self, monkeypatch):
        monkeypatch.setattr(ts, "_CASTING_METHODS", None)

    def test_installed_copy_is_the_source_file(self):
        installed = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(ts.__file__))),
                                 "data", "casting_methods.json")
        with open(installed, "rb") as a, open(SHIPPED, "rb") as b:
            assert a.read() == b.read()

    def test_format(self):
        with open(SHIPPED, encoding="utf-8") as f:
            raw = json.load(f)
        assert set(raw) == {"methods", "free_effective_cost"}
        names = set()
        for phrase, entry in raw["methods"].items():
            assert phrase == phrase.strip() and phrase
            assert set(entry) <= {"method", "from_library"}
            assert isinstance(entry["method"], str) and isinstance(entry.get("from_library", True), bool)
            names.add(entry["method"])
        assert len({p.lower() for p in raw["methods"]}) == len(raw["methods"])
        assert set(raw["free_effective_cost"]) <= names
        # A wording must come before any shorter wording that starts it, or
        # the shorter one would always win the tie.
        phrases = [p.lower() for p in raw["methods"]]
        for i, short in enumerate(phrases):
            for longer in phrases[i + 1:]:
                assert not longer.startswith(short), (short, longer)

    def test_no_keyword_phrase_is_a_lone_word(self):
        # Bare keywords would be found inside quoted card names and rules text.
        for phrase in ts._casting_methods()["methods"]:
            assert " " in phrase, phrase

    @pytest.mark.parametrize("tail,expect", [
        (b" with Flashback.", ("flashback", False)),
        (b" targeting @[Lightning Bolt@:38654,104:@] with Flashback.", ("flashback", False)),
        (b" for its escape cost.", ("escape", False)),
        (b" with Jump-start.", ("jump-start", False)),
        (b" without paying its mana cost.", ("free", True)),
        (b" from exile without paying its mana cost.", ("free", False)),
        (b" from the graveyard without paying its mana cost.", ("free", False)),
        (b" from exile.", ("exile", False)),
        (b" from your graveyard.", ("graveyard", False)),
        (b" for its evoke cost.", ("evoke", True)),
        (b" for its dash cost.", ("dash", True)),
        (b" for its foretell cost.", ("foretell", False)),
        (b" for its madness cost.", ("madness", False)),
        (b" for its delve cost.", (None, True)),
        (b" targeting @[Ragavan, Nimble Pilferer@:178852,102:@].", (None, True)),
        (b".", (None, True)),
    ])
    def test_mtgo_wordings(self, tail, expect):
        assert ts.scan_cast_tail(tail) == expect

    @pytest.mark.parametrize("method,free", [
        ("free", True), ("flashback", True), ("escape", True), ("evoke", True), ("dash", True),
        ("suspend", True), ("jump-start", False), ("retrace", False), ("adventure", False),
        ("exile", False), ("graveyard", False), ("delve", False), (None, False),
    ])
    def test_free_effective_costs(self, method, free):
        assert ts.is_free_effective_cost(method) is free

    def test_every_flashback_marker_reads_as_not_from_library(self):
        for marker in ts.NON_LIBRARY_MARKERS:
            method, from_library = ts.scan_cast_tail(b" " + marker + b".")
            assert method is not None and from_library is False, marker


def reference_scan(table, tail):
    text = tail.decode("utf-8", errors="ignore").lower()
    best = None
    for phrase, entry in table["methods"].items():
        pos = text.find(phrase)
        if pos >= 0 and (best is None or pos < best[0]):
            best = (pos, entry)
    if best is None:
        return (None, True)
    return (best[1].get("method"), bool(best[1].get("from_library", True)))


PHRASE_BITS = [b" with Flashback", b" from exile", b" without paying its mana cost", b" for its escape cost",
               b"\xff", b"\xc3", "É".encode(), b" FROM THE GRAVEYARD", b" targeting @[X@:2,3:@]"]


@settings(max_examples=200, deadline=None)
@given(st.lists(st.one_of(st.sampled_from(PHRASE_BITS), st.binary(max_size=12)), max_size=8))
def test_scan_matches_a_plain_reading_of_the_table(bits):
    tail = b"".join(bits)
    assert ts.scan_cast_tail(tail) == reference_scan(ts._casting_methods(), tail)

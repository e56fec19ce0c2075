"""The census and expected sideboard of an index archetype: tallies of
expected copies, rounding and number types, the bombs, lands and empty
lists, the host calls and their order, and errors that reach the caller."""

import collections
import json
import os
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import service.fieldintel as fi
import service.swapguide as sg
from support import fieldintel_ref as ref

KEYS = ["cards_observed", "unknown_skipped", "type_coverage", "creatures", "fliers", "artifacts", "equipment",
        "enchantments", "planeswalkers", "removal_seen", "bombs", "avg_cmc", "creature_ratio", "top_colors",
        "color_counts", "from_meta_list"]


def card(name, cmc=2, creature=False, land=False, type_line=None, keywords=(), text="", colours="R"):
    if type_line is None:
        type_line = "land" if land else ("creature — elemental" if creature else "instant")
    rec = {"name": name, "is_land": land, "is_creature": creature, "cmc": cmc, "colors": colours,
           "mana_cost": ""}
    meta = {"text": text, "type_line": type_line, "keywords": list(keywords)}
    return {"rec": rec, "meta": meta, "colours": colours}


class FakeHost:
    """The card index, the rules-text cache and the card-colour function,
    over a table of cards, recording every call in order."""

    def __init__(self, cards=()):
        self.cards = {c["rec"]["name"]: c for c in cards}
        self.calls = []
        self.lists = []

    def lookup_by_name(self, name):
        self.calls.append(("lookup", name))
        c = self.cards.get(name)
        return dict(c["rec"]) if c else None

    def printed_name(self, name):
        self.calls.append(("printed", name))
        return name.upper() if name else ""

    def prefetch_async(self, names):
        self.calls.append(("prefetch", list(names)))
        self.lists.append(names)

    def get_cached_meta(self, names):
        self.calls.append(("meta", list(names)))
        self.lists.append(names)
        return {n.lower(): dict(self.cards[n]["meta"]) for n in names if n in self.cards}

    def card_colours(self, info, meta):
        self.calls.append(("colours", info.get("name")))
        c = self.cards.get(info.get("name"))
        return c["colours"] if c else ""


@pytest.fixture
def host(monkeypatch):
    h = FakeHost()
    for name in ("lookup_by_name", "printed_name", "prefetch_async", "get_cached_meta"):
        monkeypatch.setattr(fi, name, getattr(h, name))
    monkeypatch.setattr(sg, "_card_colours", h.card_colours)
    return h


def row(n, c, p):
    return {"n": n, "c": c, "p": p}


def reference(host, entry):
    return ref.census_from_entry(entry, host.lookup_by_name, host.prefetch_async, host.get_cached_meta,
                                 host.card_colours)


def same(got, want):
    """Equal values, equal key order, and each number of the same type."""
    assert list(got) == list(want) == KEYS
    for k in KEYS:
        assert got[k] == want[k], k
        assert type(got[k]) is type(want[k]), k
    assert list(got["color_counts"]) == list(want["color_counts"])


# --- tallies ---------------------------------------------------------------------

def test_a_typical_list_in_expected_copies(host):
    host.cards.update({c["rec"]["name"]: c for c in [
        card("Goblin Guide", 1, creature=True, colours="R"),
        card("Murktide Regent", 7, creature=True, keywords=["flying", "delve"], colours="U"),
        card("Lightning Bolt", 1, text="lightning bolt deals 3 damage to any target.", colours="R"),
        card("Bonesplitter", 1, type_line="artifact — equipment", colours=""),
        card("Oblivion Ring", 3, type_line="enchantment", text="exile another target nonland permanent.",
             colours="W"),
        card("Teferi, Time Raveler", 3, type_line="legendary planeswalker — teferi", colours="WU"),
        card("Steam Vents", 0, land=True, colours=""),
    ]})
    entry = {"name": "X", "main": [
        row("Goblin Guide", 4, 100), row("Murktide Regent", 3.5, 80), row("Lightning Bolt", 4, 100),
        row("Bonesplitter", 2, 50), row("Oblivion Ring", 1, 30), row("Teferi, Time Raveler", 2, 75),
        row("Steam Vents", 4, 100), row("Unknown Card", 2, 100), row("Absent", 4, 0)]}
    got = fi.census_from_entry(entry)
    # 4 + 2.8 creatures; 4 + 1 + 0.3 + 1.5 + 2 spells (the unknown card counts as a spell).
    assert got == {
        "cards_observed": 20, "unknown_skipped": 0, "type_coverage": round(13.6 / 15.6, 2), "creatures": 7,
        "fliers": 3, "artifacts": 1, "equipment": 1, "enchantments": 0, "planeswalkers": 2, "removal_seen": 4,
        "bombs": ["Murktide Regent"], "avg_cmc": round((4 + 7 * 2.8 + 4 + 1 + 3 * 0.3 + 3 * 1.5) / 15.6, 2),
        "creature_ratio": round(6.8 / 15.6, 2), "top_colors": "RU",
        "color_counts": {"R": 8.0, "U": 2.8 + 1.5, "W": 0.3 + 1.5}, "from_meta_list": True}
    same(got, reference(host, entry))


@pytest.mark.parametrize("entry", [
    {"name": "X"}, {"name": "X", "main": []}, {"name": "X", "main": None},
    {"name": "X", "main": [row("Steam Vents", 4, 100), row("Island", 2, 80)]},
    {"name": "X", "main": [row("Goblin Guide", 4, 0), row("Goblin Guide", 0, 100), row("Goblin Guide", None, ""),
                           {"n": "Goblin Guide"}]},
], ids=["no main", "empty", "null", "only lands", "only zero presence"])
def test_no_usable_count_is_no_sample(host, entry):
    host.cards.update({c["rec"]["name"]: c for c in [
        card("Steam Vents", land=True), card("Island", land=True), card("Goblin Guide", creature=True)]})
    got = fi.census_from_entry(entry)
    assert got == {"cards_observed": 0, "unknown_skipped": 0, "type_coverage": 0.0, "creatures": 0, "fliers": 0,
                   "artifacts": 0, "equipment": 0, "enchantments": 0, "planeswalkers": 0, "removal_seen": 0,
                   "bombs": [], "avg_cmc": 0, "creature_ratio": 0, "top_colors": "", "color_counts": {},
                   "from_meta_list": True}
    assert type(got["type_coverage"]) is float and type(got["avg_cmc"]) is int
    assert type(got["creature_ratio"]) is int
    same(got, reference(host, entry))


@pytest.mark.parametrize("p, observed", [(25, 36), (10, 20), (2.8, 20), (100, 144)])
def test_cards_observed_is_the_rounded_total_and_never_below_20(host, p, observed):
    entry = {"main": [row(f"Card {i}", 4, p) for i in range(36)]}
    assert fi.census_from_entry(entry)["cards_observed"] == observed


@pytest.mark.parametrize("copies, want", [(2.5, 2), (3.5, 4), (0.5, 0), (1.5, 2), (2.4999, 2), (2.5001, 3)])
def test_counts_round_half_to_even(host, copies, want):
    host.cards["Bear"] = card("Bear", creature=True, keywords=["flying"], type_line="artifact creature — bear")
    got = fi.census_from_entry({"main": [row("Bear", copies, 100)]})
    assert (got["creatures"], got["fliers"], got["artifacts"]) == (want, want, want)


@pytest.mark.parametrize("typed_copies, untyped_copies, coverage", [
    (1, 7, 0.12),    # 0.125 exactly: the even neighbour
    (3, 5, 0.38),    # 0.375 exactly
    (1, 39, 0.03),   # 0.025 is a little above the double 0.025: up
    (1, 2, 0.33),
])
def test_shares_round_to_two_decimals_of_the_exact_value(host, typed_copies, untyped_copies, coverage):
    host.cards["Typed"] = card("Typed")
    got = fi.census_from_entry({"main": [row("Typed", typed_copies, 100), row("Untyped", untyped_copies, 100)]})
    assert got["type_coverage"] == coverage == round(typed_copies / (typed_copies + untyped_copies), 2)
    assert type(got["type_coverage"]) is float and type(got["avg_cmc"]) is float


def test_bombs_are_common_creatures_of_three_or_more(host):
    host.cards.update({c["rec"]["name"]: c for c in [
        card("Four", 4, creature=True), card("Almost", 4, creature=True), card("Cheap", 2, creature=True),
        card("Sorcery", 5), card("Typed Creature", 3, type_line="creature — beast"),
        card("Five", 5, creature=True), card("Six", 6, creature=True), card("Seven", 7, creature=True),
        card("Fractional", 3.9, creature=True)]})
    host.cards["Typed Creature"]["rec"]["is_creature"] = False
    entry = {"main": [row("Four", 1, 60), row("Almost", 4, 59.9), row("Cheap", 4, 100), row("Sorcery", 4, 100),
                      row("Fractional", 1, 100), row("Typed Creature", 2, "60"), row("Five", 1, 90),
                      row("Six", 1, 99), row("Seven", 1, 100)]}
    got = fi.census_from_entry(entry)
    # A mana value of 3.9 is cut to 3; the creature known only by its type line counts.
    assert got["bombs"] == ["Four", "Fractional", "Typed Creature", "Five"]
    same(got, reference(host, entry))


def test_flying_counts_only_on_creatures(host):
    host.cards.update({c["rec"]["name"]: c for c in [
        card("Bird", 1, creature=True, keywords=["flying"]), card("Wings", 2, keywords=["flying"], type_line="instant"),
        card("Reach", 2, creature=True, keywords=["reach"], text="flying")]})
    got = fi.census_from_entry({"main": [row("Bird", 4, 100), row("Wings", 4, 100), row("Reach", 4, 100)]})
    assert (got["creatures"], got["fliers"]) == (8, 4)


def test_colours_are_weighted_and_ordered_by_tally(host):
    host.cards.update({c["rec"]["name"]: c for c in [
        card("Plains Card", colours="w"), card("Island Card", colours="U"), card("Mountain Card", colours="RC"),
        card("Gold", colours="WUbx")]})
    entry = {"main": [row("Mountain Card", 3, 100), row("Plains Card", 4, 80), row("Island Card", 2, 50),
                      row("Gold", 4, 100)]}
    got = fi.census_from_entry(entry)
    assert got["color_counts"] == {"R": 3.0, "W": 7.2, "U": 5.0, "B": 4.0}
    assert list(got["color_counts"]) == ["R", "W", "U", "B"]
    assert got["top_colors"] == "WU"
    same(got, reference(host, entry))
    # Equal tallies keep the order in which their letters came.
    got = fi.census_from_entry({"main": [row("Island Card", 4, 100), row("Plains Card", 4, 100)]})
    assert got["top_colors"] == "UW"


def test_text_tests_are_case_sensitive(host):
    host.cards["Shout"] = card("Shout", type_line="Artifact Creature", text="Destroy target creature.")
    host.cards["Shout"]["rec"]["is_creature"] = False
    got = fi.census_from_entry({"main": [row("Shout", 4, 100)]})
    assert (got["creatures"], got["artifacts"], got["removal_seen"], got["type_coverage"]) == (0, 0, 0, 1.0)


# --- host calls ---------------------------------------------------------------------

def test_calls_to_the_host_and_their_order(host):
    host.cards.update({c["rec"]["name"]: c for c in [
        card("Bolt"), card("Vents", land=True), card("Guide", creature=True)]})
    entry = {"main": [row("Bolt", 4, 100), {"c": 1, "p": 50}, row("Vents", 4, 100), row("Zero", 4, 0),
                      row("Guide", 4, 100), row("Bolt", 1, 10)]}
    fi.census_from_entry(entry)
    names = ["Bolt", "", "Vents", "Zero", "Guide", "Bolt"]
    assert host.calls == [
        ("prefetch", names), ("meta", names),
        ("lookup", "Bolt"), ("colours", "Bolt"),
        ("lookup", ""),  # a row without a name still counts when it has copies
        ("colours", None),
        ("lookup", "Vents"),
        ("lookup", "Guide"), ("colours", "Guide"),
        ("lookup", "Bolt"), ("colours", "Bolt"),
    ]
    prefetched, asked = host.lists
    assert prefetched == asked and prefetched is not asked


def test_expected_sideboard_presence_and_limit(host):
    entry = {"side": [row("Eighty", 2.1, 80), row("Twenty", 1, 20), row("Quarter", None, 25),
                      {"n": "No Copies", "p": 60}, row("Text", 1, "30"), row("Missing", 1, None)]}
    staples = [{"name": "EIGHTY", "c": 2.1, "p": 80}, {"name": "QUARTER", "c": None, "p": 25},
               {"name": "NO COPIES", "c": None, "p": 60}, {"name": "TEXT", "c": 1, "p": "30"}]
    assert fi.expected_sideboard(entry) == staples
    assert [list(s) for s in staples] == [["name", "c", "p"]] * 4
    host.calls.clear()
    assert fi.expected_sideboard(entry, 2) == staples[:2]
    assert [c for c in host.calls if c[0] == "printed"] == [("printed", "Eighty"), ("printed", "Quarter")]
    for limit in range(0, 7):
        assert fi.expected_sideboard(entry, limit) == ref.expected_sideboard(entry, host.printed_name, limit)
    assert fi.expected_sideboard(entry, -3) == [] and fi.expected_sideboard(entry, 2 ** 80) == staples
    assert fi.expected_sideboard({"name": "X"}) == [] and fi.expected_sideboard({"side": None}) == []


def test_expected_sideboard_of_the_sample_index_uses_the_card_index():
    from standin.index_server import sample_index
    entry = sample_index()["archetypes"][0]
    assert fi.expected_sideboard(entry) == [
        {"name": "Blood Moon", "c": 2.1, "p": 64}, {"name": "Force of Negation", "c": 2, "p": 58},
        {"name": "Mystical Dispute", "c": 1.3, "p": 44}, {"name": "Fury", "c": 1.4, "p": 38}]


# --- errors ---------------------------------------------------------------------------

class Boom(Exception):
    pass


def _raise(*a):
    raise Boom("host broke")


@pytest.mark.parametrize("breaks", ["lookup_by_name", "prefetch_async", "get_cached_meta", "colours"])
def test_host_errors_reach_the_caller(host, monkeypatch, breaks):
    host.cards["Bolt"] = card("Bolt")
    if breaks == "colours":
        monkeypatch.setattr(sg, "_card_colours", _raise)
    else:
        monkeypatch.setattr(fi, breaks, _raise)
    with pytest.raises(Boom):
        fi.census_from_entry({"main": [row("Bolt", 4, 100)]})


@pytest.mark.parametrize("entry, error", [
    (None, TypeError), (["Bolt"], TypeError), ({"main": [5]}, TypeError), ({"main": ["Bolt"]}, TypeError),
    ({"main": 7}, TypeError), ({"main": [row(5, 4, 100)]}, TypeError),
    ({"main": [row("Bolt", "four", 100)]}, ValueError), ({"main": [row("Bolt", 4, [1])]}, TypeError),
    ({"main": [row("Bolt", float("nan"), 100)]}, ValueError), ({"main": [row("Bolt", 4, "inf")]}, ValueError),
])
def test_malformed_entries_raise(host, entry, error):
    with pytest.raises(error):
        fi.census_from_entry(entry)


def test_numeric_text_counts_as_its_number(host):
    host.cards["Bolt"] = card("Bolt", cmc="1")
    got = fi.census_from_entry({"main": [row("Bolt", "4", " 50 ")]})
    assert (got["cards_observed"], got["avg_cmc"]) == (20, 1.0)


@pytest.mark.parametrize("answer", [None, [], "text", 5])
def test_a_rules_text_answer_that_is_not_a_mapping_raises(host, monkeypatch, answer):
    monkeypatch.setattr(fi, "get_cached_meta", lambda names: answer)
    with pytest.raises(TypeError):
        fi.census_from_entry({"main": [row("Bolt", 4, 100)]})


def test_odd_card_records_and_rules_text_raise(host, monkeypatch):
    host.cards["Bolt"] = card("Bolt")
    host.cards["Bolt"]["meta"]["type_line"] = ["instant"]
    with pytest.raises(TypeError, match="type_line"):
        fi.census_from_entry({"main": [row("Bolt", 4, 100)]})
    monkeypatch.setattr(fi, "lookup_by_name", lambda n: "a record?")
    with pytest.raises(TypeError, match="card-index record"):
        fi.census_from_entry({"main": [row("Bolt", 4, 100)]})
    host.cards["Bolt"]["meta"]["type_line"] = "instant"
    monkeypatch.setattr(sg, "_card_colours", lambda info, meta: 5)
    monkeypatch.setattr(fi, "lookup_by_name", lambda n: None)
    with pytest.raises(TypeError, match="_card_colours"):
        fi.census_from_entry({"main": [row("Bolt", 4, 100)]})


def test_a_failing_swapguide_import_reaches_the_caller_before_the_entry_is_read(tmp_path):
    host = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")
    code = (f"import sys; sys.path.insert(0, {host!r}); sys.modules['service.swapguide'] = None\n"
            "import service.fieldintel as fi\n"
            "class Entry(dict):\n"
            "    def get(self, *a): raise AssertionError('entry read')\n"
            "try:\n    fi.census_from_entry(Entry())\n"
            "except ImportError as e:\n    print('ImportError')\n"
            "print(fi.expected_sideboard({'side': [{'n': 'Blood Moon', 'c': 2, 'p': 60}]}))\n")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, cwd=str(tmp_path))
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["ImportError", "[{'name': 'Blood Moon', 'c': 2, 'p': 60}]"]


# --- against the plain reading ----------------------------------------------------------

NAMES = ["Bolt", "Bear", "Bird", "Vents", "Relic", "Walker", "Aura", "", "Unknown"]


def _host_cards():
    return [card("Bolt", 1, text="bolt deals 3 damage to any target.", colours="R"),
            card("Bear", 2, creature=True, colours="G"),
            card("Bird", 4, creature=True, keywords=["flying"], colours="WU"),
            card("Vents", 0, land=True, colours=""),
            card("Relic", 1, type_line="artifact — equipment", colours=""),
            card("Walker", 5, type_line="legendary planeswalker", text="exile target creature.", colours="BR"),
            card("Aura", 3, type_line="enchantment creature", colours="u")]


numbers = st.one_of(st.none(), st.just(""), st.integers(0, 8), st.floats(0, 8, allow_nan=False).map(lambda x: round(x, 3)),
                    st.sampled_from([2.5, 0.5, 12.5, 37.5, 62.5, "4", "2.5"]))
presence = st.one_of(st.none(), st.integers(0, 100), st.floats(0, 100, allow_nan=False), st.sampled_from([50, 60, 25, 12.5, 59.9]))


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.fixed_dictionaries({"n": st.sampled_from(NAMES), "c": numbers, "p": presence}), max_size=14))
def test_matches_the_plain_reading(host, rows):
    host.cards = {c["rec"]["name"]: c for c in _host_cards()}
    entry = {"name": "X", "main": rows}
    same(fi.census_from_entry(entry), reference(host, entry))


def test_real_lists_through_the_stand_in_host(shared_data, monkeypatch):
    # Each archetype's typical list built from the real Challenge decks that
    # play its signature card, read through the stand-in card index over
    # real card data, agrees with the plain reading.
    monkeypatch.setenv("PELLUCOR_CARD_DATA", os.path.join(shared_data, "scryfall-constructed-staples.json"))
    from service import card_index, oracle_text
    decks = [json.loads(l) for l in open(os.path.join(shared_data, "mtgo-challenges-2025h1.jsonl"), encoding="utf-8")]
    checked = 0
    for fmt in ("Modern", "Legacy", "Pauper", "Vintage"):
        of_fmt = [d for d in decks if d["format"] == fmt]
        for signature in {n for d in of_fmt for _, n in d["main"]}:
            group = [d for d in of_fmt if any(n == signature for _, n in d["main"])]
            if len(group) < 4:
                continue
            copies = collections.defaultdict(list)
            for d in group:
                for k, n in d["main"]:
                    copies[n].append(k)
            main = [{"n": n, "c": round(sum(ks) / len(ks), 2), "p": round(100 * len(ks) / len(group), 1)}
                    for n, ks in sorted(copies.items(), key=lambda kv: -len(kv[1]))]
            entry = {"name": signature, "main": main}
            got = fi.census_from_entry(entry)
            want = ref.census_from_entry(entry, card_index.lookup_by_name, oracle_text.prefetch_async,
                                         oracle_text.get_cached_meta, sg._card_colours)
            same(got, want)
            checked += 1
    assert checked > 20

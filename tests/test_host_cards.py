"""The stand-in host's card services: card index, rules-text cache, mana
pips, archetype profiles and the authentication manager, over the sample
card data and over the shared Scryfall data."""

import json
import os

import pytest

from service import archetype_tags, card_index, mana, oracle_text
from standin.auth import AuthManager
from standin.index_server import sample_index

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(ROOT, "host", "samples", "cards.json")


def _shared_data():
    # The shared data folder sits beside the checkout (or a level further
    # up for a work tree).
    d = ROOT
    for _ in range(4):
        d = os.path.dirname(d)
        cand = os.path.join(d, "shared", "data")
        if os.path.isdir(cand):
            return cand
    return os.path.join(os.path.dirname(ROOT), "shared", "data")


SCRYFALL = os.path.join(_shared_data(), "scryfall-constructed-staples.json")
needs_shared = pytest.mark.skipif(not os.path.exists(SCRYFALL), reason="shared Scryfall data not present")

STAPLES = [
    "Lightning Bolt", "Counterspell", "Thoughtseize", "Fatal Push", "Wrath of God", "Rest in Peace",
    "Leyline of the Void", "Ragavan, Nimble Pilferer", "Murktide Regent", "Force of Will",
    "Mystical Dispute", "Pyroblast", "Red Elemental Blast", "Blood Moon", "Stony Silence",
    "Grafdigger's Cage", "Surgical Extraction", "Kozilek's Return",
]


@pytest.fixture(autouse=True)
def sample_data(monkeypatch):
    monkeypatch.delenv("PELLUCOR_CARD_DATA", raising=False)
    yield
    oracle_text.clear_cache(cold=False)


def sample_cards():
    with open(SAMPLE, encoding="utf-8") as f:
        return json.load(f)["data"]


def shared_cards():
    with open(SCRYFALL, encoding="utf-8") as f:
        return json.load(f)["cards"]


# --- the sample data ---------------------------------------------------------

def test_sample_is_scryfall_shaped_with_catalogue_ids():
    cards = sample_cards()
    assert len(cards) >= 40
    names = {c["name"] for c in cards}
    assert set(STAPLES) <= names
    ids = [c["mtgo_id"] for c in cards]
    assert all(type(i) is int and i > 0 for i in ids) and len(set(ids)) == len(ids)
    for c in cards:
        assert {"name", "cmc", "type_line", "color_identity", "keywords", "layout"} <= set(c)
        if c["layout"] in ("transform", "modal_dfc"):
            assert "oracle_text" not in c and len(c["card_faces"]) == 2
        else:
            assert {"mana_cost", "colors"} <= set(c)
        if c["layout"] in ("split", "adventure"):
            assert c["mana_cost"] == " // ".join(f["mana_cost"] for f in c["card_faces"])
    assert {c["layout"] for c in cards} >= {"normal", "split", "transform", "adventure"}


@needs_shared
def test_sample_agrees_with_scryfall_where_both_hold_a_card():
    shared = {c["name"]: c for c in shared_cards()}
    both = [c for c in sample_cards() if c["name"] in shared]
    assert len(both) >= 10
    for c in both:
        s = shared[c["name"]]
        for key in ("mana_cost", "cmc", "type_line", "oracle_text", "colors", "color_identity",
                    "keywords", "layout"):
            assert c.get(key) == s.get(key), (c["name"], key)


# --- card index ----------------------------------------------------------------

def test_resolve_card_by_catalogue_id_first_then_name():
    bolt = card_index.resolve_card(50196, "")
    assert bolt == {
        "name": "Lightning Bolt", "cat_id": 50196, "is_land": False, "is_creature": False, "cmc": 1,
        "colors": "R", "mana_cost": "{R}", "type_line": "Instant", "rarity": "common",
        "power": None, "toughness": None,
    }
    assert card_index.resolve_card(50196, "Counterspell")["name"] == "Lightning Bolt"
    assert card_index.resolve_card("50196", "")["name"] == "Lightning Bolt"
    assert card_index.resolve_card(999999999, "counterspell")["name"] == "Counterspell"
    assert card_index.resolve_card(0, "Counterspell")["cat_id"] == 60328
    assert card_index.resolve_card(True, "Counterspell")["name"] == "Counterspell"
    assert not card_index.resolve_card(0, "")
    assert not card_index.resolve_card(0, "No Such Card")
    assert not card_index.resolve_card(None, None)


def test_records_are_the_callers_own():
    rec = card_index.lookup_by_name("Lightning Bolt")
    rec["name"] = "changed"
    assert card_index.lookup_by_name("Lightning Bolt")["name"] == "Lightning Bolt"


@pytest.mark.parametrize("name, full", [
    ("lightning bolt", "Lightning Bolt"),
    ("  LIGHTNING   BOLT ", "Lightning Bolt"),
    ("Fire // Ice", "Fire // Ice"),
    ("fire/ice", "Fire // Ice"),
    ("Ice", "Fire // Ice"),
    ("Delver of Secrets", "Delver of Secrets // Insectile Aberration"),
    ("insectile aberration", "Delver of Secrets // Insectile Aberration"),
    ("Petty Theft", "Brazen Borrower // Petty Theft"),
    ("ragavan, nimble pilferer", "Ragavan, Nimble Pilferer"),
])
def test_lookup_by_name_forms(name, full):
    assert card_index.lookup_by_name(name)["name"] == full
    assert card_index.printed_name(name) == full


@pytest.mark.parametrize("name", ["", None, "Nonexistent", 42, "#12345"])
def test_unknown_names(name):
    assert not card_index.lookup_by_name(name)


def test_printed_name_of_unknown_names():
    assert card_index.printed_name("some card") == "some card"
    assert card_index.printed_name("") == ""
    assert card_index.printed_name(None) == ""


@pytest.mark.parametrize("name, is_land, is_creature, colors, cmc, cost", [
    ("Kozilek's Return", False, False, "", 3, "{2}{R}"),         # devoid
    ("Surgical Extraction", False, False, "B", 1, "{B/P}"),
    ("Grafdigger's Cage", False, False, "", 1, "{1}"),
    ("Steam Vents", True, False, "", 0, ""),
    ("Island", True, False, "", 0, ""),
    ("Boseiju, Who Endures", True, False, "", 0, ""),
    ("Murktide Regent", False, True, "U", 7, "{5}{U}{U}"),
    ("Fire // Ice", False, False, "UR", 4, "{1}{R} // {1}{U}"),
    ("Wear // Tear", False, False, "WR", 3, "{1}{R} // {W}"),
    ("Delver of Secrets // Insectile Aberration", False, True, "U", 1, "{U}"),
    ("Brazen Borrower // Petty Theft", False, True, "U", 3, "{1}{U}{U} // {1}{U}"),
    ("Supreme Verdict", False, False, "WU", 4, "{1}{W}{W}{U}"),
    ("Teferi, Time Raveler", False, False, "WU", 3, "{1}{W}{U}"),
])
def test_record_fields(name, is_land, is_creature, colors, cmc, cost):
    rec = card_index.lookup_by_name(name)
    assert (rec["is_land"], rec["is_creature"], rec["colors"], rec["cmc"], rec["mana_cost"]) == \
        (is_land, is_creature, colors, cmc, cost)


def test_card_data_setting_switches_files(tmp_path, monkeypatch, capsys):
    own = tmp_path / "cards.json"
    own.write_text(json.dumps([{"name": "Grizzly Bears", "mana_cost": "{1}{G}", "cmc": 2,
                                "type_line": "Creature \u2014 Bear", "oracle_text": "", "colors": ["G"],
                                "mtgo_id": 7}]), encoding="utf-8")
    monkeypatch.setenv("PELLUCOR_CARD_DATA", str(own))
    assert card_index.resolve_card(7, "")["name"] == "Grizzly Bears"
    assert not card_index.lookup_by_name("Lightning Bolt")
    monkeypatch.setenv("PELLUCOR_CARD_DATA", str(tmp_path / "missing.json"))
    assert not card_index.lookup_by_name("Grizzly Bears")
    assert capsys.readouterr().out.startswith("[card-index] cannot read ")
    monkeypatch.delenv("PELLUCOR_CARD_DATA")
    assert card_index.lookup_by_name("Lightning Bolt")["cat_id"] == 50196


@needs_shared
def test_every_shared_scryfall_card_is_indexed(monkeypatch):
    monkeypatch.setenv("PELLUCOR_CARD_DATA", SCRYFALL)
    cards = shared_cards()
    names = [c["name"] for c in cards]
    meta = oracle_text.get_cached_meta(names)
    for c in cards:
        rec = card_index.lookup_by_name(c["name"].upper())
        front = (c.get("card_faces") or [c])[0]
        front_types = front["type_line"].split("\u2014")[0]
        assert rec["name"] == c["name"]
        assert rec["is_land"] == ("Land" in front_types), c["name"]
        assert rec["is_creature"] == ("Creature" in front_types), c["name"]
        assert rec["cmc"] == c["cmc"]
        assert rec["mana_cost"] == (c.get("mana_cost") if "mana_cost" in c else front["mana_cost"])
        assert set(rec["colors"]) == set(c.get("colors", front.get("colors")) or ())
        m = meta[c["name"].lower()]
        assert m["type_line"] == c["type_line"].lower()
        assert m["keywords"] == [k.lower() for k in c["keywords"]]
        for f in c.get("card_faces") or [c]:
            assert f["oracle_text"].lower() in m["text"]
    # Face names of the double-faced cards lead to the card.
    assert card_index.lookup_by_name("Tamiyo, Seasoned Scholar")["name"] == \
        "Tamiyo, Inquisitive Student // Tamiyo, Seasoned Scholar"
    assert card_index.lookup_by_name("Inundated Archive")["is_land"] is False  # front face decides


def test_card_data_file_rewritten_in_place_is_read_after_the_interval(tmp_path, monkeypatch):
    own = tmp_path / "cards.json"

    def write(name, cat_id):
        own.write_text(json.dumps([{"name": name, "mana_cost": "{G}", "cmc": 1, "type_line": "Creature",
                                    "colors": ["G"], "mtgo_id": cat_id}]), encoding="utf-8")
        os.utime(own, ns=(cat_id * 10**9, cat_id * 10**9))  # a stamp of its own, however fast the rewrite

    write("Llanowar Elves", 11)
    monkeypatch.setenv("PELLUCOR_CARD_DATA", str(own))
    assert card_index.resolve_card(11, "")["name"] == "Llanowar Elves"
    write("Elvish Mystic", 12)
    clock = [card_index.time.monotonic()]
    monkeypatch.setattr(card_index.time, "monotonic", lambda: clock[0])
    # Within the interval the table stands, as the host's in-memory one does ...
    assert card_index.resolve_card(12, "") is None
    clock[0] += card_index.STAT_INTERVAL_S + 0.01
    # ... and after it the file is looked at again.
    assert card_index.resolve_card(12, "")["name"] == "Elvish Mystic"
    assert not card_index.lookup_by_name("Llanowar Elves")


def test_call_record_counts_and_logs_in_order():
    card_index.reset_calls()
    card_index.resolve_card(50196, "x")
    card_index.lookup_by_name("Counterspell")
    card_index.resolve_card(0, "Counterspell")
    assert card_index.call_counts() == {"resolve_card": 2, "lookup_by_name": 1}
    assert card_index.call_counts() == {"resolve_card": 2, "lookup_by_name": 1}  # reading counts nothing
    card_index.printed_name("Ice")
    assert card_index.recent_calls() == [("resolve_card", (50196, "x")), ("lookup_by_name", ("Counterspell",)),
                                         ("resolve_card", (0, "Counterspell")), ("printed_name", ("Ice",))]
    card_index.reset_calls()
    assert card_index.call_counts() == {} and card_index.recent_calls() == []


# --- rules text ----------------------------------------------------------------

def test_get_cached_meta_lower_case_entries():
    meta = oracle_text.get_cached_meta(["Kozilek's Return", "FIRE // ICE", "Nope", "", None, 3])
    assert set(meta) == {"kozilek's return", "fire // ice"}
    k = meta["kozilek's return"]
    assert k["type_line"] == "kindred instant \u2014 eldrazi"
    assert k["keywords"] == ["devoid"]
    assert "deals 2 damage to each creature" in k["text"]
    fire = meta["fire // ice"]
    assert fire["text"] == ("fire deals 2 damage divided as you choose among one or two targets.\n//\n"
                            "tap target permanent.\ndraw a card.")
    assert oracle_text.get_cached_meta(None) == {}
    assert oracle_text.get_cached_meta([]) == {}


def test_cold_cache_is_warmed_by_prefetch():
    oracle_text.clear_cache(cold=True)
    assert oracle_text.get_cached_meta(["Counterspell"]) == {}
    assert oracle_text.prefetch_async(["Counterspell", "Nope", None]) is None
    oracle_text.wait_idle()
    assert oracle_text.get_cached_meta(["Counterspell", "Lightning Bolt"]) == {
        "counterspell": {"text": "counter target spell.", "type_line": "instant", "keywords": []}}


def _prefetch_threads(monkeypatch):
    started = []
    real = oracle_text.threading.Thread

    def counting(*a, **kw):
        t = real(*a, **kw)
        started.append(kw.get("args"))
        return t
    monkeypatch.setattr(oracle_text.threading, "Thread", counting)
    return started


def test_prefetch_starts_no_thread_for_names_at_hand(monkeypatch):
    oracle_text.clear_cache(cold=True)
    started = _prefetch_threads(monkeypatch)
    oracle_text.prefetch_async(["Counterspell", "counterspell ", "Nope"])
    oracle_text.wait_idle()
    assert [names for names, _ in started] == [["Counterspell", "Nope"]]
    # Cached, or known to be absent from the card data: nothing to start.
    oracle_text.prefetch_async(["COUNTERSPELL", "Nope"])
    assert len(started) == 1
    oracle_text.prefetch_async(["Counterspell", "Lightning Bolt"])
    oracle_text.wait_idle()
    assert [names for names, _ in started][1:] == [["Lightning Bolt"]]
    assert set(oracle_text.get_cached_meta(["Counterspell", "Lightning Bolt", "Nope"])) == {
        "counterspell", "lightning bolt"}


def test_prefetch_asks_again_for_a_name_once_the_card_data_changes(tmp_path, monkeypatch):
    oracle_text.clear_cache(cold=True)
    started = _prefetch_threads(monkeypatch)
    oracle_text.prefetch_async(["Grizzly Bears"])
    oracle_text.wait_idle()
    assert oracle_text.get_cached_meta(["Grizzly Bears"]) == {}
    own = tmp_path / "cards.json"
    own.write_text(json.dumps([{"name": "Grizzly Bears", "type_line": "Creature \u2014 Bear",
                                "oracle_text": "", "mtgo_id": 7}]), encoding="utf-8")
    monkeypatch.setenv("PELLUCOR_CARD_DATA", str(own))
    oracle_text.prefetch_async(["Grizzly Bears"])
    oracle_text.wait_idle()
    assert len(started) == 2
    assert oracle_text.get_cached_meta(["Grizzly Bears"]) == {
        "grizzly bears": {"text": "", "type_line": "creature \u2014 bear", "keywords": []}}


def test_prefetch_while_a_warm_up_runs_waits_for_it(monkeypatch):
    oracle_text.clear_cache(cold=True)
    started = _prefetch_threads(monkeypatch)
    gate = oracle_text.threading.Event()
    real_fetch = oracle_text._fetch

    def slow_fetch(name):
        gate.wait(5)
        return real_fetch(name)
    monkeypatch.setattr(oracle_text, "_fetch", slow_fetch)
    oracle_text.prefetch_async(["Counterspell"])
    oracle_text.prefetch_async(["Counterspell"])  # on its way: nothing new
    assert len(started) == 1
    gate.set()
    oracle_text.wait_idle()
    assert set(oracle_text.get_cached_meta(["Counterspell"])) == {"counterspell"}


# --- mana pips -------------------------------------------------------------------

@pytest.mark.parametrize("cost, pips", [
    ("{R}", [({"R"}, False)]),
    ("{2}{W}{W}", [({"W"}, False), ({"W"}, False)]),
    ("{1}{W}{W}{U}", [({"W"}, False), ({"W"}, False), ({"U"}, False)]),
    ("{W/U}", [({"W", "U"}, False)]),
    ("{B/P}", [({"B"}, True)]),
    ("{2/W}", [({"W"}, True)]),
    ("{G/U/P}", [({"G", "U"}, True)]),
    ("{1}{R} // {1}{U}", [({"R"}, False), ({"U"}, False)]),
    ("{x}{r}", [({"R"}, False)]),
    ("{X}{X}", []), ("{2}{C}", []), ("{0}", []), ("", []), (None, []), (5, []), ("{S}", []),
])
def test_mana_pips(cost, pips):
    got = mana.mana_pips(cost)
    assert [(set(o), g) for o, g in got] == pips
    assert bool(got) == bool(pips)
    for options, _ in got:
        assert options & {"W", "U", "B", "R", "G"}  # supports set intersection
    got.append("changed")  # each answer is the caller's own list
    assert [(set(o), g) for o, g in mana.mana_pips(cost)] == pips


# --- archetype profiles ------------------------------------------------------------

def entry(name):
    return next(a for a in sample_index()["archetypes"] if a["name"] == name)


def test_staple_names_distinct_in_row_order():
    e = entry("Izzet Murktide")
    names = archetype_tags.staple_names(e)
    assert names[:3] == ["Murktide Regent", "Dragon's Rage Channeler", "Counterspell"]
    assert len(names) == len(set(names))
    assert set(names) == {r["n"] for k in ("signature", "main", "side") for r in e[k]}
    assert archetype_tags.staple_names({}) == []


def test_derive_profile_of_an_index_entry():
    prof = archetype_tags.derive_profile(entry("Izzet Murktide"))
    assert list(prof) == ["tags", "text_coverage", "colors_seen", "permanent_colors", "min_permanent_mv",
                          "min_creature_toughness", "creature_count", "artifact_count",
                          "enchantment_count", "planeswalker_count", "makes_tokens"]
    assert prof["text_coverage"] == 1.0
    assert prof["colors_seen"] == "UR"
    assert prof["permanent_colors"] == "UR"
    # 3.6 + 3.84 + 3.52 expected creatures
    assert prof["creature_count"] == 11
    assert prof["min_permanent_mv"] == 1
    assert prof["min_creature_toughness"] == 1
    assert prof["makes_tokens"] is True  # Ragavan's Treasure
    assert (prof["artifact_count"], prof["enchantment_count"], prof["planeswalker_count"]) == (0, 0, 0)
    assert prof["tags"] == sorted(prof["tags"])
    assert "instant_sorcery_heavy" not in prof["tags"]


def test_derive_profile_coverage_follows_the_rules_text_cache():
    e = entry("Izzet Murktide")
    oracle_text.clear_cache(cold=True)
    assert archetype_tags.derive_profile(e)["text_coverage"] == 0.0
    oracle_text.prefetch_async(archetype_tags.staple_names(e))
    oracle_text.wait_idle()
    assert archetype_tags.derive_profile(e)["text_coverage"] == 1.0
    # Cards the index does not know leave the coverage short.
    assert archetype_tags.derive_profile(entry("Boros Energy"))["text_coverage"] < 1.0


def test_derive_profile_tags_from_counts():
    e = {"name": "Test", "main": [
        {"n": "Counterspell", "c": 4, "p": 100}, {"n": "Force of Will", "c": 4, "p": 100},
        {"n": "Lightning Bolt", "c": 4, "p": 100}, {"n": "Brainstorm", "c": 4, "p": 100},
        {"n": "Ponder", "c": 4, "p": 100}, {"n": "Murktide Regent", "c": 4, "p": 100},
        {"n": "Chalice of the Void", "c": 4, "p": 50}, {"n": "Island", "c": 10, "p": 100},
    ]}
    prof = archetype_tags.derive_profile(e)
    assert prof["tags"] == ["counter_heavy", "instant_sorcery_heavy"]
    assert prof["artifact_count"] == 2
    assert prof["min_permanent_mv"] == 0  # Chalice at 50 per cent
    assert prof["creature_count"] == 4


@pytest.mark.parametrize("e", [{}, {"main": []}, {"main": None}, None, []])
def test_derive_profile_without_main_rows(e):
    assert archetype_tags.derive_profile(e) == {}


# --- authentication manager ----------------------------------------------------------

def test_auth_manager(monkeypatch):
    monkeypatch.delenv("PELLUCOR_AUTH_TOKEN", raising=False)
    assert AuthManager().get_token() == ""
    monkeypatch.setenv("PELLUCOR_AUTH_TOKEN", "from-env")
    assert AuthManager().get_token() == "from-env"
    mgr = AuthManager("given")
    assert mgr.get_token() == "given"
    assert "given" not in repr(mgr)
    mgr.set_token(None)
    assert mgr.get_token() == "from-env"

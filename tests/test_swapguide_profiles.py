"""Archetype profiles of service.swapguide: the seed table, the pick for a
format, the merge with derived profiles, the signature cards of a format,
their 300-second caches and the cache-only index reads."""

import copy

import pytest

from service import swapguide as sg

SEED = {
    "_meta": {"version": 3},
    "Modern": [
        {"name": "Tron", "tags": ["ramp", "slow_combo"], "colors": "C", "creature_count": 6},
        {"name": "Affinity", "tags": [], "colors": "U"},
        {"name": "Burn", "tags": ["control", "aggro"], "colors": "R", "colors_seen": "",
         "creature_count": 0, "min_creature_toughness": None},
        {"tags": ["aggro"]},
        {"name": "", "tags": ["aggro"]},
    ],
    "Legacy": [
        {"name": "Tron", "tags": ["ramp"], "colors": "C"},
        {"name": "Affinity", "colors": "U", "makes_tokens": False},
    ],
    "Notes": "not a list",
}

INDEX = {
    "Modern": {"format": "Modern", "archetypes": [
        {"name": "Burn", "signature": [{"n": "  Goblin Guide "}, {"n": ""}, {}],
         "main": [{"n": "Lightning Bolt", "p": 100}, {"n": "Lava Spike", "p": 70},
                  {"n": "Skewer the Critics", "p": 69.9}, {"n": "Boros Charm"},
                  {"n": "Searing Blaze", "p": None}, {"n": "Eidolon", "p": "lots"},
                  {"n": "Rift Bolt", "p": "85"}, {"n": "", "p": 90}]},
        {"name": "Domain Zoo", "signature": [{"n": "Scion of Draco"}], "main": []},
    ]},
}

DERIVED = {
    "Burn": {"tags": ["aggro", "must_race"], "creature_count": 14, "colors_seen": "RW",
             "colors": "RWB", "min_creature_toughness": 1, "permanent_colors": "R",
             "artifact_count": 0},
    "Domain Zoo": {"tags": ["tempo", "aggro"], "creature_count": 20},
}


class Clock:
    def __init__(self):
        self.now = 10_000.0

    def monotonic(self):
        return self.now


class Host:
    """The index service and the host's derivation, recording their calls."""

    def __init__(self):
        self.index = copy.deepcopy(INDEX)
        self.derived = copy.deepcopy(DERIVED)
        self.fetches = []
        self.derives = []
        self.prefetched = []
        self.fail = None

    def fetch_format_index(self, fmt, *args, **kw):
        self.fetches.append((fmt, args, kw))
        if self.fail == "fetch":
            raise OSError("index broken")
        return self.index.get(fmt)

    def derive_profile(self, entry):
        self.derives.append(entry["name"])
        if self.fail == "derive":
            raise ValueError("bad entry")
        return self.derived.get(entry["name"])

    def staple_names(self, entry):
        if self.fail == "staples":
            raise KeyError("main")
        return [r["n"] for r in entry.get("main", [])]

    def prefetch_async(self, names):
        if self.fail == "prefetch":
            raise RuntimeError("no thread")
        self.prefetched.append(list(names))


@pytest.fixture
def clock(monkeypatch):
    c = Clock()
    monkeypatch.setattr(sg, "time", c)
    return c


@pytest.fixture
def host(monkeypatch, clock):
    h = Host()
    monkeypatch.setattr(sg, "_load_json", lambda name: SEED if name == "archetypes_seed.json" else {})
    monkeypatch.setattr(sg, "_ARCHETYPE_PROFILES", None)
    for cache in ("_SIGNATURES", "_SIGNATURE_TIMES", "_DERIVED_CACHE", "_DERIVED_TIMES"):
        monkeypatch.setattr(sg, cache, {})
    for name in ("fetch_format_index", "derive_profile", "staple_names", "prefetch_async"):
        monkeypatch.setattr(sg, name, getattr(h, name))
    return h


# --- seed table and pick ----------------------------------------------------

def test_seed_table(host):
    table = sg._archetype_profiles()
    assert list(table) == ["Tron", "Affinity", "Burn"]
    assert [p["format"] for p in table["Tron"]] == ["Modern", "Legacy"]
    burn = table["Burn"][0]
    assert list(burn) == ["format", "tags", "colors", "colors_seen", "min_permanent_mv",
                          "min_creature_toughness", "creature_count", "planeswalker_count", "makes_tokens"]
    assert burn == {"format": "Modern", "tags": ["control", "aggro"], "colors": "R", "colors_seen": "",
                    "min_permanent_mv": None, "min_creature_toughness": None, "creature_count": 0,
                    "planeswalker_count": None, "makes_tokens": None}
    legacy_affinity = table["Affinity"][1]
    assert legacy_affinity["tags"] == [] and legacy_affinity["makes_tokens"] is False
    assert sg._archetype_profiles() is table


def test_an_unreadable_seed_gives_an_empty_table_for_good(monkeypatch, host):
    monkeypatch.setattr(sg, "_load_json", lambda name: {})
    assert sg._archetype_profiles() == {}
    monkeypatch.setattr(sg, "_load_json", lambda name: SEED)
    assert sg._archetype_profiles() == {}


@pytest.mark.parametrize("name,fmt,want", [
    ("Tron", "Legacy", ("Legacy", ["ramp"])),
    ("Tron", "Modern", ("Modern", ["ramp", "slow_combo"])),
    ("Tron", "", ("Modern", ["ramp", "slow_combo"])),
    ("Affinity", "Legacy", ("Legacy", [])),
    ("Affinity", "", ("Modern", [])),           # no profile has tags: the first
    ("Affinity", "modern", ("Modern", [])),     # formats compare exactly
    ("Tron", "pauper", ("Modern", ["ramp", "slow_combo"])),
    ("tron", "Modern", None),                   # names too
    ("Jund", "Modern", None),
])
def test_pick_profile(host, name, fmt, want):
    got = sg._pick_profile(sg._archetype_profiles(), name, fmt)
    assert (got if got is None else (got["format"], got["tags"])) == want


def test_pick_returns_the_tables_own_profile(host):
    table = sg._archetype_profiles()
    assert sg._pick_profile(table, "Tron", "Legacy") is table["Tron"][1]


# --- merge ------------------------------------------------------------------------

def test_merge_unites_tags_and_fills_only_gaps(host):
    seed = sg._pick_profile(sg._archetype_profiles(), "Burn", "Modern")
    before = dict(seed), list(seed["tags"])
    merged = sg._with_derived(seed, "Burn", "Modern")
    assert merged["tags"] == ["aggro", "control", "must_race"]
    assert merged["creature_count"] == 0            # a seed value wins, 0 included
    assert merged["min_creature_toughness"] == 1    # None is a gap
    assert merged["colors_seen"] == "RW"            # so is ""
    assert merged["colors"] == "R"                  # never from the derived profile
    assert merged["permanent_colors"] == "R" and merged["artifact_count"] == 0
    assert "enchantment_count" not in merged
    assert (dict(seed), seed["tags"]) == before     # the table is untouched
    assert sg.archetype_tags("Burn", "Modern") == ["aggro", "control", "must_race"]


def test_an_archetype_known_only_to_the_index(host):
    merged = sg._with_derived(None, "Domain Zoo", "Modern")
    assert merged == {"format": "Modern", "tags": ["aggro", "tempo"], "colors": "", "colors_seen": "",
                      "creature_count": 20}
    assert sg.archetype_tags("Domain Zoo", "Modern") == ["aggro", "tempo"]
    assert host.prefetched[-1] == []  # the entry's staples were warmed first


def test_without_a_derived_profile_the_seed_stands(host):
    host.derived.clear()
    assert sg.archetype_tags("Burn", "Modern") == ["control", "aggro"]
    seed = sg._pick_profile(sg._archetype_profiles(), "Burn", "Modern")
    assert sg._with_derived(seed, "Burn", "Modern") is seed
    assert sg._with_derived(None, "Jund", "Modern") is None
    assert sg.archetype_tags("Jund", "Modern") == []


def test_archetype_tags_is_a_new_list(host):
    host.derived.clear()
    tags = sg.archetype_tags("Burn", "Modern")
    tags.append("x")
    assert sg._archetype_profiles()["Burn"][0]["tags"] == ["control", "aggro"]


@pytest.mark.parametrize("fail", ["fetch", "derive", "staples", "prefetch"])
def test_a_host_failure_gives_no_derived_profile_and_caches_nothing(host, fail):
    host.fail = fail
    assert sg._derived_profile("Burn", "Modern") == {}
    assert sg._DERIVED_CACHE == {} or not sg._DERIVED_CACHE.get(("Modern", "burn"))
    host.fail = None
    assert sg._derived_profile("Burn", "Modern")["creature_count"] == 14


def test_derived_profiles_of_cold_text_are_not_kept(host):
    host.derived["Burn"]["text_coverage"] = 0.5
    sg._derived_profile("Burn", "Modern")
    sg._derived_profile("Burn", "Modern")
    assert host.derives == ["Burn", "Burn"]
    host.derived["Burn"]["text_coverage"] = 1.0
    sg._derived_profile("Burn", "Modern")
    sg._derived_profile("Burn", "Modern")
    assert host.derives == ["Burn", "Burn", "Burn"]


def test_derived_cache_key_is_the_format_as_passed_and_the_lower_name(host):
    first = sg._derived_profile("BURN", "Modern")
    assert sg._derived_profile("burn", "Modern") is first
    sg._derived_profile("burn", "modern")  # cached apart: the index lookup of "modern" misses
    assert set(sg._DERIVED_CACHE) == {("Modern", "burn"), ("modern", "burn")}
    assert host.derives == ["Burn"]


def test_derived_profile_expires_after_300_seconds(host, clock):
    first = sg._derived_profile("Burn", "Modern")
    clock.now += 299.9
    assert sg._derived_profile("Burn", "Modern") is first
    clock.now += 0.1
    again = sg._derived_profile("Burn", "Modern")
    assert again == first and host.derives == ["Burn", "Burn"]
    assert sg._DERIVED_TIMES[("Modern", "burn")] == clock.now


# --- index ------------------------------------------------------------------------

def test_in_index_ignores_capitals_and_guards_only_the_fetch(host):
    assert sg._in_index("BURN", "Modern") is True
    assert sg._pick_profile(sg._archetype_profiles(), "BURN", "Modern") is None
    assert sg._in_index("Jund", "Modern") is False
    assert sg._in_index(None, "Pioneer") is False
    host.fail = "fetch"
    assert sg._in_index("Burn", "Modern") is False
    host.fail = None
    host.index["Modern"] = {"archetypes": [None]}
    with pytest.raises(AttributeError):
        sg._in_index("Burn", "Modern")


def test_the_index_is_only_ever_read_from_the_cache(host):
    sg._signature_cards("Modern")
    sg._derived_profile("Burn", "Modern")
    sg._in_index("Burn", "Legacy")
    sg.archetype_tags("Domain Zoo", "Modern")
    assert host.fetches and all(args == () and kw == {"cache_only": True} for _, args, kw in host.fetches)


def test_with_the_services_missing(host, monkeypatch):
    for name in ("fetch_format_index", "derive_profile", "staple_names"):
        monkeypatch.setattr(sg, name, None)
    assert sg._signature_cards("Modern") == set()
    assert sg._in_index("Burn", "Modern") is False
    assert sg._derived_profile("Burn", "Modern") == {}
    assert sg.archetype_tags("Burn", "Modern") == ["control", "aggro"]
    assert sg.archetype_tags("Domain Zoo", "Modern") == []


# --- signature cards --------------------------------------------------------------

def test_signature_cards_and_presence_threshold(host):
    names = sg._signature_cards("Modern")
    assert names == {"goblin guide", "lightning bolt", "lava spike", "rift bolt", "scion of draco"}


def test_signature_cards_normalise_the_format(host):
    names = sg._signature_cards("  modern ")
    assert host.fetches[-1][0] == "Modern" and "Modern" in sg._SIGNATURES
    assert sg._signature_cards("MODERN") is names
    assert len(host.fetches) == 1


@pytest.mark.parametrize("fmt", [None, ""])
def test_signature_cards_without_a_format(host, fmt):
    assert sg._signature_cards(fmt) == set()
    assert host.fetches[-1][0] == ""


def test_any_other_failure_empties_the_whole_set(host):
    host.index["Modern"]["archetypes"].append({"name": "Odd", "main": ["not a row"]})
    assert sg._signature_cards("Modern") == set()
    host.fail = "fetch"
    assert sg._signature_cards("Legacy") == set()


def test_no_cached_index_is_asked_again_every_call(host, clock):
    assert sg._signature_cards("Pioneer") == set()
    assert sg._SIGNATURES["Pioneer"] == set() and sg._SIGNATURE_TIMES["Pioneer"] == clock.now
    sg._signature_cards("Pioneer")
    assert [f[0] for f in host.fetches] == ["Pioneer", "Pioneer"]
    host.index["Pioneer"] = {"archetypes": [{"name": "Spirits", "signature": [{"n": "Mausoleum Wanderer"}]}]}
    assert sg._signature_cards("Pioneer") == {"mausoleum wanderer"}


def test_signature_cards_expire_after_300_seconds(host, clock):
    first = sg._signature_cards("Modern")
    clock.now += 299
    assert sg._signature_cards("Modern") is first
    assert len(host.fetches) == 1
    clock.now += 1
    host.index["Modern"] = {"archetypes": [{"name": "Burn", "signature": [{"n": "Monastery Swiftspear"}]}]}
    assert sg._signature_cards("Modern") == {"monastery swiftspear"}
    assert len(host.fetches) == 2

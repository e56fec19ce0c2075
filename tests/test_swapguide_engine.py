"""The pre-match swap engine, `suggest_swapguide`, on small hand-made tables
and cards: negative results, IN candidates, OUT exemptions and adjustments,
flex shaves, balancing, the plan's shape and its notes."""

import pytest

import service.swapguide as sg
from service import card_index

FLEX = "Trim one \u2014 your most flexible slot"


class World:
    """Curated tables, opponent profiles and card data of one test, bound
    into the module in place of the real ones."""

    def __init__(self, mp):
        self.cards = {}
        self.profiles = {}
        self.sb = {}
        self.cats = {}
        self.anti = {}
        self.signatures = set()
        self.indexed = set()
        self.meta_calls = []
        self.prefetched = []
        mp.setattr(sg, "_archetype_profiles", lambda: self.profiles)
        mp.setattr(sg, "_with_derived", lambda prof, name, fmt: prof)
        mp.setattr(sg, "_in_index", lambda name, fmt: name in self.indexed)
        mp.setattr(sg, "_sb_card_tags", lambda: self.sb)
        mp.setattr(sg, "_main_card_categories", lambda: self.cats)
        mp.setattr(sg, "_anti_fit_rules", lambda: self.anti)
        mp.setattr(sg, "_signature_cards", lambda fmt: self.signatures)
        mp.setattr(sg, "get_cached_meta", self.get_cached_meta)
        mp.setattr(sg, "prefetch_async", self.prefetch_async)
        mp.setattr(sg, "resolve_card", self.resolve_card)
        mp.setattr(card_index, "lookup_by_name", self.lookup_by_name)

    # -- host services --
    def get_cached_meta(self, names):
        self.meta_calls.append(list(names))
        out = {}
        for n in names:
            c = self.cards.get((n or "").lower())
            if c and c["type_line"] is not None:
                out[n.lower()] = {"text": c["text"], "type_line": c["type_line"], "keywords": []}
        return out

    def prefetch_async(self, names):
        self.prefetched.append(list(names))

    def resolve_card(self, cat_id, name):
        c = self.cards.get((name or "").lower())
        if not c:
            return None
        return {"name": c["name"], "is_land": "land" in (c["type_line"] or ""),
                "mana_cost": c["cost"], "colors": c["colors"], "cmc": c["cmc"]}

    def lookup_by_name(self, name):
        c = self.cards.get((name or "").lower())
        return {"name": c["name"], "cmc": c["cmc"], "colors": c["colors"]} if c else None

    # -- set-up --
    def card(self, name, type_line, text="", cmc=1, cost="", colors="", cat=None, sb=None):
        self.cards[name.lower()] = dict(name=name, type_line=type_line, text=text, cmc=cmc,
                                        cost=cost, colors=colors)
        if cat:
            self.cats[name] = cat
        if sb is not None:
            self.sb[name] = sb
        return name

    def profile(self, tags, name="Opp", fmt="Modern", **fields):
        prof = dict(format=fmt, tags=list(tags), colors="", colors_seen="",
                    min_permanent_mv=None, min_creature_toughness=None, creature_count=None,
                    planeswalker_count=None, makes_tokens=None)
        prof.update(fields)
        self.profiles.setdefault(name, []).append(prof)
        return prof

    def plan(self, main, side, opp="Opp", fmt="Modern", observed=None):
        rows = lambda lst: [{"name": n, "count": c} for c, n in lst]
        return sg.suggest_swapguide(rows(main), rows(side), opp, fmt, observed)


@pytest.fixture
def w(monkeypatch):
    return World(monkeypatch)


def names(rows):
    return [(r["count"], r["name"]) for r in rows]


def spell(w, name, cat, cmc=2, text="", type_line="instant", **kw):
    return w.card(name, type_line, text=text, cmc=cmc, cat=cat, **kw)


def sideboard_card(w, name, good_vs, cmc=2, type_line="instant", text="", **entry):
    return w.card(name, type_line, text=text, cmc=cmc, sb=dict(good_vs=list(good_vs), **entry))


# ---- negative results ----------------------------------------------------------

NEG_KEYS = ["available", "reason", "your_format", "opp_archetype", "opp_tags", "in", "out", "notes"]


@pytest.mark.parametrize("indexed, reason", [(False, "unknown_archetype"), (True, "no_profile")])
@pytest.mark.parametrize("tagless", [False, True])
def test_no_profile_results(w, indexed, reason, tagless):
    if tagless:
        w.profile([])
    if indexed:
        w.indexed.add("Opp")
    res = w.plan([(4, "A")], [(1, "B")], fmt="Pioneer")
    assert list(res) == NEG_KEYS
    assert res == dict(available=False, reason=reason, your_format="Pioneer", opp_archetype="Opp",
                       opp_tags=[], **{"in": [], "out": [], "notes": []})
    assert w.meta_calls == []  # nothing else is read


@pytest.mark.parametrize("side", [[], [(2, "  "), (1, "")]])
def test_no_sideboard_carries_tags_once(w, side):
    w.profile(["aggro", "combo", "aggro"])
    res = w.plan([(4, "A")], side)
    assert res["reason"] == "no_sideboard" and res["available"] is False
    assert sorted(res["opp_tags"]) == ["aggro", "combo"]


def test_no_in_candidates(w):
    w.profile(["aggro", "control"])
    sideboard_card(w, "Wrong", ["combo"])
    res = w.plan([(4, "A")], [(2, "Wrong"), (2, "Unknown")])
    assert res["reason"] == "no_in_candidates"
    assert sorted(res["opp_tags"]) == ["aggro", "control"] and res["in"] == []


def test_no_balanced_plan_lists_first_eight_in(w):
    w.profile(["control", "aggro"])
    for i in range(5):
        sideboard_card(w, f"Answer {i}", ["aggro"])
    w.card("Bear", "creature", cmc=2)  # no category: never out, never shaved
    res = w.plan([(4, "Bear")], [(2, f"Answer {i}") for i in range(5)])
    assert list(res) == NEG_KEYS
    assert res["reason"] == "no_balanced_plan" and res["opp_tags"] == ["aggro", "control"]
    assert names(res["in"]) == [(2, "Answer 0"), (2, "Answer 1"), (2, "Answer 2"), (2, "Answer 3")]
    assert res["out"] == [] and res["notes"] == []


# ---- IN candidates -------------------------------------------------------------

@pytest.fixture
def filler(w):
    """A main deck with plenty of copies to cut against aggro."""
    spell(w, "Counter Like", "counter_generic", cmc=1)
    w.anti["counter_generic"] = ["aggro", "must_race"]
    return [(4, "Counter Like")]


def test_colour_hoser_proposed_vetoed_or_kept(w, filler):
    w.profile(["aggro"], colors="R", colors_seen="R")
    sideboard_card(w, "Red Hate", [], hoses_colors="R")            # proposed for colour alone
    sideboard_card(w, "Blue Hate", ["aggro"], hoses_colors="U")    # known not played: vetoed
    sideboard_card(w, "Plain", ["aggro"])
    res = w.plan(filler, [(1, "Red Hate"), (1, "Blue Hate"), (1, "Plain")])
    assert [(r["name"], r["reason"]) for r in res["in"]] == [
        ("Red Hate", "They play the colour it answers"), ("Plain", "Stabilizes vs aggro")]


def test_hoser_unknown_colours_stays_on_tags(w, filler):
    w.profile(["aggro"])  # no colours known at all: None never vetoes
    sideboard_card(w, "Blue Hate", ["aggro"], hoses_colors="U")
    sideboard_card(w, "Only Colour", [], hoses_colors="U")
    res = w.plan(filler, [(1, "Blue Hate"), (1, "Only Colour")])
    assert names(res["in"]) == [(1, "Blue Hate")]


def test_observed_colours_propose_a_hoser(w, filler):
    w.profile(["aggro"])
    w.card("Lava Spike", "sorcery", cost="{R}", colors="R")
    w.card("Mountain", "basic land \u2014 mountain")
    sideboard_card(w, "Red Hate", [], hoses_colors="R")
    res = w.plan(filler, [(1, "Red Hate")],
                 observed=[{"cat_id": 5, "name": "Lava Spike"}, {"name": "Mountain"}])
    assert names(res["in"]) == [(1, "Red Hate")]


def test_permanent_hoser_judged_on_permanent_colours(w, filler):
    # They cast red spells but their permanents are green only.
    w.profile(["aggro"], colors="RG", colors_seen="RG", permanent_colors="G")
    sideboard_card(w, "Red Perm Hate", ["aggro"], hoses_colors="R", hoses_permanents=True)
    sideboard_card(w, "Green Perm Hate", [], hoses_colors="G", hoses_permanents=True)
    res = w.plan(filler, [(1, "Red Perm Hate"), (1, "Green Perm Hate")])
    assert names(res["in"]) == [(1, "Green Perm Hate")]


def test_permanent_hoser_useless_against_removal_useless(w, filler):
    w.profile(["aggro", "removal_useless"], colors="G")
    sideboard_card(w, "Green Perm Hate", ["aggro"], hoses_colors="G", hoses_permanents=True)
    sideboard_card(w, "Green Spell Hate", ["aggro"], hoses_colors="G")
    res = w.plan(filler, [(1, "Green Perm Hate"), (1, "Green Spell Hate")])
    assert names(res["in"]) == [(1, "Green Spell Hate")]


def test_reach_caps(w, filler):
    w.profile(["aggro"], min_creature_toughness=3, min_permanent_mv=2)
    sideboard_card(w, "Small Sweep", ["aggro"], sweeper_damage=2)
    sideboard_card(w, "Big Sweep", ["aggro"], sweeper_damage=3)
    sideboard_card(w, "Cheap Killer", ["aggro"], max_mv=1)
    res = w.plan(filler, [(1, "Small Sweep"), (1, "Big Sweep"), (1, "Cheap Killer")])
    assert names(res["in"]) == [(1, "Big Sweep")]


@pytest.mark.parametrize("tags, kept", [
    (["must_race"], ["Alt Cost", "Four"]),
    (["fast_combo"], ["Alt Cost", "Four"]),
    (["aggro", "slow_combo"], ["Alt Cost", "Five", "Four"]),
])
def test_speed_rule(w, filler, tags, kept):
    w.profile(tags)
    w.anti["counter_generic"] = tags
    sideboard_card(w, "Five", tags, cmc=5)
    sideboard_card(w, "Four", tags, cmc=4)
    sideboard_card(w, "Alt Cost", tags, cmc=7, text="you may pay 4 life rather than pay this spell's mana cost.")
    res = w.plan(filler, [(1, "Five"), (1, "Four"), (1, "Alt Cost")])
    assert sorted(r["name"] for r in res["in"]) == kept


@pytest.mark.parametrize("owned, typical, expected", [(3, 2, 2), (1, 4, 1), (3, None, 3), (2, 0, 2)])
def test_recommended_copies(w, filler, owned, typical, expected):
    w.profile(["aggro"])
    sideboard_card(w, "Answer", ["aggro"], typical_count=typical)
    res = w.plan(filler, [(owned, "Answer")])
    assert names(res["in"]) == [(expected, "Answer")]


def test_sort_order_and_reasons(w):
    w.profile(["aggro", "creature_heavy"], colors="R", colors_seen="R")
    for n in "ABCDEFGH":
        spell(w, f"Cut {n}", "discard_disruption", type_line="sorcery")
    w.anti["discard_disruption"] = ["aggro"]
    sideboard_card(w, "Zed Plain", ["aggro"])
    sideboard_card(w, "Alpha Plain", ["aggro"])
    sideboard_card(w, "Two Tags", ["aggro", "creature_heavy"])
    sideboard_card(w, "Capped", ["aggro"], max_mv=3)
    sideboard_card(w, "Hoser", [], hoses_colors="R")
    sideboard_card(w, "Own Reason", ["creature_heavy"], reason="Blocks all day")
    sideboard_card(w, "Many", ["aggro"])
    main = [(4, f"Cut {n}") for n in "ABCDEFGH"]
    res = w.plan(main, [(1, "Zed Plain"), (1, "Alpha Plain"), (1, "Two Tags"), (1, "Capped"),
                        (1, "Hoser"), (1, "Own Reason"), (2, "Many")])
    assert [(r["name"], r["reason"]) for r in res["in"]] == [
        ("Hoser", "They play the colour it answers"),
        ("Capped", "Stabilizes vs aggro"),
        ("Two Tags", "Stabilizes vs aggro"),
        ("Many", "Stabilizes vs aggro"),
        ("Alpha Plain", "Stabilizes vs aggro"),
        ("Own Reason", "Blocks all day"),
        ("Zed Plain", "Stabilizes vs aggro"),
    ]
    assert sum(r["count"] for r in res["in"]) == 8


def test_unknown_tag_reason_falls_back(w, filler):
    w.profile(["aggro", "brand_new_tag"])
    sideboard_card(w, "Newish", ["brand_new_tag"])
    res = w.plan(filler, [(1, "Newish")])
    assert res["in"][0]["reason"] == "Good in this matchup"


def test_sideboard_rows_merged_and_main_card_never_out(w):
    w.profile(["aggro"])
    spell(w, "Both", "discard_disruption", sb=dict(good_vs=["aggro"]))
    spell(w, "Other", "discard_disruption")
    w.anti["discard_disruption"] = ["aggro"]
    res = w.plan([(2, "Both"), (4, "Other")], [(1, " Both "), (1, "Both")])
    assert names(res["in"]) == [(2, "Both")]
    assert names(res["out"]) == [(2, "Other")]


# ---- the wish ------------------------------------------------------------------

WISH_TEXT = "you may reveal a card you own from outside the game and put it into your hand."


@pytest.mark.parametrize("owned, typical, expected", [(1, 2, None), (2, 2, 1), (3, 2, 2)])
def test_wish_keeps_one_copy_behind(w, filler, owned, typical, expected):
    w.profile(["aggro"])
    w.card("Wisher", "sorcery", text=WISH_TEXT, cmc=2)
    sideboard_card(w, "Target", ["aggro"], typical_count=typical)
    sideboard_card(w, "Other", ["aggro"], typical_count=1)
    res = w.plan(filler + [(1, "Wisher")], [(owned, "Target"), (2, "Other")])
    wish_note = [n for n in res["notes"] if n.startswith("Your main runs a wish effect")]
    assert len(wish_note) == 1 and "\u2014" in wish_note[0]
    if expected is None:
        assert "Target" not in [r["name"] for r in res["in"]]
        assert "Left in the sideboard for your wish to fetch: Target." in res["notes"]
    else:
        assert (expected, "Target") in names(res["in"])


def test_wish_note_names_first_three(w, filler):
    w.profile(["aggro"])
    w.card("Wisher", "sorcery", text=WISH_TEXT, cmc=2)
    side = []
    for n in "ABCDE":
        sideboard_card(w, f"Tutor {n}", ["aggro"])
        side.append((1, f"Tutor {n}"))
    sideboard_card(w, "Plain", ["aggro"])
    res = w.plan(filler + [(1, "Wisher")], side + [(2, "Plain")])
    assert "Left in the sideboard for your wish to fetch: Tutor A, Tutor B, Tutor C." in res["notes"]


# ---- OUT candidates ------------------------------------------------------------

@pytest.fixture
def vs_control(w):
    """An opponent tagged control; enough IN copies to show every OUT row."""
    w.profile(["control"])
    sideboard_card(w, "Pressure", ["control"], typical_count=8)
    return [(8, "Pressure")]


def out_of(res):
    return {r["name"]: r for r in res["out"]}


def cut_for_fit(res, name):
    """Whether `name` goes out for a reason other than a flex shave."""
    row = out_of(res).get(name)
    return row is not None and row["reason"] != FLEX


def test_out_exemptions(w, vs_control):
    w.anti.update(creature_removal=["control"], midrange_threat=["control"],
                  discard_disruption=["control"])
    w.card("Adventure Land", "instant // land", text="destroy target creature.", cat="creature_removal")
    w.card("Mystery", None, cat="creature_removal")      # type line unknown to the cache
    w.card("Uncategorised", "instant", text="draw a card.")
    w.card("Killer Body", "creature \u2014 elf", text="destroy target creature.", cat="creature_removal")
    w.card("Cheap Threat", "creature \u2014 beast", cmc=3, cat="midrange_threat")
    w.card("Big Threat", "creature \u2014 beast", cmc=4, cat="midrange_threat")
    w.card("Kill", "instant", text="destroy target creature.", cat="creature_removal")
    main = [(4, n) for n in ("Adventure Land", "Mystery", "Uncategorised",
                             "Killer Body", "Cheap Threat", "Big Threat", "Kill")]
    rows = [{"name": n, "count": c} for c, n in main]
    rows.append({"name": "Land Row", "count": 4, "is_land": True})
    rows.append({"name": "Basic Row", "count": 4, "is_basicland": True})
    for n in ("Land Row", "Basic Row"):
        w.card(n, "instant", text="destroy target creature.", cat="creature_removal")
    res = sg.suggest_swapguide(rows, [{"name": "Pressure", "count": 8}], "Opp")
    out = out_of(res)
    assert set(out) == {"Big Threat", "Kill"}
    assert out["Kill"]["reason"] == "Their board stays empty"


@pytest.mark.parametrize("tags, cmc, text, cut", [
    (["aggro"], 0, "", False),                  # free, matched on tempo tags only
    (["aggro", "must_race"], 0, "", False),
    (["aggro", "control"], 0, "", True),        # free but matched on a non-tempo tag
    (["aggro"], 2, "", True),
    (["aggro"], 6, "you may exile a blue card from your hand rather than pay this spell's mana cost.", False),
])
def test_free_tempo_spells(w, tags, cmc, text, cut):
    w.profile(tags)
    w.anti["counter_generic"] = tags
    spell(w, "Counter", "counter_generic", cmc=cmc, text=text)
    sideboard_card(w, "Answer", tags, typical_count=4)
    res = w.plan([(4, "Counter")], [(4, "Answer")])
    assert cut_for_fit(res, "Counter") is cut


@pytest.mark.parametrize("text, creatures, extra_tags, cmc, cut", [
    ("destroy all creatures.", 11, [], 4, True),
    ("destroy all creatures.", 12, [], 4, False),
    ("destroy all creatures.", None, [], 4, True),
    ("destroy all creatures.", 3, ["aggro"], 4, False),
    ("destroy all creatures.", 3, ["tribal"], 4, False),
    ("destroy all creatures.", 3, ["creature_heavy"], 4, False),
    ("deals 3 damage to each creature and each player.", 3, [], 4, False),
    ("destroy all creatures.", 3, [], 0, False),
])
def test_sweeper_exemptions(w, text, creatures, extra_tags, cmc, cut):
    tags = ["control"] + extra_tags
    w.profile(tags, creature_count=creatures)
    w.anti["mass_removal"] = ["control"]
    spell(w, "Wrath", "mass_removal", cmc=cmc, text=text, type_line="sorcery")
    sideboard_card(w, "Answer", ["control"], typical_count=4)
    res = w.plan([(2, "Wrath")], [(4, "Answer")])
    assert cut_for_fit(res, "Wrath") is cut
    if cut:
        assert out_of(res)["Wrath"]["reason"] == "Their board stays empty"


def test_sweeper_keeps_other_matched_tags(w):
    w.profile(["control", "creatureless"], creature_count=20)
    w.anti["mass_removal"] = ["control", "creatureless"]
    spell(w, "Wrath", "mass_removal", cmc=4, text="destroy all creatures.", type_line="sorcery")
    sideboard_card(w, "Answer", ["control"], typical_count=4)
    res = w.plan([(2, "Wrath")], [(4, "Answer")])
    assert out_of(res)["Wrath"]["reason"] == "No creatures to kill"


@pytest.mark.parametrize("recur_text, cut", [
    ("return target creature card from your graveyard to the battlefield.", False),
    ("draw a card.", True),
])
def test_discard_enabler_with_graveyard_payoff(w, recur_text, cut):
    w.profile(["aggro"])
    w.anti["discard_disruption"] = ["aggro"]
    spell(w, "Edict Discard", "discard_disruption", type_line="sorcery",
          text="target opponent discards a card. sacrifice a creature: draw a card.")
    w.card("Recursion", "sorcery", text=recur_text, cmc=3)
    sideboard_card(w, "Answer", ["aggro"], typical_count=4)
    res = w.plan([(4, "Edict Discard"), (2, "Recursion")], [(4, "Answer")])
    assert cut_for_fit(res, "Edict Discard") is cut


def test_out_reason_first_tag_with_text(w):
    w.profile(["zzz", "must_race", "aggro"])
    w.anti["counter_generic"] = ["zzz", "must_race", "aggro"]
    w.anti["direct_damage"] = ["zzz"]
    spell(w, "Counter", "counter_generic")
    spell(w, "Burn", "direct_damage", text="deals 3 damage to any target.")
    sideboard_card(w, "Answer", ["aggro"], typical_count=8)
    res = w.plan([(4, "Counter"), (4, "Burn")], [(8, "Answer")])
    out = out_of(res)
    assert out["Counter"]["reason"] == "Doesn't affect their board"
    assert out["Burn"]["reason"] == "Weak in this matchup"
    assert names(res["out"]) == [(4, "Counter"), (4, "Burn")]  # deck order, every copy

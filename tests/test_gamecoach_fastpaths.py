"""The advisor's fast paths into service.swapguide: its C entry point
(`_capi`) answers as the Python functions do, the advice is the same
whether gamecoach takes it or calls the bindings through the interpreter,
and a rebound binding is always the one called."""

import ctypes

import pytest

import service.gamecoach as g
import service.swapguide as sg
from support import gamecoach_matches as gm
from support import gamecoach_ref as ref
from support.gamecoach_world import World, card

# ---- the capsule itself ---------------------------------------------------------


class _CAPI(ctypes.Structure):
    _fields_ = [
        ("version", ctypes.c_uint), ("size", ctypes.c_uint),
        ("card_colours", ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object)),
        ("wishable", ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.py_object, ctypes.py_object)),
        ("py_card_colours", ctypes.py_object), ("py_wishable", ctypes.py_object),
        ("py_wish_kinds", ctypes.py_object),
    ]


@pytest.fixture(scope="module")
def capi():
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    api = _CAPI.from_address(get(sg._capi, b"service.swapguide._capi"))
    assert api.version == 1 and api.size >= ctypes.sizeof(_CAPI)
    return api


def test_capsule_names_the_module_own_functions(capi):
    assert capi.py_card_colours is sg._card_colours
    assert capi.py_wishable is sg.wishable
    assert capi.py_wish_kinds is sg.wish_kinds


def outcome(fn, *args):
    try:
        return fn(*args)
    except Exception as e:  # the same exception type is the same answer
        return type(e)


@pytest.mark.parametrize("info,meta", [
    ({"mana_cost": "{1}{W}{U}", "colors": "WU"}, {"type_line": "instant"}),
    ({"mana_cost": "{2/W}{G/P}", "colors": ""}, {}),
    ({"mana_cost": "", "colors": "BR"}, {"type_line": "land"}),
    ({"mana_cost": "{3}", "colors": "G"}, {"type_line": "artifact"}),
    ({"mana_cost": "{C}", "colors": ["R", "G"]}, {"type_line": "creature"}),
    ({"mana_cost": "{1}{B}", "colors": "B"}, {"keywords": ["devoid"]}),
    ({"mana_cost": 7, "colors": "B"}, {}),
    ({"mana_cost": "", "colors": 3}, {"type_line": "creature"}),
    (None, {}),
    ({"mana_cost": "{R}"}, None),
])
def test_card_colours_entry_point_answers_as_the_function(capi, info, meta):
    assert outcome(capi.card_colours, info, meta) == outcome(sg._card_colours, info, meta)


@pytest.mark.parametrize("card,kinds,meta", [
    ({"name": "Ox"}, {"card"}, {}),
    ({"name": "Ox"}, {"creature"}, {"ox": {"type_line": "creature — ox"}}),
    ({"name": "Ox"}, {"noncreature"}, {"ox": {"type_line": "creature — ox"}}),
    ({"name": " Shatter "}, {"artifact", "instant"}, {"shatter": {"type_line": "instant"}}),
    ({"name": "Ox"}, None, {}),
    ({"name": "Ox"}, set(), {"ox": {"type_line": "creature"}}),
    ({"name": 5}, {"creature"}, {}),
    (None, {"creature"}, {}),
    ({"name": "Ox"}, {"creature"}, None),
    ({"name": "Ox"}, {"creature"}, {"ox": {"type_line": 3}}),
])
def test_wishable_entry_point_answers_as_the_function(capi, card, kinds, meta):
    want = outcome(sg.wishable, card, kinds, meta)
    got = outcome(capi.wishable, card, kinds, meta)
    assert got == (int(want) if isinstance(want, bool) else want)


# ---- the advice either way --------------------------------------------------------

def python_path(monkeypatch):
    """The swapguide bindings rebound to plain wrappers of the same functions,
    so every call goes through the interpreter."""
    seen = {"_card_colours": 0, "wishable": 0, "wish_kinds": []}

    def colours(info, meta):
        seen["_card_colours"] += 1
        return sg._card_colours(info, meta)

    def wishable(c, kinds, meta):
        seen["wishable"] += 1
        return sg.wishable(c, kinds, meta)

    def wish_kinds(rows, meta):
        seen["wish_kinds"].append([r["name"] for r in rows])
        return sg.wish_kinds(rows, meta)

    monkeypatch.setattr(g, "_card_colours", colours)
    monkeypatch.setattr(g, "wishable", wishable)
    monkeypatch.setattr(g, "wish_kinds", wish_kinds)
    return seen


CARDS = [
    card("Forest", 0, "", "", land=True), card("Mountain", 0, "", "", land=True),
    card("Bear", 2, "{1}{G}", "G", creature=True), card("Elk", 3, "{2}{G}", "G", creature=True),
    card("Ox", 3, "{2}{W}", "W", creature=True), card("Wrath", 4, "{2}{W}{W}", "W", type_line="Sorcery",
                                                       text="Destroy all creatures."),
    card("Murder", 3, "{1}{B}{B}", "B", text="Destroy target creature."),
    card("Pyre", 4, "{2}{R}{R}", "R", type_line="Sorcery", text="Pyre deals 2 damage to each creature."),
    card("Twin", 2, "{R/G}{R/G}", "RG", creature=True),
    card("Wish", 2, "{1}{G}", "G", type_line="Sorcery",
         text="You may reveal a creature or sorcery card you own from outside the game and put it into your hand."),
    card("Loud Wish", 2, "{1}{G}", "G", type_line="Sorcery",
         text="REVEAL AN ARTIFACT CARD YOU OWN FROM OUTSIDE THE GAME."),
    card("Dash Wish", 2, "{1}{R}", "R", type_line="Sorcery",
         text="Choose one \u2014 Reveal a sorcery card you own from Outside the Game."),
    card("Relic", 2, "{2}", "", type_line="Artifact"),
    card("Oak", 3, "{2}{G}", "G", creature=True),
]
for i in range(6):
    CARDS.append(card(f"Raider {i}", 1, "{R}", "R", creature=True))


def casts(*names):
    return [{"cat_id": 0, "name": n, "method": None} for n in names]


OPP = casts("Elk", "Ox", "Murder", "Wrath", "Raider 1", "Raider 2", "Raider 3", "Raider 4", "Raider 5")
RATINGS = {"cards": {"Bear": {"gih_wr": 0.45}, "Elk": {"gih_wr": 0.5}, "Pyre": {"gih_wr": 0.61},
                     "Wrath": {"gih_wr": 0.64}, "Twin": {"gih_wr": 0.59}, "Relic": {"gih_wr": 0.62}}}


@pytest.mark.parametrize("main,side,ratings", [
    ([{"name": "Wish", "count": 1}, {"name": "Bear", "count": 3}, {"name": "Elk", "count": 2},
      {"name": "Forest", "count": 8}],
     [{"name": "Pyre", "count": 2}, {"name": "Twin", "count": 2}, {"name": "Wrath", "count": 1}], RATINGS),
    ([{"name": "Loud Wish", "count": 1}, {"name": "Bear", "count": 3}, {"name": "Forest", "count": 8}],
     [{"name": "Relic", "count": 2}, {"name": "Twin", "count": 1}], RATINGS),
    ([{"name": "Bear", "count": 4}, {"name": "Twin", "count": 2}, {"name": "Mountain", "count": 8}],
     [{"name": "Pyre", "count": 2}, {"name": "Wish", "count": 1}], None),
    # A wish whose text is not ASCII.
    ([{"name": "Dash Wish", "count": 1}, {"name": "Twin", "count": 3}, {"name": "Mountain", "count": 8}],
     [{"name": "Pyre", "count": 2}, {"name": "Wrath", "count": 1}], RATINGS),
    # The wish looked up under the name stripped, then lower-cased, as wish_kinds does.
    ([{"name": " Wish ", "count": 1}, {"name": "WISH", "count": 1}, {"name": "Bear", "count": 3},
      {"name": "Forest", "count": 8}],
     [{"name": "Pyre", "count": 2}, {"name": "Oak", "count": 1}, {"name": "Twin", "count": 2}], RATINGS),
])
def test_same_advice_through_the_entry_point_and_the_interpreter(monkeypatch, main, side, ratings):
    World(CARDS).install(monkeypatch)
    fast = g.suggest_sideboard(main, side, OPP, ratings)
    assert fast == ref.suggest_sideboard(main, side, OPP, ratings)
    seen = python_path(monkeypatch)
    assert g.suggest_sideboard(main, side, OPP, ratings) == fast
    # The rebound wish_kinds meets the whole main deck (only swapguide's own is spared rows).
    assert seen["wish_kinds"] == [[r["name"] for r in main]]
    assert seen["_card_colours"] > 0


def test_same_advice_on_real_decks(monkeypatch, shared_data, tmp_path):
    from service import card_index, oracle_text
    monkeypatch.setenv("PELLUCOR_CARD_DATA", gm.card_data_file(shared_data, str(tmp_path)))
    try:
        decks = gm.modern_decks(shared_data)
        requests = []
        for me, opp in ((gm.DIMIR_OCULUS, gm.BOROS_ENERGY), (gm.ELDRAZI_RAMP, gm.DOMAIN_ZOO)):
            main, side = gm.deck_rows(decks[me], "main"), gm.deck_rows(decks[me], "side")
            seen = gm.casts(gm.OPPONENT_CASTS[opp])
            requests.append(((main, side, seen, None), {}))
            requests.append(((main, side, seen, None),
                             {"census_override": gm.census_from_list(decks[opp], card_index), "opp_tags": ["aggro"],
                              "your_format": "Modern"}))
        lmain, lside, _ = gm.limited_pool(shared_data, "GW")
        _, _, opp_names = gm.limited_pool(shared_data, "BR")
        requests.append(((lmain, lside, gm.casts(opp_names[:14]), gm.otj_ratings(shared_data)),
                         {"my_arch_ratings": gm.otj_ratings(shared_data, "GW", "GW")}))
        fast = [g.suggest_sideboard(*a, **kw) for a, kw in requests]
        python_path(monkeypatch)
        assert [g.suggest_sideboard(*a, **kw) for a, kw in requests] == fast
    finally:
        oracle_text.clear_cache()


def ins(ans):
    return {e["in"]["name"] for e in ans["swaps"] + ans["close_calls"]}


@pytest.mark.parametrize("name,rebound,came_in", [
    # Every card read as red: the red sweeper becomes castable in the green deck.
    ("_card_colours", lambda info, meta: "R", "Pyre"),
    # Nothing wishable, or no wish at all: the single creature the deck's wish fetches competes.
    ("wishable", lambda c, kinds, meta: False, "Oak"),
    ("wish_kinds", lambda rows, meta: set(), "Oak"),
])
def test_rebound_swapguide_bindings_are_honoured(monkeypatch, name, rebound, came_in):
    World(CARDS).install(monkeypatch)
    main = [{"name": "Wish", "count": 1}, {"name": "Bear", "count": 3}, {"name": "Forest", "count": 8}]
    side = [{"name": "Pyre", "count": 2}, {"name": "Twin", "count": 2}, {"name": "Oak", "count": 1}]
    ratings = {"cards": dict(RATINGS["cards"], Bear={"gih_wr": 0.3}, Wish={"gih_wr": 0.7}, Oak={"gih_wr": 0.66})}
    assert came_in not in ins(g.suggest_sideboard(main, side, OPP, ratings))
    monkeypatch.setattr(g, name, rebound)
    monkeypatch.setattr(ref, name, rebound)
    ans = g.suggest_sideboard(main, side, OPP, ratings)
    assert ans == ref.suggest_sideboard(main, side, OPP, ratings)
    assert came_in in ins(ans)

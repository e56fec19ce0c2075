"""The card model over a whole real limited set (Outlaws of Thunder
Junction, Scryfall's card data in the client's shape)."""

import json
import os

import pytest

from service import cardlens as C
from standin import limited_cards as L
from support import cardlens_ref as R

KEYS = ["t", "sub", "pt", "kw", "g", "w", "wt", "q"]
AXES = {"tokens", "sacrifice", "artifacts", "counters", "lifegain", "graveyard", "discard", "scry_surveil",
        "noncombat", "planeswalkers", "spells", "legendary", "ramp", "landfall", "equipment"}


@pytest.fixture(scope="module")
def otj(shared_data):
    cards = L.load_cards(os.path.join(shared_data, "otj-scryfall-cards.json"))
    pattern = C.tribe_regex(L.vocabulary(cards))
    recs = {c["name"]: C.extract(c["name"], c["text"], tribe_words=pattern, **L.extract_args(c)) for c in cards}
    return cards, recs


def test_every_record_is_well_formed(otj):
    cards, recs = otj
    assert len(recs) == 276
    for c in cards:
        r = recs[c["name"]]
        assert [k for k in KEYS if k in r] == list(r) and r["t"] == c["types"]
        assert set(r.get("g", {})) <= AXES and set(r.get("w", {})) <= AXES
        for k in ("kw", "wt"):
            if k in r:
                assert r[k] == sorted(set(r[k])) and r[k]
        for v in list(r.get("g", {}).values()) + list(r.get("w", {}).values()):
            assert 0 < v <= 1.0 and round(v, 2) == v


def test_agrees_with_plain_reading(otj):
    cards, recs = otj
    pattern = R.tribe_regex(L.vocabulary(cards))
    for c in cards:
        want = R.extract(c["name"], c["text"], tribe_words=pattern, **L.extract_args(c))
        assert json.dumps(recs[c["name"]]) == json.dumps(want), c["name"]
        assert C.normalize(c["text"], c["name"]) == R.normalize(c["text"], c["name"])


@pytest.mark.parametrize("name,part,want", [
    # Removal.
    ("Bovine Intervention", "q", {"rm": 1.0, "tok": 1, "tokp": 0}),
    # Reminder text gone: its "destroy" does not read as removal.
    ("Take Up the Shield", "q", None),
    ("Take Up the Shield", "g", {"counters": 0.7, "lifegain": 1.0, "spells": 1.0}),
    # Token makers.
    ("Hellspur Posse Boss", "q", {"tok": 2, "tokp": 2, "etb": 1}),
    ("Outlaw Medic", "g", {"lifegain": 1.0, "sacrifice": 0.7}),
    # A modal spell with bullets (spree).
    ("Ferocification", "q", {"modal": 1}),
    ("Trash the Town", "g", {"counters": 1.0, "spells": 1.0}),
    ("Slickshot Show-Off", "w", {"spells": 1.0}),
    # A lord (a tribal payoff through the set's vocabulary).
    ("Bruse Tarl, Roving Rancher", "wt", ["ox"]),
    ("Gisa, the Hellraiser", "wt", ["zombie"]),
    # Lands provide nothing but mana and land drops.
    ("Lush Oasis", "g", None),
])
def test_spot_checks(otj, name, part, want):
    _, recs = otj
    assert recs[name].get(part) == want, recs[name]


def test_keywords_of_real_cards(otj):
    _, recs = otj
    assert recs["Outlaw Medic"]["kw"] == ["lifelink"]
    assert "flying" in recs["Wanted Griffin"]["kw"]


def test_a_carried_spell_counts_as_the_cards_own():
    # An adventure in the client's shape (the set has none).
    card = L.client_card({
        "name": "Bonecrusher Giant // Stomp", "layout": "adventure", "cmc": 3, "rarity": "rare",
        "type_line": "Creature \u2014 Giant // Instant \u2014 Adventure",
        "card_faces": [
            {"name": "Bonecrusher Giant", "type_line": "Creature \u2014 Giant", "power": "4", "toughness": "3",
             "oracle_text": "Whenever Bonecrusher Giant becomes the target of a spell, Bonecrusher Giant deals "
                            "2 damage to that spell's controller."},
            {"name": "Stomp", "type_line": "Instant \u2014 Adventure",
             "oracle_text": "Damage can't be prevented this turn. Stomp deals 2 damage to any target."}]})
    r = C.extract(card["name"], card["text"], **L.extract_args(card))
    assert r == {"t": "C", "sub": ["Giant"], "pt": [4, 3],
                 "g": {"noncombat": 1.0, "spells": 0.6}, "q": {"rm": 0.5, "prep": 1}}


def test_set_themes_read_as_the_sets_archetypes(otj):
    cards, recs = otj
    themed = [dict(recs[c["name"]], colors=c["colors"], rarity=c["rarity"]) for c in cards]
    themes = C.derive_set_themes(themed)
    assert themes == R.derive_set_themes(themed)
    assert list(themes) == [p for p in C.PAIRS if p in themes]
    # Orzhov and Selesnya gain life, Boros goes wide with Mercenaries.
    assert themes["WB"][0][0] == "lifegain"
    assert themes["WG"][0][0] == "lifegain"
    assert themes["WR"][0][0] == "tokens"


def test_constructed_staples_agree_with_plain_reading(shared_data):
    # A second real corpus, with double-faced cards and older wordings.
    with open(os.path.join(shared_data, "scryfall-constructed-staples.json"), encoding="utf-8") as fh:
        cards = [L.client_card(c) for c in json.load(fh)["cards"]]
    vocab = L.vocabulary(cards) + ["Elf", "Elves", "Goblin", "Human", "Wizard", "Zombie"]
    for tw, rtw in ((C.tribe_regex(vocab), R.tribe_regex(vocab)), ([w.lower() for w in vocab],) * 2):
        for c in cards:
            got = C.extract(c["name"], c["text"], tribe_words=tw, **L.extract_args(c))
            want = R.extract(c["name"], c["text"], tribe_words=rtw, **L.extract_args(c))
            assert json.dumps(got) == json.dumps(want), c["name"]

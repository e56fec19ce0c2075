"""Caller values that once reached undefined behaviour in the sideboard
guide's card-fact readers: each now raises a Python exception or answers."""

import pytest

from service import swapguide as sg


class OddStr(str):
    """A str whose case and strip methods hand back something else."""

    def upper(self):
        return 5

    def lower(self):
        return 5

    def strip(self):
        return 5


# Non-ASCII text goes through the str's own lower()/upper().
ODD = OddStr("Ünicode destroy target creature")


@pytest.mark.parametrize(
    "call",
    [
        lambda: sg._plays_colour({}, ODD),
        lambda: sg._plays_colour({"colors": ODD}, "W"),
        lambda: sg._plays_colour({"observed_colors": ODD}, "W"),
        lambda: sg.derive_category("Bolt", {"bolt": {"text": ODD, "type_line": "Instant"}}),
        lambda: sg.derive_category("Bolt", {"bolt": {"text": "x", "type_line": ODD}}),
        lambda: sg._derive_sb_entry(ODD, {}),
        lambda: sg._derive_sb_entry("Bolt", {"Bolt": {"text": ODD, "type_line": "Instant"}}),
        lambda: sg._is_creature({"name": "x"}, {"x": {"type_line": ODD}}),
        lambda: sg._card_mv({"name": ODD}, {}),
    ],
    ids=lambda c: "",
)
def test_str_subclass_whose_case_methods_give_no_str_raises(call):
    with pytest.raises(TypeError):
        call()


def test_str_subclass_is_still_read_as_text_when_its_methods_behave():
    class Plain(str):
        pass

    meta = {"bolt": {"text": Plain("Ünicode: destroy target creature."), "type_line": Plain("Instant")}}
    assert sg.derive_category(Plain("Bolt"), meta) == "creature_removal"
    assert sg._plays_colour({"colors": Plain("wú")}, Plain("W")) is True


def test_sb_entry_keeps_failing_open_for_odd_text():
    # The guide's own wrapper turns the TypeError into "no entry".
    assert sg._sb_entry({}, ODD, {}) is None


class Mutator:
    """A key or value whose hash or truth test, once armed, empties the dict
    it sits in."""

    def __init__(self, victim, armed=True):
        self.victim = victim
        self.armed = armed

    def __hash__(self):
        if self.armed:
            self.victim.clear()
        return 1

    def __bool__(self):
        self.victim.clear()
        return True

    def __eq__(self, other):
        return self is other


def test_profile_table_survives_a_seed_that_changes_while_read(monkeypatch):
    seed = {}
    # A format key that only the seed holds: freed if the seed lets it go.
    seed["Fmt" + str(12345)] = [{"name": Mutator(seed)}]
    monkeypatch.setattr(sg, "_load_json", lambda name: seed)
    monkeypatch.setattr(sg, "_ARCHETYPE_PROFILES", None)
    table = sg._archetype_profiles()
    (profiles,) = table.values()
    assert profiles[0]["format"] == "Fmt12345"


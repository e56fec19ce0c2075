"""The labels road over the real modules and the stand-in host: before a
game result is recorded the deck gets the deck namer's history label, and
only when that names nothing the backend's label (local backend on
127.0.0.1)."""

import json

import pytest

from support.roads_host import player, roads, sample_host  # noqa: F401  (fixture)

# A white aggro deck the curated seed does not name; the backend's index
# knows its cards as Boros Energy's.
UNNAMED = [(4, "Ocelot Pride"), (4, "Thraben Charm"), (4, "Static Prison"), (4, "Swords to Plowshares"),
           (4, "Guide of Souls"), (4, "Thalia, Guardian of Thraben"), (4, "Solitude"), (4, "Wrath of God"),
           (4, "Path to Exile"), (24, "Plains")]


@pytest.mark.parametrize("deck, fmt, draft_set, want", [
    ("limited", None, "LTR", ("Boros", "Limited (LTR)")),
    ("limited", None, None, ("Boros", "Limited")),
    ("constructed", "Modern", None, ("Dimir Midrange", "Modern")),
    ("constructed", None, None, ("Dimir Midrange", "Modern")),
])
def test_the_seed_names_the_deck_and_the_backend_is_not_asked(sample_host, deck, fmt, draft_set, want):
    if deck == "limited":
        main, side = roads.rows_of_catalogue(player.LIMITED_MAIN), roads.rows_of_catalogue(player.LIMITED_SIDE)
    else:
        main, side = roads.constructed_deck()
    assert roads.history_label(main, side, fmt, draft_set) == want + ("seed",)
    assert sample_host.server.requests == []


def test_a_deck_the_seed_leaves_unnamed_gets_the_backends_label(sample_host):
    main = roads.rows_of_pairs(UNNAMED)
    assert roads.history_label(main, [], "Modern") == ("Boros Energy", "Modern", "backend")
    (req,) = sample_host.server.requests
    assert req["path"] == "/api/deck/label" and "Authorization" not in req["headers"]
    body = json.loads(req["body"])
    assert list(body) == ["names", "lands", "fmt"] and body["fmt"] == "Modern"
    assert body["names"] == [r["name"] for r in main] and body["lands"] == ["Plains"]


@pytest.mark.parametrize("behaviour, line", [
    (lambda s: s.status(500), "[fieldintel] deck label failed: "),
    (lambda s: s.body(b"not json"), "[fieldintel] deck label failed: "),
    (lambda s: s.body(b'{"archetype": "", "format": "Modern"}'), None),
])
def test_when_neither_names_the_deck_it_is_recorded_as_unknown(sample_host, capsys, behaviour, line):
    sample_host.server.behaviour = behaviour(sample_host.server)
    assert roads.history_label(roads.rows_of_pairs(UNNAMED), [], "Modern") == ("Unknown", None, "none")
    printed = capsys.readouterr().out
    assert (line in printed) if line else printed == ""

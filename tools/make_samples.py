"""Writes the bundled sample logs under host/samples/ with the synthetic
writers. Run it again after changing the writers; the output is committed."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))

from standin.gamelog import GameLogWriter  # noqa: E402

SAMPLE_UUID = "5f0c7a52-3b7e-4d38-9a51-2f0e6c1d8b44"


def sample_match(directory):
    os.makedirs(directory, exist_ok=True)
    w = GameLogWriter.in_dir(directory, SAMPLE_UUID)
    if os.path.exists(w.path):
        os.remove(w.path)
    me, opp = "Karsten_K", "Remy-Duval"
    w.join(me)
    w.join(opp)
    w.chooses(me, first=True)
    w.begins(me, 7)
    w.mulligan(opp, 6)
    w.begins(opp, 6)
    w.turn(1, me)
    w.plays(me, "Arid Mesa", 51563)
    w.casts(me, "Ragavan, Nimble Pilferer", 89426)
    w.turn(2, opp)
    w.draws(opp, "a")
    w.plays(opp, "Steam Vents", 91870)
    w.casts(opp, "Lightning Bolt", 19327, " targeting @[Ragavan, Nimble Pilferer@:178852,102:@]")
    w.turn(3, me)
    w.casts(me, "Murktide Regent", 93546, " for its delve cost")
    w.turn(4, opp)
    w.casts(opp, "Ancestral Vision", 21312, " for its suspend cost")
    w.turn(5, me, extra=True)
    w.casts(me, "Expressive Iteration", 87654, " with Flashback")
    w.record(f"{me} scries 2 (1 top, 1 bottom).")
    w.record(f"{opp} mills @[Thoughtseize@:66830,110:@], @[Island@:2,111:@].")
    w.casts(opp, "Living End", 35222, " from exile without paying its mana cost")
    w.concedes(opp)
    w.match_status(me, "leads", 1, 0)
    return w.path


SAMPLE_CLIENT_VERSION = "3.4.118.7033"

# A few lines of the client's text log, as MTGO writes them.
TEXT_LOG_LINES = [
    "14:00:02 [INF] (UI|Creating GameDetailsView) League",
    "EventToken=4f1c88ab-Modern-League",
    "EventId=10452",
    "14:01:55 [INF] (Twitch Info|Username: Karsten_K Deck Used in Game ID: 1204567) "
    '[{"CatalogId":89426,"Quantity":4,"InSideboard":false}]',
    "14:02:11 [INF] (Twitch Info|Game Play Status Update for Game ID: 1204567, Match ID: 998877, "
    'Event ID: 10452) {"GameId":1204567,"Turn":3}',
]


def sample_text_log(root):
    d = os.path.join(root, SAMPLE_CLIENT_VERSION)
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "mtgo.log")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(TEXT_LOG_LINES) + "\n")
    return path


if __name__ == "__main__":
    print(sample_match(os.path.join(ROOT, "host", "samples", "gamelogs")))
    print(sample_text_log(os.path.join(ROOT, "host", "samples", "mtgo")))

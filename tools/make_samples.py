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
    w.concedes(opp)
    w.match_status(me, "leads", 1, 0)
    return w.path


if __name__ == "__main__":
    print(sample_match(os.path.join(ROOT, "host", "samples", "gamelogs")))

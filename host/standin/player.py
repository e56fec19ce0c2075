"""A small stand-in for the MTGO client at play: writes a league draft into
the text log and then a match into a binary game log, a few records at a
time with pauses, as the client would while a draft and a game go on.

    python -m standin.player --text-log DIR/3.4.118.7033/mtgo.log --match-dir DIR/matches
        [--pause 0.15] [--go-file PATH]
"""

import argparse
import os
import time

from standin.gamelog import GameLogWriter
from standin.textlog import TextLogWriter

MATCH_UUID = "8d2f4c1e-6a7b-4c3d-9e8f-0a1b2c3d4e5f"
ME, OPP = "Karsten_K", "Remy-Duval"
DRAFT_TOKEN = "7c41d2aa-LTR-draft"
LEAGUE_TOKEN = "3be95f10-LTR-League"
# Three picks per pack of a short sample draft (catalogue id, name).
PACKS = [
    [(112001, "Gandalf the White"), (112002, "Swift Kick"), (112003, "Orcish Bowmasters")],
    [(112011, "Faramir"), (112012, "Stalwart Bear")],
    [(112021, "Ent-Draught Basin")],
]


def play_draft(log, pause):
    log.league_panel(LEAGUE_TOKEN, 20451)
    time.sleep(pause)
    picks = []
    for n, pack in enumerate(PACKS, start=1):
        log.draft_pack(DRAFT_TOKEN, [cid for cid, _ in pack], pick=n)
        time.sleep(pause)
        cid = pack[0][0]
        picks.append(cid)
        log.draft_pick(DRAFT_TOKEN, cid, picks_made=list(picks), pick=n)
        log.chatter("[INF] (Lobby|Heartbeat)")
        time.sleep(pause)
    log.draft_done()
    log.league_pool_grant(20451, [(cid, 1) for cid in picks] + [(1, 7)])
    log.league_panel(LEAGUE_TOKEN, 20451, deckbuilding=True)
    time.sleep(pause)


def wait_for(path, limit=10.0):
    deadline = time.monotonic() + limit
    while path and not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)


def play_match(log, match_dir, pause, go_file=None):
    os.makedirs(match_dir, exist_ok=True)
    game = GameLogWriter.in_dir(match_dir, MATCH_UUID)
    game.join(ME)
    game.join(OPP)
    # The match-log watcher reads a new file from the end it has when found:
    # go on once it is being followed (the host says so), or after a while.
    wait_for(go_file)
    time.sleep(pause)
    log.game_management(771204, format_code="CLIMITED", league_token=LEAGUE_TOKEN, game_structure="BO3")
    log.deck_used(ME, 5120001, [{"CatalogID": 112001, "Quantity": 1}, {"CatalogID": 1, "Quantity": 16}])
    game.chooses(ME, first=True)
    game.begins(ME, 7)
    game.begins(OPP, 7)
    turns = [(ME, "Gandalf the White", 112001), (OPP, "Orcish Bowmasters", 112003),
             (ME, "Faramir", 112011)]
    for number, (who, name, cid) in enumerate(turns, start=1):
        game.turn(number, who)
        game.casts(who, name, cid)
        log.game_state(5120001, 771204, {"Turn": number, "Players": [
            {"Id": 1, "Name": ME, "LibraryCount": 33 - number, "HandCount": 6, "Life": 20},
            {"Id": 2, "Name": OPP, "LibraryCount": 33 - number, "HandCount": 6, "Life": 20 - number}]},
            event_id=20451)
        time.sleep(pause)
    game.concedes(OPP)
    game.match_status(ME, "leads", 1, 0)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="standin.player", description=__doc__)
    ap.add_argument("--text-log", required=True)
    ap.add_argument("--match-dir", required=True)
    ap.add_argument("--pause", type=float, default=0.15)
    ap.add_argument("--go-file", help="wait for this file before playing into a found match log")
    args = ap.parse_args(argv)
    log = TextLogWriter(args.text_log, start="14:05:00")
    play_draft(log, args.pause)
    play_match(log, args.match_dir, args.pause, args.go_file)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

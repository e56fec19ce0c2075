"""A small stand-in for the MTGO client at play: writes a league draft into
the text log, then game one of a limited league match and game one of a
constructed Modern match into their binary game logs, a few records at a
time with pauses, as the client would while a draft and games go on.

    python -m standin.player --text-log DIR/3.4.118.7033/mtgo.log --match-dir DIR/matches
        [--pause 0.15] [--go-file PATH]

With --go-file the player waits, after creating a match's game log, for
PATH + "." + the first eight characters of the match's UUID (the host
writes it once it follows that log).

The limited cards (The Lord of the Rings: Tales of Middle-earth) carry the
sample's own catalogue ids, which host/samples/limited/ltr-league.json
gives the host's card index.
"""

import argparse
import os
import time

from standin.gamelog import GameLogWriter
from standin.textlog import TextLogWriter

MATCH_UUID = "8d2f4c1e-6a7b-4c3d-9e8f-0a1b2c3d4e5f"
CONSTRUCTED_UUID = "c0ffee42-71d3-4a5e-8b6c-2d9e0f1a3b7c"
ME, OPP = "Karsten_K", "Remy-Duval"
OPP_CONSTRUCTED = "Odile_Varga"
DRAFT_TOKEN = "7c41d2aa-LTR-draft"
LEAGUE_TOKEN = "3be95f10-LTR-League"
# The first picks of a short sample draft (catalogue id, name).
PACKS = [
    [(112001, "Gandalf the White"), (112002, "Swift Kick"), (112003, "Orcish Bowmasters")],
    [(112011, "Faramir, Field Commander"), (112012, "Erebor Flamesmith")],
    [(112021, "Smite the Deathless")],
]
PLAINS, MOUNTAIN = 112091, 112092
# The league deck (catalogue id, copies) and the rest of the pool.
LIMITED_MAIN = [(112001, 1), (112002, 2), (112004, 4), (112005, 1), (112006, 1), (112007, 4), (112011, 1),
                (112012, 4), (112021, 4), (112034, 1), (PLAINS, 9), (MOUNTAIN, 8)]
LIMITED_SIDE = [(112003, 1), (112031, 1), (112032, 1), (112035, 1), (112006, 1), (112002, 1)]
# Game one of the limited match: (turn player, verb, name, catalogue id) per record.
LIMITED_GAME = [
    (ME, "plays", "Mountain", MOUNTAIN), (ME, "casts", "Gandalf the White", 112001),
    (OPP, "plays", "Swamp", 112093), (OPP, "casts", "Orcish Bowmasters", 112003),
    (ME, "casts", "Faramir, Field Commander", 112011),
    (OPP, "casts", "Claim the Precious", 112031), (OPP, "casts", "Ugl\u00fak of the White Hand", 112033),
    (ME, "casts", "Smite the Deathless", 112021),
    (OPP, "casts", "Bitter Downfall", 112035), (OPP, "casts", "Grishn\u00e1kh, Brash Instigator", 112034),
]
# Game one of the constructed match: the player's Dimir Murktide against
# Boros Energy (names as MTGO writes them; the catalogue ids are the
# sample's own).
CONSTRUCTED_GAME = [
    (OPP_CONSTRUCTED, "plays", "Arena of Glory", 130001), (OPP_CONSTRUCTED, "casts", "Guide of Souls", 130002),
    (ME, "plays", "Watery Grave", 130101), (ME, "casts", "Thoughtseize", 130102),
    (OPP_CONSTRUCTED, "plays", "Sacred Foundry", 130003), (OPP_CONSTRUCTED, "casts", "Ocelot Pride", 130004),
    (OPP_CONSTRUCTED, "casts", "Galvanic Discharge", 130005),
    (ME, "plays", "Polluted Delta", 130103), (ME, "casts", "Psychic Frog", 130104),
    (OPP_CONSTRUCTED, "casts", "Ajani, Nacatl Pariah", 130006),
    (ME, "casts", "Fatal Push", 130105),
    (OPP_CONSTRUCTED, "casts", "Phlage, Titan of Fire's Fury", 130007),
    (OPP_CONSTRUCTED, "casts", "Goblin Bombardment", 130008),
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
    pool = [(cid, q) for cid, q in LIMITED_MAIN + LIMITED_SIDE if cid not in (PLAINS, MOUNTAIN)]
    log.league_pool_grant(20451, pool)
    log.league_panel(LEAGUE_TOKEN, 20451, deckbuilding=True)
    time.sleep(pause)


def wait_for(path, limit=10.0):
    deadline = time.monotonic() + limit
    while path and not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)


def _open_match(match_dir, uuid, opponent, pause, go_file):
    os.makedirs(match_dir, exist_ok=True)
    game = GameLogWriter.in_dir(match_dir, uuid)
    game.join(ME)
    game.join(opponent)
    # The match-log watcher reads a new file from the end it has when found:
    # go on once it is being followed (the host says so), or after a while.
    wait_for(go_file and f"{go_file}.{uuid[:8]}")
    time.sleep(pause)
    return game


def _play_game(log, game, records, game_id, match_id, event_id, pause, opponent):
    game.chooses(ME, first=True)
    game.begins(ME, 7)
    game.begins(opponent, 7)
    turn, current = 0, None
    for who, verb, name, cid in records:
        if who != current:
            turn += 1
            current = who
            game.turn(turn, who)
            log.game_state(game_id, match_id, {"Turn": turn, "Players": [
                {"Id": 1, "Name": ME, "LibraryCount": 33 - turn, "HandCount": 6, "Life": 20},
                {"Id": 2, "Name": opponent, "LibraryCount": 33 - turn, "HandCount": 6, "Life": 20 - turn}]},
                event_id=event_id)
        if verb == "plays":
            game.plays(who, name, cid)
        else:
            game.casts(who, name, cid)
        time.sleep(pause)
    game.concedes(opponent)
    game.match_status(ME, "leads", 1, 0)


def play_match(log, match_dir, pause, go_file=None):
    game = _open_match(match_dir, MATCH_UUID, OPP, pause, go_file)
    log.game_management(771204, format_code="CLIMITED", league_token=LEAGUE_TOKEN, game_structure="BO3")
    log.deck_used(ME, 5120001, [{"CatalogID": cid, "Quantity": q} for cid, q in LIMITED_MAIN])
    _play_game(log, game, LIMITED_GAME, 5120001, 771204, 20451, pause, OPP)


def play_constructed(log, match_dir, pause, go_file=None):
    time.sleep(pause)
    game = _open_match(match_dir, CONSTRUCTED_UUID, OPP_CONSTRUCTED, pause, go_file)
    log.game_management(771305, format_code="CMODERN", game_structure="BO3")
    _play_game(log, game, CONSTRUCTED_GAME, 5120101, 771305, None, pause, OPP_CONSTRUCTED)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="standin.player", description=__doc__)
    ap.add_argument("--text-log", required=True)
    ap.add_argument("--match-dir", required=True)
    ap.add_argument("--pause", type=float, default=0.15)
    ap.add_argument("--go-file", help="wait for this file (with the match's UUID) before playing into a found match log")
    args = ap.parse_args(argv)
    log = TextLogWriter(args.text_log, start="14:05:00")
    play_draft(log, args.pause)
    play_match(log, args.match_dir, args.pause, args.go_file)
    play_constructed(log, args.match_dir, args.pause, args.go_file)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

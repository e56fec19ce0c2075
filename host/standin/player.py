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
gives the host's card index; its "draft" holds the player's 45 picks (three
packs of fifteen), which the league pool and the deck demo use too.
"""

import argparse
import json
import os
import random
import time

from standin.gamelog import GameLogWriter
from standin.textlog import TextLogWriter

MATCH_UUID = "8d2f4c1e-6a7b-4c3d-9e8f-0a1b2c3d4e5f"
CONSTRUCTED_UUID = "c0ffee42-71d3-4a5e-8b6c-2d9e0f1a3b7c"
ME, OPP = "Karsten_K", "Remy-Duval"
OPP_CONSTRUCTED = "Odile_Varga"
DRAFT_TOKEN = "7c41d2aa-LTR-draft"
LEAGUE_TOKEN = "3be95f10-LTR-League"
LTR_LEAGUE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "samples", "limited",
                          "ltr-league.json")


def _league():
    with open(LTR_LEAGUE, encoding="utf-8") as f:
        return json.load(f)


_LEAGUE = _league()
_IDS = {c["name"]: c["mtgo_id"] for c in _LEAGUE["cards"]}
# The picks of the league draft, pack by pack: (catalogue id, name).
PICKS = [[(_IDS[name], name) for name in pack] for pack in _LEAGUE["draft"]]
PACK_SIZE = 15
PLAINS, MOUNTAIN = _IDS["Plains"], _IDS["Mountain"]


def draft_picks():
    """Every pick's catalogue id, in the order picked."""
    return [cid for pack in PICKS for cid, _ in pack]


def pack_offers(pack_no, pick_no):
    """The catalogue ids a pick is made from: the picked card and the cards
    the drafter passed in that pack (15 cards at the first pick, one fewer at
    each next), the passed ones rated below the pick or, past the first few
    picks, off its two colours."""
    cid, name = PICKS[pack_no - 1][pick_no - 1]
    rows = _LEAGUE["ratings"]["cards"]
    colours = {c["name"]: set(c["color_identity"]) for c in _LEAGUE["cards"]}
    mine = rows[name]["gih_wr"]
    passed = [c["mtgo_id"] for c in _LEAGUE["cards"] if c["name"] in rows and c["name"] != name
              and (rows[c["name"]]["gih_wr"] < mine or (pick_no > 3 and not colours[c["name"]] <= set("WR")))]
    # The same packs on every run; a card turns up twice in one only when
    # too few cards qualify.
    rng = random.Random(pack_no * 100 + pick_no)
    size = PACK_SIZE - pick_no
    others = []
    while passed and len(others) < size:
        others += rng.sample(passed, min(len(passed), size - len(others)))
    return [cid] + others


# The league deck (catalogue id, copies): 23 of the picks and 17 basics; the
# rest of the picks is its sideboard.
LIMITED_MAIN = [(_IDS[name], n) for name, n in [
    ("Gandalf the White", 1), ("Faramir, Field Commander", 2), ("Soldier of the Grey Host", 4),
    ("Hobbit's Sting", 2), ("Samwise the Stouthearted", 1), ("Bill the Pony", 1),
    ("Smite the Deathless", 3), ("Fear, Fire, Foes!", 1), ("Battle-Scarred Goblin", 3),
    ("Erebor Flamesmith", 1), ("Foray of Orcs", 1), ("\u00c9omer of the Riddermark", 1),
    ("\u00c9owyn, Fearless Knight", 1), ("Th\u00e9oden, King of Rohan", 1),
    ("Plains", 9), ("Mountain", 8)]]


def _sideboard():
    left = {}
    for cid in draft_picks():
        left[cid] = left.get(cid, 0) + 1
    for cid, n in LIMITED_MAIN:
        if cid in left:
            left[cid] -= n
    return [(cid, n) for cid, n in left.items() if n > 0]


LIMITED_SIDE = _sideboard()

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
    for pack_no, pack in enumerate(PICKS, start=1):
        for pick_no, (cid, _) in enumerate(pack, start=1):
            log.draft_pack(DRAFT_TOKEN, pack_offers(pack_no, pick_no), pack=pack_no, pick=pick_no)
            time.sleep(pause / 5)
            picks.append(cid)
            log.draft_pick(DRAFT_TOKEN, cid, picks_made=list(picks), pick=pick_no)
            if pick_no % 5 == 0:
                log.chatter("[INF] (Lobby|Heartbeat)")
            time.sleep(pause / 5)
    log.draft_done()
    # The client grants the league its drafted cards (basic lands are free).
    pool = {}
    for cid in picks:
        pool[cid] = pool.get(cid, 0) + 1
    log.league_pool_grant(20451, list(pool.items()))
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

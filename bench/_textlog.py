"""A realistic synthetic MTGO text log for the benchmarks: lobby chatter,
thousands of large game-state snapshots with their deck lines, two drafts of
45 packs and picks, league panels, pool grants and match-management blocks."""

import json
import random


def build_log(path, mb, history=True):
    """`history`: pick messages carry the client's full pick history (PicksMade)."""
    rnd = random.Random(7)
    clock = [10 * 3600]

    def t():
        clock[0] = (clock[0] + 1) % 86400
        s = clock[0]
        return f"{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}"

    def lobby():
        return rnd.choice([
            f"{t()} [INF] (Lobby|Tournament {rnd.randint(1, 99999)} state NotJoined) players {rnd.randint(1, 500)}",
            f"{t()} [INF] (UI|Heartbeat) idle {rnd.random():.6f}",
            f"{t()} [INF] (Collection|Refresh) items={rnd.randint(1, 9999)} elapsed={rnd.random():.3f}",
            f"{t()} [DBG] (Net|Message) FlsChatMessage from user{rnd.randint(1, 999)}",
        ])

    def game_state(game, match, turn):
        cards = [{"Id": i, "CatalogID": rnd.randint(1000, 99999), "Zone": rnd.choice(["Hand", "Battlefield",
                  "Library", "Graveyard"]), "ActualZone": "Battlefield", "Owner": 1 + i % 2,
                  "Controller": 1 + i % 2} for i in range(40)]
        data = {"GameId": game, "Turn": turn, "Players": [
            {"Id": 1, "Name": "Karsten_K", "LibraryCount": 40 - turn, "HandCount": 5, "Life": 20},
            {"Id": 2, "Name": "Remy-Duval", "LibraryCount": 41 - turn, "HandCount": 6, "Life": 18}], "Cards": cards}
        return (f"{t()} [INF] (Twitch Info|Game Play Status Update for Game ID: {game}, Match ID: {match}, "
                f"Event ID: 10452) {json.dumps(data, separators=(',', ':'))}")

    def draft_msg(name, msg):
        text = json.dumps(msg, separators=(",", ":"))[:-1]
        return f"{t()} [INF] (Draft|Received {name}) Processor: DraftProcessor Message: {text} Receiver: DraftClient"

    lines = []
    size = 0
    target = mb * 1_000_000 + 200_000

    def add(*ls):
        nonlocal size
        for ln in ls:
            lines.append(ln)
            size += len(ln) + 2

    game = 1_200_000
    draft_no = 0
    while size < target:
        for _ in range(rnd.randint(50, 200)):
            add(lobby())
        phase = rnd.random()
        if draft_no < 2 and size > target * (0.45 if draft_no == 0 else 0.9):
            draft_no += 1
            token = f"draft-{draft_no}-4f1c88ab-2f0e6c1d"
            add(f"{t()} [INF] (UI|Join Event) Details: League Draft", f"EventToken=league-{draft_no}",
                f"EventId={9000 + draft_no}")
            picks = []
            for i in range(45):
                avail = [{"CatalogID": rnd.randint(1000, 99999), "Name": "Card"} for _ in range(15 - i % 15)]
                add(draft_msg("FlsBoosterDraftPendingPickMessage",
                              {"DraftToken": token, "PackNumber": i // 15 + 1, "PickNumber": i % 15 + 1,
                               "PendingPick": {"CardsAvailable": avail}}))
                picks.append(avail[0]["CatalogID"])
                add(draft_msg("FlsBoosterDraftPickSucceededMessage",
                              {"DraftToken": token, "Selections": [{"CatalogID": picks[-1], "IsReservation": False}],
                               **({"PicksMade": [{"Selections": [{"CatalogID": c}]} for c in picks]}
                                  if history else {}),
                               "Pick": {"PickNumber": i + 1}}))
                add(lobby(), lobby())
            add(f"{t()} [INF] (Draft|Draft State Changed from DraftPickingState to DraftFinishedState)")
            add(f"{t()} [INF] (Collection|League User Initial Grant) Granted cards for league: {draft_no}, "
                f"unique catalog ids: {len(set(picks))}")
            add(*[f"CatalogID: {c}, AddedQuantity: {picks.count(c)}" for c in dict.fromkeys(picks)])
            add(f"{t()} [INF] (UI|Flip To Game Side: LeagueDeckBuildingViewModel) League",
                f"EventToken=league-{draft_no}", f"EventId={9000 + draft_no}")
        elif phase < 0.6:
            game += 1
            match = game * 3
            add(f"{t()} [INF] (Game Management|Match State Changed)", f"Match Id:{match}", "PlayFormatCd=CMODERN",
                "GameStructureCd=BO3", "League Token=league-1")
            add(f"{t()} [INF] (Twitch Info|Username: Karsten_K Deck Used in Game ID: {game}) "
                + json.dumps([{"CatalogId": rnd.randint(1000, 99999), "Quantity": 4, "InSideboard": False}
                              for _ in range(20)]))
            for turn in range(1, rnd.randint(8, 20)):
                add(game_state(game, match, turn))
                for _ in range(rnd.randint(2, 10)):
                    add(lobby())
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")

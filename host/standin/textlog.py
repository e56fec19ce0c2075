"""Writer of a synthetic MTGO text log (``mtgo.log``).

Entries start with the time of day and a blank; the lines that continue an
entry (pool rows, key=value lines of a game-management block) carry no time.
MTGO ends lines with CR LF. Draft messages are logged without their outermost
closing brace, as the client does. Tests and samples append with this in as
many pieces as they like, including half-written lines.
"""

import json

from standin import textlog_lines as tl


def _compact(value):
    return json.dumps(value, separators=(",", ":"))


class TextLogWriter:
    def __init__(self, path, start="12:00:00", newline="\r\n"):
        self.path = str(path)
        self.newline = newline
        h, m, s = (int(x) for x in start.split(":"))
        self._seconds = h * 3600 + m * 60 + s

    # --- raw appends ------------------------------------------------------
    def append(self, text):
        """Appends text as it is (no time, no line break); returns its bytes."""
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        with open(self.path, "ab") as f:
            f.write(data)
        return data

    def stamp(self):
        self._seconds = (self._seconds + 1) % 86400
        s = self._seconds
        return f"{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}"

    def entry_text(self, text):
        """One timestamped line, as it would be written (with its line break)."""
        return f"{self.stamp()} {text}{self.newline}"

    def entry(self, text):
        return self.append(self.entry_text(text))

    def continuation(self, text):
        return self.append(text + self.newline)

    # --- game channel -----------------------------------------------------
    def game_state(self, game_id, match_id, data, event_id=None):
        ids = f"Game ID: {game_id}, Match ID: {match_id}"
        if event_id is not None:
            ids += f", Event ID: {event_id}"
        return self.entry(f"[INF] (Twitch Info|Game Play Status Update for {ids}) {_compact(data)}")

    def deck_used(self, username, game_id, deck):
        return self.entry(f"[INF] (Twitch Info|Username: {username} Deck Used in Game ID: {game_id}) "
                          f"{_compact(deck)}")

    # --- drafts -----------------------------------------------------------
    @staticmethod
    def _draft_message(message):
        # The client drops the outermost closing brace.
        return _compact(message)[:-1]

    def draft_pack(self, token, cards, pack=1, pick=1):
        msg = {"DraftToken": token, "PackNumber": pack, "PickNumber": pick,
               "PendingPick": {"CardsAvailable": [{"CatalogID": c} for c in cards]}}
        return self.entry(f"[INF] (Draft|Received FlsBoosterDraftPendingPickMessage {pick}) "
                          f"Processor: DraftProcessor Message: {self._draft_message(msg)} Receiver: DraftClient")

    def draft_pick(self, token, cat_id, picks_made=None, reservation=False, pick=1):
        msg = {"DraftToken": token, "Selections": [{"CatalogID": cat_id, "IsReservation": reservation}]}
        if picks_made is not None:
            msg["PicksMade"] = [{"Selections": [{"CatalogID": c}]} for c in picks_made]
        # The message ends with a nested object, whose brace the pattern needs.
        msg["Pick"] = {"PickNumber": pick}
        return self.entry(f"[INF] (Draft|Received FlsBoosterDraftPickSucceededMessage) "
                          f"Processor: DraftProcessor Message: {self._draft_message(msg)} Receiver: DraftClient")

    def draft_done(self):
        return self.entry("[INF] (Draft|Draft State Changed from DraftPickingState to DraftFinishedState)")

    # --- leagues and match management --------------------------------------
    def league_pool_grant(self, league_id, rows):
        data = self.entry(f"[INF] (Collection|League User Initial Grant) league: {league_id}, "
                          f"unique catalog ids: {len(rows)}")
        for cat_id, qty in rows:
            data += self.continuation(tl.pool_row(cat_id, qty))
        return data

    def league_panel(self, event_token, event_id, deckbuilding=False):
        head = ("Flip To Game Side: LeagueDeckBuildingViewModel) League" if deckbuilding
                else "Creating GameDetailsView) League")
        data = self.entry(f"[INF] (UI|{head}")
        for line in tl.league_panel(event_token, event_id, at=0)[-2:]:  # its EventToken and EventId lines
            data += self.continuation(line)
        return data

    def game_management(self, match_id, format_code=None, league_token=None, game_structure=None):
        data = self.entry("[INF] (Game Management|Match state changed)")
        facts = tl.game_mgmt(match_id=match_id, format_code=format_code, league_token=league_token,
                             game_structure=game_structure, at=0)
        for line in facts[1:]:  # the block's lines after its header
            data += self.continuation(line)
        return data

    def chatter(self, text="[INF] (UI|Idle)"):
        return self.entry(text)

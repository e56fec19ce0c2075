"""Builders of MTGO text-log (``mtgo.log``) lines, as the client writes them.

An entry starts with a timestamped header line (``HH:MM:SS [INF] (Area|What)
...``); the lines after it that carry no time of day are its continuation
lines, one key and value each. The builders return lists of lines without
line breaks; ``to_text`` joins them for writing into a file.
"""

_clock = [12 * 3600]


def stamp(seconds=None):
    """A time of day ``HH:MM:SS`` (the next second when not given)."""
    if seconds is None:
        _clock[0] = (_clock[0] + 1) % 86400
        seconds = _clock[0]
    seconds %= 86400
    return f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def header(area, what, rest="", level="INF", at=None):
    line = f"{stamp(at)} [{level}] ({area}|{what})"
    return f"{line} {rest}" if rest else line


def pool_row(cat_id, qty):
    return f"CatalogID: {cat_id}, AddedQuantity: {qty}"


def pool_grant_header(league_id, announced, at=None):
    return header("Collection", "League User Initial Grant",
                  f"Granted cards for league: {league_id}, unique catalog ids: {announced}", at=at)


def pool_grant(league_id, rows, announced=None, at=None):
    """A league pool grant: its header, then one row per (catalogue id, quantity)."""
    n = len(rows) if announced is None else announced
    return [pool_grant_header(league_id, n, at=at)] + [pool_row(c, q) for c, q in rows]


PANEL_HEADERS = {
    "details": ("UI", "Creating GameDetailsView", "League"),
    "join": ("UI", "Join Event", "Details: League"),
    "flip": ("UI", "Flip To Details Side", "League"),
    "draft": ("UI", "Flip To Game Side: LeagueDraftViewModel", "League"),
    "deckbuilding": ("UI", "Flip To Game Side: LeagueDeckBuildingViewModel", "League"),
}


def panel_header(view="details", at=None):
    area, what, rest = PANEL_HEADERS[view]
    return header(area, what, f"{rest} Standard Sealed", at=at)


def league_panel(event_token, event_id, view="details", at=None, token_first=True):
    kv = [f"EventToken={event_token}", f"EventId={event_id}"]
    if not token_first:
        kv.reverse()
    return [panel_header(view, at=at), "Description=Constructed League"] + kv


def mgmt_header(at=None, what="Match State Changed"):
    return header("Game Management", what, at=at)


def game_mgmt(match_id=None, league_token=None, format_code=None, game_structure=None,
              order=("match_id", "format_code", "game_structure", "league_token"), at=None):
    """A match-management block; only the facts given are written, in `order`."""
    facts = {
        "match_id": None if match_id is None else f"Match Id:{match_id}",
        "format_code": None if format_code is None else f"PlayFormatCd={format_code}",
        "game_structure": None if game_structure is None else f"GameStructureCd={game_structure}",
        "league_token": None if league_token is None else f"League Token={league_token}",
    }
    return [mgmt_header(at=at)] + [facts[k] for k in order if facts[k] is not None]


def join_request(at=None):
    return header("Event", "FlsLeagueUserJoinReqMessage", "Sending join request", at=at)


def drop_request(at=None):
    return header("Event", "FlsLeagueUserDropReqMessage", "Sending drop request", at=at)


def tournament_state(state, tid=9001, at=None):
    return header("Tournament", "Tournament State", f"Tournament {tid} state {state}", at=at)


def plain(text="Idle", at=None):
    """An ordinary timestamped line that opens no block."""
    return header("Lobby", "Heartbeat", text, at=at)


def to_text(lines, newline="\n"):
    """The lines as file text, each followed by `newline`."""
    return "".join(f"{line}{newline}" for line in lines)

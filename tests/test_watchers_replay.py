"""Start-up replay of the text-log watcher: the read-back window, what the
scan finds, the order of re-emission, the hand-over of the scanners, the
failure path; and the whole against a plain Python reading of the log."""

import json
import os
import queue
import re

import pytest
from hypothesis import given, settings, strategies as st, HealthCheck

import service.watchers as w
from standin import textlog_lines as tl
from standin.textlog import TextLogWriter

WINDOW = 16_000_000


from standin.replay_ref import reference_replay  # noqa: E402

# ---- helpers ---------------------------------------------------------------------

def drain(q):
    out = []
    while not q.empty():
        out.append(q.get_nowait())
    return out


def scanner_state(watcher):
    lg, md = watcher._league_scanner, watcher._match_metadata_scanner
    return (lg._mode, lg._acc, lg._left, md._fields, md._remaining, md._sent)


def replay_both(path, capsys):
    """(events, console, offset, scanner state) of the module's replay and of
    the plain reading, over the same file."""
    results = []
    for run in (lambda wt: wt._seek_to_end_of_existing(str(path)), lambda wt: reference_replay(wt, str(path))):
        q = queue.Queue()
        wt = w.MtgoLogWatcher(q)
        capsys.readouterr()
        run(wt)
        results.append((drain(q), capsys.readouterr().out, wt._offset, scanner_state(wt)))
    return results


@pytest.fixture
def replay(tmp_path, capsys):
    """Writes `content` (bytes, str or lines) as the log, runs the replay and
    returns (events, console lines, watcher)."""
    def run(content, name="mtgo.log"):
        path = tmp_path / name
        if isinstance(content, list):
            content = tl.to_text(content, "\r\n")
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        q = queue.Queue()
        wt = w.MtgoLogWatcher(q)
        capsys.readouterr()
        wt._seek_to_end_of_existing(str(path))
        return drain(q), capsys.readouterr().out.splitlines(), wt
    return run


def text_of(build):
    """Log text written through a TextLogWriter into memory."""
    class Mem(TextLogWriter):
        def __init__(self):
            super().__init__(os.devnull)
            self.buf = bytearray()

        def append(self, text):
            data = text.encode() if isinstance(text, str) else bytes(text)
            self.buf += data
            return data
    m = Mem()
    build(m)
    return bytes(m.buf)


def kinds(events):
    return [e["kind"] for e in events]


# ---- the window ------------------------------------------------------------------

def test_small_file_is_read_from_its_start_and_an_unfinished_line_waits(replay, tmp_path):
    content = text_of(lambda m: (m.league_panel("tok-first", 1), m.game_state(5, 6, {"T": 1})))
    events, lines, wt = replay(content + b"12:00:09 [INF] (Twitch Info|Game Play Status Update for Game ID: 5, "
                                         b"Match ID: 6) {\"T\": 2}")
    assert kinds(events) == ["league_panel", "game_state"]
    assert events[1]["data"] == {"T": 1}
    assert wt._offset == len(content)
    # The live loop finishes that line once its line feed arrives.
    with open(tmp_path / "mtgo.log", "ab") as f:
        f.write(b"\r\n")
    wt._path = str(tmp_path / "mtgo.log")
    assert [ln for ln in wt._read_new_lines()] == [
        '12:00:09 [INF] (Twitch Info|Game Play Status Update for Game ID: 5, Match ID: 6) {"T": 2}']


@pytest.mark.parametrize("content,offset", [(b"", 0), (b"no line feed at all", 0), (b"one\nhalf", 4)])
def test_window_without_complete_lines(replay, content, offset):
    events, lines, wt = replay(content)
    assert (events, lines, wt._offset) == ([], [], offset)


def complete_lines(n):
    """Exactly n bytes of ordinary complete log lines."""
    pad = b"12:00:00 [INF] (Lobby|Heartbeat) " + b"x" * 100 + b"\r\n"
    k, rest = divmod(n, len(pad))
    if rest and rest < 12:
        k, rest = k - 1, rest + len(pad)
    out = pad * k
    if rest:
        out += b"12:00:00 " + b"y" * (rest - 11) + b"\r\n"
    assert len(out) == n
    return out


def test_large_file_is_read_back_sixteen_million_bytes(replay):
    # A pool header before the window, whose second row is the window's
    # first line: the block must not leak into the replay.
    pre = tl.to_text(tl.pool_grant(77, [(1, 1), (2, 1)]), "\r\n").encode()
    row_b = pre[pre.rindex(b"CatalogID"):]
    pre = pre[: pre.rindex(b"CatalogID")]
    panel = tl.to_text(tl.league_panel("tok-in-window", 42), "\r\n").encode()
    unfinished = b"12:00:01 unfinished"
    body = row_b + panel
    window = body + complete_lines(WINDOW - len(body) - len(unfinished)) + unfinished
    events, lines, wt = replay(pre + window)
    assert events == [{"kind": "league_panel", "event_token": "tok-in-window", "event_id": 42, "recovered": True}]
    # No game channel in all of it: the warning names the characters read.
    assert len(lines) == 1
    assert lines[0].startswith(f"[mtgo-log] no 'Twitch Info' lines in the last {(WINDOW - 19) // 1024}KB of")
    assert wt._offset == len(pre) + WINDOW - len(unfinished)


def test_fragment_first_line_is_scanned(replay, tmp_path):
    # The window's first line starts mid-line; what is left of it still
    # counts, here as a game-state line.
    state = b'12:00:01 [INF] (Twitch Info|Game Play Status Update for Game ID: 8, Match ID: 9) {"Turn": 4}\r\n'
    pad = b"12:00:02 [INF] (Lobby|Heartbeat) " + b"y" * 60 + b"\r\n"
    body = state[5:] + pad * ((WINDOW - len(state) + 5) // len(pad))
    body += b"p" * (WINDOW - len(body))
    body = body[:WINDOW - 2] + b"\r\n"
    full = b"PREFIX " * 100 + state[:5] + body
    assert len(full) - WINDOW == len(b"PREFIX " * 100) + 5
    events, lines, wt = replay(full)
    assert events == [{"kind": "game_state", "game_id": 8, "match_id": 9, "event_id": None,
                       "data": {"Turn": 4}, "recovered": True}]
    assert lines == ["[mtgo-log] recovered last game state for game 8"]
    assert wt._offset == len(full)


def test_vanished_file_reads_from_start_later_and_keeps_the_scanners(tmp_path, capsys):
    q = queue.Queue()
    wt = w.MtgoLogWatcher(q)
    before = (wt._league_scanner, wt._match_metadata_scanner)
    wt._offset = 99
    wt._seek_to_end_of_existing(str(tmp_path / "gone.log"))
    assert wt._offset == 0 and q.empty() and capsys.readouterr().out == ""
    assert (wt._league_scanner, wt._match_metadata_scanner) == before


def test_empty_findings_say_nothing_but_hand_over_the_scanners(replay):
    events, lines, wt = replay([tl.plain("a"), tl.plain("b")])
    assert events == [] and lines == []
    assert isinstance(wt._league_scanner, w.LeagueLineScanner)


# ---- what the scan keeps ----------------------------------------------------------

def test_newest_parsable_game_state_and_deck_win(replay):
    content = text_of(lambda m: (
        m.deck_used("Me", 1, [{"CatalogID": 1}]),
        m.game_state(1, 10, {"Turn": 1}, event_id=3),
        m.deck_used("Me", 2, [{"CatalogID": 2}, {"CatalogID": 3}]),
        m.game_state(2, 10, {"Turn": 2}, event_id=3),
        m.entry("[INF] (Twitch Info|Game Play Status Update for Game ID: 3, Match ID: 10) {broken"),
        m.entry("[INF] (Twitch Info|Username: Me Deck Used in Game ID: 3) [broken"),
    ))
    events, lines, _ = replay(content)
    assert events == [
        {"kind": "deck_used", "username": "Me", "game_id": 2, "deck": [{"CatalogID": 2}, {"CatalogID": 3}],
         "recovered": True},
        {"kind": "game_state", "game_id": 2, "match_id": 10, "event_id": 3, "data": {"Turn": 2},
         "recovered": True},
    ]
    assert lines == ["[mtgo-log] recovered deck for game 2 (2 entries) from log",
                     "[mtgo-log] recovered last game state for game 2"]


def test_a_game_state_line_with_draft_text_is_only_a_game_state(replay):
    # It matches the game-state pattern, so its draft text never counts,
    # even though its JSON is broken.
    content = text_of(lambda m: m.entry(
        "[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2) {x} "
        "FlsTournamentStartDeckBuildingMessage FlsBoosterDraftPickSucceededMessage) Processor: P "
        'Message: {"DraftToken": "t", "Selections": [{"CatalogID": 1}], "x": {"y": 1} Receiver:'))
    assert replay(content)[:2] == ([], [])


def test_picks_made_replaces_appended_picks(replay):
    content = text_of(lambda m: (
        m.draft_pick("tokAAAAAAAA", 1), m.draft_pick("tokAAAAAAAA", 2, reservation=True),
        m.draft_pick("tokAAAAAAAA", 3),
        m.draft_pick("tokAAAAAAAA", 9, picks_made=[7, 8, 9]),
        m.draft_pick("tokAAAAAAAA", 10),
    ))
    events, lines, _ = replay(content)
    assert events == [{"kind": "draft_picks_only", "token": "tokAAAAAAAA", "picks": [7, 8, 9, 10],
                       "recovered": True}]
    assert lines == ["[mtgo-log] recovered 4 draft picks from log (token tokAAAAA)"]


@pytest.mark.parametrize("token", ["tokAAAAAAAA", "Dr\u00e4ft-\"7\"", "tokA"])
def test_picks_without_history_are_all_read_whatever_other_drafts_say(replay, token):
    # Picks that only append, among another draft's; JSON may write the
    # token with escapes (the writer escapes non-ASCII letters and quotes).
    content = text_of(lambda m: (
        m.draft_pick(token, 1), m.draft_pick("tokAB", 50), m.draft_pick(token, 2),
        m.draft_pick("other", 51, picks_made=[51]), m.draft_pick(token, 3), m.draft_pack(token, [4, 5, 6]),
    ))
    events, _, _ = replay(content)
    assert events[0] == {"kind": "draft_picks_only", "token": token, "picks": [1, 2, 3], "recovered": True}
    assert events[-1]["kind"] == "draft_pack" and events[-1]["picks_count_hint"] == 3


def test_pack_without_token_moves_the_pack_but_not_the_hint(replay):
    content = text_of(lambda m: (
        m.draft_pick("tk", 1), m.draft_pack("tk", [5, 6]),
        m.draft_pick("tk", 5),
        m.entry('[INF] (Draft|FlsBoosterDraftPendingPickMessage) Processor: P Message: '
                '{"PendingPick": {"CardsAvailable": [{"CatalogID": 7}, {"CatalogID": 8}]}, "x": {"y": 1} '
                'Receiver: DraftClient'),
    ))
    events, lines, _ = replay(content)
    assert kinds(events) == ["draft_picks_only", "draft_pack"]
    assert events[1]["picks_count_hint"] == 1
    assert events[1]["data"]["PendingPick"]["CardsAvailable"] == [{"CatalogID": 7}, {"CatalogID": 8}]
    # Short tokens appear whole.
    assert lines[0] == "[mtgo-log] recovered 2 draft picks from log (token tk)"


# A message of unexpected shape is skipped; the rest of the replay stands.
BAD_MESSAGES = [
    ("pick", '["not", "an", "object"]'),
    ("pick", '{"DraftToken": ["a", "list"], "Selections": [{"CatalogID": 5}]}'),
    ("pick", '{"DraftToken": 12345678, "Selections": [{"CatalogID": 5}]}'),
    ("pick", '{"DraftToken": "tokBAD", "Selections": 5}'),
    ("pick", '{"DraftToken": "tokBAD", "Selections": "abc"}'),
    ("pick", '{"DraftToken": "tokBAD", "Selections": [5]}'),
    ("pick", '{"DraftToken": "tokBAD", "Selections": [{"CatalogID": "5"}]}'),
    ("pick", '{"DraftToken": "tokBAD", "PicksMade": {"a": 1}}'),
    ("pick", '{"DraftToken": "tokBAD", "PicksMade": [{"Selections": {"CatalogID": 1}}]}'),
    ("pick", '{"DraftToken": "tokBAD", "PicksMade": [3]}'),
    ("pack", '[1, 2]'),
    ("pack", '{"DraftToken": {"a": 1}}'),
    ("pack", '{"DraftToken": "tokBAD", "PendingPick": "abc"}'),
    ("pack", '{"DraftToken": "tokBAD", "PendingPick": {"CardsAvailable": 3}}'),
]


@pytest.mark.parametrize("kind,message", BAD_MESSAGES)
def test_a_draft_message_of_unexpected_shape_is_skipped(replay, kind, message):
    name = "FlsBoosterDraftPendingPickMessage" if kind == "pack" else "FlsBoosterDraftPickSucceededMessage"
    bad = f"[INF] (Draft|{name}) Processor: DraftProcessor Message: {message} Receiver: DraftClient"
    content = text_of(lambda m: (
        m.draft_pack("tokGOOD", [1, 2, 3]), m.draft_pick("tokGOOD", 1),
        m.draft_pack("tokGOOD", [2, 3], pick=2),
        m.entry(bad),
        m.game_state(4, 5, {"Turn": 9}),
    ))
    events, lines, wt = replay(content)
    assert kinds(events) == ["draft_picks_only", "game_state", "draft_pack"]
    assert events[0]["picks"] == [1] and events[0]["token"] == "tokGOOD"
    assert events[2]["data"]["PendingPick"]["CardsAvailable"] == [{"CatalogID": 2}, {"CatalogID": 3}]
    assert not any("failed" in ln for ln in lines)
    assert isinstance(wt._league_scanner, w.LeagueLineScanner)


# ---- order of re-emission ------------------------------------------------------------

def draft(m, token, picks, cards_last=2):
    for i, cid in enumerate(picks):
        m.draft_pack(token, [cid, cid + 1000], pick=i + 1)
        m.draft_pick(token, cid, pick=i + 1)
    m.draft_pack(token, list(range(900, 900 + cards_last)), pick=len(picks) + 1)


def test_draft_done_with_its_own_pool_afterwards(replay):
    picks = [101, 102, 103]
    content = text_of(lambda m: (
        m.league_panel("lg-token-1", 11),
        draft(m, "draft-token-1", picks), m.draft_done(),
        m.league_pool_grant(4242, [(c, 1) for c in picks] + [(1, 8)]),
    ))
    events, lines, _ = replay(content)
    assert kinds(events) == ["league_panel", "draft_picks_only", "league_pool", "draft_done"]
    assert events[2] == {"kind": "league_pool", "league_id": 4242,
                         "cards": [[101, 1], [102, 1], [103, 1], [1, 8]], "recovered": True}
    assert events[3] == {"kind": "draft_done", "replayed": True}
    assert lines == [
        "[mtgo-log] recovered 3 draft picks from log (token draft-to)",
        "[mtgo-log] recovered league pool from log (league 4242, 11 cards)",
        "[mtgo-log] not entering draft mode: draft already moved to deck building",
        "[mtgo-log] re-emitted draft_done from replay (3 picks recovered)",
    ]


def test_foreign_pool_after_the_draft_suppresses_draft_done(replay):
    content = text_of(lambda m: (
        draft(m, "draft-token-1", [101, 102]), m.draft_done(),
        m.league_pool_grant(5, [(555, 1), (556, 2)]),
    ))
    events, lines, _ = replay(content)
    assert kinds(events) == ["draft_picks_only", "league_pool"]
    assert lines[-1] == "[mtgo-log] not entering draft mode: draft already moved to deck building"


def test_pool_newer_than_the_pack_blocks_the_pack(replay):
    content = text_of(lambda m: (draft(m, "tok", [1]), m.league_pool_grant(6, [(1, 1)])))
    events, lines, _ = replay(content)
    assert kinds(events) == ["draft_picks_only", "league_pool"]
    assert lines[-1] == "[mtgo-log] not entering draft mode: a league pool was granted after the last pack"


@pytest.mark.parametrize("n_picks,cards_last,replayed", [(42, 1, False), (41, 0, False), (40, 1, True),
                                                         (42, 2, True)])
def test_final_pick(replay, n_picks, cards_last, replayed):
    content = text_of(lambda m: draft(m, "tokFINAL", list(range(1, n_picks + 1)), cards_last=cards_last))
    events, lines, _ = replay(content)
    if replayed:
        assert kinds(events) == ["draft_picks_only", "draft_pack"]
        assert events[1]["picks_count_hint"] == n_picks
        assert "recovered" not in events[1]
        assert lines[-1] == "[mtgo-log] replayed recent draft state on startup"
    else:
        assert kinds(events) == ["draft_picks_only"]
        assert lines[-1] == (f"[mtgo-log] not entering draft mode: last pack was final pick "
                             f"(1 card, {n_picks} picks made)")


def test_deckbuilding_panel_is_re_emitted_twice(replay):
    content = text_of(lambda m: (
        m.league_panel("first-panel", 1),
        draft(m, "tokD", [1, 2]), m.draft_done(),
        m.league_panel("deckbuild-token", 2, deckbuilding=True),
        m.entry("[INF] (Event|FlsLeagueUserJoinReqMessage sent)"),
        m.entry("[INF] (Event|FlsLeagueUserDropReqMessage sent)"),
        m.game_management(321, format_code="CLIMITED", league_token="deckbuild-token"),
    ))
    events, lines, _ = replay(content)
    flip = {"kind": "league_panel", "view": "deckbuilding", "event_token": "deckbuild-token", "event_id": 2}
    assert events == [
        {"kind": "league_panel", "event_token": "first-panel", "event_id": 1, "recovered": True},
        dict(flip, recovered=True),
        {"kind": "draft_picks_only", "token": "tokD", "picks": [1, 2], "recovered": True},
        {"kind": "match_metadata", "match_id": 321, "format_code": "CLIMITED", "recovered": True},
        {"kind": "match_league_link", "match_id": 321, "league_token": "deckbuild-token", "recovered": True},
        {"kind": "draft_done", "replayed": True},
        dict(flip, recovered=True, editor_now=True),
    ]
    assert lines[-1] == "[mtgo-log] league editor open at startup: deckbuil"


@pytest.mark.parametrize("chars,warned", [(524288 + 1000, True), (524288, False)])
def test_missing_game_channel_warning(replay, chars, warned):
    line = "12:00:00 [INF] (Lobby|Heartbeat) " + "\u00e9" * 40 + "\n"  # more bytes than characters
    n = chars // len(line)
    text = line * n + "x" * (chars - n * len(line) - 1) + "\n"
    events, lines, _ = replay(text)
    assert len(text) == chars
    if warned:
        assert lines == [f"[mtgo-log] no 'Twitch Info' lines in the last {chars // 1024}KB of mtgo.log. Every deck, "
                         "draft pack and game snapshot the tracker reads arrives on that channel, so nothing will "
                         "display until it appears. If games were played this session, check MTGO's "
                         "streaming/Twitch log setting."]
        assert str(chars // 1024) == "512"
    else:
        assert lines == []


# Bytes around broken UTF-8: the warning counts characters as decoding with
# replacement gives them.
_PIECES = [b"a", b"\xc3\xa9", b"\xc2", b"\x85", b"\xe2\x80\xa8", b"\xe2\x80", b"\xe2", b"\xa8", b"\xff",
           b"\xf0\x9f\x98\x80", b"\xf0\x9f", b"\xed\xa0\x80", b"\xe0\x80", b"\xf4\x90\x80", b"\xc0\xaf"]


@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.sampled_from(_PIECES), min_size=1, max_size=30))
def test_missing_channel_warning_counts_decoded_characters(replay, pieces):
    unit = b"".join(pieces)
    content = b"x" + unit * (540_000 // len(unit) + 1) + b"\n"
    events, lines, _ = replay(content)
    chars = len(content.decode("utf-8", "replace"))
    if chars > 524288:
        assert len(lines) == 1 and f" in the last {chars // 1024}KB of mtgo.log." in lines[0]
    else:
        assert lines == []


# ---- hand-over and failure --------------------------------------------------------------

def test_blocks_begun_in_the_tail_finish_live(tmp_path, monkeypatch, capsys):
    path = tmp_path / "mtgo.log"
    wr = TextLogWriter(path)
    wr.entry("[INF] (Collection|League User Initial Grant) league: 9, unique catalog ids: 2")
    wr.continuation("CatalogID: 70, AddedQuantity: 1")
    wr.entry("[INF] (Game Management|Match state changed)")
    wr.continuation("Match Id:555")
    monkeypatch.setattr(w, "find_active_mtgo_log", lambda: str(path))
    monkeypatch.setattr(w, "find_mtgo_window", lambda: (0, "", (0, 0, 0, 0)))
    q = queue.Queue()
    wt = w.MtgoLogWatcher(q)
    wt._poll_once()
    assert drain(q) == []
    wr.continuation("PlayFormatCd=CMODERN")
    wr.continuation("League Token=lt-77")
    wt._poll_once()
    assert drain(q) == [{"kind": "match_metadata", "match_id": 555, "format_code": "CMODERN"},
                        {"kind": "match_league_link", "match_id": 555, "league_token": "lt-77"}]


def test_pool_grant_begun_in_the_tail_finishes_live(tmp_path, monkeypatch):
    path = tmp_path / "mtgo.log"
    wr = TextLogWriter(path)
    wr.entry("[INF] (Collection|League User Initial Grant) league: 9, unique catalog ids: 2")
    wr.continuation("CatalogID: 70, AddedQuantity: 1")
    monkeypatch.setattr(w, "find_active_mtgo_log", lambda: str(path))
    monkeypatch.setattr(w, "find_mtgo_window", lambda: (0, "", (0, 0, 0, 0)))
    q = queue.Queue()
    wt = w.MtgoLogWatcher(q)
    wt._poll_once()
    wr.continuation("CatalogID: 71, AddedQuantity: 3")
    wt._poll_once()
    assert drain(q) == [{"kind": "league_pool", "league_id": 9, "cards": [[70, 1], [71, 3]]}]


def test_failure_prints_its_line_and_keeps_the_live_scanners(tmp_path, monkeypatch, capsys):
    def broken(pool, picks):
        raise RuntimeError("pool helper broke")

    monkeypatch.setattr(w, "pool_is_draft_of", broken)
    content = text_of(lambda m: (m.league_panel("p1", 1), draft(m, "tokF", [1]),
                                 m.league_pool_grant(3, [(1, 1)]), m.game_state(1, 2, {})))
    path = tmp_path / "mtgo.log"
    path.write_bytes(content + b"partial")
    q = queue.Queue()
    wt = w.MtgoLogWatcher(q)
    before = (wt._league_scanner, wt._match_metadata_scanner)
    wt._seek_to_end_of_existing(str(path))
    assert kinds(drain(q)) == ["league_panel", "draft_picks_only"]
    assert capsys.readouterr().out.splitlines() == [
        "[mtgo-log] recovered 1 draft picks from log (token tokF)",
        "[mtgo-log] startup replay failed: pool helper broke"]
    assert (wt._league_scanner, wt._match_metadata_scanner) == before
    assert wt._offset == len(content)


def test_read_failure_leaves_the_offset_at_the_end(tmp_path, monkeypatch, capsys):
    path = tmp_path / "mtgo.log"
    path.write_bytes(b"12:00:00 x\n" * 5 + b"part")
    real_open = open

    def failing_open(p, *a, **k):
        if str(p) == str(path):
            raise PermissionError("locked")
        return real_open(p, *a, **k)

    monkeypatch.setattr("builtins.open", failing_open)
    q = queue.Queue()
    wt = w.MtgoLogWatcher(q)
    before = wt._league_scanner
    wt._seek_to_end_of_existing(str(path))
    monkeypatch.undo()
    assert capsys.readouterr().out == "[mtgo-log] startup replay failed: locked\n"
    assert wt._offset == path.stat().st_size and wt._league_scanner is before and q.empty()


def test_replay_runs_before_tailing_and_before_live_events(tmp_path, monkeypatch, capsys):
    path = tmp_path / "mtgo.log"
    wr = TextLogWriter(path)
    wr.game_state(1, 2, {"Turn": 1})
    monkeypatch.setattr(w, "find_active_mtgo_log", lambda: str(path))
    monkeypatch.setattr(w, "find_mtgo_window", lambda: (0, "", (0, 0, 0, 0)))
    q = queue.Queue()
    wt = w.MtgoLogWatcher(q)
    wt._poll_once()
    wr.game_state(1, 2, {"Turn": 2})
    wt._poll_once()
    got = drain(q)
    assert [(e["data"], e.get("recovered")) for e in got] == [({"Turn": 1}, True), ({"Turn": 2}, None)]
    assert capsys.readouterr().out.splitlines() == [
        "[mtgo-log] recovered last game state for game 1", f"[mtgo-log] tailing {path}"]


# ---- against the plain reading ---------------------------------------------------------------

TOKENS = ["tokA-1234567", "tokB", "", None, "t\u00f6k", "q\"t", "tokA"]  # escaped in JSON, and one inside another
NEWLINES = ["\r\n", "\r\n", "\n", "\r", "\x0b", "\u2028", "\x85"]


@st.composite
def segment(draw):
    kind = draw(st.sampled_from([
        "plain", "gs", "gs_bad", "gs_noevent", "deck", "deck_bad", "pack", "pick", "pick_made", "pick_bad",
        "done", "done_state", "done_notjoined", "pool", "pool_short", "pool_zero", "panel", "panel_db",
        "mgmt", "join", "drop", "junk", "arabic_ts", "twitch", "mixed", "row", "kv",
    ]))
    tok = draw(st.sampled_from(TOKENS))
    n = draw(st.integers(0, 4))
    ids = draw(st.lists(st.one_of(st.integers(1, 50), st.none()), max_size=3))
    t = tl.stamp
    if kind == "plain":
        return [tl.plain(draw(st.sampled_from(["Idle", "League lobby", "a=b", "Tournament list"])))]
    if kind in ("gs", "gs_noevent", "gs_bad"):
        ev = "" if kind == "gs_noevent" else f", Event ID: {n}"
        body = "{broken" if kind == "gs_bad" else json.dumps({"Turn": n, "Cards": ids})
        return [f"{t()} [INF] (Twitch Info|Game Play Status Update for Game ID: {n + 1}, Match ID: 7{ev}) {body}"]
    if kind in ("deck", "deck_bad"):
        body = "[broken" if kind == "deck_bad" else json.dumps([{"CatalogID": i} for i in ids if i])
        return [f"{t()} [INF] (Twitch Info|Username: Me Deck Used in Game ID: {n}) {body}"]
    if kind in ("pack", "pick", "pick_made", "pick_bad"):
        msg = {}
        if tok is not None:
            msg["DraftToken"] = tok
        if kind == "pack":
            msg["PendingPick"] = {"CardsAvailable": [{"CatalogID": i} for i in ids]}
            name = "FlsBoosterDraftPendingPickMessage"
        else:
            name = "FlsBoosterDraftPickSucceededMessage"
            msg["Selections"] = [{"CatalogID": i, "IsReservation": draw(st.booleans())} for i in ids]
            if kind == "pick_made":
                msg["PicksMade"] = [{"Selections": [{"CatalogID": i}]} for i in
                                    draw(st.lists(st.one_of(st.integers(1, 50), st.none()), max_size=3))]
            if kind == "pick_bad":
                msg[draw(st.sampled_from(["Selections", "PicksMade", "DraftToken"]))] = draw(
                    st.sampled_from([5, "abc", [1], {"a": 1}, [{"CatalogID": "x"}]]))
        text = json.dumps(msg)[:-1] + ', "z": {"q": 1}'
        return [f"{t()} [INF] (Draft|Received {name} 1) Processor: DraftProcessor Message: {text} Receiver: X"]
    if kind == "done":
        return [f"{t()} [INF] (Tournament|FlsTournamentStartDeckBuildingMessage received)"]
    if kind == "done_state":
        return [f"{t()} [INF] (Draft|Draft State Changed from DraftPickingState to DraftFinishedState)"]
    if kind == "done_notjoined":
        return [f"{t()} [INF] (Tournament|FlsTournamentStartDeckBuildingMessage in LeagueNotJoined)"]
    if kind in ("pool", "pool_short", "pool_zero"):
        rows = [(i or 1, 1) for i in ids] or [(9, 2)]
        announced = {"pool": len(rows), "pool_short": len(rows) + 1, "pool_zero": 0}[kind]
        return tl.pool_grant(n, rows, announced=announced)
    if kind in ("panel", "panel_db"):
        view = "deckbuilding" if kind == "panel_db" else draw(st.sampled_from(["details", "join", "flip", "draft"]))
        return tl.league_panel(f"evt-{n}-token", n, view=view, token_first=draw(st.booleans()))[:2 + n]
    if kind == "mgmt":
        order = draw(st.permutations(["match_id", "format_code", "game_structure", "league_token"]))
        return tl.game_mgmt(match_id=n, league_token=f"lt{n}", format_code=draw(st.sampled_from(["CMOD", "CSTD"])),
                            game_structure="GS" if n % 2 else None, order=tuple(order))[: 1 + n + 1]
    if kind == "join":
        return [tl.join_request()]
    if kind == "drop":
        return [tl.drop_request()]
    if kind == "junk":
        return [draw(st.sampled_from(["", "   ", "EventToken=stray", "CatalogID: 1, AddedQuantity: 1",
                                      "\udcff", "caf\u00e9 \ufffd", "Match Id:12", " PlayFormatCd = X "]))]
    if kind == "arabic_ts":
        return ["\u0661\u0662:\u0660\u0660:\u0660\u0660 [INF] (Game Management|x)", "Match Id:5",
                "PlayFormatCd=CAR"]
    if kind == "twitch":
        return [f"{t()} Twitch Info somewhere"]
    if kind == "mixed":
        return [f"{t()} [INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2) "
                "FlsTournamentStartDeckBuildingMessage (Game Management| ) League"]
    if kind == "row":
        return [tl.pool_row(n, 1)]
    return [f"GameStructureCd={n}"]


@st.composite
def log_bytes(draw):
    segs = draw(st.lists(segment(), max_size=25))
    out = []
    for lines in segs:
        for line in lines:
            out.append(line + draw(st.sampled_from(NEWLINES)))
    text = "".join(out).encode("utf-8", "surrogateescape")
    if draw(st.booleans()):
        text += draw(st.sampled_from([b"\xff\xfe broken", b"12:00:00 half", b"\xe2\x80"]))
    if draw(st.booleans()) and text:
        cut = draw(st.integers(0, len(text)))
        text = text[cut:]  # starts mid-line, as a window may
    return text


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(log_bytes(), st.booleans())
def test_replay_equals_the_plain_reading(tmp_path, capsys, monkeypatch, content, plain_patterns):
    if plain_patterns:
        # Patterns the pre-tests were not written for (same meaning): every
        # line goes through the interpreter's patterns.
        monkeypatch.setattr(w, "GAME_STATE_RE", re.compile("(?:" + w.GAME_STATE_RE.pattern + ")"))
        monkeypatch.setattr(w, "TIMESTAMPED_LINE_RE", re.compile("(?:" + w.TIMESTAMPED_LINE_RE.pattern + ")"))
    path = tmp_path / "mtgo.log"
    path.write_bytes(content)
    mine, plain = replay_both(path, capsys)
    assert mine == plain


def test_replay_equals_the_plain_reading_on_a_busy_log(tmp_path, capsys):
    """A longer log: two drafts, leagues, games, blocks cut short."""
    def build(m):
        for d, token in enumerate(["first-draft-token", "second-draft-token"]):
            m.league_panel(f"league-{d}", d)
            for i in range(1, 44):
                m.draft_pack(token, list(range(i, i + 15 - i % 15)), pick=i)
                m.draft_pick(token, i, picks_made=list(range(1, i + 1)) if i % 5 == 0 else None,
                             reservation=i % 7 == 0, pick=i)
                m.chatter("[INF] (Lobby|Tournament 5 state NotJoined)")
            m.draft_done()
            m.league_pool_grant(100 + d, [(i, 1) for i in range(1, 44)])
            m.league_panel(f"league-{d}", d, deckbuilding=True)
            for g in range(30):
                m.game_management(5000 + g, format_code="CLIMITED", league_token=f"league-{d}")
                m.deck_used("Me", 9000 + g, [{"CatalogID": i} for i in range(40)])
                m.game_state(9000 + g, 5000 + g, {"Turn": g, "Cards": list(range(200))}, event_id=d)
            m.entry("[INF] (Collection|League User Initial Grant) league: 7, unique catalog ids: 3")
            m.continuation("CatalogID: 1, AddedQuantity: 1")
    path = tmp_path / "mtgo.log"
    path.write_bytes(text_of(build))
    mine, plain = replay_both(path, capsys)
    assert mine == plain
    assert kinds(mine[0])[-3:] == ["game_state", "draft_done", "league_panel"]

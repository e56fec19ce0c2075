"""League line scanner and match metadata scanner, over text-log line
sequences written the way MTGO writes them."""

import pytest
from hypothesis import given, settings, strategies as st

from service import watchers
from standin import textlog_lines as tl

LEAGUE_KINDS = {"league_pool", "league_panel", "match_league_link", "league_join_request", "league_drop"}


def feed_all(scanner, lines):
    """Every non-empty result as (line index, events)."""
    out = []
    for i, line in enumerate(lines):
        events = scanner.feed(line)
        assert isinstance(events, list) and len(events) <= 1
        if events:
            out.append((i, events))
    return out


def events_of(scanner, lines):
    return [ev for _, evs in feed_all(scanner, lines) for ev in evs]


@pytest.fixture
def league():
    return watchers.LeagueLineScanner()


@pytest.fixture
def meta():
    return watchers.MatchMetadataScanner()


# ---- league pool grants ---------------------------------------------------

ROWS3 = [(101, 1), (202, 2), (303, 4)]


@pytest.mark.parametrize("rows", [[(5000, 1)], ROWS3, [(i, 1) for i in range(1, 46)]])
def test_pool_grant_completes_on_last_announced_row(league, rows):
    lines = tl.pool_grant(4242, rows)
    got = feed_all(league, lines)
    assert got == [(len(lines) - 1, [{"kind": "league_pool", "league_id": 4242,
                                      "cards": [[c, q] for c, q in rows]}])]
    assert list(got[0][1][0]) == ["kind", "league_id", "cards"]
    # The block is closed: a further row is not taken.
    assert league.feed(tl.pool_row(999, 1)) == []
    assert league._mode is None


def test_pool_grant_state_while_open(league):
    league.feed(tl.pool_grant_header(7, 3))
    assert league._mode == "grant"
    assert league._left == 8
    league.feed(tl.pool_row(11, 2))
    assert league._acc == {"league_id": 7, "expected": 3, "rows": [[11, 2]]}
    assert list(league._acc) == ["league_id", "expected", "rows"]
    assert league._left == 7


@pytest.mark.parametrize("fillers, completes", [(0, True), (5, True), (6, False)])
def test_pool_grant_budget_is_announced_plus_five(league, fillers, completes):
    # Third of three rows as continuation line 3 + fillers: the 8th still
    # completes, the 9th comes after the block closed.
    lines = (tl.pool_grant(9, ROWS3[:2], announced=3) + ["Collection refresh pending"] * fillers
             + [tl.pool_row(*ROWS3[2])])
    evs = events_of(league, lines)
    assert bool(evs) is completes
    if completes:
        assert evs[0]["cards"] == [[c, q] for c, q in ROWS3]


def test_pool_rows_between_other_lines_are_collected(league):
    lines = [tl.pool_grant_header(3, 2), "", "Some other text", tl.pool_row(1, 1),
             "CatalogID: x, AddedQuantity: 1", tl.pool_row(2, 3)]
    assert events_of(league, lines) == [{"kind": "league_pool", "league_id": 3, "cards": [[1, 1], [2, 3]]}]


@pytest.mark.parametrize("interrupt, expect_mode, expect_events", [
    (tl.plain(), None, []),
    (tl.panel_header("details"), "panel", []),
    (tl.join_request(), None, [{"kind": "league_join_request"}]),
    (tl.pool_grant_header(8, 1), "grant", []),
])
def test_pool_grant_cut_short_by_header(league, capsys, interrupt, expect_mode, expect_events):
    events_of(league, tl.pool_grant(5, ROWS3[:2], announced=3))
    capsys.readouterr()
    assert league.feed(interrupt) == expect_events
    assert capsys.readouterr().out == "[mtgo-log] league pool grant cut short: 2 of 3 rows\n"
    assert league._mode == expect_mode


def test_pool_grant_cut_short_then_new_grant_completes(league, capsys):
    lines = tl.pool_grant(5, ROWS3[:1], announced=2) + tl.pool_grant(6, [(77, 1)])
    assert events_of(league, lines) == [{"kind": "league_pool", "league_id": 6, "cards": [[77, 1]]}]
    assert "cut short: 1 of 2 rows" in capsys.readouterr().out


def test_grant_announcing_zero_rows_opens_no_grant(league):
    assert league.feed(tl.pool_grant_header(5, 0)) == []
    assert league._mode is None
    assert league.feed(tl.pool_row(1, 1)) == []
    # ... and is tried as the other header kinds.
    both = tl.pool_grant_header(5, 0) + " (Game Management|x)"
    league.feed(both)
    assert league._mode == "mgmt"


def test_grant_header_that_is_also_a_panel_opens_grant(league):
    line = tl.pool_grant_header(12, 1) + " (UI|Creating GameDetailsView) League"
    assert watchers.LEAGUE_PANEL_RE.search(line)
    league.feed(line)
    assert league._mode == "grant"
    assert events_of(league, [tl.pool_row(4, 4)]) == [{"kind": "league_pool", "league_id": 12, "cards": [[4, 4]]}]


def test_other_blocks_end_silently(league, capsys):
    lines = tl.league_panel("tok", 1)[:2] + tl.game_mgmt(match_id=5)[:2] + [tl.plain()]
    assert events_of(league, lines) == []
    assert capsys.readouterr().out == ""


# ---- panels ------------------------------------------------------------------

@pytest.mark.parametrize("view", sorted(tl.PANEL_HEADERS))
@pytest.mark.parametrize("token_first", [True, False])
def test_league_panel(league, view, token_first):
    lines = tl.league_panel("a1b2c3d4-e5f6", 8123, view=view, token_first=token_first)
    got = feed_all(league, lines)
    expected = {"kind": "league_panel", "event_token": "a1b2c3d4-e5f6", "event_id": 8123}
    if view == "deckbuilding":
        expected = {"kind": "league_panel", "view": "deckbuilding", **expected}
    assert got == [(len(lines) - 1, [expected])]
    ev = got[0][1][0]
    order = ["event_token", "event_id"] if token_first else ["event_id", "event_token"]
    assert list(ev) == ["kind"] + (["view"] if view == "deckbuilding" else []) + order


@pytest.mark.parametrize("view", sorted(tl.PANEL_HEADERS))
def test_long_panel_header_still_opens_a_panel(league, view):
    # Headers of thousands of characters take the literal pre-test first.
    lines = tl.league_panel("tok", 7, view=view)
    lines[0] += " " + "x" * 5000
    assert events_of(league, lines)[0]["event_token"] == "tok"


def test_long_line_with_a_rebound_panel_pattern_runs_that_pattern(league, monkeypatch):
    import re
    monkeypatch.setattr(watchers, "LEAGUE_PANEL_RE", re.compile(r"Huge"))
    lines = ["12:00:00 [INF] (UI|Huge) " + "x" * 5000, "EventToken=T", "EventId=9"]
    assert events_of(league, lines) == [{"kind": "league_panel", "event_token": "T", "event_id": 9}]
    assert events_of(watchers.LeagueLineScanner(), ["12:00:00 [INF] (UI|Other) " + "x" * 5000,
                                                     "EventToken=T", "EventId=9"]) == []


def test_panel_later_value_replaces_earlier(league):
    lines = [tl.panel_header(), "EventId=1", "EventId=2", "EventToken=T"]
    assert events_of(league, lines) == [{"kind": "league_panel", "event_id": 2, "event_token": "T"}]


@pytest.mark.parametrize("header", [tl.panel_header("details"), tl.mgmt_header()])
@pytest.mark.parametrize("position, completes", [(40, True), (41, False)])
def test_block_spans_at_most_max_cont_lines(league, header, position, completes):
    assert watchers.LeagueLineScanner._MAX_CONT_LINES == 40
    first, last = (("EventId=3", "EventToken=T") if "Game Management" not in header
                   else ("Match Id:3", "League Token=T"))
    lines = [header, first] + ["Filler=1"] * (position - 2) + [last]
    assert len(lines) - 1 == position
    assert bool(events_of(league, lines)) is completes
    assert league._mode is None


def test_panel_with_only_id_yields_nothing_and_closes(league):
    lines = [tl.panel_header(), "EventId=77"] + ["Other=1"] * 39
    assert events_of(league, lines) == []
    assert league._mode == "panel" and league._left == 0
    league.feed("EventToken=late")
    assert league._mode is None


# ---- match links -------------------------------------------------------------

@pytest.mark.parametrize("order", [
    ("match_id", "league_token"), ("league_token", "match_id"),
    ("match_id", "format_code", "game_structure", "league_token"),
])
def test_match_league_link(league, order):
    lines = tl.game_mgmt(match_id=314159, league_token="LT-9", format_code="CSTANDARD",
                         game_structure="Constructed", order=order)
    got = feed_all(league, lines)
    assert got[-1][0] == len(lines) - 1
    ev = got[0][1][0]
    assert ev == {"kind": "match_league_link", "match_id": 314159, "league_token": "LT-9"}
    assert list(ev)[1:] == [k for k in order if k in ("match_id", "league_token")]


@pytest.mark.parametrize("facts", [{"match_id": 1}, {"league_token": "x"}, {}])
def test_match_link_needs_both(league, facts):
    assert events_of(league, tl.game_mgmt(**facts) + [tl.plain()]) == []


# ---- join and drop -------------------------------------------------------------

@pytest.mark.parametrize("make, kind", [(tl.join_request, "league_join_request"),
                                        (tl.drop_request, "league_drop")])
def test_join_and_drop_requests(league, make, kind):
    assert league.feed(make()) == [{"kind": kind}]
    # On a continuation line (even inside an open block) they mean nothing.
    bare = make().split(" ", 1)[1]
    assert league.feed(bare) == []
    league.feed(tl.panel_header())
    assert league.feed(bare) == []
    assert league._mode == "panel"


def test_continuation_without_block(league):
    for line in ["EventToken=x", "EventId=1", tl.pool_row(1, 1), "Match Id:1", "League Token=q"]:
        assert league.feed(line) == []


def test_header_is_never_a_continuation(league):
    league.feed(tl.panel_header())
    league.feed("EventId=1")
    assert league.feed(tl.stamp() + " EventToken=abc") == []
    assert league._mode is None


def test_scanners_share_nothing_between_instances():
    a, b = watchers.LeagueLineScanner(), watchers.LeagueLineScanner()
    a.feed(tl.pool_grant_header(1, 2))
    assert a._mode == "grant" and b._mode is None
    assert b.feed(tl.pool_row(1, 1)) == []


# ---- match metadata ---------------------------------------------------------------

def test_metadata_id_then_format_then_structure(meta):
    lines = tl.game_mgmt(match_id=99, format_code="CMODERN", game_structure="Constructed")
    got = feed_all(meta, lines)
    assert got == [
        (2, [{"kind": "match_metadata", "match_id": 99, "format_code": "CMODERN"}]),
        (3, [{"kind": "match_metadata", "match_id": 99, "format_code": "CMODERN",
              "game_structure": "Constructed"}]),
    ]
    assert meta._sent == (("format_code", "CMODERN"), ("game_structure", "Constructed"), ("match_id", 99))


def test_metadata_format_before_id(meta):
    lines = tl.game_mgmt(match_id=5, format_code="CPAUPER", order=("format_code", "match_id"))
    got = feed_all(meta, lines)
    assert got == [(2, [{"kind": "match_metadata", "format_code": "CPAUPER", "match_id": 5}])]
    assert list(got[0][1][0]) == ["kind", "format_code", "match_id"]


def test_metadata_never_repeated_within_block(meta):
    lines = tl.game_mgmt(match_id=5, format_code="A") + ["PlayFormatCd=A", " PlayFormatCd = A ",
                                                         "Match Id:5", "PlayFormatCd=B"]
    got = feed_all(meta, lines)
    assert [(i, evs[0]["format_code"]) for i, evs in got] == [(2, "A"), (6, "B")]


def test_metadata_block_repeated_after_timestamp(meta):
    block = tl.game_mgmt(match_id=5, format_code="A")
    got = events_of(meta, block + [tl.plain()] + block)
    assert got == [{"kind": "match_metadata", "match_id": 5, "format_code": "A"}] * 2


@pytest.mark.parametrize("line, fields", [
    ("  PlayFormatCd  =  CLEGACY  ", {"format_code": "CLEGACY"}),
    ("PlayFormatCd=a=b", {"format_code": "a=b"}),
    ("\tGameStructureCd=\tLimited ", {"game_structure": "Limited"}),
    ("PlayFormatCd=   ", {}),
    ("PlayFormatCd", {}),
    ("PlayFormatCd: CMODERN", {}),
    ("playformatcd=CMODERN", {}),
    ("PlayFormat Cd=CMODERN", {}),
])
def test_metadata_key_value_lines(meta, line, fields):
    meta.feed(tl.mgmt_header())
    meta.feed(line)
    assert meta._fields == fields


@pytest.mark.parametrize("facts", [{"match_id": 1, "game_structure": "X"},
                                   {"format_code": "A", "game_structure": "X"}])
def test_metadata_needs_id_and_format(meta, facts):
    assert events_of(meta, tl.game_mgmt(**facts)) == []


@pytest.mark.parametrize("position, emitted", [(40, True), (41, False)])
def test_metadata_budget(meta, position, emitted):
    lines = [tl.mgmt_header(), "Match Id:8"] + ["Noise=1"] * (position - 2) + ["PlayFormatCd=X"]
    assert bool(events_of(meta, lines)) is emitted
    assert meta._remaining == 0


def test_metadata_timestamped_line_stops_collection(meta):
    meta.feed(tl.mgmt_header())
    meta.feed("Match Id:1")
    assert meta._remaining == 39 and meta._fields == {"match_id": 1}
    meta.feed(tl.plain())
    assert (meta._fields, meta._remaining, meta._sent) == ({}, 0, None)
    assert events_of(meta, ["Match Id:1", "PlayFormatCd=X"]) == []


def test_metadata_new_block_does_not_inherit(meta):
    events_of(meta, tl.game_mgmt(match_id=1, format_code="A"))
    assert events_of(meta, tl.game_mgmt(format_code="A")) == []
    assert meta._fields == {"format_code": "A"}


def test_both_scanners_over_one_block(league, meta):
    lines = tl.game_mgmt(match_id=77, league_token="LTOK", format_code="CSEALED",
                         game_structure="Limited")
    assert events_of(league, lines) == [{"kind": "match_league_link", "match_id": 77, "league_token": "LTOK"}]
    assert events_of(meta, lines)[-1] == {"kind": "match_metadata", "match_id": 77,
                                          "format_code": "CSEALED", "game_structure": "Limited"}


# ---- bad input ------------------------------------------------------------------

BAD_LINES = [
    None, b"12:00:00 (Game Management|", 42, 3.5, ["x"], object(),
    "", "\ufffd\ufffd\ufffd", "\udcff\udc80 lone surrogates", "12:00:00 \udcff(Game Management|",
    "x" * 2_000_000, "12:00:00 " + "y" * 2_000_000,
    "Match Id:" + "9" * 6000, "EventId=" + "1" * 6000, "CatalogID: " + "7" * 6000 + ", AddedQuantity: 1",
    tl.pool_grant_header(1, "9" * 6000), tl.pool_grant_header("8" * 6000, 2),
    "\x00\x01\x02", "PlayFormatCd=\x00", "\u2028\u2029\x85",
]


@pytest.mark.parametrize("make", [watchers.LeagueLineScanner, watchers.MatchMetadataScanner])
@pytest.mark.parametrize("opener", [
    tl.pool_grant_header(1, 2), tl.panel_header(), tl.mgmt_header(), tl.plain(),
], ids=["grant", "panel", "mgmt", "plain"])
def test_bad_input_never_raises(make, opener):
    scanner = make()
    for bad in BAD_LINES:
        scanner.feed(opener)
        assert isinstance(scanner.feed(bad), list)
    # Still works afterwards.
    if make is watchers.LeagueLineScanner:
        assert events_of(scanner, tl.pool_grant(2, [(1, 1)]))[0]["kind"] == "league_pool"
    else:
        assert events_of(scanner, tl.game_mgmt(match_id=1, format_code="F"))[0]["match_id"] == 1


def test_huge_announced_count_stays_open(league):
    league.feed(tl.pool_grant_header(1, 10 ** 40))
    assert league._mode == "grant"
    assert league._acc["expected"] == 10 ** 40
    assert events_of(league, [tl.pool_row(1, 1)] * 50) == []


def test_unicode_digits_are_numbers(league, meta):
    # \d matches any decimal digit; int() reads them as the interpreter does.
    assert events_of(league, [tl.pool_grant_header("\u0663", 1), tl.pool_row("\u0661\u0662", 1)]) == [
        {"kind": "league_pool", "league_id": 3, "cards": [[12, 1]]}]
    assert events_of(meta, [tl.mgmt_header(), "Match Id:\u0664\u0662", "PlayFormatCd=X"])[0]["match_id"] == 42


def test_tampered_state_never_raises(league, meta):
    league.feed(tl.pool_grant_header(1, 2))
    league._acc = {}
    assert league.feed(tl.pool_row(1, 1)) == []
    assert league._mode is None
    league.feed(tl.pool_grant_header(1, 2))
    league._acc = {"league_id": 1, "expected": "two", "rows": []}
    assert league.feed(tl.pool_row(1, 1)) == []
    with pytest.raises(ValueError):
        league._mode = "bogus"
    meta.feed(tl.mgmt_header())
    meta._fields = {1: 2, "a": "b"}
    meta.feed("Match Id:3")
    assert meta.feed("PlayFormatCd=X") == []
    meta._sent = object()
    assert events_of(meta, tl.game_mgmt(match_id=1, format_code="F"))


def test_state_can_be_read_and_restored():
    a = watchers.LeagueLineScanner()
    a.feed(tl.pool_grant_header(31, 2))
    a.feed(tl.pool_row(1, 1))
    b = watchers.LeagueLineScanner()
    b._mode, b._acc, b._left = a._mode, a._acc, a._left
    assert b.feed(tl.pool_row(2, 2)) == [{"kind": "league_pool", "league_id": 31, "cards": [[1, 1], [2, 2]]}]


_line_parts = st.one_of(
    st.sampled_from([tl.pool_grant_header(5, 3), tl.pool_grant_header(6, 0), tl.panel_header("details"),
                     tl.panel_header("deckbuilding"), tl.mgmt_header(), tl.join_request(),
                     tl.drop_request(), tl.plain(), tl.pool_row(1, 2), "EventToken=t", "EventId=4",
                     "Match Id:9", "League Token=L", "PlayFormatCd=F", "GameStructureCd=G", ""]),
    st.text(max_size=60),
    st.builds(lambda a, b: a + b, st.sampled_from(["12:00:00 ", "CatalogID: ", "EventId=", "Match Id:",
                                                   "PlayFormatCd=", "League Token="]), st.text(max_size=30)),
    st.binary(max_size=40).map(lambda b: b.decode("utf-8", "replace")),
    st.none(), st.integers(), st.binary(max_size=10),
)


@settings(max_examples=150, deadline=None)
@given(st.lists(_line_parts, max_size=60))
def test_property_feed_never_raises(lines):
    league, meta = watchers.LeagueLineScanner(), watchers.MatchMetadataScanner()
    for line in lines:
        for ev in league.feed(line):
            assert ev["kind"] in LEAGUE_KINDS
        evs = meta.feed(line)
        assert len(evs) <= 1
        for ev in evs:
            assert ev["kind"] == "match_metadata"
            assert isinstance(ev["match_id"], int) and ev["format_code"].strip() == ev["format_code"]


def test_patterns_read_from_module_at_call_time(monkeypatch, league, meta):
    import re
    monkeypatch.setattr(watchers, "TIMESTAMPED_LINE_RE", re.compile(r"^\[\d+\] "))
    monkeypatch.setattr(watchers, "GAME_MGMT_HEADER_MARKER", "<mgmt>")
    lines = ["[1] <mgmt>", "Match Id:4", "League Token=z", "PlayFormatCd=Q"]
    assert events_of(league, lines) == [{"kind": "match_league_link", "match_id": 4, "league_token": "z"}]
    assert events_of(meta, lines) == [{"kind": "match_metadata", "match_id": 4, "format_code": "Q"}]


def test_self_referencing_scanners_are_collected():
    import gc

    def alive():
        return sum(isinstance(o, (watchers.LeagueLineScanner, watchers.MatchMetadataScanner))
                   for o in gc.get_objects())

    gc.collect()
    before = alive()
    a = watchers.LeagueLineScanner()
    a._acc = {"a": a}
    a.x = a
    b = watchers.MatchMetadataScanner()
    b._fields = {"b": b}
    b._sent = (b,)
    assert a._acc in gc.get_referents(a) and b._sent in gc.get_referents(b)
    assert alive() == before + 2
    del a, b
    gc.collect()
    assert alive() == before


_ref_parts = st.one_of(
    _line_parts.filter(lambda x: isinstance(x, str)),
    st.sampled_from(["\u0661\u0662:00:00 (Game Management|", "12:00:0\u0663 League User Initial Grant) league: 1, "
                     "unique catalog ids: 1", "12:00:00 x League", "12:00:00 (UI|Join Event) Details: League",
                     "12:00:00 x\ud800 (Game Management|", "CatalogID: 7, AddedQuantity: 1\ud800", "12:00:00 ",
                     "12:00:00 FlsLeagueUserJoinReqMessage", " PlayFormatCd =  X ", "Match Id:00012",
                     "12:00:00 (UI|Flip To Game Side: LeagueDeckBuildingViewModel) League"]),
)


@settings(max_examples=200, deadline=None)
@given(st.lists(_ref_parts, max_size=80), st.integers(min_value=0, max_value=45))
def test_scanners_equal_the_plain_reading(lines, max_cont):
    """The literal pre-tests of feed skip only patterns that cannot match:
    every event and every piece of state equals the plain reading's."""
    from standin import watchers_ref as ref
    league, meta = watchers.LeagueLineScanner(), watchers.MatchMetadataScanner()
    league._MAX_CONT_LINES = max_cont
    rl, rm = ref.LeagueLineScanner(watchers), ref.MatchMetadataScanner(watchers)
    rl._MAX_CONT_LINES = max_cont
    for line in lines:
        assert league.feed(line) == rl.feed(line), line
        assert meta.feed(line) == rm.feed(line), line
        assert (league._mode, league._left) == (rl._mode, rl._left)
        if league._mode:
            assert league._acc == rl._acc
        assert (meta._fields, meta._remaining, meta._sent) == (rm._fields, rm._remaining, rm._sent)

"""Text-log (mtgo.log) line patterns, markers, draft JSON repair and the
choice of the active text log."""

import glob
import json
import os
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings, strategies as st

import service.tracescan as ts
from standin.watchers_ref import parse_draft_json as reference_repair

TEXT_PATTERNS = (
    "GAME_STATE_RE", "DRAFT_PACK_RE", "DRAFT_PICK_RE", "DRAFT_DONE_RE", "DECK_USED_RE",
    "TIMESTAMPED_LINE_RE", "LEAGUE_PANEL_RE", "EVENT_TOKEN_KV_RE", "EVENT_ID_KV_RE",
    "MATCH_ID_KV_RE", "LEAGUE_TOKEN_KV_RE", "LEAGUE_POOL_GRANT_RE", "LEAGUE_POOL_ROW_RE",
)

STATE_JSON = '{"GameId":1204567,"Turn":3,"Players":[{"Name":"Karsten_K","Life":17}]}'


class TestGameState:
    def test_full_line(self):
        line = ("14:02:11 [INF] (Twitch Info|Game Play Status Update for Game ID: 1204567, "
                f"Match ID: 998877, Event ID: 10452) {STATE_JSON}")
        m = ts.GAME_STATE_RE.search(line)
        assert m.groups() == ("1204567", "998877", "10452", STATE_JSON)
        assert json.loads(m.group(4))["Turn"] == 3

    @pytest.mark.parametrize("middle", ["", ", Event ID: none", ", Event ID: ", ", Round: 2"])
    def test_without_an_event_id(self, middle):
        line = ("14:02:11 [INF] (Twitch Info|Game Play Status Update for Game ID: 5, "
                f"Match ID: 6{middle}) {{\"a\": 1}}")
        m = ts.GAME_STATE_RE.search(line)
        assert (m.group(1), m.group(2), m.group(3), m.group(4)) == ("5", "6", None, '{"a": 1}')

    def test_json_runs_to_the_last_brace(self):
        line = ("[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2, Event ID: 3) "
                '{"a": {"b": 1}} trailing } text')
        assert ts.GAME_STATE_RE.search(line).group(4) == '{"a": {"b": 1}} trailing }'

    @pytest.mark.parametrize("line", [
        "(Twitch Info|Game Play Status Update for Game ID: x, Match ID: 2) {}",
        "[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2) no json",
        "[INF] (Twitch Info|Game Play Status Update for Game ID: 1, Match ID: 2){}",
    ])
    def test_non_matches(self, line):
        assert ts.GAME_STATE_RE.search(line) is None


class TestDraft:
    # MTGO leaves these messages one closing brace short.
    PACK = ('{"DraftId":4411,"PackNumber":1,"PickNumber":3,"Pack":{"Cards":['
            '{"CatalogId":12345,"Name":"Lightning Bolt"},{"CatalogId":23456,"Name":"Counterspell"}]}')
    PICK = '{"DraftId":4411,"Pick":{"CatalogId":12345,"Name":"Lightning Bolt"}'

    def test_pending_pick_message(self):
        line = ("15:01:02 [INF] (FLS|Received FlsBoosterDraftPendingPickMessage #4411) Processor: "
                f"DraftProcessor Message: {self.PACK} Receiver: DraftViewModel")
        m = ts.DRAFT_PACK_RE.search(line)
        assert m.group(1) == self.PACK
        parsed = ts._parse_draft_json(m.group(1))
        assert [c["CatalogId"] for c in parsed["Pack"]["Cards"]] == [12345, 23456]
        assert ts.DRAFT_PICK_RE.search(line) is None

    def test_pick_succeeded_message(self):
        line = ("15:01:09 [INF] (FLS|Received FlsBoosterDraftPickSucceededMessage) Processor: "
                f"DraftProcessor Message: {self.PICK} Receiver: DraftViewModel")
        m = ts.DRAFT_PICK_RE.search(line)
        assert ts._parse_draft_json(m.group(1)) == {"DraftId": 4411, "Pick": {"CatalogId": 12345,
                                                                             "Name": "Lightning Bolt"}}
        assert ts.DRAFT_PACK_RE.search(line) is None

    @pytest.mark.parametrize("line", [
        "FlsBoosterDraftPendingPickMessage) Processor: Draft Processor Message: {} Receiver:",
        "FlsBoosterDraftPendingPickMessage) Processor: DraftProcessor Message: {} ",
        "FlsBoosterDraftPendingPickMessage) Processor: DraftProcessor Message: [] Receiver:",
    ])
    def test_pack_non_matches(self, line):
        assert ts.DRAFT_PACK_RE.search(line) is None

    @pytest.mark.parametrize("line,found", [
        ("16:00:00 [INF] (FLS|Received FlsTournamentStartDeckBuildingMessage) for event 4411", True),
        ("FlsTournamentStartDeckBuildingMessage in LeagueJoined", True),
        ("FlsTournamentStartDeckBuildingMessage in LeagueNotJoined", False),
        ("FlsTournamentStartDeckBuildingMessage in NotJoined", False),
        ("FlsTournamentStartDeckBuildingMessage in Event-NotJoined", True),
        ("16:00:01 [INF] (Draft|Draft State Changed from DraftPickingState to DraftFinishedState)", True),
        ("Draft State Changed (x) to DraftFinishedState", False),
        ("Draft State Changed from A to DraftPickingState", False),
    ])
    def test_draft_done(self, line, found):
        assert (ts.DRAFT_DONE_RE.search(line) is not None) is found


class TestDraftJson:
    @pytest.mark.parametrize("text,expect", [
        ('{"a": {"b": {"c": 1}', {"a": {"b": {"c": 1}}}),        # two closing braces missing
        ('{"a": {"b": 1}}', {"a": {"b": 1}}),                     # balanced: unchanged
        ('{"a": 1', {"a": 1}),
        ("[1, 2]", [1, 2]),
        ('{"a": [1, {"b": 2', None),                              # only braces are repaired
        ('{"a": 1}}', None),                                      # more closing than opening
        ('{"a": "{"', None),            # the brace inside the string is counted too
        ('{"a": "}"', None),            # ... and so is this one: nothing is appended
        ('{"a": "{x}"', {"a": "{x}"}),
        ("", None),
        ("not json", None),
        ('{"a": NaN', "nan"),
    ])
    def test_repair(self, text, expect):
        got = ts._parse_draft_json(text)
        if expect == "nan":
            assert got["a"] != got["a"]
        else:
            assert got == expect

    def test_deep_nesting_gives_none(self):
        assert ts._parse_draft_json("[" * 100000) is None
        assert ts._parse_draft_json('{"a":' * 100000) is None

    def test_non_ascii_text(self):
        assert ts._parse_draft_json('{"Name": "Lórien Revealed"') == {"Name": "Lórien Revealed"}

    @pytest.mark.parametrize("value", [None, b"{}", 5])
    def test_non_text_raises_type_error(self, value):
        with pytest.raises(TypeError):
            ts._parse_draft_json(value)


JSONISH = st.text(alphabet='{}[]":, 1a\\\u00e9', max_size=40)


@settings(max_examples=300, deadline=None)
@given(st.one_of(JSONISH, st.text(max_size=80)))
def test_draft_json_property(text):
    assert repr(ts._parse_draft_json(text)) == repr(reference_repair(text))


@settings(max_examples=200, deadline=None)
@given(st.text(max_size=200))
def test_text_patterns_take_any_text(text):
    for name in TEXT_PATTERNS:
        m = getattr(ts, name).search(text)
        assert m is None or isinstance(m.group(0), str)


class TestDeckAndLeague:
    def test_deck_used(self):
        deck = '[{"CatalogId":89426,"Quantity":4,"InSideboard":false},{"CatalogId":91870,"Quantity":2}]'
        line = f"14:01:55 [INF] (Twitch Info|Username: Karsten_K Deck Used in Game ID: 1204567) {deck}"
        m = ts.DECK_USED_RE.search(line)
        assert m.groups() == ("Karsten_K", "1204567", deck)
        assert json.loads(m.group(3))[0]["Quantity"] == 4

    def test_deck_used_tolerates_blanks(self):
        m = ts.DECK_USED_RE.search("(Twitch Info|Username:Remy-Duval   Deck Used in Game ID:42)[]")
        assert m.groups() == ("Remy-Duval", "42", "[]")

    @pytest.mark.parametrize("line,found", [
        ("14:00:00 [INF] (UI|Some message)", True),
        ("00:00:00 ", True),
        ("23:59:59 x", True),
        ("9:14:02 [INF]", False),
        ("09:14:02[INF]", False),
        (" 09:14:02 [INF]", False),
        ("09:14:0a [INF]", False),
        ("09-14-02 [INF]", False),
        ("2025-01-01 09:14:02 [INF]", False),
        ("EventToken=abc", False),
    ])
    def test_timestamped_line(self, line, found):
        assert (ts.TIMESTAMPED_LINE_RE.search(line) is not None) is found

    @pytest.mark.parametrize("line,found", [
        ("14:10:00 [INF] (UI|Creating GameDetailsView) League", True),
        ("14:10:00 [INF] (UI|Creating GameDetailsView) Details: League - Modern", True),
        ("14:10:00 [INF] (UI|Join Event) League: Pauper League", True),
        ("14:10:00 [INF] (UI|Flip To Details Side) Details: League", True),
        ("14:10:00 [INF] (UI|Flip To Game Side: LeagueDraftViewModel) League", True),
        ("14:10:00 [INF] (UI|Flip To Game Side: LeagueDeckBuildingViewModel) League", True),
        ("14:10:00 [INF] (UI|Flip To Game Side: DraftViewModel) League", False),
        ("14:10:00 [INF] (UI|Creating GameDetailsView) Leagues", False),
        ("14:10:00 [INF] (UI|Creating GameDetailsView) Challenge", False),
        ("14:10:00 [INF] (UI|Join Event)  League", False),
    ])
    def test_league_panel(self, line, found):
        assert (ts.LEAGUE_PANEL_RE.search(line) is not None) is found

    @pytest.mark.parametrize("name,line,group", [
        ("EVENT_TOKEN_KV_RE", "EventToken=4f1c-88ab_Modern", "4f1c-88ab_Modern"),
        ("EVENT_ID_KV_RE", "EventId=10452", "10452"),
        ("MATCH_ID_KV_RE", "Match Id:998877", "998877"),
        ("LEAGUE_TOKEN_KV_RE", "League Token=ML-2025-06 rest", "ML-2025-06"),
    ])
    def test_continuation_lines(self, name, line, group):
        rx = getattr(ts, name)
        assert rx.search(line).group(1) == group
        # Only at the very start of the line.
        assert rx.search(" " + line) is None
        assert rx.search("14:10:00 [INF] " + line) is None

    @pytest.mark.parametrize("name,line", [
        ("EVENT_ID_KV_RE", "EventId=abc"),
        ("MATCH_ID_KV_RE", "Match Id: 998877"),
        ("EVENT_TOKEN_KV_RE", "EventToken= x"),
    ])
    def test_continuation_non_matches(self, name, line):
        assert getattr(ts, name).search(line) is None

    def test_league_pool(self):
        head = ("14:20:00 [INF] (Collection|League User Initial Grant) Cards granted for "
                "league: 77812, unique catalog ids: 3")
        m = ts.LEAGUE_POOL_GRANT_RE.search(head)
        assert m.groups() == ("77812", "3")
        rows = ["CatalogID: 12345, AddedQuantity: 1", "CatalogID:23456,AddedQuantity:2",
                "CatalogID: 34567,  AddedQuantity: 14"]
        assert [ts.LEAGUE_POOL_ROW_RE.search(r).groups() for r in rows] == [
            ("12345", "1"), ("23456", "2"), ("34567", "14")]
        assert ts.LEAGUE_POOL_ROW_RE.search("  CatalogID: 1, AddedQuantity: 1") is None
        assert ts.LEAGUE_POOL_GRANT_RE.search("League User Initial Grant league: 1, unique catalog ids: 2") is None

    @pytest.mark.parametrize("name,value,line", [
        ("GAME_MGMT_HEADER_MARKER", "(Game Management|",
         "14:30:00 [INF] (Game Management|Match Created) Match Id:998877"),
        ("LEAGUE_JOIN_REQ_MARKER", "FlsLeagueUserJoinReqMessage",
         "14:30:01 [INF] (FLS|Sending FlsLeagueUserJoinReqMessage) League Token=ML-1"),
        ("LEAGUE_DROP_REQ_MARKER", "FlsLeagueUserDropReqMessage",
         "14:30:02 [INF] (FLS|Sending FlsLeagueUserDropReqMessage) League Token=ML-1"),
    ])
    def test_markers(self, name, value, line):
        marker = getattr(ts, name)
        assert marker == value and isinstance(marker, str)
        assert marker in line
        assert marker not in line.lower()


class TestActiveLog:
    @pytest.fixture
    def root(self, tmp_path, monkeypatch):
        monkeypatch.setattr(ts, "MTGO_TEXT_LOG_GLOB", os.path.join(str(tmp_path), "*", "mtgo.log"))
        return tmp_path

    @staticmethod
    def make(root, version, mtime):
        d = root / version
        d.mkdir()
        p = d / "mtgo.log"
        p.write_text("14:00:00 [INF] (UI|Start)\n")
        os.utime(p, (mtime, mtime))
        return str(p)

    def test_none_found(self, root):
        assert ts.find_active_mtgo_log() == ""

    def test_newest_of_several(self, root):
        self.make(root, "3.4.118.7001", 1_700_000_000)
        newest = self.make(root, "3.4.118.7033", 1_700_000_500)
        self.make(root, "3.4.118.7020", 1_700_000_100)
        (root / "3.4.118.7040").mkdir()  # a version folder without a log
        assert ts.find_active_mtgo_log() == newest

    def test_equal_times_keep_the_listing_order(self, root):
        for v in ("a", "b", "c"):
            self.make(root, v, 1_700_000_000)
        assert ts.find_active_mtgo_log() == glob.glob(ts.MTGO_TEXT_LOG_GLOB)[0]

    def test_glob_is_read_at_each_call(self, root, tmp_path, monkeypatch):
        first = self.make(root, "v1", 1_700_000_000)
        assert ts.find_active_mtgo_log() == first
        monkeypatch.setattr(ts, "MTGO_TEXT_LOG_GLOB", os.path.join(str(tmp_path), "nothing", "*.log"))
        assert ts.find_active_mtgo_log() == ""


@pytest.mark.parametrize("paths_source", [
    "POLL_INTERVAL = 1\n",   # service.paths without the text-log glob
    None,                    # no service.paths at all
])
def test_import_needs_the_hosts_text_log_glob(tmp_path, paths_source):
    host = tmp_path / "host"
    (host / "service").mkdir(parents=True)
    if paths_source is not None:
        (host / "service" / "paths.py").write_text(paths_source)
    code = textwrap.dedent("""
        try:
            import service.tracescan
        except ImportError as e:
            print("ImportError", e, e.__cause__)
        else:
            print("imported")
    """)
    env = dict(os.environ, PYTHONPATH=str(host))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert out.stdout.startswith("ImportError"), out.stdout + out.stderr
    if paths_source is not None:
        assert "MTGO_TEXT_LOG_GLOB" in out.stdout

// Pattern texts and markers of MTGO's text log (mtgo.log), written once:
// service.tracescan compiles them into its module attributes, and
// service.watchers' literal pre-tests check that the patterns they bound
// are still exactly these before skipping one. Pure C++.
#pragma once

#include <string_view>

namespace svc::mtgo_log {

inline constexpr std::string_view kGameState =
    R"(\[INF\] \(Twitch Info\|Game Play Status Update for Game ID: (\d+), Match ID: (\d+)(?:, Event ID: (\d+))?[^)]*\) (\{.*\}))";
inline constexpr std::string_view kDraftPack =
    R"(FlsBoosterDraftPendingPickMessage[^)]*\) Processor: \w+ Message: (\{.*\}) Receiver:)";
inline constexpr std::string_view kDraftPick =
    R"(FlsBoosterDraftPickSucceededMessage[^)]*\) Processor: \w+ Message: (\{.*\}) Receiver:)";
inline constexpr std::string_view kDraftDone =
    R"(FlsTournamentStartDeckBuildingMessage(?! in \w*NotJoined)|Draft State Changed[^)]*to DraftFinishedState)";
inline constexpr std::string_view kDeckUsed =
    R"(\(Twitch Info\|Username:\s*(\S+)\s+Deck Used in Game ID:\s*(\d+)\)\s*(\[.*\]))";
inline constexpr std::string_view kTimestampedLine = R"(^\d\d:\d\d:\d\d )";
inline constexpr std::string_view kLeaguePanel =
    R"((?:Creating GameDetailsView|Join Event|Flip To Details Side|Flip To Game Side: (?:LeagueDraftViewModel|LeagueDeckBuildingViewModel))\) (?:Details: )?League\b)";
inline constexpr std::string_view kEventTokenKv = R"(^EventToken=(\S+))";
inline constexpr std::string_view kEventIdKv = R"(^EventId=(\d+))";
inline constexpr std::string_view kMatchIdKv = R"(^Match Id:(\d+))";
inline constexpr std::string_view kLeagueTokenKv = R"(^League Token=(\S+))";
inline constexpr std::string_view kLeaguePoolGrant =
    R"(League User Initial Grant\).*?league:\s*(\d+),\s*unique catalog ids:\s*(\d+))";
inline constexpr std::string_view kLeaguePoolRow = R"(^CatalogID:\s*(\d+),\s*AddedQuantity:\s*(\d+))";

inline constexpr std::string_view kGameMgmtHeaderMarker = "(Game Management|";
inline constexpr std::string_view kLeagueJoinReqMarker = "FlsLeagueUserJoinReqMessage";
inline constexpr std::string_view kLeagueDropReqMarker = "FlsLeagueUserDropReqMessage";

struct Named {
    const char* name;  // the module attribute
    std::string_view text;
};

// The five patterns the text watcher dispatches on, in binding order.
inline constexpr Named kDispatchPatterns[] = {
    {"GAME_STATE_RE", kGameState}, {"DRAFT_PACK_RE", kDraftPack}, {"DRAFT_PICK_RE", kDraftPick},
    {"DRAFT_DONE_RE", kDraftDone}, {"DECK_USED_RE", kDeckUsed},
};

// The line scanners' patterns, in binding order.
inline constexpr Named kScannerPatterns[] = {
    {"TIMESTAMPED_LINE_RE", kTimestampedLine}, {"LEAGUE_PANEL_RE", kLeaguePanel},
    {"EVENT_TOKEN_KV_RE", kEventTokenKv},      {"EVENT_ID_KV_RE", kEventIdKv},
    {"MATCH_ID_KV_RE", kMatchIdKv},            {"LEAGUE_TOKEN_KV_RE", kLeagueTokenKv},
    {"LEAGUE_POOL_GRANT_RE", kLeaguePoolGrant}, {"LEAGUE_POOL_ROW_RE", kLeaguePoolRow},
};

// The scanners' plain-text markers (str attributes).
inline constexpr Named kScannerMarkers[] = {
    {"GAME_MGMT_HEADER_MARKER", kGameMgmtHeaderMarker},
    {"LEAGUE_JOIN_REQ_MARKER", kLeagueJoinReqMarker},
    {"LEAGUE_DROP_REQ_MARKER", kLeagueDropReqMarker},
};

}  // namespace svc::mtgo_log

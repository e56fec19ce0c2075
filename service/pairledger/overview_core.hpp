// The home-page overview and its panels over plain row views, in plain C++
// (run without the GIL).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tally_core.hpp"

namespace pairledger {

struct OvRow {
    std::string_view date, uuid, arch, fmt, opp, result, match_result;
    bool limited = false;
};

struct OvInput {
    std::vector<OvRow> rows;  // the snapshot, in stored order
    std::string mode;         // normalised
    std::optional<std::string> cutoff;
    int64_t today = 0;  // days since the epoch (UTC)
    long long daily_window = 30, min_games = 5;
};

struct DeckStanding {
    std::string_view arch, fmt;
    long long wins = 0, losses = 0;
    long long games() const { return wins + losses; }
    double win_rate() const { return (double)wins / (double)games(); }
};

struct SetStanding {
    std::string_view fmt, code;  // code empty: no set in the label
    long long wins = 0, losses = 0;
    long long games() const { return wins + losses; }
};

struct Faced {
    std::string_view opp, fmt;
    long long games = 0;
};

struct DayPoint {
    int64_t day = 0;
    long long games = 0, wins = 0;
};

struct OvResult {
    long long constructed = 0, limited = 0, total = 0;
    bool empty = true;  // no row of the mode
    long long wins = 0, losses = 0, match_wins = 0, match_losses = 0;
    char streak = 0;  // 'W', 'L' or 0
    long long streak_count = 0;
    std::vector<DayPoint> daily;
    std::vector<DeckStanding> decks;  // sorted
    int best_deck = -1, worst_deck = -1;
    std::vector<SetStanding> sets;
    std::optional<Faced> faced;
    std::optional<Bucket> best_mu, worst_mu;
};

OvResult compute_overview(const OvInput& in);

// The newest-first order of a set of rows (stable on equal dates).
void newest_first(const std::vector<OvRow>& rows, std::vector<size_t>& idx);

}  // namespace pairledger

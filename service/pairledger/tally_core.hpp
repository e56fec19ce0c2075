// Win/loss buckets per (archetype, format, opponent), in plain C++.
#pragma once

#include <string_view>
#include <vector>

namespace pairledger {

enum class Res : unsigned char { Other, Win, Loss };
enum class GameNo : unsigned char { None, First, Later };

struct TallyRow {
    std::string_view arch, fmt, opp, date;
    Res res = Res::Other;
    GameNo game = GameNo::None;
};

struct Bucket {
    std::string_view arch, fmt, opp, last;
    long long wins = 0, losses = 0, g1_wins = 0, g1_losses = 0, post_wins = 0, post_losses = 0;
    long long games() const { return wins + losses; }
    double win_rate() const { return (double)wins / (double)games(); }
};

// Buckets in first-met order, those without a decided game dropped, then
// sorted by games and win rate (both descending, stable). `full` is the
// whole-log form (game-number counters; an undecided row leaves
// last_played alone); otherwise an undecided row still moves last_played.
std::vector<Bucket> tally(const std::vector<TallyRow>& rows, bool full);

}  // namespace pairledger

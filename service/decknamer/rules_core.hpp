// Pure C++ core of the classifier: archetype rules compiled against card-key
// ids and evaluated in three-valued logic, signature scores and the ranking
// of candidates. Holds no Python object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace decknamer::core {

enum class State : int8_t { False = 0, True = 1, None = 2 };

enum class Board : int8_t { Main, Side, Either };

// One node of a validated rule tree; card keys are ids of the key table.
struct RuleNode {
    enum class Kind : int8_t { All, Any, Not, Leaf } kind = Kind::Leaf;
    std::vector<RuleNode> kids;  // All/Any: the children; Not: one child
    Board board = Board::Main;
    std::vector<int> keys;       // distinct key ids
    long long min_distinct = 1;
    long long min_copies = 1;
};

// Copies per key id in each board, and which boards are known complete.
struct DeckCounts {
    const long long* main = nullptr;
    const long long* side = nullptr;
    bool main_complete = false;
    bool side_complete = false;
};

// State of `node`; every hit key id is appended to `hits` (possibly twice).
// Children are all evaluated: their hits count whatever their state.
State evaluate(const RuleNode& node, const DeckCounts& deck, std::vector<int>& hits);

// What the ranking needs of one candidate.
struct Rank {
    bool rules_matched = false;
    double weight = 0.0;  // score x confidence
    long long score = 0;
};

// Indices of `ranks` in ranking order: rules-matched first, then weight, then
// score, all descending; equal candidates keep their order.
std::vector<size_t> rank_order(const std::vector<Rank>& ranks);

}  // namespace decknamer::core

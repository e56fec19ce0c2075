#include "rules_core.hpp"

#include <algorithm>
#include <numeric>

namespace decknamer::core {

State evaluate(const RuleNode& node, const DeckCounts& deck, std::vector<int>& hits) {
    switch (node.kind) {
        case RuleNode::Kind::Not: {
            State s = evaluate(node.kids.front(), deck, hits);
            return s == State::None ? s : (s == State::True ? State::False : State::True);
        }
        case RuleNode::Kind::All:
        case RuleNode::Kind::Any: {
            bool any_true = false, any_false = false, any_none = false;
            for (const RuleNode& k : node.kids) {
                State s = evaluate(k, deck, hits);
                any_true |= s == State::True;
                any_false |= s == State::False;
                any_none |= s == State::None;
            }
            if (node.kind == RuleNode::Kind::All)
                return any_false ? State::False : any_none ? State::None : State::True;
            return any_true ? State::True : any_none ? State::None : State::False;
        }
        case RuleNode::Kind::Leaf:
            break;
    }
    long long n = 0;
    for (int k : node.keys) {
        long long copies = 0;
        if (node.board != Board::Side) copies += deck.main[k];
        if (node.board != Board::Main) copies += deck.side[k];
        if (copies >= node.min_copies) {
            ++n;
            hits.push_back(k);
        }
    }
    if (n >= node.min_distinct) return State::True;
    bool complete = node.board == Board::Main   ? deck.main_complete
                    : node.board == Board::Side ? deck.side_complete
                                                : deck.main_complete && deck.side_complete;
    return complete ? State::False : State::None;
}

std::vector<size_t> rank_order(const std::vector<Rank>& ranks) {
    std::vector<size_t> idx(ranks.size());
    std::iota(idx.begin(), idx.end(), size_t(0));
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
        const Rank& x = ranks[a];
        const Rank& y = ranks[b];
        if (x.rules_matched != y.rules_matched) return x.rules_matched;
        if (x.weight != y.weight) return x.weight > y.weight;
        return x.score > y.score;
    });
    return idx;
}

}  // namespace decknamer::core

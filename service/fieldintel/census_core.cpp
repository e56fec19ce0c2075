#include "census_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fieldintel {

CensusTallies tally_census(const std::vector<CensusCard>& cards) {
    CensusTallies t;
    for (size_t i = 0; i < cards.size(); ++i) {
        const CensusCard& c = cards[i];
        const double x = c.copies;
        t.cmc_weighted += c.mana_value * x;
        t.cmc_n += x;
        if (c.creature) {
            t.creatures += x;
            if (c.flying) t.fliers += x;
            if (c.mana_value >= 3 && c.presence >= 60) t.threats.push_back(i);
        } else {
            t.spells += x;
        }
        if (c.typed) t.typed += x;
        if (c.artifact) t.artifacts += x;
        if (c.equipment) t.equipment += x;
        if (c.enchantment) t.enchantments += x;
        if (c.planeswalker) t.planeswalkers += x;
        if (c.removal) t.removal += x;
        for (char letter : c.colours) {
            if (letter == '\0' || !std::strchr("WUBRG", letter)) continue;
            auto it = std::find_if(t.colours.begin(), t.colours.end(),
                                   [letter](const auto& e) { return e.first == letter; });
            if (it == t.colours.end()) t.colours.emplace_back(letter, x);
            else it->second += x;
        }
    }
    return t;
}

std::string top_colours(const std::vector<std::pair<char, double>>& colours) {
    auto order = colours;
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (size_t i = 0; i < order.size() && i < 2; ++i) out += order[i].first;
    return out;
}

bool contains(const std::string& hay, const char* needle) { return hay.find(needle) != std::string::npos; }

bool has_removal_phrase(const std::string& text) {
    for (const char* p : {"destroy target creature", "exile target creature", "damage to target creature",
                          "damage to any target"})
        if (contains(text, p)) return true;
    return false;
}

}  // namespace fieldintel

// Set themes over plain C++ values: the colour pairs' strongest synergy
// axes from their gold cards and their shared mono-coloured payoffs.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cardlens {

// Axis -> number in the order axes first entered.
struct Tally {
    std::vector<std::pair<std::string, double>> items;
    std::unordered_map<std::string, size_t> at;
    double* find(const std::string& k) {
        auto it = at.find(k);
        return it == at.end() ? nullptr : &items[it->second].second;
    }
    const double* find(const std::string& k) const {
        auto it = at.find(k);
        return it == at.end() ? nullptr : &items[it->second].second;
    }
    double& slot(const std::string& k) {
        auto it = at.find(k);
        if (it != at.end()) return items[it->second].second;
        at.emplace(k, items.size());
        items.emplace_back(k, 0.0);
        return items.back().second;
    }
};

struct SetCard {
    std::string colors;  // canonical colour letters (WUBRG order)
    double rw = 0.8;     // rarity weight
    bool land = false;
    std::vector<std::pair<std::string, double>> g, w;
};

extern const char* const kPairs[10];

// "WG" for "gw"; empty when the canonical colours are not exactly two.
std::string pair_of(const std::string& canonical);
// The letters of WUBRG that occur in upper-cased ASCII `s`, in WUBRG order.
std::string canonical_colors(const std::string& s);

// Per pair in kPairs order: its top sorted (axis, unrounded score) entries;
// pairs without a scored axis are left out.
std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>> derive_themes(
    const std::vector<SetCard>& cards, long long top);

}  // namespace cardlens

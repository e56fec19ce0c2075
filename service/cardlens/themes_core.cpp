#include "themes_core.hpp"

#include <algorithm>
#include <cctype>

namespace cardlens {

const char* const kPairs[10] = {"WU", "UB", "BR", "RG", "WG", "WB", "UR", "BG", "WR", "UG"};

std::string canonical_colors(const std::string& s) {
    std::string out;
    for (char c : std::string("WUBRG"))
        for (char x : s)
            if (std::toupper((unsigned char)x) == c) {
                out.push_back(c);
                break;
            }
    return out;
}

std::string pair_of(const std::string& canonical) {
    if (canonical.size() != 2) return std::string();
    for (const char* p : kPairs) {
        std::string q(p);
        if ((q[0] == canonical[0] && q[1] == canonical[1]) || (q[0] == canonical[1] && q[1] == canonical[0]))
            return q;
    }
    return std::string();
}

std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>> derive_themes(
    const std::vector<SetCard>& cards, long long top) {
    const std::string wubrg = "WUBRG";
    Tally set_tally;
    double nonland = 0.0;
    Tally pair_tally[10];
    double pair_w[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Tally mono[5];
    double mono_w[5] = {0, 0, 0, 0, 0};
    auto pair_index = [](const std::string& p) {
        for (int i = 0; i < 10; ++i)
            if (p == kPairs[i]) return i;
        return -1;
    };

    for (const SetCard& c : cards) {
        if (c.land) continue;
        // The card's axes: provided (generic axes left out) or rewarded at
        // 1.25, whichever is larger.
        Tally axes;
        for (const auto& [a, wt] : c.g) {
            if (a == "legendary" || a == "spells") continue;
            double& s = axes.slot(a);
            s = std::max(s, wt);
        }
        for (const auto& [a, wt] : c.w) {
            double& s = axes.slot(a);
            s = std::max(s, 1.25 * wt);
        }
        nonland += 1.0;
        for (const auto& [a, v] : axes.items) set_tally.slot(a) += v;
        if (c.colors.size() == 1) {
            int k = (int)wubrg.find(c.colors[0]);
            mono_w[k] += c.rw;
            for (const auto& [a, wt] : c.w) mono[k].slot(a) += wt * c.rw;
        }
        std::string p = pair_of(c.colors);
        if (!p.empty()) {
            int k = pair_index(p);
            pair_w[k] += c.rw;
            for (const auto& [a, v] : axes.items) pair_tally[k].slot(a) += v * c.rw;
        }
    }

    Tally mono_all;
    for (int k = 0; k < 5; ++k)
        for (const auto& [a, v] : mono[k].items) mono_all.slot(a) += v;
    double mono_total = 0.0;
    for (double x : mono_w) mono_total += x;
    if (mono_total == 0.0) mono_total = 1.0;

    std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>> out;
    for (int pi = 0; pi < 10; ++pi) {
        Tally scores;
        if (pair_w[pi] >= 2) {
            for (const auto& [a, v] : pair_tally[pi].items) {
                double share = v / pair_w[pi];
                double base = *set_tally.find(a) / std::max(nonland, 1.0);
                if (base <= 0 || v < 1.5) continue;
                double lift = share / base;
                if (lift < 1.3) continue;
                scores.slot(a) = share * std::min(lift, 6.0);
            }
        }
        int ka = (int)wubrg.find(kPairs[pi][0]), kb = (int)wubrg.find(kPairs[pi][1]);
        for (const auto& [a, va] : mono[ka].items) {
            const double* pb = mono[kb].find(a);
            if (!pb) continue;
            double vb = *pb;
            if (std::min(va, vb) < 2.0) continue;
            double base = *mono_all.find(a) / mono_total;
            double sa = va / std::max(mono_w[ka], 1.0);
            double sb = vb / std::max(mono_w[kb], 1.0);
            double lift = base != 0.0 ? std::min(sa, sb) / base : 0.0;
            if (lift < 1.2) continue;
            double add = 0.5 * std::min(sa, sb) * std::min(lift, 6.0) * 10;
            double* cur = scores.find(a);
            if (cur) *cur = *cur + add;
            else scores.slot(a) = 0.0 + add;
        }
        if (scores.items.empty()) continue;
        std::vector<std::pair<std::string, double>> sorted = scores.items;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& x, const auto& y) { return x.second > y.second; });
        if (top < (long long)sorted.size()) sorted.resize(top < 0 ? 0 : (size_t)top);
        out.emplace_back(kPairs[pi], std::move(sorted));
    }
    return out;
}

}  // namespace cardlens

#include "tally_core.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace pairledger {

namespace {
struct Key {
    std::string_view a, f, o;
    bool operator==(const Key& k) const { return a == k.a && f == k.f && o == k.o; }
};
struct KeyHash {
    size_t operator()(const Key& k) const {
        std::hash<std::string_view> h;
        size_t x = h(k.a);
        x ^= h(k.f) + 0x9e3779b97f4a7c15ULL + (x << 6) + (x >> 2);
        x ^= h(k.o) + 0x9e3779b97f4a7c15ULL + (x << 6) + (x >> 2);
        return x;
    }
};
}  // namespace

std::vector<Bucket> tally(const std::vector<TallyRow>& rows, bool full) {
    std::vector<Bucket> acc;
    std::unordered_map<Key, size_t, KeyHash> index;
    for (const TallyRow& r : rows) {
        Key key{r.arch, r.fmt, r.opp};
        auto it = index.find(key);
        size_t at;
        if (it == index.end()) {
            at = acc.size();
            index.emplace(key, at);
            Bucket b;
            b.arch = r.arch;
            b.fmt = r.fmt;
            b.opp = r.opp;
            acc.push_back(b);
        } else {
            at = it->second;
        }
        Bucket& b = acc[at];
        if (r.res == Res::Other) {
            if (!full && r.date > b.last) b.last = r.date;
            continue;
        }
        bool win = r.res == Res::Win;
        (win ? b.wins : b.losses) += 1;
        if (full) {
            if (r.game == GameNo::First) (win ? b.g1_wins : b.g1_losses) += 1;
            else if (r.game == GameNo::Later) (win ? b.post_wins : b.post_losses) += 1;
        }
        if (r.date > b.last) b.last = r.date;
    }
    std::vector<Bucket> out;
    out.reserve(acc.size());
    for (const Bucket& b : acc)
        if (b.games() > 0) out.push_back(b);
    std::stable_sort(out.begin(), out.end(), [](const Bucket& x, const Bucket& y) {
        if (x.games() != y.games()) return x.games() > y.games();
        return x.win_rate() > y.win_rate();
    });
    return out;
}

}  // namespace pairledger

#include "castability_core.hpp"

#include <algorithm>

namespace lfcore {

namespace {

constexpr uint64_t kExactLimit = 1ULL << 53;
constexpr int kTableRows = 67;  // C(66, 33) still fits 64 bits

struct Pascal {
    uint64_t v[kTableRows][kTableRows] = {};
    Pascal() {
        for (int a = 0; a < kTableRows; ++a) {
            v[a][0] = v[a][a] = 1;
            for (int b = 1; b < a; ++b) v[a][b] = v[a - 1][b - 1] + v[a - 1][b];
        }
    }
};

const Pascal& pascal() {
    static const Pascal t;
    return t;
}

}  // namespace

int color_bit_index(char c) {
    switch (c) {
        case 'W': return 0;
        case 'U': return 1;
        case 'B': return 2;
        case 'R': return 3;
        case 'G': return 4;
        default: return -1;
    }
}

uint64_t comb(long long a, long long b, bool& exact) {
    exact = true;
    if (b > a) return 0;
    if (b > a - b) b = a - b;
    uint64_t r;
    if (a < kTableRows) {
        r = pascal().v[a][b];
    } else {
        // Multiplicative form; each partial result is itself a binomial
        // coefficient, so once one passes the limit the rest do too.
        unsigned __int128 acc = 1;
        for (long long i = 0; i < b; ++i) {
            acc = acc * (unsigned __int128)(a - i) / (unsigned __int128)(i + 1);
            if (acc > kExactLimit) {
                exact = false;
                return 0;
            }
        }
        r = (uint64_t)acc;
    }
    if (r > kExactLimit) exact = false;
    return r;
}

PErr p_at_least_exact(long long m, long long k, long long n, long long deck, double& out) {
    if (m <= 0) {
        out = 1.0;
        return PErr::Ok;
    }
    if (k < m) {
        out = 0.0;
        return PErr::Ok;
    }
    if (deck < 0) return PErr::NegativeN;
    if (n < 0) return PErr::NegativeK;
    bool ex = true;
    uint64_t total = comb(deck, n, ex);
    if (!ex) return PErr::TooLarge;
    uint64_t miss = 0;
    for (long long i = 0; i < m; ++i) {
        if (deck - k < 0) return PErr::NegativeN;
        if (n - i < 0) return PErr::NegativeK;
        bool e1 = true, e2 = true;
        uint64_t b = comb(deck - k, n - i, e2);
        if (!e2) return PErr::TooLarge;
        if (b == 0) continue;
        uint64_t a = comb(k, i, e1);
        if (!e1) return PErr::TooLarge;
        unsigned __int128 prod = (unsigned __int128)a * b;
        if (prod > kExactLimit) return PErr::TooLarge;
        miss += (uint64_t)prod;
        if (miss > kExactLimit) return PErr::TooLarge;
    }
    if (total == 0) return PErr::ZeroDivision;
    double r = 1.0 - (double)miss / (double)total;
    out = r > 0.0 ? r : 0.0;
    return PErr::Ok;
}

size_t PMemo::KeyHash::operator()(const Key& x) const noexcept {
    uint64_t h = 1469598103934665603ULL;
    for (long long v : {x.m, x.k, x.n, x.deck}) {
        h ^= (uint64_t)v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return (size_t)h;
}

PErr PMemo::get(long long m, long long k, long long n, long long deck, double& out) {
    Key key{m, k, n, deck};
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = map_.find(key);
        if (it != map_.end()) {
            order_.splice(order_.begin(), order_, it->second);
            ++hits_;
            out = it->second->second;
            return PErr::Ok;
        }
        ++misses_;
    }
    double v = 0.0;
    PErr e = p_at_least_exact(m, k, n, deck, v);
    if (e != PErr::Ok) return e;
    std::lock_guard<std::mutex> g(mu_);
    auto it = map_.find(key);
    if (it != map_.end()) {
        // Another thread filled it meanwhile; the value is the same.
        order_.splice(order_.begin(), order_, it->second);
    } else {
        if (maxsize_ == 0) {
            out = v;
            return PErr::Ok;
        }
        if (map_.size() >= maxsize_) {
            map_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, v);
        map_.emplace(key, order_.begin());
    }
    out = v;
    return PErr::Ok;
}

PMemo::Info PMemo::info() {
    std::lock_guard<std::mutex> g(mu_);
    return Info{hits_, misses_, maxsize_, map_.size()};
}

bool PMemo::contains(long long m, long long k, long long n, long long deck) {
    std::lock_guard<std::mutex> g(mu_);
    return map_.count(Key{m, k, n, deck}) != 0;
}

PMemo& memo() {
    static PMemo* m = new PMemo(8192);  // lives for the process
    return *m;
}

long long sources_for(uint8_t colors, const std::vector<Unit>& units, bool untapped_only) {
    long long total = 0;
    for (const Unit& u : units) {
        if (untapped_only && u.tapped) continue;
        if (u.cols & colors) total += u.qty;
    }
    return total;
}

void group_pips(const std::vector<std::pair<uint8_t, bool>>& pips, std::vector<PipGroup>& out) {
    out.clear();
    for (const auto& [opts, generic] : pips) {
        if (generic) continue;
        bool found = false;
        for (PipGroup& g : out) {
            if (g.opts == opts) {
                ++g.need;
                found = true;
                break;
            }
        }
        if (!found) out.push_back(PipGroup{opts, 1});
    }
}

PErr castability(const std::vector<PipGroup>& groups, long long cmc, const std::vector<Unit>& units,
                 long long deck, double& out) {
    long long t = std::max(1LL, std::min(cmc, 10LL));
    long long n_curve = 6 + t;
    long long n_late = std::min(n_curve + 6, deck);
    long long total_lands = 0;
    for (const Unit& u : units) total_lands += u.qty;
    PMemo& mm = memo();
    double p_curve = 0, p_late = 0, p = 0;
    PErr e;
    if ((e = mm.get(t, total_lands, n_curve, deck, p_curve)) != PErr::Ok) return e;
    if ((e = mm.get(t, total_lands, n_late, deck, p_late)) != PErr::Ok) return e;
    bool early = cmc <= 3;
    for (const PipGroup& g : groups) {
        long long k_full = sources_for(g.opts, units, false);
        long long k_curve = early ? sources_for(g.opts, units, true) : k_full;
        if ((e = mm.get(g.need, k_curve, n_curve, deck, p)) != PErr::Ok) return e;
        p_curve *= p;
        if ((e = mm.get(g.need, k_full, n_late, deck, p)) != PErr::Ok) return e;
        p_late *= p;
    }
    out = (1 - kTempoWeight) * p_late + kTempoWeight * p_curve;
    return PErr::Ok;
}

int k_for_splash(long long cmc) {
    long long t = std::max(1LL, std::min(cmc + 1, 8LL));
    long long n = 6 + t;
    for (int k = 2; k <= 4; ++k) {
        double p = 0;
        if (memo().get(1, k, n, 40, p) != PErr::Ok) return 0;
        if (p >= 0.65) return k;
    }
    return 0;
}

}  // namespace lfcore

/*
 * Computes the chance of drawing enough sources from a deck using integer binomials, and turns
 * those chances into a score for casting a card. A score starts as a list of queries built from
 * land units and pip groups. A mutex-guarded LRU table answers them, calling the exact routine on
 * a miss, and the answers are multiplied into an on-curve and a late product that are then
 * blended. Query order is a contract between the step that builds the list and the step that reads
 * it. A separate hash table with no lock or eviction stores doubles under keys of several words.
 */
#include "castability_core.hpp"

#include <algorithm>

namespace lfcore {

namespace {

// Integers up to this bound convert to double without rounding, so the final division works on the
// true counts.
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

// The table can return a value above the limit with exact false, while the loop returns 0, so
// callers must test the flag before using the result.
uint64_t comb(long long a, long long b, bool& exact) {
    exact = true;
    if (b > a) return 0;
    // Symmetry shortens the loop and keeps b in the rising half of the row, which the early exit
    // below relies on.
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

// Counts the hands with fewer than m sources and subtracts their share from 1. With m=1, k=2, n=8,
// deck=40, miss is C(38,8)=48903492 and total is C(40,8)=76904685, giving about 0.364.
PErr p_at_least_exact(long long m, long long k, long long n, long long deck, double& out) {
    // These two shortcuts come before validation, so m <= 0 yields 1 and k < m yields 0 even for a
    // negative deck or n.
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
    // The terms i = 0 .. m-1; those outside [lo, hi] are zero. The checks
    // raise what the first failing term would.
    if (deck - k < 0) return PErr::NegativeN;
    if (m - 1 > n) return PErr::NegativeK;
    // Only deck - k cards are not sources, so a larger hand must hold at least the remainder as
    // sources.
    long long lo = std::max(0LL, n - (deck - k));
    long long hi = std::min(std::min(m - 1, n), k);
    uint64_t miss = 0;
    for (long long i = lo; i <= hi; ++i) {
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
    // Drawing more cards than the deck holds ends here: total is 0 and the loop range was empty.
    if (total == 0) return PErr::ZeroDivision;
    double r = 1.0 - (double)miss / (double)total;
    out = r > 0.0 ? r : 0.0;
    return PErr::Ok;
}

PMemo::PMemo(size_t maxsize) : maxsize_(maxsize) {
    nodes_.reserve(maxsize);
    // The table size is a power of two so a mask can replace modulo, and at least twice maxsize so
    // that free slots always remain to end a probe.
    size_t cap = 16;
    while (cap < maxsize * 2) cap <<= 1;
    table_.assign(cap, -1);
}

uint64_t PMemo::hash(const Key& x) {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (long long v : {x.m, x.k, x.n, x.deck}) {
        h ^= (uint64_t)v;
        h *= 0xff51afd7ed558ccdULL;
        // Folds high bits into the low ones, which are all the slot mask keeps.
        h ^= h >> 33;
    }
    return h;
}

// Linear probing that stops at the key or the first free slot; the returned slot is valid only
// until the table next changes.
int32_t PMemo::find(const Key& k, size_t& slot) const {
    size_t mask = table_.size() - 1;
    size_t i = (size_t)hash(k) & mask;
    while (true) {
        int32_t n = table_[i];
        if (n < 0) {
            slot = i;
            return -1;
        }
        if (nodes_[(size_t)n].key == k) {
            slot = i;
            return n;
        }
        i = (i + 1) & mask;
    }
}

// Detaches the node from the recency list only; its table slot and size_ are left to the caller.
void PMemo::unlink(int32_t i) {
    Node& n = nodes_[(size_t)i];
    if (n.prev >= 0) nodes_[(size_t)n.prev].next = n.next;
    else head_ = n.next;
    if (n.next >= 0) nodes_[(size_t)n.next].prev = n.prev;
    else tail_ = n.prev;
    n.prev = n.next = -1;
}

void PMemo::push_front(int32_t i) {
    Node& n = nodes_[(size_t)i];
    n.prev = -1;
    n.next = head_;
    if (head_ >= 0) nodes_[(size_t)head_].prev = i;
    head_ = i;
    if (tail_ < 0) tail_ = i;
}

// Backward-shift deletion keeps every probe sequence unbroken.
void PMemo::erase_slot(size_t slot) {
    size_t mask = table_.size() - 1;
    table_[slot] = -1;
    size_t i = (slot + 1) & mask;
    while (table_[i] >= 0) {
        int32_t n = table_[i];
        // Homes are recomputed from the stored keys, so every node still in the table must have
        // its key intact during the shift.
        size_t home = (size_t)hash(nodes_[(size_t)n].key) & mask;
        // Move it back when its home lies cyclically outside (slot, i].
        bool between = (slot < i) ? (home > slot && home <= i) : (home > slot || home <= i);
        // With slot 5 free and i at 7, an entry whose home is 6 stays, while one whose home is 4
        // moves to 5, because a probe from 4 would stop at the gap.
        if (!between) {
            table_[slot] = n;
            table_[i] = -1;
            slot = i;
        }
        i = (i + 1) & mask;
    }
}

PErr PMemo::get(long long m, long long k, long long n, long long deck, double& out) {
    Key key{m, k, n, deck};
    {
        std::lock_guard<std::mutex> g(mu_);
        int32_t i = touch_locked(key);
        if (i >= 0) {
            ++hits_;
            out = nodes_[(size_t)i].value;
            return PErr::Ok;
        }
        ++misses_;
    }
    double v = 0.0;
    PErr e = p_at_least_exact(m, k, n, deck, v);
    // Errors are not stored, so repeating a failing query computes it again and counts another
    // miss.
    if (e != PErr::Ok) return e;
    out = v;
    // With no capacity, insertion would try to evict from an empty list, so it must be skipped.
    if (maxsize_ == 0) return PErr::Ok;
    std::lock_guard<std::mutex> g(mu_);
    insert_locked(key, v);
    return PErr::Ok;
}

// The caller must hold mu_. A node already at the head is left alone, which saves relinking.
int32_t PMemo::touch_locked(const Key& key) {
    size_t slot;
    int32_t i = find(key, slot);
    if (i >= 0 && head_ != i) {
        unlink(i);
        push_front(i);
    }
    return i;
}

void PMemo::insert_locked(const Key& key, double v) {
    if (touch_locked(key) >= 0) return;  // another thread filled it meanwhile; the value is the same
    size_t slot;
    find(key, slot);
    int32_t idx;
    // When full, the least recent node is reused in place. Its slot must be found and erased
    // before its key is overwritten, since both steps look it up by that key.
    if (size_ >= maxsize_) {
        idx = tail_;
        size_t old;
        find(nodes_[(size_t)idx].key, old);
        unlink(idx);
        erase_slot(old);
        find(key, slot);  // the free slot may have moved
        --size_;
    } else {
        nodes_.push_back(Node{});
        idx = (int32_t)nodes_.size() - 1;
    }
    nodes_[(size_t)idx].key = key;
    nodes_[(size_t)idx].value = v;
    table_[slot] = idx;
    push_front(idx);
    ++size_;
}

// Unlike get(), misses are computed while the lock is held. On an error, answers already written
// to out stay and later ones are untouched.
PErr PMemo::get_many(const Query* q, size_t count, double* out) {
    std::lock_guard<std::mutex> g(mu_);
    for (size_t j = 0; j < count; ++j) {
        Key key{q[j].m, q[j].k, q[j].n, q[j].deck};
        int32_t i = touch_locked(key);
        if (i >= 0) {
            ++hits_;
            out[j] = nodes_[(size_t)i].value;
            continue;
        }
        ++misses_;
        double v = 0.0;
        PErr e = p_at_least_exact(key.m, key.k, key.n, key.deck, v);
        if (e != PErr::Ok) return e;
        out[j] = v;
        if (maxsize_ != 0) insert_locked(key, v);
    }
    return PErr::Ok;
}

PMemo::Info PMemo::info() {
    std::lock_guard<std::mutex> g(mu_);
    return Info{hits_, misses_, maxsize_, size_};
}

bool PMemo::contains(long long m, long long k, long long n, long long deck) {
    std::lock_guard<std::mutex> g(mu_);
    size_t slot;
    return find(Key{m, k, n, deck}, slot) >= 0;
}

PMemo& memo() {
    // The object is never destroyed, so calls made during program shutdown still find it alive.
    static PMemo* m = new PMemo(8192);  // lives for the process
    return *m;
}

long long sources_for(uint8_t colors, const std::vector<Unit>& units, bool untapped_only) {
    long long total = 0;
    for (const Unit& u : units) {
        if (untapped_only && u.tapped) continue;
        // A unit matching several of the requested colours still counts its qty once.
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
            // Only identical sets merge: pips W, W and W/U give {W, need 2} and {W/U, need 1}, and
            // W/U sources are counted separately.
            if (g.opts == opts) {
                ++g.need;
                found = true;
                break;
            }
        }
        if (!found) out.push_back(PipGroup{opts, 1});
    }
}

// For cmc 3 and a 40-card deck, t is 3, n_curve is 9 and n_late is 15. Cmc 0 is treated as 1, and
// anything above 10 as 10.
void castability_queries(const std::vector<PipGroup>& groups, long long cmc, const std::vector<Unit>& units,
                         long long deck, std::vector<PMemo::Query>& q) {
    long long t = std::max(1LL, std::min(cmc, 10LL));
    long long n_curve = 6 + t;
    long long n_late = std::min(n_curve + 6, deck);
    long long total_lands = 0;
    for (const Unit& u : units) total_lands += u.qty;
    bool early = cmc <= 3;
    // In the order the products take them.
    q.clear();
    q.push_back({t, total_lands, n_curve, deck});
    q.push_back({t, total_lands, n_late, deck});
    for (const PipGroup& g : groups) {
        long long k_full = sources_for(g.opts, units, false);
        // Cheap cards count only untapped sources on curve; the late query counts tapped ones too.
        long long k_curve = early ? sources_for(g.opts, units, true) : k_full;
        q.push_back({g.need, k_curve, n_curve, deck});
        q.push_back({g.need, k_full, n_late, deck});
    }
}

// Needs at least the two land queries. Even positions feed the on-curve product and odd ones the
// late product, so products of 0.6 and 0.9 give 0.3 * 0.6 + 0.7 * 0.9 = 0.81.
PErr castability_answer(const std::vector<PMemo::Query>& q, double& out) {
    double rs[12];
    std::vector<double> rbig;
    double* r = rs;
    if (q.size() > 12) {
        rbig.resize(q.size());
        r = rbig.data();
    }
    // Every query is known up front: they go to the memo under one lock.
    PErr e = memo().get_many(q.data(), q.size(), r);
    if (e != PErr::Ok) return e;
    double p_curve = r[0], p_late = r[1];
    for (size_t i = 2; i + 1 < q.size(); i += 2) {
        p_curve *= r[i];
        p_late *= r[i + 1];
    }
    out = (1 - kTempoWeight) * p_late + kTempoWeight * p_curve;
    return PErr::Ok;
}

PErr castability(const std::vector<PipGroup>& groups, long long cmc, const std::vector<Unit>& units,
                 long long deck, double& out) {
    std::vector<PMemo::Query> q;
    q.reserve(2 + 2 * groups.size());
    castability_queries(groups, cmc, units, deck, q);
    return castability_answer(q, out);
}

uint64_t WordMemo::hash(const uint64_t* key, size_t n) {
    uint64_t h = 0x243F6A8885A308D3ull;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ key[i]) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return h;
}

bool WordMemo::same(const Slot& s, uint64_t h, const uint64_t* key, size_t n) const {
    // The cheap hash and length tests come first, so the key words are compared only for a likely
    // match.
    return s.h == h && s.len == n && std::equal(key, key + n, words_.begin() + s.off);
}

// The returned pointer refers into slots_, so a later insert may invalidate it by growing the
// table.
const double* WordMemo::find(uint64_t h, const uint64_t* key, size_t n) const {
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = (size_t)h & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.len == 0) return nullptr;
        if (same(s, h, key, n)) return &s.v;
    }
}

void WordMemo::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{0, 0, 0, 0});
    size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.len == 0) continue;
        // Stored hashes are reused and the keys are known to be distinct, so nothing is rehashed
        // or compared; offsets into words_ stay valid.
        size_t i = (size_t)s.h & mask;
        while (slots_[i].len != 0) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

void WordMemo::insert(uint64_t h, const uint64_t* key, size_t n, double v) {
    // Length 0 would read as a free slot, and offsets and lengths must fit in 32 bits.
    if (n == 0 || n > UINT32_MAX || words_.size() + n > UINT32_MAX) return;  // not kept
    // Growing at half load keeps a free slot to end each probe: 256 slots hold 128 keys, and the
    // next insert doubles them. This must precede the mask, which depends on the size.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    size_t i = (size_t)h & mask;
    while (slots_[i].len != 0) {
        if (same(slots_[i], h, key, n)) {
            slots_[i].v = v;
            return;
        }
        i = (i + 1) & mask;
    }
    slots_[i] = Slot{h, (uint32_t)words_.size(), (uint32_t)n, v};
    words_.insert(words_.end(), key, key + n);
    ++count_;
}

// Tries rising source counts until one source appears with probability 0.65 or more. For cmc 3, n
// is 10 and the chances for 2, 3 and 4 sources are about 0.44, 0.59 and 0.70, so it returns 4. For
// cmc 0 even 4 sources fall short, giving 0.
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

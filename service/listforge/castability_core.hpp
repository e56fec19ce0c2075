// Exact hypergeometric tails, the process-wide memo of them, and the
// castability of one card against a built mana base. Pure C++ (no
// interpreter), so the kernels are unit-tested on their own.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace lfcore {

// Colour letters as bits, in WUBRG order.
constexpr uint8_t kW = 1, kU = 2, kB = 4, kR = 8, kG = 16;
constexpr const char* kWUBRG = "WUBRG";
int color_bit_index(char c);  // 0..4, or -1 for anything else

enum class PErr { Ok, NegativeN, NegativeK, ZeroDivision, TooLarge };

// C(a, b) exactly; 0 when b > a. `exact` is false when the value exceeds
// 2^53 (no longer exactly a double); a and b must be >= 0.
uint64_t comb(long long a, long long b, bool& exact);

// P(at least m of the k sources among n cards drawn from deck), computed
// from exact integer counts; only the final quotient is a float division,
// so the value equals the correctly rounded 1 - miss/total. Counts beyond
// 2^53 cannot be divided exactly this way and give TooLarge.
PErr p_at_least_exact(long long m, long long k, long long n, long long deck, double& out);

// Least-recently-used memo of p_at_least_exact, shared by every thread: a
// mutex guards the bookkeeping, values are computed outside it. Entries
// live in a fixed array linked in recency order; an open-addressing table
// of indexes finds them.
class PMemo {
public:
    explicit PMemo(size_t maxsize);
    PErr get(long long m, long long k, long long n, long long deck, double& out);
    struct Query {
        long long m, k, n, deck;
    };
    // get() of each query in turn under one lock (same values, counts and
    // recency order); stops at the first error.
    PErr get_many(const Query* q, size_t count, double* out);
    struct Info {
        unsigned long long hits, misses;
        size_t maxsize, currsize;
    };
    Info info();
    bool contains(long long m, long long k, long long n, long long deck);

private:
    struct Key {
        long long m, k, n, deck;
        bool operator==(const Key& o) const {
            return m == o.m && k == o.k && n == o.n && deck == o.deck;
        }
    };
    struct Node {
        Key key;
        double value;
        int32_t prev, next;  // recency list (-1 ends it)
    };
    static uint64_t hash(const Key& k);
    int32_t find(const Key& k, size_t& slot) const;  // node index or -1; slot of the key or of the first free
    int32_t touch_locked(const Key& k);  // the key's node made the most recent, or -1
    void unlink(int32_t i);
    void push_front(int32_t i);
    void erase_slot(size_t slot);
    void insert_locked(const Key& key, double v);
    std::mutex mu_;
    std::vector<Node> nodes_;
    std::vector<int32_t> table_;  // node index, -1 empty
    int32_t head_ = -1, tail_ = -1;
    size_t maxsize_, size_ = 0;
    unsigned long long hits_ = 0, misses_ = 0;
};

PMemo& memo();  // the module's one memo (8192 entries)

struct Unit {
    uint8_t cols;    // colour bits the lands produce
    long long qty;   // lands the unit stands for
    bool tapped;     // enter the battlefield tapped
};

struct PipGroup {
    uint8_t opts;
    long long need;
};

// Sum of qty over units sharing a colour with `colors`.
long long sources_for(uint8_t colors, const std::vector<Unit>& units, bool untapped_only);

// Groups of equal colour sets among the non-generic pips, first-met order.
// `opts` are the colour bits of each pip, `generic` its flag.
void group_pips(const std::vector<std::pair<uint8_t, bool>>& pips, std::vector<PipGroup>& out);

// 0.7 x late + 0.3 x on-curve probability of having the lands and colours.
PErr castability(const std::vector<PipGroup>& groups, long long cmc, const std::vector<Unit>& units,
                 long long deck, double& out);

// castability() in two steps: the memo queries it asks (2 + 2 per group,
// in the order the products take them), then the value from their answers.
// Equal queries give equal values, so a caller scoring many decks can keep
// the values of the queries it has seen.
void castability_queries(const std::vector<PipGroup>& groups, long long cmc, const std::vector<Unit>& units,
                         long long deck, std::vector<PMemo::Query>& q);
PErr castability_answer(const std::vector<PMemo::Query>& q, double& out);

// Values by keys of a few 64-bit words, for one call's repeated questions:
// an open-addressing table of hashes, each key kept whole so equal hashes
// of unequal keys are told apart.
class WordMemo {
public:
    static uint64_t hash(const uint64_t* key, size_t n);
    // The value stored under the key, or nullptr.
    const double* find(uint64_t h, const uint64_t* key, size_t n) const;
    void insert(uint64_t h, const uint64_t* key, size_t n, double v);
    size_t size() const { return count_; }

private:
    struct Slot {
        uint64_t h;
        uint32_t off, len;  // the key in words_
        double v;
    };
    bool same(const Slot& s, uint64_t h, const uint64_t* key, size_t n) const;
    void grow();
    std::vector<Slot> slots_;  // size a power of two; len 0 marks a free slot
    std::vector<uint64_t> words_;
    size_t count_ = 0;
};

// Fewest splash sources (2..4) for one off-colour pip, 0 for none.
int k_for_splash(long long cmc);

constexpr double kTempoWeight = 0.3;

}  // namespace lfcore

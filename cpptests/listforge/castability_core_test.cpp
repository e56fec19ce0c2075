#include "castability_core.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace lfcore;

namespace {

// C(a, b) by the multiplicative rule in exact 128-bit arithmetic.
unsigned __int128 ref_comb(long long a, long long b) {
    if (b > a) return 0;
    unsigned __int128 r = 1;
    for (long long i = 0; i < b; ++i) r = r * (unsigned __int128)(a - i) / (unsigned __int128)(i + 1);
    return r;
}

}  // namespace

TEST(Comb, TableMatchesMultiplicativeRule) {
    for (long long a = 0; a <= 66; ++a)
        for (long long b = 0; b <= a + 1; ++b) {
            bool exact = true;
            uint64_t v = comb(a, b, exact);
            unsigned __int128 want = ref_comb(a, b);
            if (want <= ((unsigned __int128)1 << 53)) {
                EXPECT_TRUE(exact);
                EXPECT_EQ((unsigned __int128)v, want) << a << " " << b;
            } else {
                EXPECT_FALSE(exact);
            }
        }
    bool exact = true;
    EXPECT_EQ(comb(40, 20, exact), 137846528820ULL);
    EXPECT_TRUE(exact);
    EXPECT_EQ(comb(1000, 3, exact), 166167000ULL);
    EXPECT_TRUE(exact);
    comb(200, 100, exact);
    EXPECT_FALSE(exact);
}

TEST(Tail, KnownValues) {
    double p = -1;
    ASSERT_EQ(p_at_least_exact(0, 0, 7, 40, p), PErr::Ok);
    EXPECT_EQ(p, 1.0);
    ASSERT_EQ(p_at_least_exact(1, 0, 7, 40, p), PErr::Ok);
    EXPECT_EQ(p, 0.0);
    ASSERT_EQ(p_at_least_exact(3, 2, 20, 40, p), PErr::Ok);
    EXPECT_EQ(p, 0.0);
    ASSERT_EQ(p_at_least_exact(1, 4, 8, 40, p), PErr::Ok);
    // 1 - C(36, 8) / C(40, 8)
    EXPECT_EQ(p, 1.0 - 30260340.0 / 76904685.0);
    ASSERT_EQ(p_at_least_exact(1, 17, 7, 40, p), PErr::Ok);
    EXPECT_EQ(p, 1.0 - 245157.0 / 18643560.0);  // 1 - C(23, 7) / C(40, 7)
}

TEST(Tail, ErrorsInsteadOfWrongCounts) {
    double p = 0;
    EXPECT_EQ(p_at_least_exact(3, 20, 30, 60, p), PErr::TooLarge);
    EXPECT_EQ(p_at_least_exact(1, 50, 10, 40, p), PErr::NegativeN);
    EXPECT_EQ(p_at_least_exact(2, 5, 0, 40, p), PErr::NegativeK);
    EXPECT_EQ(p_at_least_exact(1, 5, 41, 40, p), PErr::ZeroDivision);
    EXPECT_EQ(p_at_least_exact(1, 5, 3, 1000, p), PErr::Ok);
}

TEST(Memo, LeastRecentlyUsedEviction) {
    PMemo m(3);
    double p;
    m.get(1, 1, 7, 40, p);
    m.get(1, 2, 7, 40, p);
    m.get(1, 3, 7, 40, p);
    m.get(1, 1, 7, 40, p);  // touch the first
    m.get(1, 4, 7, 40, p);  // evicts (1, 2, 7)
    EXPECT_TRUE(m.contains(1, 1, 7, 40));
    EXPECT_FALSE(m.contains(1, 2, 7, 40));
    EXPECT_TRUE(m.contains(1, 4, 7, 40));
    auto i = m.info();
    EXPECT_EQ(i.currsize, 3u);
    EXPECT_EQ(i.hits, 1u);
    EXPECT_EQ(i.misses, 4u);
}

// A batch under one lock is the same sequence of lookups as one get each:
// values, counts, recency (so evictions) and where an error stops it.
TEST(Memo, BatchIsTheSequenceOfGets) {
    std::vector<PMemo::Query> q = {{1, 1, 7, 40}, {1, 2, 7, 40}, {1, 1, 7, 40}, {1, 3, 7, 40},
                                   {2, 5, 9, 40}, {1, 2, 7, 40}, {1, 4, 7, 40}, {1, 1, 7, 40}};
    PMemo one(3), batch(3);
    std::vector<double> a(q.size()), b(q.size());
    for (size_t i = 0; i < q.size(); ++i) ASSERT_EQ(one.get(q[i].m, q[i].k, q[i].n, q[i].deck, a[i]), PErr::Ok);
    ASSERT_EQ(batch.get_many(q.data(), q.size(), b.data()), PErr::Ok);
    EXPECT_EQ(a, b);
    auto x = one.info(), y = batch.info();
    EXPECT_EQ(x.hits, y.hits);
    EXPECT_EQ(x.misses, y.misses);
    EXPECT_EQ(x.currsize, y.currsize);
    for (const auto& e : q) EXPECT_EQ(one.contains(e.m, e.k, e.n, e.deck), batch.contains(e.m, e.k, e.n, e.deck));

    std::vector<PMemo::Query> bad = {{1, 2, 7, 40}, {1, 5, 41, 40}, {1, 6, 7, 40}};
    double r[3];
    EXPECT_EQ(batch.get_many(bad.data(), bad.size(), r), PErr::ZeroDivision);
    EXPECT_EQ(batch.info().hits, y.hits + 1);
    EXPECT_FALSE(batch.contains(1, 6, 7, 40));  // not reached
}

TEST(Memo, ManyThreads) {
    PMemo m(64);
    std::vector<std::thread> ts;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                long long k = (i * 31 + t * 7) % 41, n = 7 + (i % 13);
                double p = 0, q = 0;
                m.get(2, k, n, 40, p);
                p_at_least_exact(2, k, n, 40, q);
                if (p != q) ++bad[t];
            }
        });
    for (auto& th : ts) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
    EXPECT_LE(m.info().currsize, 64u);
}

TEST(Castability, NinePlainsEightIslands) {
    std::vector<Unit> units = {{kW, 9, false}, {kU, 8, false}};
    std::vector<PipGroup> g;
    double p = 0;
    ASSERT_EQ(castability(g, 3, units, 40, p), PErr::Ok);
    EXPECT_NEAR(p, 0.9504, 1e-4);
    group_pips({{kW, false}, {kW, false}}, g);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].need, 2);
    ASSERT_EQ(castability(g, 2, units, 40, p), PErr::Ok);
    EXPECT_NEAR(p, 0.8016, 1e-4);
    group_pips({{kB, false}}, g);
    ASSERT_EQ(castability(g, 2, units, 40, p), PErr::Ok);
    EXPECT_EQ(p, 0.0);
    group_pips({{kB, true}}, g);
    EXPECT_TRUE(g.empty());
    group_pips({{(uint8_t)(kW | kU), false}}, g);
    ASSERT_EQ(castability(g, 2, units, 40, p), PErr::Ok);
    EXPECT_NEAR(p, 0.9794, 1e-4);
}

TEST(Castability, SplashSources) {
    int want[] = {0, 0, 4, 4, 4, 3, 3, 3, 3};
    for (int c = 0; c <= 8; ++c) EXPECT_EQ(k_for_splash(c), want[c]) << c;
}

TEST(WordMemo, EqualHashesOfUnequalKeysAreToldApart) {
    WordMemo m;
    const uint64_t a[] = {40, 3, 17, 1, 9, 9}, b[] = {40, 3, 17, 1, 9, 8}, c[] = {40, 3, 17};
    EXPECT_EQ(m.find(7, a, 6), nullptr);
    m.insert(7, a, 6, 0.25);
    m.insert(7, b, 6, 0.5);  // the same hash on purpose
    m.insert(7, c, 3, 0.75);
    ASSERT_NE(m.find(7, a, 6), nullptr);
    EXPECT_EQ(*m.find(7, a, 6), 0.25);
    EXPECT_EQ(*m.find(7, b, 6), 0.5);
    EXPECT_EQ(*m.find(7, c, 3), 0.75);
    EXPECT_EQ(m.find(8, a, 6), nullptr);
    EXPECT_EQ(m.find(7, a, 5), nullptr);
    m.insert(7, a, 6, 1.0);
    EXPECT_EQ(*m.find(7, a, 6), 1.0);
    EXPECT_EQ(m.size(), 3u);
}

TEST(WordMemo, KeepsEveryKeyAcrossGrowth) {
    WordMemo m;
    for (uint64_t i = 0; i < 5000; ++i) {
        const uint64_t k[] = {i, i * 7};
        m.insert(WordMemo::hash(k, 2), k, 2, (double)i);
    }
    for (uint64_t i = 0; i < 5000; ++i) {
        const uint64_t k[] = {i, i * 7};
        const double* v = m.find(WordMemo::hash(k, 2), k, 2);
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(*v, (double)i);
    }
}

TEST(Castability, QueriesThenAnswerIsTheOneStepValue) {
    std::vector<Unit> units = {{kW, 7, false}, {kU, 6, false}, {(uint8_t)(kW | kU), 1, true}, {kB, 3, false}};
    std::vector<PipGroup> g;
    group_pips({{kW, false}, {kU, false}, {kW, false}, {kB, true}}, g);
    for (long long cmc : {0, 2, 3, 4, 7, 12}) {
        double one = 0, two = 0;
        ASSERT_EQ(castability(g, cmc, units, 40, one), PErr::Ok);
        std::vector<PMemo::Query> q;
        castability_queries(g, cmc, units, 40, q);
        EXPECT_EQ(q.size(), 2 + 2 * g.size());
        ASSERT_EQ(castability_answer(q, two), PErr::Ok);
        EXPECT_EQ(one, two) << cmc;
    }
}

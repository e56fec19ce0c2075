// The replay's line scan over the window's bytes: the lines at the
// universal boundaries, each with the scanners' line facts and the anchors
// of the text log's patterns found over its bytes.
#include <algorithm>
#include <bit>
#include <cstring>

#include "lines.hpp"
#include "replay_core.hpp"
#include "scanner_core.hpp"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define REPLAY_SSE2 1
#endif

namespace watchers {

namespace replay {

size_t split_lines(std::string_view raw, size_t from, size_t budget, std::vector<Line>& out) {
    return svc::lines::split(raw, from, budget,
                             [&](size_t begin, size_t cend, size_t end) { out.push_back({begin, cend, end, 0}); });
}

}  // namespace replay

namespace {

using replay::Line;

using replay::kTwitch;
using replay::kGsLit;
using replay::kDeckLit;
using replay::kPackLit;
using replay::kPickLit;
using replay::kDoneLit;
using replay::kAnyPattern;

// ---- literal search over the window, without the GIL -------------------

constexpr std::string_view kAnchors[] = {"Twitch Info", "Fls", "Draft State Changed", "League",
                                         "(Game Management|"};
constexpr size_t kNumAnchors = std::size(kAnchors);
constexpr size_t kMaxAnchor = 19;

bool has_at(std::string_view raw, size_t pos, long long rel, std::string_view lit) {
    long long at = (long long)pos + rel;
    if (at < 0 || (size_t)at + lit.size() > raw.size()) return false;
    return std::memcmp(raw.data() + at, lit.data(), lit.size()) == 0;
}

// The flags an anchor found at `pos` gives its line. Literals hold no line
// boundary byte, so a literal matched in the raw bytes lies inside one line;
// and ASCII bytes decode to themselves, so it is in the decoded line too.
uint32_t anchor_flags(std::string_view raw, size_t k, size_t pos) {
    uint32_t f = 0;
    switch (k) {
        case 0:
            f |= kTwitch;
            if (has_at(raw, pos, -7, "[INF] (Twitch Info|Game Play Status Update for Game ID: ")) f |= kGsLit;
            if (has_at(raw, pos, -1, "(Twitch Info|Username:")) f |= kDeckLit;
            break;
        case 1:
            if (has_at(raw, pos, 0, "FlsBoosterDraftPendingPickMessage")) f |= kPackLit;
            if (has_at(raw, pos, 0, "FlsBoosterDraftPickSucceededMessage")) f |= kPickLit;
            if (has_at(raw, pos, 0, "FlsTournamentStartDeckBuildingMessage")) f |= kDoneLit;
            if (has_at(raw, pos, 0, "FlsLeagueUserJoinReqMessage") || has_at(raw, pos, 0, "FlsLeagueUserDropReqMessage"))
                f |= kHeaderLit;
            break;
        case 2: f |= kDoneLit; break;
        case 3:
            if (has_at(raw, pos, 0, "League User Initial Grant)") || has_at(raw, pos, -2, ") League") ||
                has_at(raw, pos, -11, ") Details: League"))
                f |= kHeaderLit;
            break;
        case 4: f |= kHeaderLit | kMgmtMarker; break;
    }
    return f;
}

// Calls hit(k, pos) for every occurrence of every anchor in raw[lo, hi).
template <class Hit>
void find_anchors(std::string_view raw, size_t lo, size_t hi, Hit&& hit) {
    const char* p = raw.data();
    auto check_all = [&](size_t i) {
        for (size_t k = 0; k < kNumAnchors; ++k) {
            std::string_view a = kAnchors[k];
            if (i + a.size() <= hi && p[i] == a[0] && std::memcmp(p + i, a.data(), a.size()) == 0) hit(k, i);
        }
    };
    size_t i = lo;
#ifdef REPLAY_SSE2
    // The first two bytes of every anchor, compared 16 positions at a time
    // (no anchor pair is common in log text); positions where some pair
    // agrees are compared in full.
    __m128i c0[kNumAnchors], c1[kNumAnchors];
    for (size_t k = 0; k < kNumAnchors; ++k) {
        c0[k] = _mm_set1_epi8(kAnchors[k][0]);
        c1[k] = _mm_set1_epi8(kAnchors[k][1]);
    }
    for (; i + 32 + kMaxAnchor <= hi; i += 32) {
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 17));
        __m128i ma = _mm_setzero_si128(), mb = _mm_setzero_si128();
        for (size_t k = 0; k < kNumAnchors; ++k) {
            ma = _mm_or_si128(ma, _mm_and_si128(_mm_cmpeq_epi8(a0, c0[k]), _mm_cmpeq_epi8(a1, c1[k])));
            mb = _mm_or_si128(mb, _mm_and_si128(_mm_cmpeq_epi8(b0, c0[k]), _mm_cmpeq_epi8(b1, c1[k])));
        }
        unsigned bits = (unsigned)_mm_movemask_epi8(ma) | ((unsigned)_mm_movemask_epi8(mb) << 16);
        while (bits) {
            check_all(i + (size_t)std::countr_zero(bits));
            bits &= bits - 1;
        }
    }
#endif
    for (; i < hi; ++i) check_all(i);
}

}  // namespace

void replay::flag_lines(std::string_view raw, std::vector<Line>& lines, size_t first) {
    if (first >= lines.size()) return;
    for (size_t i = first; i < lines.size(); ++i) {
        Line& ln = lines[i];
        size_t send = ln.end;
        while (send > ln.begin && (raw[send - 1] == '\n' || raw[send - 1] == '\r')) --send;
        ln.flags = scanner_line_flags(raw.substr(ln.begin, send - ln.begin));
    }
    auto begin = lines.begin() + (long)first;
    find_anchors(raw, lines[first].begin, lines.back().end, [&](size_t k, size_t pos) {
        auto it = std::upper_bound(begin, lines.end(), pos, [](size_t p, const Line& l) { return p < l.begin; });
        (it - 1)->flags |= anchor_flags(raw, k, pos);
    });
}

}  // namespace watchers

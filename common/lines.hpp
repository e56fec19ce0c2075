// str.splitlines() over UTF-8 bytes, without the interpreter: the line
// boundaries are LF, CR, CR LF, VT, FF, FS, GS, RS, U+0085, U+2028 and
// U+2029. Their byte forms never occur inside another character, even in
// broken UTF-8, so the split is the same as splitting the decoded text.
// Pure C++ (no nanobind), callable without the GIL.
#pragma once

#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SVC_LINES_SSE2 1
#endif

namespace svc::lines {

// Whether code point `c` is a line boundary of str.splitlines() (a CR
// followed by LF is one boundary; the caller pairs them).
constexpr bool is_boundary(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

// Length of the line boundary at b[i], 0 when there is none.
inline size_t boundary_at(const unsigned char* b, size_t i, size_t n) {
    switch (b[i]) {
        case '\n': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E: return 1;
        case '\r': return (i + 1 < n && b[i + 1] == '\n') ? 2 : 1;
        case 0xC2: return (i + 1 < n && b[i + 1] == 0x85) ? 2 : 0;
        case 0xE2: return (i + 2 < n && b[i + 1] == 0x80 && (b[i + 2] == 0xA8 || b[i + 2] == 0xA9)) ? 3 : 0;
        default: return 0;
    }
}

// Next byte at or after i that may start a boundary (n when none).
inline size_t next_candidate(const unsigned char* b, size_t i, size_t n) {
#ifdef SVC_LINES_SSE2
    const __m128i low = _mm_set1_epi8(0x1E), c2 = _mm_set1_epi8((char)0xC2), e2 = _mm_set1_epi8((char)0xE2);
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i m = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, e2)));
        int bits = _mm_movemask_epi8(m);
        if (bits) return i + (size_t)std::countr_zero((unsigned)bits);
        i += 16;
    }
#endif
    for (; i < n; ++i) {
        unsigned char c = b[i];
        if (c <= 0x1E || c == 0xC2 || c == 0xE2) return i;
    }
    return n;
}

// Calls emit(begin, cend, end) for each line of raw[from, ...): [begin, cend)
// its text, [cend, end) its boundary. `from` must be a line start. A final
// boundary gives no empty trailing line. Stops after the line that reaches
// `budget` bytes past `from`; returns where the next line starts (raw.size()
// when the text is done).
template <typename Emit>
size_t split(std::string_view raw, size_t from, size_t budget, Emit&& emit) {
    const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
    size_t n = raw.size(), start = from, i = from;
    while (i < n) {
        i = next_candidate(b, i, n);
        if (i >= n) break;
        size_t len = boundary_at(b, i, n);
        if (!len) {
            ++i;
            continue;
        }
        emit(start, i, i + len);
        i += len;
        start = i;
        if (start - from >= budget) return start;
    }
    if (start < n) emit(start, n, n);
    return n;
}

}  // namespace svc::lines

// UTF-8 over raw bytes, without the interpreter: the one code-point decoder
// every module uses, and the length the interpreter's errors="replace"
// decoding gives. Pure C++ (no nanobind), callable without the GIL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace svc::utf8 {

// What `decode` gives for a byte that starts no sequence.
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Byte length of the sequence that lead byte `b` announces (1 for ASCII,
// 0 for a continuation byte).
inline size_t lead_length(unsigned char b) {
    return b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
}

// Decodes the code point starting at s[i] (i < s.size()) into `cp` and
// returns its byte length. A byte that starts no complete sequence (a
// continuation byte, a cut-off sequence, a lead without its continuation
// bytes) gives length 1 and kInvalid. A str's own UTF-8 always decodes.
inline size_t decode(std::string_view s, size_t i, char32_t& cp) {
    unsigned char b = (unsigned char)s[i];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t n = lead_length(b);
    if (n == 0 || i + n > s.size()) {
        cp = kInvalid;
        return 1;
    }
    char32_t v = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char c = (unsigned char)s[i + k];
        if ((c & 0xC0) != 0x80) {
            cp = kInvalid;
            return 1;
        }
        v = (v << 6) | (c & 0x3F);
    }
    cp = v;
    return n;
}

// Number of code points of a str's UTF-8 (its len()).
inline size_t count_chars(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Number of characters that decoding `raw` with errors="replace" yields
// (one U+FFFD per maximal invalid subpart, as the interpreter does).
inline size_t replace_length(std::string_view raw) {
    const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
    size_t n = raw.size(), i = 0, count = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, b + i, 8);
            if (!(w & 0x8080808080808080ull)) {
                i += 8;
                count += 8;
                continue;
            }
        }
        unsigned char c = b[i];
        ++count;
        if (c < 0x80) {
            ++i;
            continue;
        }
        int need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else {
            ++i;  // not a lead byte: one replacement
            continue;
        }
        // A whole character, or its longest valid start: one replacement.
        size_t j = i + 1;
        for (int k = 0; k < need && j < n; ++k, ++j) {
            unsigned char lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
            if (b[j] < lo_k || b[j] > hi_k) break;
        }
        i = j;
    }
    return count;
}

}  // namespace svc::utf8

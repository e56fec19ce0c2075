// Parenthesised text (reminder text) removed from rules text: pure C++
// over UTF-8 bytes, no interpreter.
#pragma once

#include <string>
#include <string_view>

namespace svc {

// What re.sub(r"\([^)]*\)", "", text) gives: left to right, each "(" up to
// the first ")" after it goes; a "(" with no ")" after it stays, and so does
// everything after it.
inline std::string strip_parenthesised(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('(', i);
        if (open == std::string_view::npos) break;
        size_t close = text.find(')', open + 1);
        // No ")" after this "(" means none after any later "(" either.
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        i = close + 1;
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace svc

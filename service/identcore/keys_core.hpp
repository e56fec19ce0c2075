// Pure C++ pieces of card keys and fingerprints (no interpreter objects).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace identcore {

// White space of str.isspace() within ASCII.
inline bool ascii_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// The card key of ASCII text that holds no slash: stripped and lowered.
// Returns false (leaving `out` alone) when the text holds a slash, which
// goes through the interpreter's pattern instead.
bool ascii_key(const char* s, size_t n, std::string& out);

// Appends `key` (UTF-8, lone surrogates passed through) as a JSON string in
// pure ASCII: \" \\ \b \f \n \r \t, every other character outside
// U+0020..U+007E as \u with four lower-case hex digits (a surrogate pair
// above U+FFFF).
void append_json_string(std::string_view key, std::string& out);

// The fingerprint's text: [[main pairs], [side pairs]] with ", " between
// elements; each board's pairs already sorted by key.
using Pairs = std::vector<std::pair<std::string_view, std::string>>;  // key, decimal copies
std::string fingerprint_text(const Pairs& main, const Pairs& side);

}  // namespace identcore

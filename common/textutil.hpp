// Text helpers that follow the interpreter's own string rules, so C++ code
// gives the same answers as str methods would.
#pragma once

#include <string>
#include <string_view>

namespace svc {

// Whether the code point is white space for str.isspace()/str.strip().
bool is_py_space(char32_t cp);

// str.strip(), lstrip(), rstrip() without arguments, over UTF-8 text.
std::string_view py_strip(std::string_view s);
std::string_view py_lstrip(std::string_view s);
std::string_view py_rstrip(std::string_view s);

// A-Z lowered, every other byte kept: enough for ASCII-only text (format
// names, URL schemes, host names), and the fast path of py_lower.
void ascii_lower_into(std::string_view in, std::string& out);
std::string ascii_lower(std::string_view s);

// str.lower() over UTF-8 text (ASCII in C++, the rest through the interpreter).
std::string py_lower(std::string_view s);

bool is_ascii(std::string_view s);
bool all_ascii_digits(std::string_view s);  // non-empty and only 0-9

inline bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace svc

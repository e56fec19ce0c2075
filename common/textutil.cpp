#include "textutil.hpp"

#include "pyinterop.hpp"
#include "utf8.hpp"

namespace svc {

bool is_py_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

using utf8::decode;

std::string_view py_lstrip(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        size_t n = decode(s, i, cp);
        if (!is_py_space(cp)) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view py_rstrip(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last code point.
        size_t st = end - 1;
        while (st > 0 && ((unsigned char)s[st] & 0xC0) == 0x80 && end - st < 4) --st;
        char32_t cp;
        size_t n = decode(s, st, cp);
        if (st + n != end) { st = end - 1; cp = 0xFFFFFFFF; }
        if (!is_py_space(cp)) break;
        end = st;
    }
    return s.substr(0, end);
}

std::string_view py_strip(std::string_view s) { return py_rstrip(py_lstrip(s)); }

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool all_ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void ascii_lower_into(std::string_view in, std::string& out) {
    out.assign(in);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

std::string ascii_lower(std::string_view s) {
    std::string out;
    ascii_lower_into(s, out);
    return out;
}

std::string py_lower(std::string_view s) {
    if (is_ascii(s)) return ascii_lower(s);
    nb::str u = decode_replace(s);
    nb::object low = u.attr("lower")();
    return *as_utf8(low);
}

}  // namespace svc

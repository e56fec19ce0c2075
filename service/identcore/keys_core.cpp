#include "keys_core.hpp"

#include <cstring>

#include "utf8.hpp"

namespace identcore {

bool ascii_key(const char* s, size_t n, std::string& out) {
    size_t b = 0, e = n;
    while (b < e && ascii_space((unsigned char)s[b])) ++b;
    while (e > b && ascii_space((unsigned char)s[e - 1])) --e;
    if (std::memchr(s + b, '/', e - b)) return false;
    out.resize(e - b);
    for (size_t i = b; i < e; ++i) {
        char c = s[i];
        out[i - b] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return true;
}

namespace {

const char kHex[] = "0123456789abcdef";

void append_u(unsigned cu, std::string& out) {
    char buf[6] = {'\\', 'u', kHex[(cu >> 12) & 15], kHex[(cu >> 8) & 15], kHex[(cu >> 4) & 15],
                   kHex[cu & 15]};
    out.append(buf, 6);
}

}  // namespace

void append_json_string(std::string_view s, std::string& out) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = (unsigned char)s[i];
        if (b < 0x80) {
            ++i;
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (b < 0x20 || b == 0x7F)
                        append_u(b, out);
                    else
                        out.push_back(char(b));
            }
            continue;
        }
        // Keys come from the interpreter's own encoder, so sequences are
        // well formed (surrogates appear as their three-byte form).
        char32_t c;
        i += svc::utf8::decode(s, i, c);
        unsigned cp = c == svc::utf8::kInvalid ? 0xFFFD : (unsigned)c;
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            append_u(0xD800 + (cp >> 10), out);
            append_u(0xDC00 + (cp & 0x3FF), out);
        } else {
            append_u(cp, out);
        }
    }
    out.push_back('"');
}

namespace {

void append_board(const Pairs& pairs, std::string& out) {
    out.push_back('[');
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ", ";
        out.push_back('[');
        append_json_string(pairs[i].first, out);
        out += ", ";
        out += pairs[i].second;
        out.push_back(']');
    }
    out.push_back(']');
}

}  // namespace

std::string fingerprint_text(const Pairs& main, const Pairs& side) {
    std::string out = "[";
    append_board(main, out);
    out += ", ";
    append_board(side, out);
    out.push_back(']');
    return out;
}

}  // namespace identcore

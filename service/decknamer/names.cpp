// Card-name and colour forms shared by the classifier, the text lists and
// the labels; each gives what the str expression it stands for gives.
#include "decknamer.hpp"
#include "textutil.hpp"

namespace decknamer {

// name.strip().lower(), then re.sub(r"\s*//?\s*", " // ", ...): the
// whitespace before a slash belongs to the match, so the text before each
// slash loses its trailing blanks and the text after loses its leading ones.
std::string normalize_name(std::string_view name) { return normalize_lowered(svc::py_lower(svc::py_strip(name))); }

std::string normalize_lowered(std::string low) {
    if (low.find('/') == std::string::npos) return low;
    std::string out;
    out.reserve(low.size() + 8);
    std::string_view rest(low);
    for (;;) {
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            out.append(rest);
            return out;
        }
        out.append(svc::py_rstrip(rest.substr(0, slash)));
        out.append(" // ");
        size_t after = slash + 1;
        if (after < rest.size() && rest[after] == '/') ++after;
        rest = svc::py_lstrip(rest.substr(after));
    }
}

// The piece before the first "\s*//?\s*" of the trimmed, lower-cased name.
std::string card_key(std::string_view name) {
    return std::string(key_of_lowered(svc::py_lower(svc::py_strip(name))));
}

std::string_view key_of_lowered(std::string_view low) {
    size_t slash = low.find('/');
    if (slash == std::string_view::npos) return low;
    return svc::py_rstrip(low.substr(0, slash));
}

std::string color_canonical(std::string_view colors) {
    if (colors.empty()) return "";
    std::string_view t = svc::py_strip(colors);
    if (t.size() == 1 && (t[0] == 'C' || t[0] == 'c')) return "C";
    // A few non-ASCII letters upper-case to an ASCII letter and a combining
    // mark (U+1E98 to "W" and a ring): those go through str.upper().
    std::string up;
    if (!svc::is_ascii(colors)) {
        nb::object u = svc::decode_replace(colors).attr("upper")();
        up = *svc::as_utf8(u);
        colors = up;
    }
    bool seen[5] = {false, false, false, false, false};
    static constexpr char kOrder[] = "WUBRG";
    for (char c : colors) {
        char u = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
        for (int i = 0; i < 5; ++i)
            if (u == kOrder[i]) seen[i] = true;
    }
    std::string out;
    for (int i = 0; i < 5; ++i)
        if (seen[i]) out.push_back(kOrder[i]);
    return out;
}

}  // namespace decknamer

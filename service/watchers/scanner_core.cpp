#include "scanner_core.hpp"

#include "textutil.hpp"

namespace watchers {
namespace {

bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// ^\d\d:\d\d:\d\d  over the first bytes: 1 yes, 0 no, -1 ask the pattern.
int timestamp_test(std::string_view s) {
    static constexpr char shape[] = "dd:dd:dd ";
    for (size_t i = 0; i < 9; ++i) {
        if (i >= s.size()) return 0;
        auto c = (unsigned char)s[i];
        if (shape[i] == 'd') {
            if (c >= 0x80) {
                // Lead bytes of the non-ASCII decimal digits (Arabic-Indic,
                // NKo, and the 3- and 4-byte ranges); anything else, or a
                // byte that decodes to U+FFFD, is no digit.
                bool maybe = c == 0xD9 || c == 0xDB || c == 0xDF || (c >= 0xE0 && c <= 0xF4);
                return maybe ? -1 : 0;
            }
            if (!ascii_digit(c)) return 0;
        } else if (c != (unsigned char)shape[i]) {
            return 0;  // ':' and ' ' are ASCII: anything else differs
        }
    }
    return 1;
}

}  // namespace

uint32_t scanner_line_flags(std::string_view line) {
    uint32_t f = 0;
    int ts = timestamp_test(line);
    if (ts == 1) f |= kTsYes;
    else if (ts == 0) f |= kTsNo;
    if (svc::starts_with(line, "CatalogID:")) f |= kRowPrefix;
    if (svc::starts_with(line, "EventToken=") || svc::starts_with(line, "EventId=")) f |= kPanelKv;
    if (svc::starts_with(line, "Match Id:")) f |= kMatchIdKv;
    if (svc::starts_with(line, "League Token=")) f |= kLeagueTokenKv;
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
        std::string_view key = line.substr(0, eq);
        if (key.find("PlayFormatCd") != std::string_view::npos ||
            key.find("GameStructureCd") != std::string_view::npos)
            f |= kMetaKey;
    }
    return f;
}

}  // namespace watchers

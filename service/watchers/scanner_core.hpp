// What the line scanners' literal pre-tests need to know of one line, read
// from its bytes. Pure C++ (no nanobind), callable without the GIL.
#pragma once

#include <cstdint>
#include <string_view>

namespace watchers {

// Facts of one line, as fed (without trailing CR/LF), that the pre-tests
// need. kTsYes/kTsNo: whether the line starts with a time of day; neither
// set means "ask the pattern" (a non-ASCII character where a digit may be).
// kHeaderLit and kMgmtMarker are found by the caller over the whole line:
//   kHeaderLit  - "League User Initial Grant)", ") League",
//                 ") Details: League", "(Game Management|",
//                 "FlsLeagueUserJoinReqMessage" or "FlsLeagueUserDropReqMessage"
//   kMgmtMarker - "(Game Management|"
// The rest come from scanner_line_flags.
enum ScanFlag : uint32_t {
    kTsYes = 1u << 0,
    kTsNo = 1u << 1,
    kHeaderLit = 1u << 2,
    kMgmtMarker = 1u << 3,
    kRowPrefix = 1u << 4,        // starts "CatalogID:"
    kPanelKv = 1u << 5,          // starts "EventToken=" or "EventId="
    kMatchIdKv = 1u << 6,        // starts "Match Id:"
    kLeagueTokenKv = 1u << 7,    // starts "League Token="
    kMetaKey = 1u << 8,          // "PlayFormatCd"/"GameStructureCd" before its first "="
};

// kTsYes/kTsNo and the prefix and key flags of `line` (UTF-8 bytes). Pure
// C++, callable without the GIL; looks only at the line's start and key.
uint32_t scanner_line_flags(std::string_view line);

}  // namespace watchers

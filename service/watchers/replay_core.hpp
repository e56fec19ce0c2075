// The start-up replay's work over raw bytes: splitting the window into
// lines and flagging the lines whose literals make them candidates for one
// of the text log's patterns. Pure C++ (no nanobind), callable without the
// GIL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace watchers::replay {


// Bytes read back from the end of the file (decimal megabytes, not MiB).
inline constexpr long long kWindowBytes = 16000000;
// A tail longer than this (in characters) without any game-channel line
// gets the missing-channel warning.
inline constexpr long long kTwitchWarnChars = 524288;

// One line of the tail: [begin, cend) its text, [cend, end) its boundary.
struct Line {
    size_t begin, cend, end;
    uint32_t flags;
};

// Line flags of the replay's own (the scanners' are in scanner_fast.hpp):
// literals that the text log's patterns need, found over the raw bytes.
enum : uint32_t {
    kTwitch = 1u << 16,   // "Twitch Info"
    kGsLit = 1u << 17,    // the literal start of GAME_STATE_RE
    kDeckLit = 1u << 18,  // "(Twitch Info|Username:", needed by DECK_USED_RE
    kPackLit = 1u << 19,  // "FlsBoosterDraftPendingPickMessage"
    kPickLit = 1u << 20,  // "FlsBoosterDraftPickSucceededMessage"
    kDoneLit = 1u << 21,  // "FlsTournamentStartDeckBuildingMessage" or "Draft State Changed"
    kAnyPattern = kGsLit | kDeckLit | kPackLit | kPickLit | kDoneLit,
};

// Flags of lines[first..] of `raw`: the scanners' own tests (on each line
// without its CR/LF), then the anchors found over the lines' bytes. Pure
// C++, callable without the GIL.
void flag_lines(std::string_view raw, std::vector<Line>& lines, size_t first);

// Appends the lines of raw[from, to) split at the universal boundaries of
// str.splitlines (keeping each line's boundary range); `from` must be a line
// start. Stops after the line that reaches `budget` bytes; returns where the
// next line starts. Pure C++.
size_t split_lines(std::string_view raw, size_t from, size_t budget, std::vector<Line>& out);

}  // namespace watchers::replay

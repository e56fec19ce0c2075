// What the standard GAME_STATE_RE finds in one line, read from the line's
// bytes: the pattern's search, worked out by hand. Pure C++ (no nanobind),
// callable without the GIL.
//
// The pattern is the literal start, (\d+), ", Match ID: ", (\d+), an
// optional ", Event ID: " (\d+), then [^)]*\) (\{.*\}). After the second
// number the first ')' decides: [^)]* cannot pass it, so it must be followed
// by " {", and group 4 runs from that '{' to the line's last '}' (a line
// holds no line boundary, so `.` takes every character). Whether the
// optional part is taken does not move that ')' (the part holds none), so
// group 3 is the event digits when they are there. The digit runs are
// greedy and end where the next literal starts, so each group is the whole
// run. \d also takes non-ASCII digits: a non-ASCII byte where a digit run
// may go on makes the answer "ask the pattern". Every literal is ASCII,
// which decodes to itself and is never swallowed by a replaced byte, so the
// byte positions stand for the decoded line's.
#pragma once

#include <cstddef>
#include <string_view>

namespace watchers {

struct GameStateHit {
    enum Kind { kNone, kMatch, kAsk } kind = kNone;
    std::string_view game, match, event, payload;  // event empty: group 3 is None
};

inline GameStateHit find_game_state(std::string_view s) {
    constexpr std::string_view kStart = "[INF] (Twitch Info|Game Play Status Update for Game ID: ";
    constexpr std::string_view kMatchId = ", Match ID: ";
    constexpr std::string_view kEventId = ", Event ID: ";
    auto digits = [&](size_t& i) {
        size_t b = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return s.substr(b, i - b);
    };
    auto non_ascii_at = [&](size_t i) { return i < s.size() && (unsigned char)s[i] >= 0x80; };
    auto has = [&](size_t i, std::string_view lit) { return s.compare(i, lit.size(), lit) == 0; };
    GameStateHit none, ask;
    ask.kind = GameStateHit::kAsk;
    // The first ')' from a point on and the line's last '}' are found once
    // for all starts (they only move forward): a line of many starts stays
    // linear.
    size_t close = 0, last = std::string_view::npos;
    bool close_known = false, last_known = false;
    for (size_t at = s.find(kStart); at != std::string_view::npos; at = s.find(kStart, at + 1)) {
        size_t i = at + kStart.size();
        std::string_view game = digits(i);
        if (non_ascii_at(i)) return ask;
        if (game.empty() || !has(i, kMatchId)) continue;
        i += kMatchId.size();
        std::string_view match = digits(i);
        if (non_ascii_at(i)) return ask;
        if (match.empty()) continue;
        std::string_view event;
        if (has(i, kEventId)) {
            size_t j = i + kEventId.size();
            event = digits(j);
            if (non_ascii_at(j)) return ask;
        }
        if (!close_known || close < i) {
            close = s.find(')', i);
            close_known = true;
        }
        if (close == std::string_view::npos) break;  // no ')' after this start or any later one
        if (!has(close + 1, " {")) continue;
        size_t open = close + 2;
        if (!last_known) {
            last = s.rfind('}');
            last_known = true;
        }
        if (last == std::string_view::npos || last <= open) continue;
        return {GameStateHit::kMatch, game, match, event, s.substr(open, last + 1 - open)};
    }
    return none;
}

}  // namespace watchers

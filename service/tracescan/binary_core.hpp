// The binary game log's record rules over raw bytes. Pure C++ (no
// nanobind), callable without the GIL.
#pragma once

#include <string>
#include <string_view>

namespace tracescan {

// What the log appends to a bonus turn's player (BONUS_TURN_SUFFIX).
inline constexpr std::string_view kBonusTurnSuffix = " - Extra Turn";

struct CountWord {
    std::string_view word;
    int value;
};
// The count words and their values (the module's word table).
inline constexpr CountWord kWords[] = {{"a", 1},   {"an", 1},    {"one", 1},   {"two", 2},
                                {"three", 3}, {"four", 4}, {"five", 5},  {"six", 6},
                                {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10}};

// The one-byte framing rule at `start` (the length byte before it, a zero
// byte before that): no frame, a record still being written, its text, or
// a start past the blob's end (an IndexError for the caller).
enum class Frame { None, Incomplete, Text, OutOfRange };
Frame frame_at(std::string_view blob, long long start, std::string_view& text);

// A turn player's name without the " - Extra Turn" the log appends.
std::string cut_bonus_suffix(std::string name);

// The value of a count word ("a", "one" .. "ten"); 1 for any other word.
int count_word_value(std::string_view lowered);

}  // namespace tracescan

// Tribal payoffs: plurals, singular keys and the per-type payoff pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "cardlens.hpp"

namespace cardlens {

// W + "es" after s, sh or ch, else W + "s".
std::string regular_plural(std::string_view w);
// The game's plural from the shared table, else the regular plural.
std::string tribal_plural(std::string_view w);
// The singular a payoff is keyed by: "elves" -> "elf"; other words unchanged.
std::string singular_key(std::string_view w);
// The payoff pattern's text for type word W and its plural P.
std::string payoff_pattern_text(std::string_view w, std::string_view p);
// False when no payoff pattern of any type can match the text (each of its
// alternatives ends in "you control", "you cast" or starts "each other ").
bool may_pay_off(std::string_view text);
// Whether the payoff pattern of `word` (a singular key) matches `text`.
bool tribal_payoff(std::string_view text_utf8, nb::handle text, const std::string& word);
// isinstance(h, re.Pattern)
bool is_pattern(nb::handle h);

// The texts of group 1 over all matches of a vocabulary pattern in `text`.
// A pattern of tribe_regex's exact shape (its text rebuilt from its words
// is its text, no flags) is matched in C++ with the same semantics: words
// tried in the alternation's order at each position no letter precedes,
// then "es", "s" or nothing before a non-letter, scanning on after a match.
// Any other pattern runs through its own finditer.
void vocabulary_words(nb::handle pattern, std::string_view utf8, nb::handle text, std::vector<std::string>& out);

// Which of the bytes pairs occur in a text: a quick necessary test for
// a word occurring in it.
struct Bigrams {
    std::vector<uint64_t> bits = std::vector<uint64_t>(1024, 0);
    explicit Bigrams(std::string_view t) {
        for (size_t i = 1; i < t.size(); ++i) {
            unsigned v = (unsigned char)t[i - 1] << 8 | (unsigned char)t[i];
            bits[v >> 6] |= uint64_t(1) << (v & 63);
        }
    }
    bool may_hold(std::string_view w) const {
        for (size_t i = 1; i < w.size(); ++i) {
            unsigned v = (unsigned char)w[i - 1] << 8 | (unsigned char)w[i];
            if (!(bits[v >> 6] >> (v & 63) & 1)) return false;
        }
        return true;
    }
};

}  // namespace cardlens

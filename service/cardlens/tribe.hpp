// Tribal payoffs: plurals, singular keys and the per-type payoff pattern.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace cardlens

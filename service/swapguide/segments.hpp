// The rules-text segment classifier: what one mode of a card answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "swapguide.hpp"

namespace swapguide {

// The colour letters a text names, in order of first mention ("non-"
// colours excluded). `seg` must be a str.
std::string d_colors_in(nb::handle seg);

// The DerivedClass records (new dicts) of one segment, possibly empty.
// `seg` is a str (None counts as empty); `tline` is not read.
nb::list d_classify(nb::handle seg, nb::handle tline);

// Rules text prepared for segmenting, from its lower-cased UTF-8: dashes
// become "-", white-space runs one space (ends trimmed).
std::string prepare_text(std::string_view lowered);

// The segments of prepared text: the pieces between bullets, trimmed and
// non-empty; the whole text when it has no bullet.
std::vector<std::string> split_segments(const std::string& prepared);

}  // namespace swapguide

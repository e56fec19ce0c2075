// The curated data store: source order of the curated files, the data pack,
// the three cached tables and a name index over any curated table.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "swapguide.hpp"

namespace swapguide {

// The source order of one curated file (loose or packed); {} when nothing
// serves, after the console line. Raises TypeError for a non-str name.
nb::object load_json(nb::handle filename);
nb::object load_pack();       // the pack's object, loaded at most once
nb::object data_dir();        // str: the data directory
bool is_frozen();             // sys.frozen is true

// The three cached tables (module attributes `_SB_CARD_TAGS`, ...), filled
// on first use without their "_" keys. Callers treat them as read-only.
nb::object sb_card_tags();
nb::object main_card_categories();
nb::object anti_fit_rules();

// The module cache attribute `cache`, running `fill` (which stores it) when
// it is None. First fills run one at a time across threads (the GIL is let
// go while waiting), so no thread is served another's half-done fill, such
// as the pack's empty placeholder while the pack is still being read.
nb::object first_fill(const char* cache, const std::function<void()>& fill);

}  // namespace swapguide

// Swap reasons: the IN and OUT reason tables and the pick of one text.
#pragma once

#include "engine_core.hpp"
#include "swapguide.hpp"

namespace swapguide {

using core::kInFallback;
using core::kOutFallback;

// The module's tables (`_TAG_REASON_IN`, `_TAG_REASON_OUT`), read at call time.
nb::object tag_reason_in();
nb::object tag_reason_out();

// The text of the first tag of `matched_tags` that `reason_map` holds; else
// `fallback` when there are tags, else "".
nb::object best_reason(nb::handle matched_tags, nb::handle reason_map, nb::handle fallback);

}  // namespace swapguide

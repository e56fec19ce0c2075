// Answer categories read off a card's rules text, and the names that are
// never derived as sideboard entries.
#pragma once

#include "swapguide.hpp"

namespace swapguide {

// The compiled `_ANSWER_PHRASE` (also read by the segment classifier).
extern PyObject* g_answer_phrase;

// One of the ten answer categories as a str, or None. `meta` is an
// OracleMeta keyed by lower-case name; missing data gives None.
nb::object derive_category(nb::handle name, nb::handle meta);

// The skip set (a frozenset of lower-case names), filled once and kept as
// the module attribute `_DERIVE_SKIP`.
nb::object derive_skip();

}  // namespace swapguide

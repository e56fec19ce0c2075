// Sideboard entries for cards the hand table does not know, derived from
// their rules text in the hand table's own shape.
#pragma once

#include "swapguide.hpp"

namespace swapguide {

// The hand table's entry for `name` (returned as it is, even when empty),
// else a derived entry, else None. Derivation failures give None; a
// failing hand-table lookup raises.
nb::object sb_entry(nb::handle sb_tags_db, nb::handle name, nb::handle oracle_meta);

// The card's mana value from the host's card index; None for any failure.
nb::object index_mv(nb::handle name);

// A derived SideboardEntry dict or None; may raise on malformed data.
nb::object derive_sb_entry(nb::handle name, nb::handle oracle_meta);

}  // namespace swapguide

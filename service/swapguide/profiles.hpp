// Archetype profiles: the seed table, the pick for a format, the merge with
// what the cached archetype index proves, and the format's signature cards.
#pragma once

#include "swapguide.hpp"

namespace swapguide {

nb::object archetype_profiles();  // name -> list of per-format seed profiles
// The profile of `opp_archetype` that fits `your_format`, or None.
nb::object pick_profile(nb::handle profiles_by_name, nb::handle opp_archetype, nb::handle your_format);
nb::object derived_profile(nb::handle name, nb::handle fmt);  // dict, {} when none
// `profile` (None allowed) merged with the derived profile of `name`; never
// modifies `profile`.
nb::object with_derived(nb::handle profile, nb::handle name, nb::handle fmt);
bool in_index(nb::handle name, nb::handle fmt);
nb::object signature_cards(nb::handle fmt);  // set of lower-case names; callers only read it
nb::object archetype_tags(nb::handle opp_archetype, nb::handle your_format);  // new list

}  // namespace swapguide

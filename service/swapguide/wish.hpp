// Wish toolbox rules: which kinds of card the main deck's wishes can fetch.
#pragma once

#include "swapguide.hpp"

namespace swapguide {

nb::object wish_kinds(nb::handle deck_main, nb::handle oracle_meta);  // set of kinds
bool wishable(nb::handle card, nb::handle kinds, nb::handle oracle_meta);

}  // namespace swapguide

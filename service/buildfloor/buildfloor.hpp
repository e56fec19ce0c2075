#pragma once

#include "pyinterop.hpp"

namespace buildfloor {

void init_bindings(nb::module_& m);  // host names and the module's constants
void init_floor(nb::module_& m);     // required_version, is_outdated, status

}  // namespace buildfloor

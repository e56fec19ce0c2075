#pragma once

#include "pyinterop.hpp"

namespace tracescan {

// Call-time lookups of the module's attributes go through svc::mod_attr.
void init_binary(nb::module_& m);
void init_textlog(nb::module_& m);
void init_casting(nb::module_& m);

}  // namespace tracescan

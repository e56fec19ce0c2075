#pragma once

#include "pyinterop.hpp"

namespace tracescan {

// The module object, kept for call-time lookups of its attributes.
extern PyObject* g_module;

void init_binary(nb::module_& m);
void init_textlog(nb::module_& m);
void init_casting(nb::module_& m);

}  // namespace tracescan

// The module object of the extension this code is built into, and its
// attributes looked up at call time, so a host or test that rebinds one
// is honoured (see ARCHITECTURE.md, "Rebinding"). common/ is linked into
// each module separately, so every module has its own.
#pragma once

#include <nanobind/nanobind.h>

namespace svc {

namespace nb = nanobind;

// Set first thing in NB_MODULE; the module lives as long as the process.
void set_this_module(nb::handle m);
nb::handle this_module();

inline nb::object mod_attr(const char* name) { return nb::getattr(this_module(), name); }

}  // namespace svc

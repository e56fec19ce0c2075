#include "modattr.hpp"

namespace svc {

namespace {
PyObject* g_this_module = nullptr;
}

void set_this_module(nb::handle m) { g_this_module = m.ptr(); }
nb::handle this_module() { return g_this_module; }

}  // namespace svc

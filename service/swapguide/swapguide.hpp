#pragma once

#include "pyinterop.hpp"

namespace swapguide {

// The module object: its attributes (host bindings, caches) are looked up at
// call time so tests can rebind them.
extern PyObject* g_module;
using svc::mod_attr;

void init_curated(nb::module_& m);    // curated data store, guarded service imports
void init_profiles(nb::module_& m);   // archetype profiles
void init_wish(nb::module_& m);       // wish toolbox rules
void init_cardfacts(nb::module_& m);  // card facts
void init_derive(nb::module_& m);     // answer-category derivation
void init_segments(nb::module_& m);   // rules-text segment classifier
void init_derived(nb::module_& m);    // derived sideboard entries
void init_reasons(nb::module_& m);    // swap reasons
void init_engine(nb::module_& m);     // suggest_swapguide
void init_capi(nb::module_& m);       // the C-level entry point (_capi)

// Small helpers with the interpreter's semantics for plain values.
namespace py {

// `h or default_`
inline nb::object or_(nb::handle h, nb::handle default_) {
    return svc::truthy(h) ? nb::borrow(h) : nb::borrow(default_);
}
inline nb::object or_str(nb::handle h) { return or_(h, nb::str("")); }
inline nb::object or_list(nb::handle h) { return svc::truthy(h) ? nb::borrow(h) : nb::object(nb::list()); }

// `mapping.get(key, default_)` for any mapping
inline nb::object get(nb::handle mapping, nb::handle key, nb::handle default_ = nb::none()) {
    return svc::mapping_get(mapping, key, default_);
}
inline nb::object get(nb::handle mapping, const char* key, nb::handle default_ = nb::none()) {
    return svc::mapping_get(mapping, key, default_);
}

inline nb::object lower(nb::handle s) { return s.attr("lower")(); }
inline nb::object strip(nb::handle s) { return s.attr("strip")(); }
inline bool eq(nb::handle a, nb::handle b) { return svc::compare(a, b, Py_EQ); }
inline bool contains(nb::handle container, nb::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    svc::check(r >= 0);
    return r == 1;
}
inline double monotonic() {
    nb::object t = mod_attr("time").attr("monotonic")();
    double v = PyFloat_AsDouble(t.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

}  // namespace py

}  // namespace swapguide

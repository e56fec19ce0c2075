// Plain Python values read with the interpreter's semantics: mapping
// lookups and rich comparisons, raising what the interpreter raises.
#pragma once

#include <climits>

#include <nanobind/nanobind.h>

namespace svc {

namespace nb = nanobind;

// `mapping.get(key, default_)`: an exact dict is read directly (a key whose
// hash or comparison fails raises, as in Python); anything else, a dict
// subclass included, gets its own `get` called.
// `mapping_get(m, key)` is `m.get(key)` (its `get` called with one argument).
inline nb::object mapping_get(nb::handle mapping, nb::handle key, nb::handle default_) {
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject* v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::borrow(default_);
    }
    return mapping.attr("get")(key, default_);
}
inline nb::object mapping_get(nb::handle mapping, nb::handle key) {
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject* v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::none();
    }
    return mapping.attr("get")(key);
}
inline nb::object mapping_get(nb::handle mapping, const char* key, nb::handle default_) {
    return mapping_get(mapping, nb::str(key), default_);
}
inline nb::object mapping_get(nb::handle mapping, const char* key) { return mapping_get(mapping, nb::str(key)); }

// `a <op> b` (op: Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE) as a bool.
inline bool compare(nb::handle a, nb::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// An int object's value clamped to the int64 range, for code that only
// compares it; an error of the conversion propagates.
inline long long clamp_int(nb::handle v) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0) return LLONG_MIN;
    return x;
}

// An interned str kept for the process's life (a dict key or attribute
// name made once at import); a failure raises.
inline PyObject* intern(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (!o) throw nb::python_error();
    return o;
}

}  // namespace svc

// The UTF-8 of a str read in place, and a str made back from it: the interpreter keeps a str's UTF-8
// once made, so a view of it costs no copy per call on hot paths (card
// names per row, creature types per card).
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>

#include "pyinterop.hpp"

namespace svc {

// A view of the str's own UTF-8, valid while the str lives; nullopt when `h`
// is not a str. A str with lone surrogates has no UTF-8 of its own: its text
// as `as_utf8` gives it (surrogates escaped) goes into `spill`, and the view
// points there.
inline std::optional<std::string_view> utf8_view(nb::handle h, std::string& spill) {
    if (!PyUnicode_Check(h.ptr())) return std::nullopt;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
    if (p) return std::string_view(p, (size_t)n);
    PyErr_Clear();
    spill = *as_utf8(h);
    return std::string_view(spill);
}

// The str whose UTF-8 (as the interpreter makes it, lone surrogates in
// their three-byte form) is `utf8`: the way back from a view or a key.
inline nb::str str_of_utf8(std::string_view utf8) {
    PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), (Py_ssize_t)utf8.size(), "surrogatepass");
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

}  // namespace svc

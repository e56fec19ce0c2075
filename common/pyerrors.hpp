// Python errors: which ones a handler may swallow, and the interpreter's
// own message shapes for the errors we raise.
#pragma once

#include <nanobind/nanobind.h>

namespace svc {

namespace nb = nanobind;

// What `except Exception:` catches: KeyboardInterrupt, SystemExit and
// GeneratorExit are not ordinary and always pass through.
inline bool is_ordinary(const nb::python_error& e) { return e.matches(PyExc_Exception); }

// `try: body() except Exception: pass` — true when `body` finished, false
// when it raised an ordinary exception (then dropped); anything else
// propagates.
template <typename Body>
bool swallow_ordinary(Body&& body) {
    try {
        body();
        return true;
    } catch (nb::python_error& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

// TypeError "<what> must be <expected>, not <type of got>", the shape the
// interpreter's own argument checks use.
[[noreturn]] inline void raise_type_error(const char* what, const char* expected, nb::handle got) {
    PyErr_Format(PyExc_TypeError, "%s must be %s, not %.200s", what, expected, Py_TYPE(got.ptr())->tp_name);
    throw nb::python_error();
}

}  // namespace svc

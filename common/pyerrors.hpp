// Python errors: which ones a handler may swallow, and the interpreter's
// own message shapes for the errors we raise.
#pragma once

#include <exception>
#include <new>
#include <typeinfo>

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

// For a C entry point: the exception being handled, set as the Python error
// it stands for (nanobind's own as its binding layer maps them). Call it
// only inside a catch block.
inline void set_error_from_current() {
    try {
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::builtin_exception& e) {
        PyObject* type = PyExc_RuntimeError;
        switch (e.type()) {
            case nb::exception_type::stop_iteration: type = PyExc_StopIteration; break;
            case nb::exception_type::index_error: type = PyExc_IndexError; break;
            case nb::exception_type::key_error: type = PyExc_KeyError; break;
            case nb::exception_type::value_error: type = PyExc_ValueError; break;
            case nb::exception_type::type_error: type = PyExc_TypeError; break;
            case nb::exception_type::buffer_error: type = PyExc_BufferError; break;
            case nb::exception_type::import_error: type = PyExc_ImportError; break;
            case nb::exception_type::attribute_error: type = PyExc_AttributeError; break;
            default: break;
        }
        PyErr_SetString(type, e.what());
    } catch (const std::bad_cast&) {
        PyErr_SetString(PyExc_TypeError, "unable to convert a value");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unexpected C++ exception");
    }
}

}  // namespace svc

// Interpreter interop shared by every module: imports, patterns, console
// lines and Python-semantics conversions of plain values. Includes the
// other interpreter-facing helpers of common/ (errors, mapping lookups and
// comparisons, module attributes).
#pragma once

#include <nanobind/nanobind.h>

#include "modattr.hpp"
#include "pyerrors.hpp"
#include "pyvalues.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace nb = nanobind;

namespace svc {

// `import name` through the interpreter; raises the interpreter's ImportError.
nb::object import_module(const char* name);

// `from module import name`: a missing module or name raises ImportError, as
// the interpreter's own statement does.
nb::object import_name(const char* module, const char* name);

// Binds `from module import name` as attribute `as` (default: `name`) of `m`.
nb::object bind_name(nb::module_& m, const char* module, const char* name,
                     const char* as = nullptr);

// `re.compile(pattern, flags)` with a str or a bytes pattern.
nb::object compile_re(std::string_view pattern, int flags = 0);
nb::object compile_re_bytes(std::string_view pattern, int flags = 0);
int re_flag(const char* name);  // e.g. "IGNORECASE"

// One line on sys.stdout (so pytest's capture and host redirects see it).
void print_line(std::string_view line, bool flush = true);

// Python truthiness; propagates the object's own error.
bool truthy(nb::handle h);

// str(h) as UTF-8 (surrogates escaped rather than failing).
std::string to_str(nb::handle h);

// The UTF-8 of a str object; nullopt when `h` is not a str.
std::optional<std::string> as_utf8(nb::handle h);

// The bytes of a bytes-like object (bytes, bytearray, memoryview);
// nullopt for anything else.
std::optional<std::string> as_bytes(nb::handle h);

// A Python int as long long; nullopt when not an int (bool counts as int,
// as in Python) or out of range.
std::optional<long long> as_int(nb::handle h);

// A str from UTF-8 that may hold invalid sequences: the interpreter's own
// decoder with errors="replace".
nb::str decode_replace(std::string_view raw);

// Same, with undecodable bytes dropped (errors="ignore").
nb::str decode_ignore(std::string_view raw);

// mapping.get(key) with Python semantics; `default_` when missing (the
// same as mapping_get of pyvalues.hpp).
nb::object dict_get(nb::handle mapping, const char* key,
                    nb::handle default_ = nb::none());

// Attribute of module object `m` looked up at call time, so tests and
// hosts that rebind it are honoured.
nb::object module_attr(nb::handle m, const char* name);

// `with obj: return body()` for objects with close(): closes `obj` after
// `body` returns or throws; a failing close after a failure is ignored so
// the first error is the one that propagates.
template <typename Body>
auto with_closing(nb::handle obj, Body&& body) -> decltype(body()) {
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            obj.attr("close")();
            return;
        } else {
            auto r = body();
            obj.attr("close")();
            return r;
        }
    } catch (...) {
        try {
            obj.attr("close")();
        } catch (nb::python_error&) {
        }
        throw;
    }
}

// Raises a Python exception of `type` with `text`.
[[noreturn]] inline void raise(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw nb::python_error();
}

// Raises the pending Python error if `ok` is false (for raw C API calls).
inline void check(bool ok) {
    if (!ok) throw nb::python_error();
}

}  // namespace svc

#include "pyinterop.hpp"

namespace svc {

nb::object import_module(const char* name) {
    PyObject* mod = PyImport_ImportModule(name);
    if (!mod) throw nb::python_error();
    return nb::steal(mod);
}

nb::object import_name(const char* module, const char* name) {
    nb::object mod = import_module(module);
    PyObject* val = PyObject_GetAttrString(mod.ptr(), name);
    if (val) return nb::steal(val);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
    throw nb::python_error();
}

nb::object bind_name(nb::module_& m, const char* module, const char* name, const char* as) {
    nb::object v = import_name(module, name);
    m.attr(as ? as : name) = v;
    return v;
}

// Patterns are compiled at import, under the import lock, so this first
// lookup never races. Kept for the process's life, never released.
static nb::handle re_compile_fn() {
    static PyObject* fn = nullptr;
    if (!fn) fn = import_name("re", "compile").release().ptr();
    return fn;
}

nb::object compile_re(std::string_view pattern, int flags) {
    nb::str p(pattern.data(), pattern.size());
    return re_compile_fn()(p, flags);
}

nb::object compile_re_bytes(std::string_view pattern, int flags) {
    nb::bytes p(pattern.data(), pattern.size());
    return re_compile_fn()(p, flags);
}

int re_flag(const char* name) {
    return nb::cast<int>(nb::int_(import_name("re", name)));
}

void print_line(std::string_view line, bool flush) {
    nb::object out = nb::borrow(PySys_GetObject("stdout"));
    if (!out.is_valid() || out.is_none()) return;
    std::string text(line);
    text.push_back('\n');
    out.attr("write")(decode_replace(text));
    if (flush) out.attr("flush")();
}

bool truthy(nb::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

std::string to_str(nb::handle h) {
    nb::object s = nb::steal(PyObject_Str(h.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    auto u = as_utf8(s);
    return u ? *u : std::string();
}

std::optional<std::string> as_utf8(nb::handle h) {
    if (!PyUnicode_Check(h.ptr())) return std::nullopt;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
    if (p) return std::string(p, (size_t)n);
    // Lone surrogates: encode them escaped instead of failing.
    PyErr_Clear();
    nb::object b = nb::steal(PyUnicode_AsEncodedString(h.ptr(), "utf-8", "backslashreplace"));
    if (!b.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(b.ptr()), (size_t)PyBytes_GET_SIZE(b.ptr()));
}

std::optional<std::string> as_bytes(nb::handle h) {
    PyObject* o = h.ptr();
    if (PyBytes_Check(o)) return std::string(PyBytes_AS_STRING(o), (size_t)PyBytes_GET_SIZE(o));
    if (PyByteArray_Check(o))
        return std::string(PyByteArray_AS_STRING(o), (size_t)PyByteArray_GET_SIZE(o));
    if (PyMemoryView_Check(o)) {
        nb::object b = nb::steal(PyObject_Bytes(o));
        if (!b.is_valid()) throw nb::python_error();
        return std::string(PyBytes_AS_STRING(b.ptr()), (size_t)PyBytes_GET_SIZE(b.ptr()));
    }
    return std::nullopt;
}

std::optional<long long> as_int(nb::handle h) {
    if (!PyLong_Check(h.ptr())) return std::nullopt;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
    if (overflow || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

nb::str decode_replace(std::string_view raw) {
    PyObject* s = PyUnicode_DecodeUTF8(raw.data(), (Py_ssize_t)raw.size(), "replace");
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

nb::str decode_ignore(std::string_view raw) {
    PyObject* s = PyUnicode_DecodeUTF8(raw.data(), (Py_ssize_t)raw.size(), "ignore");
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

nb::object dict_get(nb::handle mapping, const char* key, nb::handle default_) {
    return mapping_get(mapping, key, default_);
}

nb::object module_attr(nb::handle m, const char* name) {
    return nb::getattr(m, name);
}

}  // namespace svc

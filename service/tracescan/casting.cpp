// Casting methods: the phrase table that says how a spell was cast, read
// from data/casting_methods.json, and the scan of a cast line's tail.
#include <string>
#include <string_view>

#include "bytes_view.hpp"
#include "tracescan.hpp"

namespace tracescan {
namespace {

// Bound at import so a first call on a reader thread never imports.
PyObject* g_io_open = nullptr;
PyObject* g_json_load = nullptr;
PyObject* g_abspath = nullptr;
PyObject* g_dirname = nullptr;
PyObject* g_join = nullptr;

constexpr const char* kTableAttr = "_CASTING_METHODS";

nb::dict empty_table() {
    nb::dict t;
    t["methods"] = nb::dict();
    t["free"] = nb::steal(PyFrozenSet_New(nullptr));
    return t;
}

// <module file>/../../data/casting_methods.json, from the module's
// __file__ as it is at call time.
nb::object table_path() {
    nb::object file = svc::mod_attr("__file__");
    nb::handle abspath(g_abspath), dirname(g_dirname), join(g_join);
    nb::object root = dirname(dirname(abspath(file)));
    return join(root, "data", "casting_methods.json");
}

nb::dict load_table() {
    nb::object f = nb::handle(g_io_open)(table_path(), "r", nb::arg("encoding") = "utf-8");
    nb::object raw = svc::with_closing(f, [&] { return nb::handle(g_json_load)(f); });
    // raw.get(...) or {}: a missing, null or empty member means none.
    nb::object methods_raw = svc::mapping_get(raw, "methods");
    if (!svc::truthy(methods_raw)) methods_raw = nb::dict();
    nb::dict methods;
    for (nb::handle item : methods_raw.attr("items")()) {
        nb::object key = item[0];
        methods[key.attr("lower")()] = item[1];
    }
    nb::object free_raw = svc::mapping_get(raw, "free_effective_cost");
    if (!svc::truthy(free_raw)) free_raw = nb::list();
    PyObject* free = PyFrozenSet_New(free_raw.ptr());
    svc::check(free != nullptr);
    nb::dict t;
    t["methods"] = methods;
    t["free"] = nb::steal(free);
    return t;
}

nb::object casting_methods() {
    nb::handle m = svc::this_module();
    nb::object cur = nb::getattr(m, kTableAttr, nb::none());
    if (!cur.is_none()) return cur;
    nb::object table;
    try {
        table = load_table();
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        // Any failure leaves the empty table for the rest of the process.
        table = empty_table();
    }
    nb::setattr(m, kTableAttr, table);
    return table;
}

// The table through the module's `_casting_methods`, looked up at call time
// (a host or a test may rebind it).
nb::object current_table() { return svc::mod_attr("_casting_methods")(); }

nb::object scan_cast_tail(nb::handle tail_h) {
    nb::object none_true = nb::make_tuple(nb::none(), true);
    if (!PyBytes_Check(tail_h.ptr()) && !PyByteArray_Check(tail_h.ptr())) return none_true;
    svc::BytesView raw;
    if (!raw.open(tail_h)) return none_true;
    nb::object low = svc::decode_ignore(raw.view()).attr("lower")();
    auto text = svc::as_utf8(low);
    if (!text) return none_true;

    nb::object table = current_table();
    nb::object methods = table["methods"];
    // Positions are compared in bytes: for valid UTF-8 the order of first
    // occurrences is the same as in characters.
    size_t best_pos = std::string::npos;
    nb::object best;
    for (nb::handle item : methods.attr("items")()) {
        nb::object phrase = item[0];
        auto p = svc::as_utf8(phrase);
        if (!p) continue;
        size_t pos = std::string_view(*text).find(*p);
        if (pos == std::string::npos) continue;
        if (best_pos == std::string::npos || pos < best_pos) {
            best_pos = pos;
            best = nb::borrow(item[1]);
        }
    }
    if (best_pos == std::string::npos) return none_true;
    // An entry that is not an object names no method and no zone.
    if (!PyDict_Check(best.ptr())) return none_true;
    nb::object method = svc::dict_get(best, "method");
    PyObject* fl = PyDict_GetItemString(best.ptr(), "from_library");
    bool from_library = fl ? svc::truthy(fl) : true;
    return nb::make_tuple(method, from_library);
}

bool is_free_effective_cost(nb::handle method) {
    if (!svc::truthy(method)) return false;
    nb::object table = current_table();
    nb::object free = table["free"];
    int r = PySequence_Contains(free.ptr(), method.ptr());
    if (r < 0) {
        // An unhashable value is no method name.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            return false;
        }
        throw nb::python_error();
    }
    return r == 1;
}

}  // namespace

void init_casting(nb::module_& m) {
    g_io_open = svc::import_name("io", "open").release().ptr();
    g_json_load = svc::import_name("json", "load").release().ptr();
    g_abspath = svc::import_name("os.path", "abspath").release().ptr();
    g_dirname = svc::import_name("os.path", "dirname").release().ptr();
    g_join = svc::import_name("os.path", "join").release().ptr();

    m.attr(kTableAttr) = nb::none();
    m.def("_casting_methods", &casting_methods);
    m.def("scan_cast_tail", &scan_cast_tail, nb::arg("tail").none(),
          nb::sig("def scan_cast_tail(tail: bytes | None) -> tuple[str | None, bool]"));
    m.def("is_free_effective_cost", &is_free_effective_cost, nb::arg("method").none(),
          nb::sig("def is_free_effective_cost(method: str | None) -> bool"));
}

}  // namespace tracescan

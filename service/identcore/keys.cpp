// Card keys, deck counts, fingerprints and the module's constants.
#include <algorithm>
#include <cmath>

#include <nanobind/stl/string.h>

#include "identcore.hpp"
#include "pyvalues.hpp"
#include "str_view.hpp"
#include "keys_core.hpp"

using namespace nb::literals;

namespace identcore {

Names k;

namespace {

// Kept for the process's life: bound once at import, under the import lock.
PyObject* g_counter = nullptr;   // collections.Counter
PyObject* g_mapping = nullptr;   // collections.abc.Mapping
PyObject* g_sha256 = nullptr;    // hashlib.sha256
PyObject* g_empty = nullptr;     // ""
PyObject* g_strip = nullptr;     // "strip"
PyObject* g_lower = nullptr;     // "lower"
PyObject* g_split = nullptr;     // "split"


// The key's text as UTF-8 with lone surrogates passed through.
void encode_key(PyObject* s, Key& out) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (p) {
        out.assign(p, (size_t)n);
        return;
    }
    PyErr_Clear();
    nb::object b = nb::steal(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
    if (!b.is_valid()) throw nb::python_error();
    out.assign(PyBytes_AS_STRING(b.ptr()), (size_t)PyBytes_GET_SIZE(b.ptr()));
}

// Text outside ASCII, or with a slash: the interpreter's own strip, lower
// and face-splitting pattern, so keys agree with every other Python reader.
void interpreter_key(PyObject* name, Key& out) {
    nb::object s = nb::steal(PyUnicode_FromObject(name));  // an exact str
    if (!s.is_valid()) throw nb::python_error();
    s = nb::steal(PyObject_CallMethodNoArgs(s.ptr(), g_strip));
    if (!s.is_valid()) throw nb::python_error();
    s = nb::steal(PyObject_CallMethodNoArgs(s.ptr(), g_lower));
    if (!s.is_valid()) throw nb::python_error();
    Py_ssize_t len = PyUnicode_GET_LENGTH(s.ptr());
    Py_ssize_t at = PyUnicode_FindChar(s.ptr(), '/', 0, len, 1);
    if (at == -2) throw nb::python_error();
    if (at >= 0) {
        nb::object pat = mod_attr("_FACE_SPLIT_RE");
        nb::object parts = pat.attr("split")(s, 1);
        nb::object first = parts[0];
        if (!PyUnicode_Check(first.ptr())) {
            PyErr_Format(PyExc_TypeError, "face split gave %.200s, not str", Py_TYPE(first.ptr())->tp_name);
            throw nb::python_error();
        }
        s = first;
    }
    encode_key(s.ptr(), out);
}

}  // namespace

Count copies_of(PyObject* v) {
    if (PyLong_CheckExact(v)) return count_from_int(v);
    if (v == Py_None || v == Py_False) return Count{};
    if (v == Py_True) return Count::of(1);
    // int(copies or 0), exactly as the interpreter reads it.
    if (!svc::truthy(v)) return Count{};
    if (PyFloat_CheckExact(v)) {
        double d = PyFloat_AS_DOUBLE(v);
        if (std::isfinite(d) && std::fabs(d) < 9.0e18) return Count::of((long long)d);
    }
    nb::object i = nb::steal(PyNumber_Long(v));
    if (!i.is_valid()) throw nb::python_error();
    return count_from_int(i.ptr());
}

namespace {

nb::object pair_item(PyObject* row, Py_ssize_t i) {
    if (PyList_CheckExact(row) || PyTuple_CheckExact(row)) {
        Py_ssize_t n = PyList_CheckExact(row) ? PyList_GET_SIZE(row) : PyTuple_GET_SIZE(row);
        if (i >= n) {
            PyErr_SetString(PyExc_IndexError, PyList_CheckExact(row) ? "list index out of range"
                                                                      : "tuple index out of range");
            throw nb::python_error();
        }
        return nb::borrow(PyList_CheckExact(row) ? PyList_GET_ITEM(row, i) : PyTuple_GET_ITEM(row, i));
    }
    nb::object idx = nb::steal(PyLong_FromSsize_t(i));
    nb::object v = nb::steal(PyObject_GetItem(row, idx.ptr()));
    if (!v.is_valid()) throw nb::python_error();
    return v;
}

// The value under `key` when present (present-but-null included).
bool lookup(PyObject* row, PyObject* key, bool is_dict, nb::object& out) {
    if (is_dict) {
        PyObject* v = PyDict_GetItemWithError(row, key);
        if (!v) {
            if (PyErr_Occurred()) throw nb::python_error();
            return false;
        }
        out = nb::borrow(v);
        return true;
    }
    int has = PySequence_Contains(row, key);
    if (has < 0) throw nb::python_error();
    if (!has) return false;
    out = nb::steal(PyObject_GetItem(row, key));
    if (!out.is_valid()) throw nb::python_error();
    return true;
}

}  // namespace

void card_key_into(PyObject* name, Key& out) {
    if (name == Py_None) {
        out.clear();
        return;
    }
    if (!PyUnicode_Check(name)) svc::raise_type_error("card name", "str or None", name);
    if (PyUnicode_IS_ASCII(name) &&
        ascii_key((const char*)PyUnicode_DATA(name), (size_t)PyUnicode_GET_LENGTH(name), out))
        return;
    nb::object hold = nb::borrow(name);
    interpreter_key(name, out);
}

nb::str key_to_py(std::string_view key) { return svc::str_of_utf8(key); }

nb::object Count::to_py() const {
    if (big.is_valid()) return big;
    return nb::steal(PyLong_FromLongLong(v));
}

std::string Count::decimal() const {
    if (!big.is_valid()) return std::to_string(v);
    return svc::to_str(big);
}

Count count_from_int(PyObject* i) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    Count c;
    if (overflow) {
        nb::object exact = nb::steal(PyNumber_Long(i));  // an exact int, never a subclass
        if (!exact.is_valid()) throw nb::python_error();
        c.big = exact;
        c.big_sign = overflow;
    } else {
        c.v = v;
    }
    return c;
}

Count count_add(const Count& a, const Count& b) {
    long long r;
    if (!a.big.is_valid() && !b.big.is_valid() && !__builtin_add_overflow(a.v, b.v, &r))
        return Count::of(r);
    nb::object s = nb::steal(PyNumber_Add(a.to_py().ptr(), b.to_py().ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return count_from_int(s.ptr());
}

bool count_ge(const Count& a, const Count& b) {
    if (!a.big.is_valid() && !b.big.is_valid()) return a.v >= b.v;
    return svc::compare(a.to_py(), b.to_py(), Py_GE);
}

void DeckCounts::add(const Key& key, const Count& c) {
    auto it = pos.find(key);
    if (it == pos.end()) {
        pos.emplace(key, items.size());
        items.emplace_back(key, c);
    } else {
        Count& t = items[it->second].second;
        t = count_add(t, c);
    }
}

const Count* DeckCounts::find(const Key& key) const {
    auto it = pos.find(key);
    return it == pos.end() ? nullptr : &items[it->second].second;
}

bool is_mapping(nb::handle h) {
    if (PyDict_Check(h.ptr())) return true;
    int r = PyObject_IsInstance(h.ptr(), g_mapping);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

nb::object map_get(nb::handle mapping, PyObject* key, nb::handle dflt, const char* what) {
    if (!is_mapping(mapping)) svc::raise_type_error(what, "a mapping", mapping);
    return svc::mapping_get(mapping, key, dflt);
}

void RowReader::fields(PyObject* row, nb::object& name, nb::object& cnt, bool& have_cnt) {
    have_cnt = true;
    bool dict = PyDict_Check(row);
    if (dict || (!PyList_CheckExact(row) && !PyTuple_CheckExact(row) && is_mapping(row))) {
        if (!lookup(row, k.name, dict, name) && !lookup(row, k.n, dict, name))
            name = nb::borrow(g_empty);
        if (!lookup(row, k.count, dict, cnt) && !lookup(row, k.c, dict, cnt)) have_cnt = false;
    } else {
        name = pair_item(row, 0);
        cnt = pair_item(row, 1);
    }
}

bool RowReader::read(PyObject* row, Key& key, Count& copies) {
    nb::object name, cnt;
    bool have_cnt;
    fields(row, name, cnt, have_cnt);
    card_key_into(name.ptr(), key);
    if (key.empty()) return false;
    copies = have_cnt ? copies_of(cnt.ptr()) : Count::of(1);
    return copies.positive();
}

DeckCounts read_counts(nb::handle rows) {
    DeckCounts dc;
    RowReader rr;
    rr.each(rows, [&](const Key& key, const Count& c) { dc.add(key, c); });
    return dc;
}

namespace {

nb::str card_key_py(nb::handle name) {
    Key out;
    card_key_into(name.ptr(), out);
    return key_to_py(out);
}

nb::object counts_py(nb::handle rows) {
    DeckCounts dc = read_counts(rows);
    nb::object counter = nb::steal(PyObject_CallNoArgs(g_counter));
    if (!counter.is_valid()) throw nb::python_error();
    for (auto& [key, c] : dc.items) svc::check(PyDict_SetItem(counter.ptr(), key_to_py(key).ptr(), c.to_py().ptr()) == 0);
    return counter;
}

Pairs sorted_pairs(const DeckCounts& dc) {
    Pairs out;
    out.reserve(dc.items.size());
    for (auto& [key, c] : dc.items) out.emplace_back(std::string_view(key), c.decimal());
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return out;
}

std::string fingerprint(nb::handle main, nb::handle side) {
    DeckCounts m = read_counts(main);
    DeckCounts s = read_counts(side);
    std::string text = fingerprint_text(sorted_pairs(m), sorted_pairs(s));
    nb::bytes data(text.data(), text.size());
    nb::object h = nb::steal(PyObject_CallOneArg(g_sha256, data.ptr()));
    if (!h.is_valid()) throw nb::python_error();
    auto hex = svc::as_utf8(h.attr("hexdigest")());
    if (!hex) svc::raise(PyExc_TypeError, "hexdigest gave no text");
    return hex->substr(0, 20);
}

using svc::intern;

}  // namespace

void init_keys(nb::module_& m) {
    k = Names{intern("name"),       intern("n"),          intern("count"),
              intern("c"),          intern("w"),          intern("p"),
              intern("main"),       intern("side"),       intern("sideboard"),
              intern("signature"),  intern("archetypes"), intern("family"),
              intern("identity_lands"), intern("representatives"), intern("variant"),
              intern("id"),         intern("version"),    intern("built_at"),
              intern("rules"),      intern("variants"),   intern("board"),
              intern("cards"),      intern("min_distinct"), intern("min_copies"),
              intern("all"),        intern("any"),        intern("not"),
              intern("either")};
    g_empty = intern("");
    g_strip = intern("strip");
    g_lower = intern("lower");
    g_split = intern("split");
    g_counter = svc::import_name("collections", "Counter").release().ptr();
    g_mapping = svc::import_name("collections.abc", "Mapping").release().ptr();
    g_sha256 = svc::import_name("hashlib", "sha256").release().ptr();

    m.attr("VERSION") = "rules-exemplars-3";
    nb::set basics;
    const char* six[] = {"plains", "island", "swamp", "mountain", "forest", "wastes"};
    for (const char* b : six) basics.add(nb::str(b));
    nb::set snow;
    for (const char* b : six) snow.add(nb::str((std::string("snow-covered ") + b).c_str()));
    m.attr("BASICS") = nb::steal(PyNumber_Or(basics.ptr(), snow.ptr()));
    m.attr("FAMILY_MARGIN") = 0.15;
    m.attr("TIE_MIN_CARDS") = 4;
    // Cuts a name at its first face separator: a slash or two, blanks around.
    m.attr("_FACE_SPLIT_RE") = svc::compile_re(R"(\s*//?\s*)");

    m.def("card_key", &card_key_py, "name"_a.none(),
          nb::sig("def card_key(name: str | None) -> str"),
          "The card key of a name: trimmed, lower-cased, cut to its first face.");
    m.def("counts", &counts_py, "rows"_a.none(),
          nb::sig("def counts(rows: collections.abc.Iterable[object] | None) -> "
                  "collections.Counter[str]"),
          "Copies per card key of deck rows (mappings or (name, copies) pairs).");
    m.def("fingerprint", &fingerprint, "main"_a.none(), "side"_a.none() = nb::none(),
          nb::sig("def fingerprint(main: collections.abc.Iterable[object] | None, "
                  "side: collections.abc.Iterable[object] | None = None) -> str"),
          "20 hex digits of SHA-256 over the sorted counts of main deck and sideboard.");
}

}  // namespace identcore

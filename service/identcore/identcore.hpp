#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyinterop.hpp"

namespace identcore {

// The module object: constants and helpers a caller may rebind are looked up
// on it at call time.
extern PyObject* g_module;
inline nb::object mod_attr(const char* name) { return nb::getattr(nb::handle(g_module), name); }

// Each concern lives in its own .cpp file with an init_* that identcore.cpp
// calls in this order; later ones use what earlier ones define.
void init_keys(nb::module_& m);            // constants, card_key, counts, fingerprint
void init_rules(nb::module_& m);           // evaluate_rule, rule_details
void init_representative(nb::module_& m);  // representative_match
void init_estimator(nb::module_& m);       // _observed, _ranked, identify_names, tied_names

// --- Card keys and counts (keys.cpp), shared by every concern ---

// A card key inside C++: the key's UTF-8 with lone surrogates passed through,
// so byte order equals the interpreter's code-point order of the key.
using Key = std::string;

// The card key of `name` (None or str; anything else raises TypeError).
void card_key_into(PyObject* name, Key& out);
nb::str key_to_py(std::string_view key);

// An exact copy count: a machine integer, or the interpreter's int when the
// value does not fit one.
struct Count {
    long long v = 0;
    nb::object big;  // set (and v unused) when outside long long
    int big_sign = 0;

    static Count of(long long x) { Count c; c.v = x; return c; }
    bool positive() const { return big.is_valid() ? big_sign > 0 : v > 0; }
    nb::object to_py() const;
    std::string decimal() const;
};
Count count_add(const Count& a, const Count& b);
bool count_ge(const Count& a, const Count& b);  // a >= b
// Reads an int object (bool included) exactly.
Count count_from_int(PyObject* i);

// Deck counts: card key to total copies, keys in the order first counted.
struct DeckCounts {
    std::vector<std::pair<Key, Count>> items;
    std::unordered_map<Key, size_t> pos;

    void add(const Key& k, const Count& c);
    const Count* find(const Key& k) const;
};

// Walks `rows` the way counts() reads them and calls fn(key, copies) for
// every row counted (non-empty key, copies above 0), in order. Raises what
// counts() raises.
class RowReader {
public:
    template <typename F>
    void each(nb::handle rows, F&& fn);

private:
    // Reads one row; false when it is skipped.
    bool read(PyObject* row, Key& key, Count& copies);
    Key key_;
};

DeckCounts read_counts(nb::handle rows);

// Iterates a container, holding a strong reference to each item while the
// callback runs; exact lists are walked by index with the size re-read at
// every step, so a callback that changes the list never invalidates anything.
template <typename F>
void each_item(nb::handle seq, F&& fn) {
    PyObject* s = seq.ptr();
    if (PyList_CheckExact(s)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(s); ++i) {
            nb::object item = nb::borrow(PyList_GET_ITEM(s, i));
            fn(item.ptr());
        }
        return;
    }
    if (PyTuple_CheckExact(s)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(s); ++i) fn(PyTuple_GET_ITEM(s, i));
        return;
    }
    nb::object it = nb::steal(PyObject_GetIter(s));
    if (!it.is_valid()) throw nb::python_error();
    for (;;) {
        nb::object item = nb::steal(PyIter_Next(it.ptr()));
        if (!item.is_valid()) {
            if (PyErr_Occurred()) throw nb::python_error();
            break;
        }
        fn(item.ptr());
    }
}

template <typename F>
void RowReader::each(nb::handle rows, F&& fn) {
    if (rows.is_none() || !svc::truthy(rows)) return;
    Count copies;
    each_item(rows, [&](PyObject* row) {
        if (read(row, key_, copies)) fn(key_, copies);
    });
}

// mapping.get(key) for a dict or any other mapping; `dflt` when absent.
// Raises TypeError naming `what` for an object that is not a mapping.
nb::object map_get(nb::handle mapping, PyObject* key, nb::handle dflt, const char* what);
bool is_mapping(nb::handle h);

// Interned key strings used on hot paths.
struct Names {
    PyObject *name, *n, *count, *c, *w, *p, *main, *side, *sideboard, *signature, *archetypes,
        *family, *identity_lands, *representatives, *variant, *id, *version, *built_at, *rules,
        *variants, *board, *cards, *min_distinct, *min_copies, *all, *any, *not_, *either;
};
extern Names k;

}  // namespace identcore

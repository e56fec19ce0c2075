#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyinterop.hpp"

namespace identcore {

// Constants and helpers a caller may rebind are looked up on the module
// object at call time.
using svc::mod_attr;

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

class KeyProbe;

// Walks `rows` the way counts() reads them and calls fn(key, copies) for
// every row counted (non-empty key, copies above 0), in order. Raises what
// counts() raises.
class RowReader {
public:
    template <typename F>
    void each(nb::handle rows, F&& fn);

    // Same rows, same errors, but the key is only looked up: fn(index) for
    // every counted row whose key is a member of the probe's table.
    template <typename F>
    void each_probed(nb::handle rows, KeyProbe& probe, F&& fn);

private:
    // Reads one row; false when it is skipped.
    bool read(PyObject* row, Key& key, Count& copies);
    // The row's name and copies (present, or absent: 1 copy).
    void fields(PyObject* row, nb::object& name, nb::object& copies, bool& have_copies);
    Key key_;
};

Count copies_of(PyObject* v);

DeckCounts read_counts(nb::handle rows);

// Iterates a container, holding a strong reference to each item while the
// callback runs; exact lists are walked by index with the size re-read at
// every step, so a callback that changes the list never invalidates anything.
template <typename F>
void each_item(nb::handle seq, F&& fn) {
    PyObject* s = seq.ptr();
    if (PyList_CheckExact(s)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(s); ++i) {
            // Rows of an index lie all over the heap: ask for the next ones early.
            if (i + 4 < PyList_GET_SIZE(s)) __builtin_prefetch(PyList_GET_ITEM(s, i + 4));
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

// --- Sets of card keys for the estimator (evidence.cpp) ---

// Card keys with dense indices (0, 1, ... in insertion order) and a
// hashed lookup; small and allocation-free on lookups.
class KeyTable {
public:
    int find(std::string_view key) const;  // -1 when absent
    int insert(std::string_view key);      // the index, new or existing
    size_t size() const { return keys_.size(); }
    const Key& key(size_t i) const { return keys_[i]; }
    const std::vector<Key>& keys() const { return keys_; }

private:
    void grow();
    std::vector<Key> keys_;
    std::vector<size_t> hashes_;
    std::vector<int> slots_;  // -1 empty
    size_t mask_ = 0;
};

// Finds names in a KeyTable by their card key. Most names that are not
// members are turned away by the key's first letter and length before the
// key is built; the answer is the same as card_key_into() and find().
class KeyProbe {
public:
    static constexpr int kEmpty = -2;  // the name's key is empty
    explicit KeyProbe(const KeyTable& t);
    int find(PyObject* name);  // member index, -1 or kEmpty; raises as card_key_into

private:
    const KeyTable& table_;
    uint64_t lengths_[32] = {};  // by first byte & 31: bit (length & 63)
    Key buf_;
    // Names the interpreter keys (a slash, or letters outside ASCII) recur
    // across an index's lists: each distinct text is keyed once per probe.
    std::unordered_map<std::string, int> slow_;
};

template <typename F>
void RowReader::each_probed(nb::handle rows, KeyProbe& probe, F&& fn) {
    if (rows.is_none() || !svc::truthy(rows)) return;
    nb::object name, cnt;
    bool have_cnt;
    each_item(rows, [&](PyObject* row) {
        fields(row, name, cnt, have_cnt);
        int at = probe.find(name.ptr());
        if (at == KeyProbe::kEmpty) return;
        if (!(have_cnt ? copies_of(cnt.ptr()) : Count::of(1)).positive()) return;
        if (at >= 0) fn(at);
    });
}

// Membership of card keys in a caller's container: a table for a set or
// frozenset of str, otherwise the container's own `in`, asked once per key.
// Members get dense indices in either case.
class Members {
public:
    Members() = default;
    explicit Members(KeyTable t) : table_(std::move(t)) {}
    static Members of(nb::handle container);
    int index_of(const Key& key);  // -1 when not a member
    bool contains(const Key& key) { return index_of(key) >= 0; }
    // index_of(card key of name); for a table of a set of str through a
    // KeyProbe made on first use.
    int probe(PyObject* name, Key& buf);
    bool exact() const { return !py_.is_valid(); }
    const KeyTable& table() const { return table_; }

private:
    KeyTable table_;
    nb::object py_;  // the container, when not a set of str
    KeyTable absent_;
    std::unique_ptr<KeyProbe> probe_;
};

// The str elements of the module's BASICS (a set), read at call time.
std::vector<Key> basics_keys();

// The observation step: observed keys (names that are not empty, keyed,
// without BASICS) and land keys (every land keyed, with BASICS). `skip_empty`
// is false for the representative match, which keys every name.
struct Evidence {
    KeyTable obs;   // keys in ascending order: index order is sorted order
    KeyTable land;
};
Evidence observe(nb::handle names, nb::handle lands, bool skip_empty);

// The evidence as the interpreter's sets, as _observed returns them.
nb::tuple evidence_sets(const Evidence& ev);

// float(v or 0.0), as the interpreter reads weights and presences.
double float_or_zero(PyObject* v);

// One archetype the evidence supports, as the ranking step keeps it.
struct RankRow {
    double score = 0.0;
    std::vector<Key> keys;  // signature hits, then staple hits
    nb::object matched;     // the Python list, built when first needed
    nb::object entry;       // the index's own object
    nb::object matched_list();
    size_t matched_len() const;
};
std::vector<RankRow> rank(Members& names, Members& lands, nb::handle index);

// The representative match over prepared evidence.
nb::dict representative_core(const Evidence& ev, nb::handle index);

// `entry.get("family") or entry["name"]`.
nb::object family_of(nb::handle entry);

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

// The curated data store: source order of the curated files, the data pack,
// the three cached tables and a name index over any curated table.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "swapguide.hpp"

namespace swapguide {

// The source order of one curated file (loose or packed); {} when nothing
// serves, after the console line. Raises TypeError for a non-str name.
nb::object load_json(nb::handle filename);
nb::object load_pack();       // the pack's object, loaded at most once
nb::object data_dir();        // str: the data directory
bool is_frozen();             // sys.frozen is true

// The three cached tables (module attributes `_SB_CARD_TAGS`, ...), filled
// on first use without their "_" keys. Callers treat them as read-only.
nb::object sb_card_tags();
nb::object main_card_categories();
nb::object anti_fit_rules();

// The module cache attribute `cache`, running `fill` (which stores it) when
// it is None. First fills run one at a time across threads (the GIL is let
// go while waiting), so no thread is served another's half-done fill, such
// as the pack's empty placeholder while the pack is still being read.
nb::object first_fill(const char* cache, const std::function<void()>& fill);

// O(1) name lookups over one curated table (a dict keyed by card name or
// category). Values are the table's own objects (strong references held by
// the index), never None; "_" keys are left out.
struct TableIndex {
    TableIndex() = default;
    TableIndex(const TableIndex&) = delete;
    TableIndex& operator=(const TableIndex&) = delete;
    ~TableIndex();  // drops its references; needs the GIL

    // key exactly as the table spells it
    std::unordered_map<std::string, PyObject*> exact;
    // key cut at its first " // " and trimmed: the first entry in table order
    std::unordered_map<std::string, PyObject*> front;
    // card key (trimmed, lower-cased, cut at the first "/" or "//" with the
    // blanks around it): the first entry in table order
    std::unordered_map<std::string, PyObject*> by_card_key;

    // Borrowed value, or nullptr when absent.
    PyObject* get_exact(std::string_view k) const { return find(exact, k); }
    PyObject* get_front(std::string_view k) const { return find(front, k); }
    PyObject* get_card_key(std::string_view k) const { return find(by_card_key, k); }

  private:
    static PyObject* find(const std::unordered_map<std::string, PyObject*>& m, std::string_view k) {
        auto it = m.find(std::string(k));
        return it == m.end() ? nullptr : it->second;
    }
};

// The index of `table`, built on first use and kept (for a few tables at a
// time) while that dict object is unchanged; a changed dict is indexed
// afresh. Empty pointer when `table` is not a dict. Needs the GIL, also
// where the last holder drops the pointer.
std::shared_ptr<const TableIndex> index_for(nb::handle table);

// The card key of a name (the rule shared with archetype recognition).
std::string card_key(std::string_view name);

// The part of a table key before its first " // ", trimmed.
std::string front_face(std::string_view key);

}  // namespace swapguide

#pragma once

#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "pyinterop.hpp"

namespace decknamer {

// Constants, bound rule functions and the seed cache are looked up on the
// module object at call time, so tests and the host can rebind them.
using svc::mod_attr;
// An integer constant of the module, read at call time: the interpreter's
// TypeError for a value that is no integer, OverflowError beyond long long.
inline long long attr_int(const char* name) {
    nb::object v = nb::steal(PyNumber_Index(mod_attr(name).ptr()));
    if (!v.is_valid()) throw nb::python_error();
    long long r = PyLong_AsLongLong(v.ptr());
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    return r;
}

// Each concern has its own .cpp with an init_* that decknamer.cpp calls in
// this order (later ones use the constants and names of earlier ones).
void init_seed(nb::module_& m);      // the seed file: path, reading, cache
void init_classify(nb::module_& m);  // rule bindings, constants, the decklist classifier
void init_text(nb::module_& m);      // plain-text decklists
void init_labels(nb::module_& m);    // colour labels and history labels

// Shared by the parts: name forms over UTF-8 text, as str methods give them.
// `name` trimmed, lower-cased, every "\s*//?\s*" replaced by " // ".
std::string normalize_name(std::string_view name);
// The card key: trimmed, lower-cased, cut before the first slash.
std::string card_key(std::string_view name);
// The same two from a name already trimmed and lower-cased.
std::string normalize_lowered(std::string low);
std::string_view key_of_lowered(std::string_view low);
// "WUBRG" letters of `colors` in canonical order; "C" for a lone C; "".
std::string color_canonical(std::string_view colors);

// While one is alive, classify_decklist may reuse its last deck read for
// the same board lists (the formats of one history label).
struct DeckMemoScope {
    DeckMemoScope();
    ~DeckMemoScope();
    DeckMemoScope(const DeckMemoScope&) = delete;
    DeckMemoScope& operator=(const DeckMemoScope&) = delete;
};
// Whether the module's rule functions are still those bound from identcore.
bool bound_rules_in_place();

// Calls classify_decklist's C++ body directly (same arguments, same result).
nb::object classify_decklist_impl(nb::handle deck, nb::handle format_hint, nb::handle card_index,
                                  nb::handle complete_boards);

}  // namespace decknamer

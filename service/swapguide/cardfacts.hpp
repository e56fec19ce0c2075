// Card facts of the sideboard guide, and the small Python-value helpers
// that the rules-text readers (derive, segments, derived) share.
//
// Every function takes the caller's Python values as handles, keeps the
// interpreter's semantics for them (falsy means missing, mappings are read
// with .get) and raises a Python exception for a wrong type, never UB.
// All of them need the GIL.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "swapguide.hpp"
#include "text_parens.hpp"

namespace swapguide {

// ---- shared helpers -------------------------------------------------------

// Interned dictionary keys, created at import and never released.
namespace key {
extern PyObject* name;
extern PyObject* text;
extern PyObject* type_line;
extern PyObject* keywords;
extern PyObject* count;
extern PyObject* is_land;
extern PyObject* is_basicland;
extern PyObject* mana_cost;
extern PyObject* colors;
extern PyObject* cmc;
}  // namespace key

// mapping.get(k); None when `m` is None. Plain dicts are read directly.
nb::object mget(nb::handle m, nb::handle k);
inline nb::object mget(nb::handle m, PyObject* k) { return mget(m, nb::handle(k)); }

// The UTF-8 of a value read as `(v or "")`: "" when falsy, the text of a
// str, TypeError for anything else. `what` names it in the error.
std::string text_or_empty(nb::handle v, const char* what);

// The UTF-8 of `(v or "")` read in place: "" when falsy, TypeError for
// anything but a str; `keep` holds a copy for a str without a UTF-8 form of
// its own (lone surrogates, escaped as text_or_empty does).
std::string_view text_view_or_empty(nb::handle v, const char* what, std::string& keep);

// `(v or "").lower()` as UTF-8, with str.lower()'s own rules.
std::string lower_or_empty(nb::handle v, const char* what);

// `(v or "").lower()` as a str object (the same object when already lower).
nb::object lower_str(nb::handle v, const char* what);

// `(v or "").strip()` as a str object.
nb::object stripped_str(nb::handle v, const char* what);

// A str from UTF-8 that came out of a str (always valid).
nb::str make_str(std::string_view utf8);

inline bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// True for an exception the Python `except Exception:` would catch; the
// pending error is cleared then. BaseException-only errors stay pending.
bool swallow_exception(nb::python_error& e);

// The rules-text entry of a card: its oracle map's value under the trimmed
// name when non-empty, else under the lower-cased trimmed name when
// non-empty, else None (an empty entry).
nb::object entry_for(nb::handle card, nb::handle oracle_meta);

using svc::strip_parenthesised;

// ---- card facts -----------------------------------------------------------

extern PyObject* g_cheaper_than_printed;  // tuple of str
// The patterns as compiled at import (module attributes _CONDITIONAL_ANSWER,
// _TO_THE_FACE, _STATIC_HATE, _SELF_SHIELD). Code runs what the attribute
// holds when called; these only tell whether it is still the original.
extern PyObject* g_conditional_answer;
extern PyObject* g_to_the_face;
extern PyObject* g_static_hate;
extern PyObject* g_self_shield;

// The module's pattern `attr` as bound now, and whether it is still the
// object compiled at import: only then may a literal pre-test skip it.
struct BoundPattern {
    nb::object re;
    bool original;
};
BoundPattern bound_pattern(const char* attr, PyObject* compiled);

// set((v or "").upper()) as code points; TypeError (naming `what`) for a
// truthy non-str.
std::set<char32_t> upper_letters(nb::handle v, const char* what);

// Could the opponent play one of `colours`: true, false, or nullopt when
// nothing is known.
std::optional<bool> plays_colour(nb::handle profile, nb::handle colours, bool propose_only);

// The colour letters the card is (B, G, R, U, W order for pips).
std::string card_colours(nb::handle info, nb::handle meta_entry);

// The spellings under which a table may have filed a name, in order.
std::vector<std::string> name_keys(nb::handle name);

// The table's entry for a card under any spelling, or None.
nb::object lookup(nb::handle table, nb::handle name);

// One row per trimmed name, counts summed (a new list of new dicts).
nb::list merge_rows(nb::handle rows);

// The same facts from the card's rules-text entry (`entry_for`'s answer).
bool has_land_face_of(nb::handle entry);
bool goes_to_the_face_of(nb::handle entry);
bool is_permanent_of(nb::handle entry);
bool typed_of(nb::handle entry);
bool is_creature_of(nb::handle entry);
int answers_anything_of(nb::handle entry);

bool has_land_face(nb::handle card, nb::handle oracle_meta);
bool goes_to_the_face(nb::handle card, nb::handle oracle_meta);
bool is_permanent(nb::handle card, nb::handle oracle_meta);
bool typed(nb::handle card, nb::handle oracle_meta);
bool is_creature(nb::handle card, nb::handle oracle_meta);
int answers_anything(nb::handle card, nb::handle oracle_meta);  // 0 or 1

// The main-deck category (hand table first, then derivation), or None.
nb::object category_of(nb::handle name, nb::handle main_cats_db, nb::handle oracle_meta);

// The real mana value: 0 for alternative or reduced costs and for any
// failure of the card-index lookup.
long long card_mv(nb::handle card, nb::handle oracle_meta);
// The same under a name already trimmed (a str).
long long card_mv_named(nb::handle name, nb::handle oracle_meta);

// Whether an answer's caps (max_mv, sweeper_damage) reach the opponent.
bool can_reach(nb::handle profile, nb::handle rec);

}  // namespace swapguide

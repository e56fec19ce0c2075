// service.cardlens: the limited card model's reading of rules text. Trait
// records (what a card provides, rewards, its keywords and quality
// features), the tribal vocabulary pattern and the set themes.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyinterop.hpp"
#include "utf8.hpp"

namespace cardlens {

using svc::mod_attr;

// The client's keyword tags and the phrase each stands for in rules text.
inline constexpr std::array<std::pair<const char*, const char*>, 10> kKwFlags = {{{"FLYING", "flying"},
                                                                                  {"DEATHTOUCH", "deathtouch"},
                                                                                  {"DEFENDER", "defender"},
                                                                                  {"DOUBLE_STRIKE", "double strike"},
                                                                                  {"FIRST_STRIKE", "first strike"},
                                                                                  {"HASTE", "haste"},
                                                                                  {"MENACE", "menace"},
                                                                                  {"REACH", "reach"},
                                                                                  {"TRAMPLE", "trample"},
                                                                                  {"VIGILANCE", "vigilance"}}};

// In this order: text (normalisation, counts, keywords, _add), tribe (the
// vocabulary pattern and tribal payoffs), extract (the trait record), themes.
void init_text(nb::module_& m);
void init_tribe(nb::module_& m);
void init_extract(nb::module_& m);
void init_themes(nb::module_& m);

// ---- patterns --------------------------------------------------------------

// A module pattern with the literals its matches must hold. `pre` is a list
// of alternatives, each a list of literals that all occur in any match of
// that alternative; when no alternative has all its literals in a text the
// pattern cannot match it, and the search is skipped.
// Where each registered literal first ends in a text (0: absent), found in
// one pass over the text by an Aho-Corasick automaton built at load.
struct Scan {
    std::vector<uint32_t> first_end;
    bool has(int id, size_t limit) const { return first_end[(size_t)id] && first_end[(size_t)id] <= limit; }
};

// Registers a literal (once) and returns its id; build() after the last one.
int literal(const std::string& lit);
void build_literals();
void scan_literals(std::string_view text, Scan& out);

// A text as extraction searches it: its UTF-8, its str, the literals of the
// combined text, and how much of the combined text it is (the card text is
// its first part).
struct Txt {
    std::string_view utf8;
    nb::handle s;
    const Scan* scan;
    size_t limit;
    bool has(int id) const { return scan->has(id, limit); }
};

struct Pattern {
    const char* attr = nullptr;
    PyObject* re = nullptr;        // the compiled pattern (module attribute)
    PyObject* search = nullptr;    // its bound methods
    PyObject* finditer = nullptr;
    PyObject* sub = nullptr;
    std::vector<std::vector<std::string>> pre;
    std::vector<std::vector<int>> pre_ids;

    bool may_match(std::string_view text) const;
    bool may_match(const Txt& t) const;
    // pattern.search(s) when the literals allow it, else None.
    nb::object search_in(std::string_view utf8, nb::handle s) const;
    nb::object search_in(const Txt& t) const;
    bool found_in(std::string_view utf8, nb::handle s) const { return !search_in(utf8, s).is_none(); }
    bool found(const Txt& t) const { return !search_in(t).is_none(); }
};

// Compiles `text` at load, binds it as module attribute `attr` (when not
// null) and keeps it for the life of the process.
void make_pattern(nb::module_& m, Pattern& p, const char* attr, const std::string& text,
                  std::initializer_list<std::initializer_list<const char*>> pre, int flags = 0);

// ---- text helpers ----------------------------------------------------------

// The UTF-8 of a str; TypeError naming `what` for anything else.
std::string utf8_of(nb::handle s, const char* what);
// A str from UTF-8 that came out of a str (always valid).
nb::str make_str(std::string_view utf8);
// Characters of a str's UTF-8.
using svc::utf8::count_chars;
void replace_all(std::string& s, std::string_view from, std::string_view to);
inline bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Whether `lit` occurs in `text` with no letter a-z right before or after it:
// the pattern "(?<![a-z])" + re.escape(lit) + "(?![a-z])" searched.
bool has_word(std::string_view text, std::string_view lit);

// normalize(text, name) over UTF-8; text and name already read from str.
std::string normalize_utf8(std::string_view text, std::string_view name);

// _n over a str object: an int object.
nb::object count_of(nb::handle word);

// `"C" in types` with the interpreter's semantics (TypeError for a non-str
// that is not a container).
bool has_letter(nb::handle types, const char* letter);

// _add(d, axis, w) over a dict with a float weight from the rules' fixed set.
void add_weight(nb::handle d, PyObject* axis, double w);
// _add with any number: the interpreter's comparison and round().
void add_any(nb::handle d, nb::handle axis, nb::handle w);

// Interned axis and feature keys (kept for the life of the process).
PyObject* key(const char* s);

}  // namespace cardlens

// service.gamecoach: between-games sideboarding advice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nanobind/stl/string.h>

#include "modattr.hpp"
#include "pyinterop.hpp"
#include "pyvalues.hpp"
#include "swapguide_capi.h"
#include "textutil.hpp"

namespace gamecoach {

// Host bindings, patterns and constants are module attributes, looked up
// (svc::mod_attr) when a call uses them, so tests and the host can rebind
// them. Within one request (an AttrScope on the stack of this thread) each
// name is looked up once, at its first use: a rebinding is honoured from
// the next request on, and the per-card paths do not pay a lookup per card.
nb::object mod_attr(const char* name);
class AttrScope {
public:
    AttrScope();
    ~AttrScope();
    AttrScope(const AttrScope&) = delete;
    AttrScope& operator=(const AttrScope&) = delete;
    nb::object find(const char* name);

private:
    std::vector<std::pair<const char*, nb::object>> seen_;
    AttrScope* outer_;
};
PyObject* key_str(const char* key);  // the interned str of a name (kept for the process's life)

// swapguide's C-level entry point, when its `_card_colours`, `wishable` and `wish_kinds`
// were the functions bound here at load (else nullptr). A call takes it
// only while the binding is still that function.
extern const SwapguideCAPI* g_swapguide;

// Each concern lives in its own .cpp with an init_* that gamecoach.cpp calls
// in this order (later ones use what earlier ones bound).
void init_bindings(nb::module_& m);  // every outside name, bound at load without a guard
void init_cards(nb::module_& m);     // resolution, colours, castability, effective cost
void init_roles(nb::module_& m);     // roles from rules text
void init_census(nb::module_& m);    // opponent census and archetype bucket
void init_evidence(nb::module_& m);  // matchup evidence, summaries, cut allowance
void init_plan(nb::module_& m);      // colour pairs, role call, forecast
void init_present(nb::module_& m);   // swap entries, reasons, notes
void init_advice(nb::module_& m);    // suggest_sideboard

// ---- small helpers with the interpreter's semantics ----------------------

inline bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// mapping.get(key) (None when missing); dicts read directly.
nb::object get(nb::handle mapping, const char* key);
nb::object get(nb::handle mapping, nb::handle key);
// mapping[key]: KeyError when missing, as the interpreter raises it.
nb::object item(nb::handle mapping, const char* key);

// The UTF-8 of `(v or "")`: "" when falsy, a str's text, TypeError otherwise.
std::string text_or_empty(nb::handle v, const char* what);
// A str object from UTF-8 that came out of a str.
nb::str make_str(std::string_view utf8);
// str(v).lower() / .upper() with the interpreter's rules.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// float(v) with the interpreter's conversion (TypeError/ValueError/OverflowError).
double to_float(nb::handle v);
// int(v): the interpreter's int(), which must fit a long long.
long long to_int(nb::handle v);
// a + b and a * b of such ints; OverflowError, as to_int raises, when the
// result does not fit.
long long add_int(long long a, long long b);
long long mul_int(long long a, long long b);
// The interpreter's round(x, nd) for a float (halves to even on the exact value).
double round_to(double x, int nd);
// A float as an object / the interpreter's str() of a value.
inline nb::object flt(double x) { return nb::steal(PyFloat_FromDouble(x)); }
std::string py_str(nb::handle v);

// sum() over floats as the interpreter does it since 3.12 (Neumaier's
// compensated summation), started from the integer 0.
struct PySum {
    bool any = false;
    double f = 0.0, c = 0.0;
    void add(double x);
    double value() const;  // 0.0 when nothing was added (callers add it to a float)
};

// `pat` (kept for the process's life) when it is a pattern compiled without
// flags from exactly `src`, else nullptr: literal pre-tests hold only for
// the source they were derived from.
PyObject* pattern_if(nb::object pat, std::string_view src);

// ---- cards ----------------------------------------------------------------

// The advisor's view of one card-index answer.
struct Resolved {
    std::string name;
    long long cmc = 0;
    bool is_creature = false;
    bool is_land = false;
    std::string colors;     // upper case
    std::string mana_cost;
    nb::object to_dict() const;
};

Resolved resolve(nb::handle row);                 // calls the host's resolve_card
Resolved resolved_from_dict(nb::handle r);       // reads a ResolvedCard the caller built
std::string colours(const Resolved& r, nb::handle meta);  // through swapguide's _card_colours
bool castable(const Resolved& r, nb::handle meta, nb::handle deck_colors);  // deck_colors: a set
long long effective_cmc(long long cmc, const std::string& text, nb::handle text_obj);
nb::object display_name(nb::handle name);        // whatever the host returns
unsigned colour_bit(char c);                     // W U B R G -> 1 2 4 8 16, else 0
unsigned mask_of_letters(std::string_view s);

// One OracleMeta entry as the roles and the scoring read it.
struct Entry {
    bool present = false;
    nb::object text_obj;  // the entry's text as given (a str), or ""
    std::string text, type_line;
    std::vector<std::string> keywords;
    nb::object raw;       // the entry itself ({} when missing)
    bool has_kw(std::string_view k) const {
        for (auto& w : keywords)
            if (w == k) return true;
        return false;
    }
};
Entry read_entry(nb::handle meta, std::string_view lname);

// ---- roles ----------------------------------------------------------------

enum Role : uint32_t {
    R_REMOVAL_CREATURE = 1u << 0, R_REMOVAL_BIG_ONLY = 1u << 1, R_ANSWERS_PLANESWALKER = 1u << 2,
    R_REMOVAL_ARTIFACT = 1u << 3, R_ANSWERS_ARTIFACT = 1u << 4, R_ANSWERS_ENCHANTMENT = 1u << 5,
    R_COUNTER = 1u << 6, R_COUNTER_SMALL = 1u << 7, R_BOUNCE = 1u << 8, R_PROTECTION = 1u << 9,
    R_TRICK = 1u << 10, R_DRAW = 1u << 11, R_LIFEGAIN = 1u << 12, R_SWEEPER = 1u << 13,
    R_EVASIVE = 1u << 14, R_BLOCKER = 1u << 15,
    R_HOSES_W = 1u << 16, R_HOSES_U = 1u << 17, R_HOSES_B = 1u << 18, R_HOSES_R = 1u << 19,
    R_HOSES_G = 1u << 20, R_COLOUR_BONUS = 1u << 21,
};
constexpr uint32_t R_HOSES_ANY = R_HOSES_W | R_HOSES_U | R_HOSES_B | R_HOSES_R | R_HOSES_G;
constexpr uint32_t R_INTERACTION = R_REMOVAL_CREATURE | R_REMOVAL_ARTIFACT | R_COUNTER | R_BOUNCE | R_TRICK |
                                   R_PROTECTION | R_SWEEPER;
constexpr const char* kColourLetters = "WUBRG";
constexpr const char* kColourWords[5] = {"white", "blue", "black", "red", "green"};

// Roles remembered within one request, keyed by what they are read from.
// While every role pattern is still the object bound at load, roles are a
// function of the text alone and come from one memo kept for the process.
struct RoleMemo {
    std::unordered_map<std::string, uint32_t> by_key;
    int shared = -1;  // whether the process's memo serves this request (-1: not yet asked)
};

uint32_t roles_of_entry(const Entry& e, RoleMemo* memo);
uint32_t roles_for(std::string_view name, nb::handle meta, RoleMemo* memo);
nb::object roles_to_set(uint32_t roles);
inline bool interacts(uint32_t roles) { return roles & (R_INTERACTION | R_HOSES_ANY); }

// `(?:\([^)]*\))` removed, as re.sub with the pattern would (run through re).
nb::object strip_parens(nb::handle text_obj, const std::string& text, std::string& out);
PyObject* paren_re_at_load();  // the `_PAREN_RE` object compiled at import

// ---- evidence ---------------------------------------------------------------

enum Kind : uint8_t { K_ROLE, K_HEDGE, K_UNKNOWN, K_NUDGE, K_CURVE, K_PLAN };
struct Item {
    double delta;
    std::string text;
    Kind kind;
};
using Evidence = std::vector<Item>;
nb::object kind_str(Kind k);
nb::object evidence_to_list(const Evidence& ev);
Evidence evidence_from_list(nb::handle ev);  // for callers that pass their own lists

double net(const Evidence& ev);
std::vector<std::string> ev_for(const Evidence& ev);
std::vector<std::string> ev_against(const Evidence& ev);

struct Scored {
    double score = 0.0;
    Evidence ev;
};
Scored matchup_evidence(nb::handle card, nb::handle archetype, nb::handle census, nb::handle ratings_cards,
                        nb::handle meta, nb::handle base_wr, nb::handle role, RoleMemo* memo);
long long cut_allowance(const Resolved& r, nb::handle m, const Evidence& ev, long long copies,
                        nb::handle signatures, bool has_wr, RoleMemo* memo);

// ---- census, plan, presentation --------------------------------------------

nb::object census_opponent(nb::handle opp_cards, nb::handle ratings_cards, nb::handle meta, RoleMemo* memo);
nb::object archetype_from_census(nb::handle census, nb::handle tags);
nb::object determine_role(nb::handle deck_main, nb::handle census);
nb::object expect_list(nb::handle opp_arch_ratings, nb::handle opp_played_cards, long long limit);
nb::object summarize_card(nb::handle row);
nb::object swap_entry(nb::handle in_row, const Evidence& in_ev, nb::handle out_row, const Evidence& out_ev,
                      double delta, std::string_view archetype, bool has_wr);
nb::object notes(std::string_view archetype, nb::handle census, long long swap_count, bool constructed);

}  // namespace gamecoach

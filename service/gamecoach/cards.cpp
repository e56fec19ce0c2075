// What a card is: re-resolved through the host's card index (rows never
// carry a trustworthy mana value or creature flag), its colours by mana
// cost, whether the deck's colours cast it, its real mana value and its
// printed name. No state and no cache: every call asks the host again.
#include <cstring>
#include <unordered_map>

#include "gamecoach.hpp"
#include "text_parens.hpp"

namespace gamecoach {

namespace {

// Holds no reference of its own: the module attribute `_PAREN_RE` owns the pattern, and this
// pointer serves only to be compared by address.
PyObject* g_paren_re = nullptr;  // the pattern object made at import

std::string str_field(nb::handle v, const char* what) { return text_or_empty(v, what); }

// Whether `obj` is a str whose UTF-8 is `text` (so C++ on the bytes sees
// what re sees on the str; a str with lone surrogates is not).
bool same_text(nb::handle obj, const std::string& text) {
    if (!PyUnicode_Check(obj.ptr())) return false;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
    // A str with no UTF-8 form leaves a Python error pending. Clearing it turns the failure into a
    // plain "not the same", so that the next Python call doesn't start with an exception already
    // set.
    if (!p) {
        PyErr_Clear();
        return false;
    }
    // The length test comes first so that memcmp stays inside both buffers. Comparing by length
    // also covers text with an embedded NUL, where strcmp would stop early.
    return (size_t)n == text.size() && std::memcmp(p, text.data(), text.size()) == 0;
}

}  // namespace

// The Python form of a resolved card. resolved_from_dict and `_cut_allowance` read some of these
// keys back, so a key renamed here has to be renamed there as well.
nb::object Resolved::to_dict() const {
    nb::dict d;
    d["name"] = make_str(name);
    d["cmc"] = nb::int_(cmc);
    d["is_creature"] = nb::bool_(is_creature);
    d["is_land"] = nb::bool_(is_land);
    d["colors"] = make_str(colors);
    d["mana_cost"] = make_str(mana_cost);
    return d;
}

namespace {

// The keys of a card-index record, interned once.
struct RecordKeys {
    // Owned references, filled by init_cards and never released. They are null until then, so
    // resolve and colours can't run before it.
    PyObject *cat_id, *name, *cmc, *is_creature, *is_land, *colors, *mana_cost;
};
RecordKeys g_rk{};

// get(mapping, key) for one of those keys (a dict read directly, a failing
// key compare read as missing).
nb::object rget(nb::handle mapping, PyObject* key) {
    // The check also accepts dict subclasses, whose own `get` is then bypassed. The value found is
    // a borrowed reference, so it is turned into an owning one at once. Other mappings go through
    // their `get`, and an exception raised there propagates.
    if (PyDict_Check(mapping.ptr())) {
        PyObject* v = PyDict_GetItemWithError(mapping.ptr(), key);
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) PyErr_Clear();
        return nb::none();
    }
    return mapping.attr("get")(nb::handle(key));
}

// text_or_empty(v, what) into `out`, without an intermediate copy for a str.
void text_into(std::string& out, nb::handle v, const char* what) {
    if (PyUnicode_CheckExact(v.ptr())) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
        if (p) {
            out.assign(p, (size_t)n);
            return;
        }
        PyErr_Clear();  // lone surrogates: text_or_empty's escaped form
    }
    out = text_or_empty(v, what);
}

// Tells whether uppercasing could change the string: "WU" comes back false and resolve skips the
// call to upper, while "wu" or any byte from 0x80 up comes back true.
bool has_lower_or_non_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80 || (c >= 'a' && c <= 'z')) return true;
    return false;
}

}  // namespace

// The row gives the lookup keys, plus a name and colours to fall back on; the mana value, the cost
// and both flags come from the index record alone. A card the index doesn't know therefore keeps
// the row's name and colours, with mana value 0 and both flags false.
Resolved resolve(nb::handle row) {
    nb::object cat_id = rget(row, g_rk.cat_id);
    if (!svc::truthy(cat_id)) cat_id = nb::int_(0);
    nb::object row_name = rget(row, g_rk.name);
    nb::object name_arg = svc::truthy(row_name) ? row_name : nb::object(nb::str(""));
    nb::object rec = mod_attr("resolve_card")(cat_id, name_arg);
    // An empty dict stands in for a missing record, so the reads below need no separate case: each
    // one simply finds None.
    if (!svc::truthy(rec)) rec = nb::dict();

    Resolved r;
    nb::object n = rget(rec, g_rk.name);
    text_into(r.name, svc::truthy(n) ? n : row_name, "name");
    nb::object cmc = rget(rec, g_rk.cmc);
    if (PyLong_CheckExact(cmc.ptr())) {
        // On overflow the call returns -1 without setting an exception, so the flag must be
        // tested, or a huge value would pass as a mana value of -1.
        int overflow = 0;
        r.cmc = PyLong_AsLongLongAndOverflow(cmc.ptr(), &overflow);
        if (overflow) svc::raise(PyExc_OverflowError, "integer too large");
    } else {
        r.cmc = svc::truthy(cmc) ? to_int(cmc) : 0;
    }
    r.is_creature = svc::truthy(rget(rec, g_rk.is_creature));
    r.is_land = svc::truthy(rget(rec, g_rk.is_land));
    nb::object col = rget(rec, g_rk.colors);
    // Empty colours in the record count as missing here, so the row's value is used for them too.
    if (!svc::truthy(col)) col = rget(row, g_rk.colors);
    text_into(r.colors, col, "colors");
    if (has_lower_or_non_ascii(r.colors)) r.colors = upper(r.colors);
    text_into(r.mana_cost, rget(rec, g_rk.mana_cost), "mana_cost");
    return r;
}

// Fills only the name, cost and colours, which is all that colours and castable read. The mana
// value and the two flags keep their defaults, so the result must not be passed to code that needs
// them.
Resolved resolved_from_dict(nb::handle d) {
    Resolved r;
    r.name = str_field(item(d, "name"), "name");
    r.mana_cost = str_field(item(d, "mana_cost"), "mana_cost");
    r.colors = str_field(item(d, "colors"), "colors");
    return r;
}

// `lname` must already be lower case, because it is used as the key just as it stands. For a
// missing entry `raw` and `text_obj` still hold an empty dict and an empty str, so callers can use
// both without a null test.
Entry read_entry(nb::handle meta, std::string_view lname) {
    Entry e;
    nb::object entry = get(meta, make_str(lname));
    if (!svc::truthy(entry)) {
        e.raw = nb::dict();
        e.text_obj = nb::str("");
        return e;
    }
    e.present = true;
    e.raw = entry;
    nb::object t = get(entry, "text");
    e.text = text_or_empty(t, "text");
    // The original Python object is kept beside the UTF-8 copy, so a later regex call can take it
    // without building a new str.
    e.text_obj = svc::truthy(t) ? t : nb::object(nb::str(""));
    e.type_line = text_or_empty(get(entry, "type_line"), "type_line");
    nb::object kw = get(entry, "keywords");
    if (svc::truthy(kw)) {
        for (nb::handle k : kw) {
            auto s = svc::as_utf8(k);
            if (s) e.keywords.push_back(std::move(*s));
        }
    }
    return e;
}

// Leaves the decision to `_card_colours`, giving it only the cost and the colours, together with
// the card's metadata entry or an empty dict.
std::string colours(const Resolved& r, nb::handle meta) {
    nb::object entry = get(meta, make_str(lower(r.name)));
    if (!svc::truthy(entry)) entry = nb::dict();
    nb::dict info;
    svc::check(PyDict_SetItem(info.ptr(), g_rk.mana_cost, make_str(r.mana_cost).ptr()) == 0);
    svc::check(PyDict_SetItem(info.ptr(), g_rk.colors, make_str(r.colors).ptr()) == 0);
    nb::object fn = mod_attr("_card_colours");
    nb::object out;
    // The direct C entry is used only while the module's `_card_colours` is still the function it
    // stands for. Without this test a rebound function would be silently ignored.
    if (g_swapguide && fn.ptr() == g_swapguide->py_card_colours) {
        out = nb::steal(g_swapguide->card_colours(info.ptr(), entry.ptr()));
        // A null result means the C entry has already set a Python error, which is passed on as it
        // is.
        if (!out.is_valid()) throw nb::python_error();
    } else {
        out = fn(info, entry);
    }
    return upper(text_or_empty(out, "colours"));
}

// Checks the cost pip by pip, and falls back to the card's colours when the cost yields no pips.
// With a deck of {U, R}, a pip with options {W, U} passes because the two share U, while a pip
// with only {B} ends the check with false.
bool castable(const Resolved& r, nb::handle meta, nb::handle deck_colors) {
    nb::object pips = mod_attr("mana_pips")(make_str(r.mana_cost));
    if (svc::truthy(pips)) {
        for (nb::handle pair : pips) {
            nb::object t = nb::steal(PySequence_Tuple(pair.ptr()));
            if (!t.is_valid()) throw nb::python_error();
            if (PyTuple_GET_SIZE(t.ptr()) != 2)
                svc::raise(PyExc_ValueError, "a mana pip must be an (options, generic) pair");
            nb::handle opts = PyTuple_GET_ITEM(t.ptr(), 0), generic = PyTuple_GET_ITEM(t.ptr(), 1);
            // A generic pip can be paid with mana of any colour, so it never rules a deck out.
            if (svc::truthy(generic)) continue;
            // `&` here is set intersection, so `deck_colors` has to be a set or frozenset; an
            // operand that doesn't support it raises TypeError.
            nb::object both = nb::steal(PyNumber_And(opts.ptr(), deck_colors.ptr()));
            if (!both.is_valid()) throw nb::python_error();
            if (!svc::truthy(both)) return false;
        }
        return true;
    }
    // Without pips, each colour of the card must be in the deck. A card with no colours passes,
    // since the loop finds nothing to refuse.
    for (char c : colours(r, meta)) {
        if (!colour_bit(c)) continue;
        char s[2] = {c, 0};
        int in = PySequence_Contains(deck_colors.ptr(), nb::str(s).ptr());
        svc::check(in >= 0);
        if (!in) return false;
    }
    return true;
}

namespace {

bool has_parens(const std::string& text) {
    // The closing parenthesis is searched for from the opening one onwards, so "a) (b" counts as
    // having none, just as the pattern finds no match in it.
    size_t open = text.find('(');
    return open != std::string::npos && text.find(')', open) != std::string::npos;
}

// Does what `phrase in rest` does in Python and stops at the first hit. An item that isn't a
// string raises TypeError only if it is reached before a hit.
bool any_phrase_in(nb::handle phrases, const std::string& rest) {
    for (nb::handle p : phrases) {
        if (PyUnicode_Check(p.ptr())) {
            Py_ssize_t n = 0;
            const char* u = PyUnicode_AsUTF8AndSize(p.ptr(), &n);
            if (u) {
                if (contains(rest, std::string_view(u, (size_t)n))) return true;
                continue;
            }
            PyErr_Clear();  // lone surrogates: the escaped form below
        }
        auto s = svc::as_utf8(p);
        if (!s) svc::raise(PyExc_TypeError, "'in <string>' requires string as left operand");
        if (contains(rest, *s)) return true;
    }
    return false;
}

// The phrase list bound at load, when it is a tuple of plain str (which no
// one can change), and whether each text seen holds one of its phrases
// outside parentheses.
PyObject* g_cheaper_orig = nullptr;
std::unordered_map<std::string, bool> g_cheaper_memo;
// A full memo is emptied whole, with no record of which entries are in use. That bounds the
// memory, and a lost entry only costs working it out again.
constexpr size_t kCheaperMemoMax = 8192;

}  // namespace

PyObject* paren_re_at_load() { return g_paren_re; }

// Gives the stripped text twice, as UTF-8 in `out` and as the returned Python object. `text_obj`
// must be the Python form of `text`, since either one may be the source of the result.
nb::object strip_parens(nb::handle text_obj, const std::string& text, std::string& out) {
    // The pattern needs an opening and a later closing parenthesis.
    if (!has_parens(text)) {
        out = text;
        return nb::borrow(text_obj);
    }
    nb::object pat = mod_attr("_PAREN_RE");
    // The C++ strip replaces the regex only when the pattern is the one made at load and the
    // object holds the same bytes. In any other case the regex runs on the object itself.
    if (pat.ptr() == g_paren_re && same_text(text_obj, text)) {
        out = svc::strip_parenthesised(text);
        return make_str(out);
    }
    nb::object res = pat.attr("sub")("", text_obj);
    out = text_or_empty(res, "text");
    return res;
}

// Caps the cost at 1 when the text outside parentheses holds one of the cheaper phrases: 5 becomes
// 1, while 0 stays 0. Without such a phrase the cost comes back unchanged.
long long effective_cmc(long long cmc, const std::string& text, nb::handle text_obj) {
    const long long cheap = cmc < 1 ? cmc : 1;
    const bool parens = has_parens(text);
    nb::object pat = parens ? mod_attr("_PAREN_RE") : nb::object();
    if (parens && !(pat.ptr() == g_paren_re && same_text(text_obj, text))) {
        // This path leaves the memo alone, because its answer depends on a rebound pattern or on a
        // text object that differs from `text`.
        nb::object res = pat.attr("sub")("", text_obj);
        std::string rest = text_or_empty(res, "text");
        return any_phrase_in(mod_attr("_CHEAPER_THAN_PRINTED"), rest) ? cheap : cmc;
    }
    // The C++ strip is exact here, so the answer is a function of the text
    // while the phrase list is the one bound at load.
    nb::object phrases = mod_attr("_CHEAPER_THAN_PRINTED");
    // When the list bound at load wasn't a plain tuple, the saved pointer is null and equals no
    // live object, so the memo stays off.
    const bool memo = phrases.ptr() == g_cheaper_orig;
    if (memo) {
        auto it = g_cheaper_memo.find(text);
        // The memo holds the hit and not the cost, because the same text can be asked about with
        // different costs.
        if (it != g_cheaper_memo.end()) return it->second ? cheap : cmc;
    }
    std::string rest;
    if (parens) rest = svc::strip_parenthesised(text);
    bool hit = any_phrase_in(phrases, parens ? rest : text);
    if (memo) {
        if (g_cheaper_memo.size() >= kCheaperMemoMax) g_cheaper_memo.clear();
        g_cheaper_memo.emplace(text, hit);
    }
    return hit ? cheap : cmc;
}

nb::object display_name(nb::handle name) {
    nb::object arg = svc::truthy(name) ? nb::borrow(name) : nb::object(nb::str(""));
    nb::object rec = mod_attr("lookup_by_name")(arg);
    if (svc::truthy(rec)) {
        nb::object n = get(rec, "name");
        if (svc::truthy(n)) return n;
    }
    // printed_name receives the name as it was given, so None reaches it as None and not as the ""
    // used for the lookup.
    return mod_attr("printed_name")(name);
}

// Has to run after init_bindings, because it reads `_CHEAPER_THAN_PRINTED` from the module without
// a default.
void init_cards(nb::module_& m) {
    for (auto [slot, key] : {std::pair{&g_rk.cat_id, "cat_id"}, {&g_rk.name, "name"}, {&g_rk.cmc, "cmc"},
                             {&g_rk.is_creature, "is_creature"}, {&g_rk.is_land, "is_land"}, {&g_rk.colors, "colors"},
                             {&g_rk.mana_cost, "mana_cost"}}) {
        *slot = PyUnicode_InternFromString(key);  // kept for the process's life
        if (!*slot) throw nb::python_error();
    }
    // A match ends at the first closing parenthesis, so nesting isn't followed: "a (b (c) d)"
    // loses "(b (c)" and becomes "a  d)".
    nb::object paren = svc::compile_re(R"(\([^)]*\))");
    m.attr("_PAREN_RE") = paren;
    g_paren_re = paren.ptr();
    {
        nb::object phrases = nb::getattr(m, "_CHEAPER_THAN_PRINTED");
        bool plain = PyTuple_CheckExact(phrases.ptr());
        for (Py_ssize_t i = 0; plain && i < PyTuple_GET_SIZE(phrases.ptr()); ++i) {
            PyObject* p = PyTuple_GET_ITEM(phrases.ptr(), i);
            plain = PyUnicode_CheckExact(p) && PyUnicode_AsUTF8(p);
        }
        if (!plain) PyErr_Clear();
        // Keeping this reference stops the address from being reused by another object, which
        // would make the identity test in effective_cmc true for a different list.
        g_cheaper_orig = plain ? phrases.release().ptr() : nullptr;  // kept for the process's life
    }

    m.def("_resolve", [](nb::handle card) { return resolve(card).to_dict(); }, nb::arg("card"),
          nb::sig("def _resolve(card: dict) -> dict"));
    m.def(
        "_colours",
        [](nb::handle r, nb::handle meta) {
            Resolved rc = resolved_from_dict(r);
            return make_str(colours(rc, meta));
        },
        nb::arg("r"), nb::arg("meta"), nb::sig("def _colours(r: dict, meta: dict) -> str"));
    m.def(
        "_castable",
        [](nb::handle r, nb::handle meta, nb::handle deck_colors) {
            Resolved rc = resolved_from_dict(r);
            return castable(rc, meta, deck_colors);
        },
        nb::arg("r"), nb::arg("meta"), nb::arg("deck_colors"),
        nb::sig("def _castable(r: dict, meta: dict, deck_colors: set[str] | frozenset[str]) -> bool"));
    m.def(
        "_effective_cmc",
        [](long long cmc, nb::handle text) {
            std::string t = text_or_empty(text, "text");
            nb::object obj = svc::truthy(text) ? nb::borrow(text) : nb::object(nb::str(""));
            return effective_cmc(cmc, t, obj);
        },
        nb::arg("cmc"), nb::arg("text").none(), nb::sig("def _effective_cmc(cmc: int, text: str | None) -> int"));
    m.def("_display_name", [](nb::handle name) { return display_name(name); }, nb::arg("name").none(),
          nb::sig("def _display_name(name: str | None) -> str"));
}

}  // namespace gamecoach

// Card text normalisation and the small helpers trait extraction is built
// from: counts (_n), keyword phrases (_kw_from_text) and weights (_add).
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include <nanobind/stl/string.h>

#include "cardlens.hpp"
#include "str_view.hpp"
#include "pyround.hpp"
#include "textutil.hpp"

namespace cardlens {

namespace {

// Compiled by init_text through make_pattern. normalize_utf8 calls their stored sub methods
// directly, so init_text has to run before any text is normalised.
Pattern g_reminder, g_paren, g_markup, g_ws;

// The one table behind both count_of and the module's _WORD_NUM. A word missing here counts as 1
// in count_of, so "seven" gives 1. The _NUM pattern in init_text spells out the same words by
// hand, so a new word has to be added in both places.
constexpr std::array<std::pair<const char*, int>, 9> kWordNum = {
    {{"a", 1}, {"an", 1}, {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}, {"five", 5}, {"six", 6}, {"x", 2}}};


// re.sub(pattern, "", s) through the interpreter.
std::string re_remove(const Pattern& p, const std::string& s) {
    static PyObject* empty = PyUnicode_InternFromString("");
    nb::str in = make_str(s);
    PyObject* args[] = {empty, in.ptr()};
    // p.sub is already bound to its pattern, so the call takes just the replacement and the text.
    // steal takes over the new reference, and an invalid object means Python raised.
    nb::object out = nb::steal(PyObject_Vectorcall(p.sub, args, 2, nullptr));
    if (!out.is_valid()) throw nb::python_error();
    return utf8_of(out, "text");
}

// Same call as re_remove with one blank as the replacement, so each match shrinks to a single
// space instead of vanishing.
std::string re_replace_blank(const Pattern& p, const std::string& s) {
    static PyObject* blank = PyUnicode_InternFromString(" ");
    nb::str in = make_str(s);
    PyObject* args[] = {blank, in.ptr()};
    nb::object out = nb::steal(PyObject_Vectorcall(p.sub, args, 2, nullptr));
    if (!out.is_valid()) throw nb::python_error();
    return utf8_of(out, "text");
}

// Every mention of `nm` that no letter a-z touches becomes "~", leftmost
// first, as re.sub of the look-around pattern does.
void replace_name(std::string& text, std::string_view nm) {
    if (nm.empty() || text.find(nm) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t i = 0, from = 0;
    auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
    while (true) {
        size_t p = text.find(nm, from);
        if (p == std::string::npos) break;
        // Only a-z counts as a letter, so the text must already be lower case. Digits, punctuation
        // and UTF-8 bytes are boundaries: "ajani's" becomes "~'s", while "ajanis" stays whole.
        bool ok = (p == 0 || !letter(text[p - 1])) && (p + nm.size() >= text.size() || !letter(text[p + nm.size()]));
        if (!ok) {
            // A rejected hit moves the search on by one byte, so an overlapping mention can still
            // be found. i stays put, which keeps the skipped bytes in the next copied stretch.
            from = p + 1;
            continue;
        }
        out.append(text, i, p - i);
        out.push_back('~');
        i = from = p + nm.size();
    }
    out.append(text, i, std::string::npos);
    text.swap(out);
}

// Keeps what stands before the first sep, without outer whitespace; with no sep the whole string
// is kept. " // " turns "fire // ice" into "fire".
std::string cut_strip(std::string_view s, std::string_view sep) {
    size_t p = s.find(sep);
    if (p != std::string_view::npos) s = s.substr(0, p);
    return std::string(svc::py_strip(s));
}

}  // namespace

// ---- shared helpers --------------------------------------------------------

bool Pattern::may_match(std::string_view text) const {
    // pre is a list of alternatives, each a list of literals that must all occur; one satisfied
    // alternative is enough. An empty list means there is no filter, so the regex always has to
    // run.
    if (pre.empty()) return true;
    for (const auto& alt : pre) {
        bool all = true;
        for (const auto& lit : alt)
            if (text.find(lit) == std::string_view::npos) {
                all = false;
                break;
            }
        if (all) return true;
    }
    return false;
}

namespace {

// An Aho-Corasick matcher that finds all registered literals in one pass over a text. Bytes are
// first mapped to classes, with class 0 shared by every byte that occurs in no literal, which
// keeps the transition rows short.
struct Automaton {
    std::vector<std::string> lits;
    std::unordered_map<std::string, int> ids;
    uint8_t cls[256] = {};
    int nclass = 1;
    std::vector<int> next;                 // state * nclass + class -> state
    std::vector<std::vector<int>> out;     // literals ending at a state
    bool built = false;
};
// Created on first use and never freed, so literals can be registered at any point and the ids
// handed out stay usable for the life of the process.
Automaton& automaton() {
    static Automaton* a = new Automaton();
    return *a;
}

}  // namespace

// Returns the id of a literal, registering it if new; a repeat gets its old id back. Ids are
// positions in lits and therefore also in Scan::first_end. A new literal is unknown to the tables
// until build_literals runs again.
int literal(const std::string& lit) {
    Automaton& a = automaton();
    auto it = a.ids.find(lit);
    if (it != a.ids.end()) return it->second;
    int id = (int)a.lits.size();
    a.lits.push_back(lit);
    a.ids.emplace(lit, id);
    a.built = false;
    return id;
}

// Rebuilds all tables from lits, so it can be run again after more literals are registered; the
// ids do not change. It must follow the last literal() call and precede scan_literals.
void build_literals() {
    Automaton& a = automaton();
    for (int c = 0; c < 256; ++c) a.cls[c] = 0;
    a.nclass = 1;
    for (const auto& l : a.lits)
        for (unsigned char c : l)
            if (!a.cls[c]) a.cls[c] = (uint8_t)a.nclass++;
    const int nc = a.nclass;
    // State 0 is the root. No trie edge leads back to it, so during insertion a 0 in the table can
    // double as "no edge yet".
    a.next.assign((size_t)nc, 0);
    a.out.assign(1, {});
    for (int id = 0; id < (int)a.lits.size(); ++id) {
        int st = 0;
        for (unsigned char c : a.lits[(size_t)id]) {
            int nx = a.next[(size_t)st * nc + a.cls[c]];
            if (!nx) {
                nx = (int)a.out.size();
                a.next[(size_t)st * nc + a.cls[c]] = nx;
                a.out.emplace_back();
                // Each new state adds one row of nc zeros, so next always holds out.size() * nc
                // entries. The resize may move the table, which is why nx is a copied int and not
                // a reference into it.
                a.next.resize(a.next.size() + (size_t)nc, 0);
            }
            st = nx;
        }
        a.out[(size_t)st].push_back(id);
    }
    // Breadth first: failure links folded into a full transition table.
    std::vector<int> fail(a.out.size(), 0), queue;
    // States one byte deep fail to the root, which fail already says through its zero fill. They
    // seed the queue.
    for (int c = 0; c < nc; ++c)
        if (int s = a.next[(size_t)c]) queue.push_back(s);
    for (size_t qi = 0; qi < queue.size(); ++qi) {
        int s = queue[qi];
        // The failure state is shallower, so its list is already complete when s is reached. With
        // "she" and "he", the state that ends "she" takes over the id of "he" and reports both.
        for (int id : a.out[(size_t)fail[(size_t)s]]) a.out[(size_t)s].push_back(id);
        for (int c = 0; c < nc; ++c) {
            int& t = a.next[(size_t)s * nc + c];
            int f = a.next[(size_t)fail[(size_t)s] * nc + c];
            // At this point a nonzero entry is still a real trie edge: its target gets a failure
            // link and is queued. A missing edge borrows the failure state's finished transition,
            // so scanning needs one lookup per byte and never walks back.
            if (t) {
                fail[(size_t)t] = f;
                queue.push_back(t);
            } else {
                t = f;
            }
        }
    }
    a.built = true;
}

// Fills first_end with the byte offset just past each literal's first occurrence, 0 meaning
// absent. For "has flying" the entry of "flying" is 10. The offsets count UTF-8 bytes, not
// characters.
void scan_literals(std::string_view text, Scan& out) {
    const Automaton& a = automaton();
    out.first_end.assign(a.lits.size(), 0);
    const int nc = a.nclass;
    int st = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        st = a.next[(size_t)st * nc + a.cls[(unsigned char)text[i]]];
        for (int id : a.out[(size_t)st])
            if (!out.first_end[(size_t)id]) out.first_end[(size_t)id] = (uint32_t)(i + 1);
    }
}

// Same any-of, all-of rule as the string_view overload, but it asks t for each literal's id
// instead of searching the text again.
bool Pattern::may_match(const Txt& t) const {
    if (pre_ids.empty()) return true;
    for (const auto& alt : pre_ids) {
        bool all = true;
        for (int id : alt)
            if (!t.has(id)) {
                all = false;
                break;
            }
        if (all) return true;
    }
    return false;
}

// Gives None when the filter rules the text out, just as the regex does when it finds nothing, so
// callers can't tell the two apart. The literals in pre must therefore be ones every match needs,
// or real matches are lost.
nb::object Pattern::search_in(const Txt& t) const {
    if (!may_match(t)) return nb::none();
    PyObject* args[] = {t.s.ptr()};
    PyObject* r = PyObject_Vectorcall(search, args, 1, nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// utf8 and s must hold the same text: the filter reads the first and the regex searches the
// second.
nb::object Pattern::search_in(std::string_view utf8, nb::handle s) const {
    if (!may_match(utf8)) return nb::none();
    PyObject* args[] = {s.ptr()};
    PyObject* r = PyObject_Vectorcall(search, args, 1, nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// Compiles text and stores its bound methods as raw pointers. Their references are released into p
// on purpose, so they outlive this call. A null attr leaves the pattern out of the module.
void make_pattern(nb::module_& m, Pattern& p, const char* attr, const std::string& text,
                  std::initializer_list<std::initializer_list<const char*>> pre, int flags) {
    nb::object re = svc::compile_re(text, flags);
    p.attr = attr;
    p.re = re.ptr();
    p.search = nb::object(re.attr("search")).release().ptr();
    p.finditer = nb::object(re.attr("finditer")).release().ptr();
    p.sub = nb::object(re.attr("sub")).release().ptr();
    p.pre.clear();
    p.pre_ids.clear();
    for (auto alt : pre) {
        std::vector<std::string> lits;
        std::vector<int> ids;
        for (const char* l : alt) {
            lits.emplace_back(l);
            // Registering a literal here can outdate the automaton, so build_literals belongs
            // after the last make_pattern call that has literals.
            ids.push_back(literal(l));
        }
        p.pre.push_back(std::move(lits));
        p.pre_ids.push_back(std::move(ids));
    }
    if (attr) m.attr(attr) = re;
    // The module attribute holds its own reference. This one passes to p.re, which would otherwise
    // dangle if Python code deleted or rebound the attribute.
    re.release();
}

std::string utf8_of(nb::handle s, const char* what) {
    if (!PyUnicode_Check(s.ptr())) {
        svc::raise_type_error(what, "a str", s);
    }
    return *svc::as_utf8(s);
}

nb::str make_str(std::string_view utf8) { return svc::str_of_utf8(utf8); }

// Replaces left to right in one pass without looking at inserted text again: "aaa" with "aa" to
// "b" gives "ba". from must not be empty, since the search would then never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    size_t p = s.find(from);
    if (p == std::string::npos) return;
    std::string out;
    out.reserve(s.size() + 8);
    size_t i = 0;
    while (p != std::string::npos) {
        out.append(s, i, p - i);
        out.append(to);
        i = p + from.size();
        p = s.find(from, i);
    }
    out.append(s, i, std::string::npos);
    s.swap(out);
}

// True when lit occurs with no a-z letter on either side, so "reach" is not found in "preach". A
// failed hit moves on one byte, and later occurrences still count. Expects lower-case text.
bool has_word(std::string_view text, std::string_view lit) {
    auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
    for (size_t p = text.find(lit); p != std::string_view::npos; p = text.find(lit, p + 1)) {
        if (p > 0 && letter(text[p - 1])) continue;
        size_t e = p + lit.size();
        if (e < text.size() && letter(text[e])) continue;
        return true;
    }
    return false;
}

// Returns a borrowed reference to an interned string that the cache keeps alive; callers must not
// release it.
PyObject* key(const char* s) {
    static std::map<std::string, PyObject*>* keys = new std::map<std::string, PyObject*>();
    auto it = keys->find(s);
    if (it != keys->end()) return it->second;
    PyObject* k = PyUnicode_InternFromString(s);
    if (!k) throw nb::python_error();
    keys->emplace(s, k);
    return k;
}

bool has_letter(nb::handle types, const char* letter) {
    if (PyUnicode_Check(types.ptr())) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(types.ptr(), &n);
        if (p) return std::string_view(p, (size_t)n).find(letter) != std::string_view::npos;
        // A str that can't be encoded as UTF-8, such as one with a lone surrogate, leaves an error
        // set. It is cleared so that the general containment test below can answer instead.
        PyErr_Clear();
    }
    int r = PySequence_Contains(types.ptr(), key(letter));
    if (r < 0) throw nb::python_error();
    return r == 1;
}

std::string normalize_utf8(std::string_view text_in, std::string_view name) {
    std::string s(text_in);
    // The two-character sequence backslash and n becomes a real line break. A "\r\n" pair turns
    // into two breaks, and the empty line between them is dropped by the final loop.
    replace_all(s, "\\n", "\n");
    replace_all(s, "\r", "\n");
    // Each cleaning pattern runs only where its literal start is present:
    // without it the pattern cannot match and the text stays as it is.
    if (has(s, "@i(")) s = re_remove(g_reminder, s);
    // Has to precede g_markup, whose pattern also matches "@-" and would delete the dash instead
    // of spacing it out.
    replace_all(s, "@-", " - ");
    if (has(s, "@i") || has(s, "@-")) s = re_remove(g_markup, s);
    if (has(s, "(")) s = re_remove(g_paren, s);
    replace_all(s, "\xE2\x80\x94", " - ");
    replace_all(s, "\xE2\x80\x99", "'");
    // Lower-casing comes before the name search, since replace_name tests its boundaries against
    // a-z only.
    s = svc::py_lower(s);
    if (!name.empty()) {
        // The name is cleaned like the text, so "’" or "—" in it still
        // finds its self-references.
        std::string nm(name);
        replace_all(nm, "@-", " - ");
        replace_all(nm, "\xE2\x80\x94", " - ");
        replace_all(nm, "\xE2\x80\x99", "'");
        nm = svc::py_lower(nm);
        // For "jace, the mind sculptor" the short form is "jace", and both are replaced. A name
        // with " // " contributes only its first half.
        std::string full = cut_strip(nm, " // ");
        std::string shrt = cut_strip(full, ",");
        std::vector<std::string> names{full};
        if (shrt != full) names.push_back(shrt);
        // Longest first: replacing "jace" before the full name would leave "~, the mind sculptor"
        // behind.
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return count_chars(a) > count_chars(b); });
        for (const auto& n : names)
            if (count_chars(n) >= 3) replace_name(s, n);
    }
    // Runs after the dash replacements because they add blanks: "a — b" is "a  -  b" by now and
    // becomes "a - b". The pattern leaves line breaks alone, so lines stay apart.
    if (has(s, "  ") || has(s, "\t")) s = re_replace_blank(g_ws, s);
    std::string out;
    out.reserve(s.size());
    size_t start = 0;
    // start may equal s.size(), where substr still gives a valid empty line; the next step then
    // passes the end and stops the loop. "a\n\n b " comes out as "a\nb", with breaks only between
    // kept lines.
    while (start <= s.size()) {
        size_t e = s.find('\n', start);
        if (e == std::string::npos) e = s.size();
        std::string_view line = svc::py_strip(std::string_view(s).substr(start, e - start));
        if (!line.empty()) {
            if (!out.empty()) out.push_back('\n');
            out.append(line);
        }
        start = e + 1;
    }
    return out;
}

// Digit strings are converted at any size, including non-ASCII decimal digits. Other words are
// looked up case-sensitively, so "two" gives 2, while "Two", "-3" and the empty string give 1.
nb::object count_of(nb::handle word) {
    if (!PyUnicode_Check(word.ptr())) {
        svc::raise_type_error("word", "a str", word);
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(word.ptr());
    bool digits = n > 0;
    for (Py_ssize_t i = 0; i < n && digits; ++i)
        digits = Py_UNICODE_ISDECIMAL(PyUnicode_READ_CHAR(word.ptr(), i));
    if (digits) {
        PyObject* v = PyLong_FromUnicodeObject(word.ptr(), 10);
        if (!v) throw nb::python_error();
        return nb::steal(v);
    }
    std::string w = *svc::as_utf8(word);
    for (const auto& [k, v] : kWordNum)
        if (w == k) return nb::int_(v);
    return nb::int_(1);
}

void add_weight(nb::handle d, PyObject* axis, double w) {
    PyObject* cur = PyDict_GetItemWithError(d.ptr(), axis);
    // A null result means either a missing key or a failed lookup; only the pending error tells
    // them apart.
    if (!cur && PyErr_Occurred()) throw nb::python_error();
    double c = 0.0;
    if (cur) {
        c = PyFloat_AsDouble(cur);
        // -1.0 is the error signal of PyFloat_AsDouble but also a possible stored weight, so the
        // pending error decides.
        if (c == -1.0 && PyErr_Occurred()) throw nb::python_error();
    }
    // A missing axis counts as 0, so zero and negative weights are never stored, and the negated
    // test turns NaN away too. The comparison uses the unrounded w: 0.333 beats a stored 0.33 and
    // writes 0.33 again.
    if (!(w > c)) return;
    nb::object v = nb::steal(PyFloat_FromDouble(svc::py_round(w, 2)));
    if (PyDict_SetItem(d.ptr(), axis, v.ptr()) < 0) throw nb::python_error();
}

// The counterpart of add_weight for values coming from Python: lookup, comparison and storing go
// through the general object protocols, so d need not be a dict nor w a float.
void add_any(nb::handle d, nb::handle axis, nb::handle w) {
    static PyObject* zero = PyLong_FromLong(0);
    nb::object cur = svc::mapping_get(d, axis, zero);
    bool gt = svc::compare(w, cur, Py_GT);
    if (!gt) return;
    nb::object v;
    if (PyFloat_CheckExact(w.ptr())) {
        v = nb::steal(PyFloat_FromDouble(svc::py_round(PyFloat_AS_DOUBLE(w.ptr()), 2)));
    } else {
        static PyObject* round_fn = svc::import_name("builtins", "round").release().ptr();
        // Values that are not exactly float go through Python's own round, which keeps their type:
        // an int 5 is stored as 5, not 5.0.
        v = nb::handle(round_fn)(w, 2);
    }
    if (PyObject_SetItem(d.ptr(), axis.ptr(), v.ptr()) < 0) throw nb::python_error();
}

// ---- module attributes -----------------------------------------------------

void init_text(nb::module_& m) {
    // DOTALL lets a reminder span cross line breaks, and the lazy group stops at the first ")@i",
    // so text between two reminders survives.
    make_pattern(m, g_reminder, "_REMINDER_RE", "@i\\((.*?)\\)@i", {}, svc::re_flag("DOTALL"));
    make_pattern(m, g_paren, "_PAREN_RE", "\\([^()]*\\)", {});
    make_pattern(m, g_markup, "_MARKUP_RE", "@i|@-", {});
    make_pattern(m, g_ws, "_WS_RE", "[ \\t]+", {});

    // A regex fragment for embedding in larger patterns; the group is non-capturing so that it
    // doesn't shift their group numbers.
    m.attr("_NUM") = "(?:a|an|one|two|three|four|five|six|x|\\d+)";
    nb::dict word_num;
    for (const auto& [k, v] : kWordNum) word_num[k] = v;
    m.attr("_WORD_NUM") = word_num;
    nb::dict kw_flags;
    for (const auto& [k, v] : kKwFlags) kw_flags[k] = v;
    m.attr("_KW_FLAGS") = kw_flags;
    nb::list kw_text;
    for (const char* k : {"lifelink", "flash", "ward", "prowess", "hexproof", "indestructible", "can't be blocked",
                          "flying", "menace", "trample", "deathtouch", "first strike", "double strike", "vigilance",
                          "haste", "reach", "defender"})
        kw_text.append(k);
    m.attr("_KW_TEXT") = kw_text;

    m.def(
        "normalize",
        [](nb::handle text, nb::handle name) -> nb::str {
            std::string t, n;
            // None is treated as an empty string, for the text and the name alike; an empty name
            // skips the "~" replacement.
            if (!text.is_none()) t = utf8_of(text, "text");
            if (!name.is_none()) n = utf8_of(name, "name");
            return make_str(normalize_utf8(t, n));
        },
        nb::arg("text").none(), nb::arg("name").none() = "",
        nb::sig("def normalize(text: str | None, name: str | None = '') -> str"),
        "The card's rules text in the card model's canonical form: lower case, no reminder text or markup, "
        "one ability per line, its own name as \"~\".");
    m.def(
        "_n", [](nb::handle word) { return count_of(word); }, nb::arg("word"),
        nb::sig("def _n(word: str) -> int"), "A count word or digit string as an integer (X counts 2, unknown 1).");
    m.def(
        "_kw_from_text",
        [](nb::handle first_lines) {
            std::string t = utf8_of(first_lines, "first_lines");
            nb::set out;
            // Any iterable, walked with a reference to each phrase held.
            nb::object phrases = mod_attr("_KW_TEXT");
            for (nb::handle ph : phrases) {
                std::string p = utf8_of(ph, "keyword phrase");
                // Adds the phrase object itself, so the set holds the very entries of _KW_TEXT.
                if (has_word(t, p)) out.add(ph);
            }
            return out;
        },
        nb::arg("first_lines"), nb::sig("def _kw_from_text(first_lines: str) -> set[str]"),
        "The keyword phrases printed in a piece of normalised text, as whole words.");
    m.def(
        "_add", [](nb::handle d, nb::handle axis, nb::handle w) { add_any(d, axis, w); }, nb::arg("d"),
        nb::arg("axis"), nb::arg("w"),
        nb::sig("def _add(d: dict[str, float], axis: str, w: float) -> None"),
        "Stores w (rounded to two decimals) for axis when it beats the stored weight.");
}

}  // namespace cardlens

// Card facts: colours, name spellings, table lookups, type tests, the real
// mana value and answer reach. Unknown cards fall open: the answer that
// keeps a card in front of the pilot.
#include "cardfacts.hpp"

#include <array>
#include <algorithm>
#include <climits>
#include <set>

#include "derive.hpp"
#include "engine_core.hpp"
#include "textutil.hpp"
#include "utf8.hpp"

namespace swapguide {

namespace key {
// These keys stay null until init_cardfacts fills them, so no function that reads a card field may
// run before module setup. They are made once to spare building a new str for each mapping read.
PyObject* name = nullptr;
PyObject* text = nullptr;
PyObject* type_line = nullptr;
PyObject* keywords = nullptr;
PyObject* count = nullptr;
PyObject* is_land = nullptr;
PyObject* is_basicland = nullptr;
PyObject* mana_cost = nullptr;
PyObject* colors = nullptr;
PyObject* cmc = nullptr;
}  // namespace key

// Also null until init_cardfacts. The pattern pointers are the very objects bound as module
// attributes there, which lets bound_pattern tell by identity whether an attribute still holds its
// first value.
PyObject* g_cheaper_than_printed = nullptr;
PyObject* g_conditional_answer = nullptr;
PyObject* g_to_the_face = nullptr;
PyObject* g_static_hate = nullptr;
PyObject* g_self_shield = nullptr;

namespace {

PyObject* g_devoid = nullptr;
PyObject* g_empty_str = nullptr;

// Needles for card_mv_named, searched in lower-cased rules text, so each entry must be lower case.
// The size must match the list: a spare slot would be an empty needle, which a plain substring
// search finds in every text. The Python tuple _CHEAPER_THAN_PRINTED is built from this array, but
// the C++ loop reads the array, so rebinding the tuple does not change card_mv.
constexpr std::array<std::string_view, 16> kCheaperThanPrinted = {
    "without paying its mana cost", "you may exile", "you may pay", "delve",
    "affinity for", "convoke", "improvise", "evoke", "costs {", "costs up to",
    "warp", "megamorph", "morph {", "rather than pay",
    "begin the game with it on the battlefield", "sneak {"};

[[noreturn]] void type_error(const char* what, nb::handle v) {
    svc::raise_type_error(what, "a str", v);
}

// Python truthiness with None and str settled inline, since most fields here are one or the other.
// A blank " " is truthy; callers that care strip it first.
bool falsy_fast(nb::handle v) {
    PyObject* o = v.ptr();
    if (o == Py_None) return true;
    if (PyUnicode_Check(o)) return PyUnicode_GET_LENGTH(o) == 0;
    return !svc::truthy(v);
}

// UTF-8 view of a str; valid while the str lives.
// A str subclass's own lower()/upper() may hand back anything: that is a
// TypeError here, never a read of a non-str.
std::string_view utf8_view(nb::handle s, std::string& keep) {
    if (!PyUnicode_Check(s.ptr())) {
        PyErr_Format(PyExc_TypeError, "expected a str, not %s", Py_TYPE(s.ptr())->tp_name);
        throw nb::python_error();
    }
    Py_ssize_t n = 0;
    // On success the view points into the buffer cached inside the str and `keep` stays empty. The
    // call fails for a str that UTF-8 cannot encode, such as one with a lone surrogate; the error
    // is then dropped and the view points into `keep`, which must outlive it. lower_or_empty reads
    // an empty `keep` as the sign of the direct path.
    const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
    if (p) return std::string_view(p, (size_t)n);
    PyErr_Clear();
    keep = *svc::as_utf8(s);
    return keep;
}

// Code points of UTF-8 text (invalid bytes become U+FFFD).
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        // decode returns how many bytes it used, which moves the index on, so an invalid sequence
        // also costs at least one step and yields one U+FFFD.
        i += svc::utf8::decode(s, i, cp);
        out.push_back(cp == svc::utf8::kInvalid ? 0xFFFD : cp);
    }
    return out;
}

// set((v or "").upper()) as code points.
std::set<char32_t> upper_chars(nb::handle v, const char* what) {
    std::set<char32_t> out;
    if (falsy_fast(v)) return out;
    if (!PyUnicode_Check(v.ptr())) type_error(what, v);
    // The whole str is upper-cased before it is split, because one character may become several:
    // "ß" gives "SS". Order and repeats vanish in the set, so "wuw" gives {U, W}.
    nb::object up = v.attr("upper")();
    std::string keep;
    for (char32_t c : code_points(utf8_view(up, keep))) out.insert(c);
    return out;
}

// Gives one piece more than there are separators, empty ones included: "A//B" split on "/" is "A",
// "", "B". `sep` must not be empty, since an empty needle is found at `start` each time and the
// loop would not end; name_keys checks this before calling.
std::vector<std::string> split_on(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
}

// The lower-cased type line and rules text of a card's entry.
struct CardText {
    std::string tl;
    std::string text;
};

// A None entry gives two empty strings, so the type tests on an unknown card come out false
// without checks of their own. `text` is left empty unless asked for, which spares lowering long
// rules text for tests that need the type line alone.
CardText card_text(nb::handle e, bool want_text) {
    CardText ct;
    if (e.is_none()) return ct;
    ct.tl = lower_or_empty(mget(e, key::type_line), "type_line");
    if (want_text) ct.text = lower_or_empty(mget(e, key::text), "text");
    return ct;
}

// Goes through the object's own search(), so a replacement bound from Python works if it has that
// method and returns None for no match.
bool re_search(PyObject* pattern, std::string_view text) {
    nb::object m = nb::handle(pattern).attr("search")(make_str(text));
    return !m.is_none();
}

bool any_of(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (contains(text, n)) return true;
    return false;
}

nb::object py_bool(bool b) { return nb::bool_(b); }

}  // namespace

// ---- helpers --------------------------------------------------------------

BoundPattern bound_pattern(const char* attr, PyObject* compiled) {
    // The attribute is read on each call so that a pattern rebound from Python takes effect.
    // `original` tells the caller whether its literal pre-check applies, as that list is derived
    // from the pattern compiled at load and says nothing about another one.
    nb::object v = mod_attr(attr);
    bool original = v.ptr() == compiled;
    return {std::move(v), original};
}

// None passes through as None, which lets callers chain reads from a missing card, entry or
// profile without testing each step.
nb::object mget(nb::handle m, nb::handle k) {
    if (m.is_none()) return nb::none();
    return svc::mapping_get(m, k);
}

// Any falsy value, such as None, 0 or an empty list, counts as empty text; a truthy value that is
// not a str raises a TypeError naming `what`. The result is a copy and so does not depend on `v`
// staying alive.
std::string text_or_empty(nb::handle v, const char* what) {
    if (falsy_fast(v)) return std::string();
    if (!PyUnicode_Check(v.ptr())) type_error(what, v);
    std::string keep;
    std::string_view s = utf8_view(v, keep);
    return std::string(s);
}

// str.lower() of UTF-8 text in C++ when only ASCII letters change: every
// other character must be its own lower case (U+0130 and capital sigma have
// special rules and always differ). False when the interpreter must do it.
static bool lower_in_cpp(std::string_view in, std::string& out) {
    // `out` is filled before the check, so on a false return it holds text lowered in its ASCII
    // letters only and must be thrown away. "éA" passes and gives "éa"; "ÉA" fails because É has a
    // different lower case.
    svc::ascii_lower_into(in, out);
    for (size_t i = 0; i < in.size();) {
        unsigned char b = (unsigned char)in[i];
        if (b < 0x80) { ++i; continue; }
        char32_t cp;
        size_t n = svc::utf8::decode(in, i, cp);
        if (cp == svc::utf8::kInvalid || Py_UNICODE_TOLOWER((Py_UCS4)cp) != (Py_UCS4)cp) return false;
        i += n;
    }
    return true;
}

// The copy-free form of text_or_empty: the view holds only while both `v` and `keep` are alive and
// unchanged.
std::string_view text_view_or_empty(nb::handle v, const char* what, std::string& keep) {
    if (falsy_fast(v)) return std::string_view();
    if (!PyUnicode_Check(v.ptr())) type_error(what, v);
    return utf8_view(v, keep);
}

std::string lower_or_empty(nb::handle v, const char* what) {
    if (falsy_fast(v)) return std::string();
    if (!PyUnicode_Check(v.ptr())) type_error(what, v);
    std::string out;
    std::string keep;
    std::string_view s = utf8_view(v, keep);
    if (PyUnicode_IS_ASCII(v.ptr())) {
        svc::ascii_lower_into(s, out);
        return out;
    }
    // A filled `keep` means the view shows substituted text rather than the str's exact content,
    // so the C++ route is skipped and the interpreter lowers the original.
    if (keep.empty() && lower_in_cpp(s, out)) return out;
    nb::object low = v.attr("lower")();
    std::string keep2;
    return std::string(utf8_view(low, keep2));
}

// Returns a Python str for use as a mapping key, where lower_or_empty returns C++ text. The result
// may be `v` itself or the shared empty str, not always a new object.
nb::object lower_str(nb::handle v, const char* what) {
    if (falsy_fast(v)) return nb::borrow(g_empty_str);
    if (!PyUnicode_Check(v.ptr())) type_error(what, v);
    if (PyUnicode_IS_ASCII(v.ptr())) {
        std::string keep;
        std::string_view s = utf8_view(v, keep);
        bool upper = false;
        for (char c : s)
            if (c >= 'A' && c <= 'Z') { upper = true; break; }
        // Nothing to change, so the same object goes back and no new str is made; names already in
        // lower case take this path.
        if (!upper) return nb::borrow(v);
        std::string out;
        svc::ascii_lower_into(s, out);
        return make_str(out);
    }
    nb::object low = v.attr("lower")();
    if (!PyUnicode_Check(low.ptr())) {
        PyErr_Format(PyExc_TypeError, "%s.lower() must give a str, not %s", what, Py_TYPE(low.ptr())->tp_name);
        throw nb::python_error();
    }
    return low;
}

nb::object stripped_str(nb::handle v, const char* what) {
    if (falsy_fast(v)) return nb::borrow(g_empty_str);
    if (!PyUnicode_Check(v.ptr())) type_error(what, v);
    std::string keep;
    std::string_view s = utf8_view(v, keep);
    std::string_view t = svc::py_strip(s);
    // Stripping only removes characters from the ends, so equal length means equal text and the
    // original object can be returned.
    if (t.size() == s.size()) return nb::borrow(v);
    return make_str(t);
}

nb::str make_str(std::string_view utf8) { return svc::decode_replace(utf8); }

// Tries the trimmed name as spelled, then in lower case: " Sol Ring " is looked up as "Sol Ring",
// then "sol ring". A falsy entry, such as an empty dict, counts as missing, so callers receive
// either a usable entry or None.
nb::object entry_for(nb::handle card, nb::handle oracle_meta) {
    nb::object name = stripped_str(mget(card, key::name), "name");
    nb::object e = mget(oracle_meta, name);
    if (!falsy_fast(e)) return e;
    e = mget(oracle_meta, lower_str(name, "name"));
    if (!falsy_fast(e)) return e;
    return nb::none();
}

// ---- card facts -----------------------------------------------------------

std::set<char32_t> upper_letters(nb::handle v, const char* what) { return upper_chars(v, what); }

std::optional<bool> plays_colour(nb::handle profile, nb::handle colours, bool propose_only) {
    // Each field is read as the core reads it: a failure is raised only
    // where the test first needs that field.
    std::vector<nb::python_error> errors;
    auto letters = [&](auto&& read, const char* what) {
        core::Letters l;
        try {
            l.chars = upper_chars(read(), what);
        } catch (nb::python_error& e) {
            // Only ordinary errors are deferred; anything else leaves at once, whether or not the
            // test would have needed the field.
            if (!svc::is_ordinary(e)) throw;
            errors.push_back(e);
            l.err = (core::Ref)errors.size() - 1;
        }
        return l;
    };
    core::Letters wanted = letters([&] { return nb::borrow(colours); }, "colours");
    core::ProfileColours p;
    p.observed = letters([&] { return mget(profile, nb::str("observed_colors")); }, "observed_colors");
    p.seen = letters([&] { return mget(profile, nb::str("colors_seen")); }, "colors_seen");
    p.hand = letters([&] { return mget(profile, key::colors); }, "colors");
    // The callback rethrows the stored Python error for the field the core needed. Failures in
    // fields it did not need are dropped with the vector.
    return core::plays_colour(p, wanted, propose_only, [&](core::Ref e) { throw errors[(size_t)e]; });
}

// The sources are tried in a fixed order: the devoid keyword settles it as colourless, then the
// pips of the mana cost, and only when there are none the type line and the `colors` field. An
// empty result means colourless or unknown.
std::string card_colours(nb::handle info, nb::handle meta) {
    nb::object kw = mget(meta, key::keywords);
    if (!falsy_fast(kw)) {
        // Uses Python's `in`, so for a list the entry must equal "devoid" in lower case. A
        // negative result is a raised Python error and must not be read as "not found".
        int r = PySequence_Contains(kw.ptr(), g_devoid);
        if (r < 0) throw nb::python_error();
        if (r == 1) return std::string();
    }
    nb::object cost = mget(info, key::mana_cost);
    bool has_cost = !falsy_fast(cost);
    if (!has_cost) cost = nb::borrow(g_empty_str);
    // The attribute is read at each call (rebinding honoured) by an
    // interned name, which skips making the name's str every time.
    static PyObject* const pips_name = PyUnicode_InternFromString("mana_pips");
    if (!pips_name) throw nb::python_error();
    nb::object pips = nb::steal(PyObject_GetAttr(svc::this_module().ptr(), pips_name));
    if (!pips.is_valid()) throw nb::python_error();
    pips = pips(cost);
    if (!falsy_fast(pips)) {
        // The sorted distinct letters: the colour letters as a mask (in
        // sorted order "BGRUW"), any other string in a set beside it.
        static constexpr char kSorted[] = "BGRUW";
        unsigned mask = 0;
        std::set<std::string> others;
        // Only a one-character str that is one of the five letters goes into the mask; the length
        // and kind checks come first because the data is read as a single byte. Everything else
        // that is a str, longer or in another case, is kept whole in `others`.
        auto add = [&](nb::handle x) {
            if (!PyUnicode_Check(x.ptr())) type_error("pip colour", x);
            if (PyUnicode_GET_LENGTH(x.ptr()) == 1 && PyUnicode_KIND(x.ptr()) == PyUnicode_1BYTE_KIND) {
                const char c = (char)PyUnicode_1BYTE_DATA(x.ptr())[0];
                for (unsigned i = 0; i < 5; ++i)
                    if (c == kSorted[i]) {
                        mask |= 1u << i;
                        return;
                    }
            }
            std::string keep;
            others.insert(std::string(utf8_view(x, keep)));
        };
        auto each_pip = [&](nb::handle pip) {
            // The colours are the pip's first item. An exact tuple is read directly; any other
            // shape, including an empty tuple, goes through Python indexing, which raises its own
            // error. Iterating `first` means a str such as "WU" adds W and U separately.
            nb::object first = PyTuple_CheckExact(pip.ptr()) && PyTuple_GET_SIZE(pip.ptr()) > 0
                                   ? nb::borrow(PyTuple_GET_ITEM(pip.ptr(), 0))
                                   : nb::object(pip[nb::int_(0)]);
            for (nb::handle x : first) add(x);
        };
        if (PyList_CheckExact(pips.ptr())) {
            // Indexed while the list holds the item: a rebound reader's list
            // may change under a callback.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pips.ptr()); ++i)
                each_pip(nb::borrow(PyList_GET_ITEM(pips.ptr(), i)));
        } else {
            for (nb::handle pip : pips) each_pip(pip);
        }
        std::string out;
        // The usual case needs no sorting: bits 0 to 4 stand for B, G, R, U, W, so W and U set
        // bits 4 and 3 (mask 24) and are written out as "UW".
        if (others.empty()) {
            for (unsigned i = 0; i < 5; ++i)
                if (mask & (1u << i)) out += kSorted[i];
            return out;
        }
        // With other strings present, the mask letters join them in the set so that all are sorted
        // together: W beside "C" gives "CW". Writing the mask first and the rest after would break
        // the order.
        for (unsigned i = 0; i < 5; ++i)
            if (mask & (1u << i)) others.insert(std::string(1, kSorted[i]));
        for (const auto& l : others) out += l;
        return out;
    }
    std::string type = lower_or_empty(mget(meta, key::type_line), "type_line");
    // A cost without pips is taken as colourless for an artifact or a card of unknown type. So a
    // costed "artifact creature" stops here, while a costed "creature" or a card with no cost goes
    // on to the `colors` field.
    if (has_cost && (contains(type, "artifact") || type.empty())) return std::string();
    nb::object colors = mget(info, key::colors);
    if (falsy_fast(colors)) return std::string();
    if (PyUnicode_Check(colors.ptr())) return text_or_empty(colors, "colors");
    if (PyList_Check(colors.ptr()) || PyTuple_Check(colors.ptr())) {
        // A card index may list the letters; the caller reads characters.
        std::string out;
        // Letters are joined in the order listed, without sorting or removing repeats, unlike the
        // pip path above.
        for (nb::handle x : colors) {
            if (!PyUnicode_Check(x.ptr())) type_error("colors", x);
            out += text_or_empty(x, "colors");
        }
        return out;
    }
    type_error("colors", colors);
}

// Lists the spellings a card may be filed under, the full name first and the front face last.
// "Fire/Ice" gives "Fire/Ice", "Fire // Ice", "Fire". lookup relies on the last place being the
// front face, and category_of on the full name being tried first.
std::vector<std::string> name_keys(nb::handle name_h) {
    std::vector<std::string> keys;
    std::string raw = text_or_empty(name_h, "name");
    std::string name(svc::py_strip(raw));
    if (name.empty()) return keys;
    keys.push_back(name);
    std::string_view sep;
    // The spaced form is tested first, since it contains "/" as well and would otherwise be split
    // on the single slash.
    if (contains(name, " // ")) sep = " // ";
    else if (contains(name, "/")) sep = "/";
    if (!sep.empty()) {
        std::vector<std::string> parts;
        for (const auto& p : split_on(name, sep)) {
            std::string_view t = svc::py_strip(p);
            // Empty pieces are dropped, so "A//B", which splits on "/", still gives the two faces
            // A and B. A name such as "Fire/" leaves one piece and keeps its single key.
            if (!t.empty()) parts.emplace_back(t);
        }
        if (parts.size() >= 2) {
            std::string a, b;
            for (size_t i = 0; i < parts.size(); ++i) {
                if (i) { a += " // "; b += "/"; }
                a += parts[i];
                b += parts[i];
            }
            for (auto* k : {&a, &b, &parts[0]})
                if (!k->empty() && std::find(keys.begin(), keys.end(), *k) == keys.end())
                    keys.push_back(*k);
        }
    }
    return keys;
}

// Tries the exact spellings first and scans the whole table only when all of them miss. The scan
// is what lets "Fire" find a row filed under "Fire // Ice". Matching is case-sensitive, and a row
// whose value is None counts as a miss in the first step.
nb::object lookup(nb::handle table, nb::handle name) {
    if (table.is_none()) return nb::none();
    std::vector<std::string> keys = name_keys(name);
    for (const auto& k : keys) {
        nb::object v = mget(table, make_str(k));
        if (!v.is_none()) return v;
    }
    if (keys.empty()) return nb::none();
    // The front face, or the whole name when it has no second face.
    const std::string& front = keys.back();
    nb::object items = PyDict_Check(table.ptr()) ? nb::borrow(table) : table.attr("items")();
    auto test = [&](nb::handle k) {
        if (!PyUnicode_Check(k.ptr())) return false;
        std::string keep;
        std::string_view s = utf8_view(k, keep);
        if (svc::starts_with(s, "_")) return false;
        // Without " // " `cut` is npos and substr keeps the whole key. A key spelled "Fire/Ice" is
        // therefore not cut and does not match "Fire" here. Keys starting with "_" are passed over
        // before this.
        size_t cut = s.find(" // ");
        return svc::py_strip(s.substr(0, cut)) == front;
    };
    if (PyDict_Check(table.ptr())) {
        // Keys are compared in C++ only, so the dict cannot change under us.
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(table.ptr(), &pos, &k, &v))
            if (test(k)) return nb::borrow(v);
        return nb::none();
    }
    for (nb::handle kv : items) {
        nb::object k = kv[nb::int_(0)];
        if (test(k)) return kv[nb::int_(1)];
    }
    return nb::none();
}

// Joins rows whose trimmed names are equal, case included: "Forest" with count 3 and " Forest "
// with count 2 become one "Forest" row with count 5. Other fields come from the first row seen.
nb::list merge_rows(nb::handle rows) {
    nb::list out;
    if (falsy_fast(rows)) return out;
    nb::dict merged;  // trimmed name -> merged row, in first-seen order
    for (nb::handle row : rows) {
        nb::object name = stripped_str(mget(row, key::name), "name");
        if (PyUnicode_GET_LENGTH(name.ptr()) == 0) continue;
        nb::object m = mget(merged, name);
        if (m.is_none()) {
            // dict(row) makes a shallow copy, so setting the name, count and flags below leaves
            // the caller's row untouched.
            m = nb::steal(PyObject_CallOneArg((PyObject*)&PyDict_Type, row.ptr()));
            if (!m.is_valid()) throw nb::python_error();
            m[key::name] = name;
            // Starts at zero because the first row also passes through the addition below; keeping
            // its copied count would add it twice.
            m[key::count] = nb::int_(0);
            merged[name] = m;
        }
        nb::object c = mget(row, key::count);
        if (!falsy_fast(c)) {
            // Same conversion as Python's int(): "3" becomes 3 and 2.9 becomes 2, while text that
            // is no number raises. A missing or falsy count adds nothing.
            nb::object n = nb::steal(PyNumber_Long(c.ptr()));
            if (!n.is_valid()) throw nb::python_error();
            nb::object total = nb::steal(PyNumber_Add(nb::object(m[key::count]).ptr(), n.ptr()));
            if (!total.is_valid()) throw nb::python_error();
            m[key::count] = total;
        }
        // The land flags are only ever switched on: one truthy row marks the merged row, and a
        // later row without the flag does not clear it.
        if (!falsy_fast(mget(row, key::is_land))) m[key::is_land] = nb::bool_(true);
        if (!falsy_fast(mget(row, key::is_basicland))) m[key::is_basicland] = nb::bool_(true);
    }
    for (auto [k, v] : merged) out.append(v);
    return out;
}

// Looks only behind the last "//" of the type line: "sorcery // land" is true, while a plain
// "land" or "land // creature" is false.
bool has_land_face_of(nb::handle entry) {
    std::string tl = card_text(entry, false).tl;
    size_t pos = tl.rfind("//");
    return pos != std::string::npos && contains(std::string_view(tl).substr(pos + 2), "land");
}

// The literal pre-check spares a call into the regex engine for most texts. A new alternative in
// the pattern needs its literal in this list too, or matching texts will be turned away before the
// regex sees them.
bool goes_to_the_face_of(nb::handle entry) {
    std::string text = card_text(entry, true).text;
    BoundPattern p = bound_pattern("_TO_THE_FACE", g_to_the_face);
    // Every alternative of the original pattern is one of these literals.
    if (p.original && !any_of(text, {"each player", "any target", "to target player", "to that player",
                                     "to each opponent", "to target opponent"}))
        return false;
    return re_search(p.re.ptr(), text);
}

// An unknown or blank type line is not a permanent. The whole line is searched, so "creature //
// instant" is false as well.
bool is_permanent_of(nb::handle entry) {
    std::string tl = card_text(entry, false).tl;
    return !tl.empty() && !contains(tl, "instant") && !contains(tl, "sorcery");
}

// Tells whether the type is known at all, so a caller can separate "not a creature" from "no type
// line"; a line of blanks counts as unknown.
bool typed_of(nb::handle e) {
    if (e.is_none()) return false;
    std::string tl = text_or_empty(mget(e, key::type_line), "type_line");
    return !svc::py_strip(tl).empty();
}

bool is_creature_of(nb::handle entry) { return contains(card_text(entry, false).tl, "creature"); }

// Gives 1 for an answer without a condition and 0 when the text limits it, as "deals 3 damage"
// does. Missing text gives 1 with the pattern set at load. The literals are looser than the regex:
// "power " alone only lets the text through to the full search.
int answers_anything_of(nb::handle entry) {
    std::string text = card_text(entry, true).text;
    BoundPattern p = bound_pattern("_CONDITIONAL_ANSWER", g_conditional_answer);
    // Each alternative of the original pattern holds one of these literals.
    if (p.original && !any_of(text, {"mana value", "power ", "toughness ", "deals ", "gets -"})) return 1;
    return re_search(p.re.ptr(), text) ? 0 : 1;
}

// The forms taking a card and the table find the entry first and hand over to their `_of` twins. A
// caller with several questions about one card can call entry_for once and use the `_of` forms.
bool has_land_face(nb::handle card, nb::handle oracle_meta) { return has_land_face_of(entry_for(card, oracle_meta)); }
bool goes_to_the_face(nb::handle card, nb::handle oracle_meta) {
    return goes_to_the_face_of(entry_for(card, oracle_meta));
}
bool is_permanent(nb::handle card, nb::handle oracle_meta) { return is_permanent_of(entry_for(card, oracle_meta)); }
bool typed(nb::handle card, nb::handle oracle_meta) { return typed_of(entry_for(card, oracle_meta)); }
bool is_creature(nb::handle card, nb::handle oracle_meta) { return is_creature_of(entry_for(card, oracle_meta)); }
int answers_anything(nb::handle card, nb::handle oracle_meta) {
    return answers_anything_of(entry_for(card, oracle_meta));
}

// A truthy row in the table wins over the derived category; an empty one falls through. Deriving
// then goes through the spellings in name_keys order, so the full name is tried before the front
// face.
nb::object category_of(nb::handle name, nb::handle main_cats_db, nb::handle oracle_meta) {
    nb::object hit = lookup(main_cats_db, name);
    if (!falsy_fast(hit)) return hit;
    for (const auto& k : name_keys(name)) {
        nb::object cat = derive_category(make_str(k), oracle_meta);
        if (!falsy_fast(cat)) return cat;
    }
    return nb::none();
}

long long card_mv(nb::handle card, nb::handle oracle_meta) {
    return card_mv_named(stripped_str(mget(card, key::name), "name"), oracle_meta);
}

// Gives 0 both for a card that may be cast below its printed cost and for one whose value cannot
// be found, so 0 is not proof of a free card. The name must already be trimmed, as card_mv does;
// only its lower-case form is looked up in the table.
long long card_mv_named(nb::handle name, nb::handle oracle_meta) {
    nb::object e = mget(oracle_meta, lower_str(name, "name"));
    if (!falsy_fast(e)) {
        // Text in parentheses is removed first, so a phrase that appears only there does not make
        // the card count as cheaper.
        std::string text = strip_parenthesised(lower_or_empty(mget(e, key::text), "text"));
        for (auto p : kCheaperThanPrinted)
            if (contains(text, p)) return 0;
    }
    // Only the index lookup and the conversion are covered: ordinary failures there mean "unknown"
    // and give 0. A badly typed `text` field above still raises.
    try {
        nb::object fn = svc::import_name("service.card_index", "lookup_by_name");
        nb::object rec = fn(name);
        if (falsy_fast(rec)) return 0;
        nb::object c = mget(rec, key::cmc);
        if (falsy_fast(c)) return 0;
        // Truncates as int() does, so 2.5 becomes 2.
        nb::object n = nb::steal(PyNumber_Long(c.ptr()));
        if (!n.is_valid()) throw nb::python_error();
        auto v = svc::as_int(n);
        return v ? *v : 0;
    } catch (nb::python_error& err) {
        if (!svc::is_ordinary(err)) throw;
        return 0;
    } catch (const nb::builtin_exception&) {
        // nanobind's own exceptions are not python_error, so they need handlers of their own to
        // give the same 0.
        return 0;
    } catch (const nb::cast_error&) {
        return 0;
    }
}

// Each limit counts only when both sides are known; a missing value never rules the card out. With
// max_mv 3, a smallest permanent of 4 is out of reach and one of 3 is not. With sweeper_damage 2,
// a smallest toughness of 3 is out of reach.
bool can_reach(nb::handle profile, nb::handle rec) {
    auto greater = [](nb::handle a, nb::handle b) { return svc::compare(a, b, Py_GT); };
    nb::object max_mv = mget(rec, nb::str("max_mv"));
    if (!max_mv.is_none()) {
        nb::object mp = mget(profile, nb::str("min_permanent_mv"));
        if (!mp.is_none() && greater(mp, max_mv)) return false;
    }
    nb::object dmg = mget(rec, nb::str("sweeper_damage"));
    if (dmg.is_none()) return true;
    nb::object mt = mget(profile, nb::str("min_creature_toughness"));
    if (!mt.is_none() && greater(mt, dmg)) return false;
    return true;
}

// ---- module ---------------------------------------------------------------

namespace {

using svc::intern;

// The module attribute and the returned pointer are the same object, which the identity test in
// bound_pattern depends on.
PyObject* keep_pattern(nb::module_& m, const char* attr, std::string_view pattern) {
    nb::object p = svc::compile_re(pattern);
    m.attr(attr) = p;
    return p.release().ptr();  // a leaked reference: patterns live as long as the process
}

}  // namespace

// Must run once before any other function here is used. The keys and shared strs are set first
// because the rest reads them.
void init_cardfacts(nb::module_& m) {
    key::name = intern("name");
    key::text = intern("text");
    key::type_line = intern("type_line");
    key::keywords = intern("keywords");
    key::count = intern("count");
    key::is_land = intern("is_land");
    key::is_basicland = intern("is_basicland");
    key::mana_cost = intern("mana_cost");
    key::colors = intern("colors");
    key::cmc = intern("cmc");
    g_devoid = intern("devoid");
    g_empty_str = intern("");

    nb::list phrases;
    for (auto p : kCheaperThanPrinted) phrases.append(make_str(p));
    nb::tuple cheaper = nb::tuple(phrases);
    m.attr("_CHEAPER_THAN_PRINTED") = cheaper;
    g_cheaper_than_printed = cheaper.release().ptr();

    // The pre-check in answers_anything_of must cover each alternative here, so the two change
    // together. The text searched is lower-cased, hence "-x/-x" in lower case.
    g_conditional_answer = keep_pattern(
        m, "_CONDITIONAL_ANSWER",
        R"re(mana value \d+ or less|mana value is less than or equal|mana value less than or equal|power \d+ or less|toughness \d+ or less|deals \d+ damage|gets -\d+/-\d+|gets -x/-x)re");
    g_to_the_face = keep_pattern(
        m, "_TO_THE_FACE",
        R"re(each player|any target|to target player|to that player|to each opponent|to target opponent)re");
    // Gaps such as .{0,45} bound how far apart the two phrases may stand, so that words from
    // unrelated parts of a long text do not pair up.
    g_static_hate = keep_pattern(
        m, "_STATIC_HATE",
        R"re(more to cast|can't gain life|can't search|can't cast|nonbasic lands? (is|are)|destroy all lands|graveyard.{0,45}exile.{0,25}instead|instead of putting|can't be countered|damage can't be prevented|exile .{0,45}from (a|each|their|an opponent's) graveyard|exile .{0,35}from graveyards|from target player's graveyard|wins? the game|loses the game|storm \(|from (your|a) graveyard (on)?to the battlefield|for each creature card in your graveyard|whenever an opponent draws)re");
    // The optional full stop at the end of each alternative lets a match take in the whole
    // sentence.
    g_self_shield = keep_pattern(
        m, "_SELF_SHIELD",
        R"re(this spell can't be countered\.?|if (that|this) spell is countered this way, exile it instead of putting it into its owner's graveyard\.?)re");

    m.def(
        "_plays_colour",
        [](nb::handle profile, nb::handle colours, nb::handle propose_only) -> nb::object {
            auto r = plays_colour(profile, colours, svc::truthy(propose_only));
            // An undecided test reaches Python as None, distinct from False, so callers there must
            // not treat the two alike by accident.
            if (!r) return nb::none();
            return py_bool(*r);
        },
        nb::arg("profile").none(), nb::arg("colours").none(), nb::arg("propose_only").none() = false);
    m.def("_card_colours", [](nb::handle info, nb::handle meta) { return make_str(card_colours(info, meta)); },
          nb::arg("info").none(), nb::arg("meta").none());
    m.def(
        "_name_keys",
        [](nb::handle name) {
            nb::list out;
            for (const auto& k : name_keys(name)) out.append(make_str(k));
            return out;
        },
        nb::arg("name").none());
    m.def("_lookup", [](nb::handle table, nb::handle name) { return lookup(table, name); }, nb::arg("table").none(),
          nb::arg("name").none());
    m.def("_merge_rows", [](nb::handle rows) { return merge_rows(rows); }, nb::arg("rows").none());
    m.def("_has_land_face", [](nb::handle c, nb::handle om) { return has_land_face(c, om); }, nb::arg("card").none(),
          nb::arg("oracle_meta").none());
    m.def("_goes_to_the_face", [](nb::handle c, nb::handle om) { return goes_to_the_face(c, om); },
          nb::arg("card").none(), nb::arg("oracle_meta").none());
    m.def("_is_permanent", [](nb::handle c, nb::handle om) { return is_permanent(c, om); }, nb::arg("card").none(),
          nb::arg("oracle_meta").none());
    m.def("_typed", [](nb::handle c, nb::handle om) { return typed(c, om); }, nb::arg("card").none(),
          nb::arg("oracle_meta").none());
    m.def("_is_creature", [](nb::handle c, nb::handle om) { return is_creature(c, om); }, nb::arg("card").none(),
          nb::arg("oracle_meta").none());
    m.def("_answers_anything", [](nb::handle c, nb::handle om) { return answers_anything(c, om); },
          nb::arg("card").none(), nb::arg("oracle_meta").none());
    m.def("_category_of", [](nb::handle n, nb::handle db, nb::handle meta) { return category_of(n, db, meta); },
          nb::arg("name").none(), nb::arg("main_cats_db").none(), nb::arg("meta").none());
    m.def("_card_mv", [](nb::handle c, nb::handle meta) { return card_mv(c, meta); }, nb::arg("card").none(),
          nb::arg("meta").none());
    m.def("_can_reach", [](nb::handle p, nb::handle rec) { return can_reach(p, rec); }, nb::arg("profile").none(),
          nb::arg("rec").none());
}

}  // namespace swapguide

// The tribal vocabulary pattern, and the per-type payoff patterns that
// extraction runs for the types a card mentions.
#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include <nanobind/stl/string.h>

#include "cardlens.hpp"
#include "creature_plurals.hpp"
#include "textutil.hpp"
#include "tribe.hpp"

namespace cardlens {

namespace {

PyObject* g_escape = nullptr;    // re.escape
PyObject* g_pattern_type = nullptr;  // re.Pattern
PyObject* g_cache = nullptr;     // dict: type word -> compiled payoff pattern
constexpr Py_ssize_t kCacheMax = 4096;

std::string escaped(std::string_view w) {
    nb::object e = nb::handle(g_escape)(make_str(w));
    return utf8_of(e, "escaped word");
}

nb::object tribe_regex(nb::handle words) {
    std::set<std::string> uniq;
    for (nb::handle item : words) {
        if (item.is_none()) continue;
        if (!PyUnicode_Check(item.ptr())) {
            svc::raise_type_error("creature types", "str", item);
        }
        if (PyUnicode_GET_LENGTH(item.ptr()) < 3) continue;
        uniq.insert(svc::py_lower(utf8_of(item, "creature type")));
    }
    std::vector<std::string> ws(uniq.begin(), uniq.end());
    if (ws.empty()) return svc::compile_re("(?!x)x");
    std::stable_sort(ws.begin(), ws.end(),
                     [](const std::string& a, const std::string& b) { return count_chars(a) > count_chars(b); });
    std::string alt;
    for (size_t i = 0; i < ws.size(); ++i) {
        if (i) alt.push_back('|');
        alt += escaped(ws[i]);
    }
    return svc::compile_re("(?<![a-z])(" + alt + ")(?:e?s)?(?![a-z])");
}

}  // namespace

std::string regular_plural(std::string_view w) {
    std::string p(w);
    if (svc::ends_with(w, "s") || svc::ends_with(w, "sh") || svc::ends_with(w, "ch")) p += "es";
    else p += "s";
    return p;
}

std::string tribal_plural(std::string_view w) {
    if (auto p = svc::creature_plural(w)) return std::string(*p);
    return regular_plural(w);
}

std::string singular_key(std::string_view w) {
    if (auto s = svc::creature_singular(w)) return std::string(*s);
    return std::string(w);
}

std::string payoff_pattern_text(std::string_view w, std::string_view p) {
    std::string W = escaped(w), P = escaped(p);
    return "(?:each|other|another|target) (?:other )?(?:" + W + "|" + P + ")(?: token)?s? you control|(?:" + P +
           "|" + W + " tokens) you control|(?:" + W + ") (?:spells?|creature spells?) you cast|each other " + W;
}

bool may_pay_off(std::string_view text) {
    return has(text, "you control") || has(text, "you cast") || has(text, "each other ");
}

bool tribal_payoff(std::string_view text_utf8, nb::handle text, const std::string& word) {
    std::string plural = tribal_plural(word);
    // Every alternative spells the type or its plural.
    if (!has(text_utf8, word) && !has(text_utf8, plural)) return false;
    nb::str k = make_str(word);
    PyObject* pat = PyDict_GetItemWithError(g_cache, k.ptr());
    if (!pat) {
        if (PyErr_Occurred()) throw nb::python_error();
        nb::object compiled = svc::compile_re(payoff_pattern_text(word, plural));
        // Vocabularies are a few hundred types; a caller that passes
        // unbounded junk words only costs recompiles.
        if (PyDict_GET_SIZE(g_cache) >= kCacheMax) PyDict_Clear(g_cache);
        if (PyDict_SetItem(g_cache, k.ptr(), compiled.ptr()) < 0) throw nb::python_error();
        pat = compiled.ptr();
        nb::object m = compiled.attr("search")(text);
        return !m.is_none();
    }
    nb::object m = nb::handle(pat).attr("search")(text);
    return !m.is_none();
}

namespace {

struct Matcher {
    std::vector<std::string> words;                  // alternation order
    std::array<std::vector<int>, 256> by_first;      // word indices by first byte, in order
};

// Matchers of the vocabulary patterns seen lately, keyed by the pattern
// object (held, so its address is not reused while cached).
std::vector<std::pair<PyObject*, std::unique_ptr<Matcher>>>& matchers() {
    static auto* m = new std::vector<std::pair<PyObject*, std::unique_ptr<Matcher>>>();
    return *m;
}

std::unique_ptr<Matcher> parse_vocabulary(nb::handle pattern) {
    nb::object flags = pattern.attr("flags");
    static const long unicode_flag = (long)svc::re_flag("UNICODE");
    if (PyLong_AsLong(flags.ptr()) != unicode_flag) return nullptr;
    nb::object ptext = pattern.attr("pattern");
    if (!PyUnicode_Check(ptext.ptr())) return nullptr;
    std::string pt = utf8_of(ptext, "pattern");
    auto m = std::make_unique<Matcher>();
    if (pt == "(?!x)x") return m;
    const std::string head = "(?<![a-z])(", tail = ")(?:e?s)?(?![a-z])";
    if (pt.size() <= head.size() + tail.size() || !svc::starts_with(pt, head) || !svc::ends_with(pt, tail))
        return nullptr;
    std::string_view mid = std::string_view(pt).substr(head.size(), pt.size() - head.size() - tail.size());
    std::string cur;
    for (size_t i = 0; i < mid.size(); ++i) {
        char c = mid[i];
        if (c == '\\') {
            if (i + 1 >= mid.size()) return nullptr;
            cur.push_back(mid[++i]);
        } else if (c == '|') {
            m->words.push_back(cur);
            cur.clear();
        } else if (std::string_view("()[]{}?*+.^$").find(c) != std::string_view::npos) {
            return nullptr;
        } else {
            cur.push_back(c);
        }
    }
    m->words.push_back(cur);
    // Only where the words, escaped again, give back the very text.
    std::string rebuilt = head;
    for (size_t i = 0; i < m->words.size(); ++i) {
        if (m->words[i].empty()) return nullptr;
        if (i) rebuilt.push_back('|');
        rebuilt += escaped(m->words[i]);
    }
    rebuilt += tail;
    if (rebuilt != pt) return nullptr;
    for (size_t i = 0; i < m->words.size(); ++i)
        m->by_first[(unsigned char)m->words[i][0]].push_back((int)i);
    return m;
}

const Matcher* matcher_for(nb::handle pattern) {
    auto& cache = matchers();
    for (auto& [p, mt] : cache)
        if (p == pattern.ptr()) return mt.get();
    std::unique_ptr<Matcher> mt = parse_vocabulary(pattern);
    if (!mt) return nullptr;
    if (cache.size() >= 16) {
        for (auto& e : cache) Py_DECREF(e.first);
        cache.clear();
    }
    Py_INCREF(pattern.ptr());
    cache.emplace_back(pattern.ptr(), std::move(mt));
    return cache.back().second.get();
}

}  // namespace

void vocabulary_words(nb::handle pattern, std::string_view t, nb::handle text, std::vector<std::string>& out) {
    std::set<std::string> seen;
    if (const Matcher* mt = matcher_for(pattern)) {
        auto az = [](char c) { return c >= 'a' && c <= 'z'; };
        const size_t n = t.size();
        size_t p = 0;
        while (p < n) {
            size_t end = std::string::npos;
            if (p == 0 || !az(t[p - 1])) {
                for (int wi : mt->by_first[(unsigned char)t[p]]) {
                    const std::string& w = mt->words[(size_t)wi];
                    if (t.compare(p, w.size(), w) != 0) continue;
                    size_t q = p + w.size();
                    auto free_at = [&](size_t e) { return e >= n || !az(t[e]); };
                    if (q + 1 < n && t[q] == 'e' && t[q + 1] == 's' && free_at(q + 2)) end = q + 2;
                    else if (q < n && t[q] == 's' && free_at(q + 1)) end = q + 1;
                    else if (free_at(q)) end = q;
                    if (end != std::string::npos) {
                        seen.insert(w);
                        break;
                    }
                }
            }
            p = end != std::string::npos ? end : p + 1;
        }
    } else {
        nb::object it = pattern.attr("finditer")(text);
        for (nb::handle m : it) {
            PyObject* g1 = PyObject_CallMethod(m.ptr(), "group", "i", 1);
            if (!g1) throw nb::python_error();
            nb::object g = nb::steal(g1);
            if (g.is_none()) continue;
            seen.insert(utf8_of(g, "tribal group 1"));
        }
    }
    out.assign(seen.begin(), seen.end());
}

bool is_pattern(nb::handle h) {
    int r = PyObject_IsInstance(h.ptr(), g_pattern_type);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

void init_tribe(nb::module_& m) {
    g_escape = svc::import_name("re", "escape").release().ptr();
    g_pattern_type = svc::import_name("re", "Pattern").release().ptr();
    g_cache = PyDict_New();
    m.def(
        "tribe_regex", [](nb::handle words) { return tribe_regex(words); }, nb::arg("words"),
        nb::sig("def tribe_regex(words: collections.abc.Iterable[str | None]) -> re.Pattern[str]"),
        "One compiled pattern over a set's creature types: group 1 captures the type word, a regular plural "
        "ending is allowed after it.");
}

}  // namespace cardlens

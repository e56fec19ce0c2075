// Wish toolbox rules: a main deck with a wish effect ("... you own from
// outside the game") keeps the sideboard cards it can fetch.
#include "wish.hpp"

namespace swapguide {

namespace {

// oracle_meta's entry under the name, else under the name lower-cased; an
// invalid object when neither is there.
nb::object meta_entry(nb::handle oracle_meta, nb::handle name) {
    nb::object e = py::get(oracle_meta, name);
    if (svc::truthy(e)) return e;
    e = py::get(oracle_meta, py::lower(name));
    if (svc::truthy(e)) return e;
    return nb::object();
}

nb::object entry_field_lower(nb::handle oracle_meta, nb::handle name, const char* field) {
    nb::object e = meta_entry(oracle_meta, name);
    if (!e.is_valid()) return nb::str("");
    return py::lower(py::or_str(py::get(e, field)));
}

nb::object row_name(nb::handle row) { return py::strip(py::or_str(py::get(row, "name"))); }

// Distinct colour letters of an index record's colours.
int colour_count(nb::handle colors) {
    bool seen[5] = {};
    static const char kLetters[] = "WUBRG";
    auto mark = [&](nb::handle c) {
        auto s = svc::as_utf8(c);
        if (!s || s->size() != 1) return;
        for (int i = 0; i < 5; ++i)
            if ((*s)[0] == kLetters[i]) seen[i] = true;
    };
    if (PyUnicode_Check(colors.ptr())) {
        auto s = svc::as_utf8(colors);
        for (char ch : *s)
            for (int i = 0; i < 5; ++i)
                if (ch == kLetters[i]) seen[i] = true;
    } else {
        for (nb::handle c : colors) mark(c);
    }
    int n = 0;
    for (bool b : seen) n += b;
    return n;
}

// The fetch pattern as compiled at import, held for the process so an
// identity test never meets a reused address; and the literal every match
// of it holds.
PyObject* g_wish_fetch = nullptr;
PyObject* g_outside_the_game = nullptr;

}  // namespace

nb::object wish_kinds(nb::handle deck_main, nb::handle oracle_meta) {
    nb::set kinds;
    nb::object fetch = mod_attr("_WISH_FETCH");
    nb::object split = mod_attr("_WISH_WORD_SPLIT");
    // While the pattern is the one compiled at import, a text without
    // "outside the game" cannot match it (its search is slow on long texts).
    const bool pretest = fetch.ptr() == g_wish_fetch;
    for (nb::handle row : py::or_list(deck_main)) {
        nb::object text = entry_field_lower(oracle_meta, row_name(row), "text");
        if (!svc::truthy(text)) continue;
        if (pretest && PyUnicode_CheckExact(text.ptr())) {
            const int has = PyUnicode_Contains(text.ptr(), g_outside_the_game);
            if (has < 0) throw nb::python_error();
            if (has == 0) continue;
        }
        for (nb::handle match : fetch.attr("finditer")(text)) {
            nb::object words = split.attr("split")(py::strip(match.attr("group")(1)));
            bool any = false;
            for (nb::handle w : words) {
                if (!svc::truthy(w)) continue;
                kinds.add(w);
                any = true;
            }
            if (!any) kinds.add("card");
        }
    }
    return kinds;
}

bool wishable(nb::handle card, nb::handle kinds, nb::handle oracle_meta) {
    if (!svc::truthy(kinds)) return false;
    if (py::contains(kinds, nb::str("card"))) return true;
    nb::object name = row_name(card);
    nb::object tline = entry_field_lower(oracle_meta, name, "type_line");
    if (!svc::truthy(tline)) return false;
    for (nb::handle kind : kinds) {
        auto k = svc::as_utf8(kind);
        if (k && *k == "multicolored") {
            nb::object lookup = svc::import_name("service.card_index", "lookup_by_name");
            nb::object rec = py::or_(lookup(name), nb::dict());
            if (colour_count(py::or_str(py::get(rec, "colors"))) >= 2) return true;
        } else if (k && *k == "noncreature") {
            if (!py::contains(tline, nb::str("creature"))) return true;
        } else if (py::contains(tline, kind)) {
            return true;
        }
    }
    return false;
}

void init_wish(nb::module_& m) {
    nb::object fetch = svc::compile_re(
        R"re((?:reveal|choose|put|play|cast) (?:an? |up to \w+ )?((?:[\w-]+ (?:or |and )?)*?)(?:cards?|spells?) you own from outside the game)re");
    g_wish_fetch = nb::object(fetch).release().ptr();
    g_outside_the_game = PyUnicode_InternFromString("outside the game");
    if (!g_outside_the_game) throw nb::python_error();
    m.attr("_WISH_FETCH") = fetch;
    m.attr("_WISH_WORD_SPLIT") = svc::compile_re(R"re(\s+(?:or|and)\s+|\s+)re");
    m.def("wish_kinds", &wish_kinds, nb::arg("deck_main").none(), nb::arg("oracle_meta"),
          nb::sig("def wish_kinds(deck_main: list[dict[str, typing.Any]] | None, "
                  "oracle_meta: dict[str, dict[str, typing.Any]]) -> set[str]"));
    m.def("wishable", &wishable, nb::arg("card"), nb::arg("kinds").none(), nb::arg("oracle_meta"),
          nb::sig("def wishable(card: dict[str, typing.Any], kinds: set[str] | None, "
                  "oracle_meta: dict[str, dict[str, typing.Any]]) -> bool"));
}

}  // namespace swapguide

// Plain-text decklists as MTGO exports them: one "count name" line per card,
// the sideboard after a "Sideboard" line or after a blank line that follows
// a full main deck. Lines are read by hand in one pass: the module's line
// pattern backtracks on long runs of inner blanks, and the hand reading
// gives the pattern's groups on every line.
#include <string>
#include <vector>

#include "lines.hpp"
#include "decknamer.hpp"

using namespace nb::literals;

namespace decknamer {

namespace {

constexpr long long kMainDeckSize = 60;  // a blank line closes a main deck this big

// str.splitlines() boundaries (\r\n is one).
bool is_line_break(Py_UCS4 c) { return svc::lines::is_boundary(c); }

struct Text {
    int kind;
    const void* data;
    Py_UCS4 at(Py_ssize_t i) const { return PyUnicode_READ(kind, data, i); }
};

// Count of a run of decimal digits, as int() reads it; nullopt when int()
// refuses (a run past the interpreter's digit limit).
std::optional<nb::object> count_of(nb::handle text, const Text& t, Py_ssize_t b, Py_ssize_t e) {
    if (e - b <= 18) {
        long long v = 0;
        for (Py_ssize_t i = b; i < e; ++i) v = v * 10 + Py_UNICODE_TODECIMAL(t.at(i));
        return nb::object(nb::int_(v));
    }
    nb::object digits = nb::steal(PyUnicode_Substring(text.ptr(), b, e));
    if (!digits.is_valid()) throw nb::python_error();
    PyObject* n = PyLong_FromUnicodeObject(digits.ptr(), 10);
    if (!n) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
        PyErr_Clear();
        return std::nullopt;
    }
    return nb::steal(n);
}

bool starts_with_sideboard(const Text& t, Py_ssize_t b, Py_ssize_t e) {
    // Only ASCII letters lower-case to these ASCII letters (the Kelvin sign
    // lowers to "k", which the word lacks), so the test can stay per character.
    static constexpr char kWord[] = "sideboard";
    if (e - b < 9) return false;
    for (int i = 0; i < 9; ++i) {
        Py_UCS4 c = t.at(b + i);
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != (Py_UCS4)kWord[i]) return false;
    }
    return true;
}

nb::tuple parse_decklist_text(nb::handle text) {
    if (!PyUnicode_Check(text.ptr())) {
        svc::raise_type_error("decklist text", "a str", text);
    }
    Text t{(int)PyUnicode_KIND(text.ptr()), PyUnicode_DATA(text.ptr())};
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    nb::list main, side;
    nb::list* target = &main;
    bool separated = false;
    long long main_cards = 0;  // saturates; only compared with the deck size

    Py_ssize_t pos = 0;
    while (pos < n) {
        Py_ssize_t end = pos;
        while (end < n && !is_line_break(t.at(end))) ++end;
        Py_ssize_t next = end;
        if (next < n) next += (t.at(next) == '\r' && next + 1 < n && t.at(next + 1) == '\n') ? 2 : 1;
        // The line, trimmed.
        Py_ssize_t b = pos, e = end;
        while (b < e && Py_UNICODE_ISSPACE(t.at(b))) ++b;
        while (e > b && Py_UNICODE_ISSPACE(t.at(e - 1))) --e;
        pos = next;

        if (b == e) {
            if (!separated && nb::len(main) > 0 && main_cards >= kMainDeckSize) {
                target = &side;
                separated = true;
            }
            continue;
        }
        if (t.at(b) == '#') continue;
        if (starts_with_sideboard(t, b, e)) {
            target = &side;
            separated = true;
            continue;
        }
        // ^\s*(\d+)\s+(.+?)\s*$ on the trimmed line: digits, blanks, and the
        // rest (which ends in a non-blank, so the lazy group takes it whole).
        Py_ssize_t i = b;
        while (i < e && Py_UNICODE_ISDECIMAL(t.at(i))) ++i;
        if (i == b || i == e || !Py_UNICODE_ISSPACE(t.at(i))) continue;
        Py_ssize_t digits_end = i;
        while (i < e && Py_UNICODE_ISSPACE(t.at(i))) ++i;
        if (i == e) continue;
        // A '.' of the pattern never crosses a line feed; splitting removed them all.
        auto count = count_of(text, t, b, digits_end);
        if (!count) continue;
        nb::object name = nb::steal(PyUnicode_Substring(text.ptr(), i, e));
        if (!name.is_valid()) throw nb::python_error();
        nb::dict row;
        row["name"] = name;
        row["count"] = *count;
        target->append(row);
        if (target == &main) {
            auto v = svc::as_int(*count);
            long long add = v ? *v : kMainDeckSize;
            main_cards = main_cards > kMainDeckSize ? main_cards : main_cards + add;
        }
    }
    return nb::make_tuple(main, side);
}

nb::object classify_text(nb::handle decklist_text, nb::handle format_hint, nb::handle card_index) {
    nb::object parsed = mod_attr("_parse_decklist_text")(decklist_text);
    nb::dict deck;
    deck["main"] = parsed[0];
    deck["sideboard"] = parsed[1];
    return mod_attr("classify_decklist")(deck, format_hint, card_index, nb::make_tuple("main", "sideboard"));
}

}  // namespace

void init_text(nb::module_& m) {
    m.attr("_DECK_LINE_RE") = svc::compile_re(R"(^\s*(\d+)\s+(.+?)\s*$)");
    m.def("_parse_decklist_text", &parse_decklist_text, "text"_a,
          nb::sig("def _parse_decklist_text(text: str) -> tuple[list[dict], list[dict]]"));
    m.def("classify_text", &classify_text, "decklist_text"_a, "format_hint"_a.none() = nb::none(),
          "card_index"_a.none() = nb::none(),
          nb::sig("def classify_text(decklist_text: str, format_hint: str | None = None, "
                  "card_index: dict | None = None) -> dict"));
}

}  // namespace decknamer

// Colour labels and the labels stored with match results: a small deck
// without a format is limited and named by the colours it plays; any other
// deck is classified against the seed, format by format.
#include <algorithm>
#include <optional>
#include <string>

#include "decknamer.hpp"

using namespace nb::literals;

namespace decknamer {

namespace {

// Strong references taken in init_labels and used only for identity checks in
// classify_constructed. Once either name is rebound on the module, the check fails and the shared
// deck read stays off.
PyObject* g_own_classify = nullptr;  // the module's classify_decklist and load_archetypes
PyObject* g_own_load = nullptr;

// Keys must be spelled in WUBRG order, because color_label looks up the canonical string: "WU" is
// found, "UW" would not be. One to three colours are covered here; four and five are named by
// length in color_label.
constexpr const char* kColorNames[][2] = {
    {"W", "Mono-White"}, {"U", "Mono-Blue"}, {"B", "Mono-Black"}, {"R", "Mono-Red"},
    {"G", "Mono-Green"}, {"WU", "Azorius"},  {"WB", "Orzhov"},    {"WR", "Boros"},
    {"WG", "Selesnya"},  {"UB", "Dimir"},    {"UR", "Izzet"},     {"UG", "Simic"},
    {"BR", "Rakdos"},    {"BG", "Golgari"},  {"RG", "Gruul"},     {"WUB", "Esper"},
    {"WUR", "Jeskai"},   {"WUG", "Bant"},    {"WBR", "Mardu"},    {"WBG", "Abzan"},
    {"WRG", "Naya"},     {"UBR", "Grixis"},  {"UBG", "Sultai"},   {"URG", "Temur"},
    {"BRG", "Jund"},
};

// int(value or 0): Python's own conversion, so text and floats behave as
// int() does and a bad value raises its error.
long long int_or_zero(nb::handle v) {
    // None, an empty string and zero stop here, so int() never sees a None it would reject with a
    // TypeError.
    if (!v.is_valid() || !svc::truthy(v)) return 0;
    nb::object i = nb::steal(PyNumber_Long(v.ptr()));
    if (!i.is_valid()) throw nb::python_error();
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    // A count too large for long long is clamped to 2^62 in size instead of raising.
    if (overflow) return overflow > 0 ? (1LL << 62) : -(1LL << 62);
    return r;
}

// a + b held within the same bounds as int_or_zero's counts.
long long bounded_add(long long a, long long b) {
    // Summed in 128 bits because signed long long overflow is undefined. Two counts of 2^62 make
    // 2^63, which does not fit, and the result is held at 2^62.
    __int128 s = (__int128)a + b;
    return (long long)std::max<__int128>(-(__int128(1) << 62), std::min<__int128>(__int128(1) << 62, s));
}

// None and an empty board both become an empty list, so callers can loop without a check of their
// own.
nb::object rows_of(nb::handle main) {
    if (!svc::truthy(main)) return nb::list();
    return nb::borrow(main);
}

void need_dict(nb::handle row) {
    if (!PyDict_Check(row.ptr())) {
        svc::raise_type_error("a deck row", "a dict", row);
    }
}

// The canonical form and the name table both come from the module, so a rebound one takes effect.
// A miss is named by length alone, "WUBR" giving "Four-Color", which relies on the table holding
// every key of one to three colours.
nb::str color_label(nb::handle colors) {
    nb::object canon = mod_attr("_color_canonical")(colors);
    std::string c = svc::as_utf8(canon).value_or("");
    if (c.empty() || c == "C") return nb::str("Colorless");
    nb::object table = mod_attr("_COLOR_PAIR_NAMES");
    // The lookup returns a borrowed reference, and null both for a missing key and for an error;
    // only the pending error tells the two apart.
    PyObject* hit = PyDict_Check(table.ptr()) ? PyDict_GetItemWithError(table.ptr(), canon.ptr()) : nullptr;
    if (!hit && PyErr_Occurred()) throw nb::python_error();
    if (hit) return nb::str(nb::handle(hit));
    return nb::str(c.size() == 4 ? "Four-Color" : "Five-Color");
}

// Adds a row's copies to each of its colours and keeps the colours that reach MIN_CARDS_PER_COLOR.
// With a minimum of 2, tallies of W 8, U 7 and R 1 give "WU". Lands and unnamed rows are skipped,
// and the fixed loop order makes the result canonical.
nb::str limited_deck_colors(nb::handle main) {
    static constexpr char kOrder[] = "WUBRG";
    long long tally[5] = {0, 0, 0, 0, 0};
    for (nb::handle row : rows_of(main)) {
        need_dict(row);
        if (!svc::truthy(svc::dict_get(row, "name")) || svc::truthy(svc::dict_get(row, "is_land"))) continue;
        long long copies = int_or_zero(svc::dict_get(row, "count"));
        // A missing or zero count is one copy here, whereas the total in label_deck_for_history
        // takes it as 0.
        if (copies == 0) copies = 1;
        nb::object colors = svc::dict_get(row, "colors");
        if (!svc::truthy(colors)) continue;
        for (nb::handle ch : colors) {
            // Upper-casing lets "w" count as W. Only single letters match, so a list item such as
            // "WU" adds nothing, while the string "WU" is walked letter by letter.
            auto t = svc::as_utf8(nb::str(ch).attr("upper")());
            for (int i = 0; i < 5; ++i)
                if (t && t->size() == 1 && (*t)[0] == kOrder[i]) tally[i] = bounded_add(tally[i], copies);
        }
    }
    long long min_cards = attr_int("MIN_CARDS_PER_COLOR");
    std::string out;
    for (int i = 0; i < 5; ++i)
        if (tally[i] >= min_cards) out.push_back(kOrder[i]);
    return nb::str(out.data(), out.size());
}

// (source is "rules", score x confidence, score), compared as Python tuples.
struct Key {
    bool rules;
    nb::object weight;
    nb::object score;
};

// The first unequal field decides, so a rules result of weight 2 beats another of weight 9. Full
// equality returns false, which leaves the earlier format in place on a tie.
bool key_greater(const Key& a, const Key& b) {
    if (a.rules != b.rules) return a.rules;
    for (auto [x, y] : {std::pair{a.weight.ptr(), b.weight.ptr()}, std::pair{a.score.ptr(), b.score.ptr()}}) {
        bool eq = svc::compare(x, y, Py_EQ);
        if (eq) continue;
        return svc::compare(x, y, Py_GT);
    }
    return false;
}

nb::object classify_constructed(nb::handle main, nb::handle format_hint, nb::handle sideboard) {
    nb::list formats;
    if (svc::truthy(format_hint)) formats.append(format_hint);
    else for (nb::handle f : mod_attr("_HISTORY_FORMATS")) formats.append(f);
    nb::object side = svc::truthy(sideboard) ? nb::borrow(sideboard) : nb::object(nb::list());
    // None and an empty sideboard both pass an empty list on, but only None leaves "sideboard" out
    // of the complete boards.
    nb::object complete = sideboard.is_none() ? nb::make_tuple("main") : nb::make_tuple("main", "sideboard");
    nb::object classify = mod_attr("classify_decklist");
    long long min_score = attr_int("MIN_HISTORY_SCORE");
    nb::object min_score_obj = nb::int_(min_score);

    // With the module's own classifier and seed reader, nothing of the
    // caller's runs between the formats: one deck read serves them all.
    std::optional<DeckMemoScope> shared_read;
    // The optional holds the scope open until this function returns or throws, and stays empty
    // when any of the three checks fails.
    if (classify.ptr() == g_own_classify && mod_attr("load_archetypes").ptr() == g_own_load && bound_rules_in_place())
        shared_read.emplace();

    nb::object best;
    Key best_key{false, nb::none(), nb::none()};
    for (nb::handle fmt : formats) {
        nb::dict deck;
        deck["main"] = main;
        deck["sideboard"] = side;
        nb::object res;
        try {
            res = classify(deck, fmt, nb::none(), complete);
        } catch (nb::python_error& e) {
            if (!svc::is_ordinary(e)) throw;
            continue;  // that format's classifier failed; the others still label
        }
        nb::object arch = svc::dict_get(res, "archetype");
        if (!svc::truthy(arch)) continue;
        bool unknown = svc::compare(arch, nb::str("Unknown"), Py_EQ);
        if (unknown) continue;
        nb::object score = svc::dict_get(res, "score");
        if (!svc::truthy(score)) score = nb::int_(0);
        bool rules = svc::compare(svc::dict_get(res, "source"), nb::str("rules"), Py_EQ);
        bool low = svc::compare(score, min_score_obj, Py_LT);
        // With a minimum of 3, a score of 2 is dropped unless its source is "rules"; rules results
        // are exempt from the threshold.
        if (low && !rules) continue;
        // A missing confidence counts as 1, leaving the weight equal to the score. Python's own
        // multiplication is used, so a score of 4 at confidence 0.5 weighs 2.0.
        nb::object conf = svc::dict_get(res, "confidence", nb::int_(1));
        nb::object weight = nb::steal(PyNumber_Multiply(score.ptr(), conf.ptr()));
        if (!weight.is_valid()) throw nb::python_error();
        Key key{rules == 1, weight, score};
        if (!best.is_valid() || key_greater(key, best_key)) {
            // The shallow copy keeps the returned dict separate from the one the classifier handed
            // back.
            best = nb::steal(PyObject_CallOneArg((PyObject*)&PyDict_Type, res.ptr()));  // dict(res)
            if (!best.is_valid()) throw nb::python_error();
            best_key = key;
        }
    }
    return best.is_valid() ? best : nb::none();
}

// Returns (label, format), or (None, None) when no row has a name or no format gives a usable
// result. The helpers are called through the module, so rebinding them changes the path taken
// here.
nb::tuple label_deck_for_history(nb::handle main, nb::handle draft_set, nb::handle format_hint,
                                 nb::handle sideboard) {
    nb::list rows;
    for (nb::handle row : rows_of(main)) {
        need_dict(row);
        if (svc::truthy(svc::dict_get(row, "name"))) rows.append(row);
    }
    if (nb::len(rows) == 0) return nb::make_tuple(nb::none(), nb::none());
    long long total = 0;
    for (nb::handle row : rows) {
        long long c = int_or_zero(svc::dict_get(row, "count"));
        total = bounded_add(total, c);
    }
    long long limited_max = attr_int("LIMITED_MAX_MAIN");
    // The limit is inclusive: at 45, a 40-card deck without a hint is limited and a 60-card one is
    // classified. A hint always leads to classification, as does a total of zero or less.
    if (!svc::truthy(format_hint) && total > 0 && total <= limited_max) {
        nb::object colors = mod_attr("limited_deck_colors")(rows);
        nb::object fmt;
        if (svc::truthy(draft_set)) {
            // The one-element tuple makes draft_set a single argument; a bare tuple would be
            // unpacked by the % formatting.
            fmt = nb::steal(PyUnicode_Format(nb::str("Limited (%s)").ptr(), nb::make_tuple(draft_set).ptr()));
            if (!fmt.is_valid()) throw nb::python_error();
        } else {
            fmt = nb::str("Limited");
        }
        return nb::make_tuple(mod_attr("color_label")(colors), fmt);
    }
    // The classifier gets fresh rows holding just name and count. An absent count becomes 1, but a
    // stored 0 or None is passed on unchanged.
    nb::list plain;
    for (nb::handle row : rows) {
        nb::dict r;
        r["name"] = svc::dict_get(row, "name");
        PyObject* c = PyDict_GetItemString(row.ptr(), "count");
        r["count"] = c ? nb::borrow(c) : nb::object(nb::int_(1));
        plain.append(r);
    }
    nb::object res = mod_attr("classify_constructed")(plain, format_hint, sideboard);
    if (!svc::truthy(res)) return nb::make_tuple(nb::none(), nb::none());
    return nb::make_tuple(svc::dict_get(res, "archetype"), svc::dict_get(res, "format"));
}

}  // namespace

// Must run after init_seed and init_classify: both lookups raise if the names are not yet on the
// module, and they must capture the functions before anyone rebinds them.
void init_labels(nb::module_& m) {
    g_own_classify = nb::getattr(m, "classify_decklist").release().ptr();  // kept for the process's life
    g_own_load = nb::getattr(m, "load_archetypes").release().ptr();
    // The order matters, since on equal keys the format listed first wins.
    m.attr("_HISTORY_FORMATS") =
        nb::make_tuple("Modern", "Standard", "Pioneer", "Legacy", "Pauper", "Vintage", "Premodern");
    m.attr("MIN_HISTORY_SCORE") = 3;
    m.attr("LIMITED_MAX_MAIN") = 45;
    m.attr("MIN_CARDS_PER_COLOR") = 2;
    nb::dict names;
    for (auto& kv : kColorNames) names[kv[0]] = kv[1];
    m.attr("_COLOR_PAIR_NAMES") = names;

    m.def("color_label", &color_label, "colors"_a.none(), nb::sig("def color_label(colors: str | None) -> str"));
    m.def("limited_deck_colors", &limited_deck_colors, "main"_a.none(),
          nb::sig("def limited_deck_colors(main: list[dict] | None) -> str"));
    m.def("classify_constructed", &classify_constructed, "main"_a.none(), "format_hint"_a.none() = nb::none(),
          "sideboard"_a.none() = nb::none(),
          nb::sig("def classify_constructed(main: list[dict] | None, format_hint: str | None = None, "
                  "sideboard: list[dict] | None = None) -> dict | None"));
    m.def("label_deck_for_history", &label_deck_for_history, "main"_a.none(), "draft_set"_a.none() = nb::none(),
          "format_hint"_a.none() = nb::none(), "sideboard"_a.none() = nb::none(),
          nb::sig("def label_deck_for_history(main: list[dict] | None, draft_set: str | None = None, "
                  "format_hint: str | None = None, sideboard: list[dict] | None = None) "
                  "-> tuple[str | None, str | None]"));
}

}  // namespace decknamer

// The census and the expected sideboard of an index archetype: its typical
// main deck read through the host's card index and rules text, and its
// common sideboard cards.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "census_core.hpp"
#include "fieldintel.hpp"
#include "pyround.hpp"

using namespace nb::literals;

namespace fieldintel {

namespace {

bool is_mapping(nb::handle h) { return PyDict_Check(h.ptr()) || nb::hasattr(h, "get"); }

// `float(value or 0)`, the copies and presence rule of index rows.
double number_or_zero(nb::handle value) {
    if (!svc::truthy(value)) return 0.0;
    nb::object f = nb::steal(PyNumber_Float(value.ptr()));
    if (!f.is_valid()) throw nb::python_error();
    return PyFloat_AS_DOUBLE(f.ptr());
}

// `mapping.get(key) or default`.
nb::object get_or(nb::handle mapping, const char* key, nb::handle fallback) {
    nb::object v = svc::dict_get(mapping, key);
    return svc::truthy(v) ? v : nb::borrow(fallback);
}

// A text field of a rules-text entry ("" when missing or empty).
std::string text_field(nb::handle entry, const char* key) {
    nb::object v = get_or(entry, key, nb::str(""));
    auto text = svc::as_utf8(v);
    if (!text) {
        std::string what = std::string("a rules-text entry's ") + key;
        svc::raise_type_error(what.c_str(), "str", v);
    }
    return *text;
}


std::string ascii_upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return s;
}

// A whole float as the interpreter's int (OverflowError for infinities).
nb::object py_round_int(double x) {
    PyObject* v = PyLong_FromDouble(std::nearbyint(x));
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

std::vector<nb::object> rows_of(nb::handle entry, const char* key) {
    if (!is_mapping(entry)) svc::raise_type_error("entry", "a mapping (an index archetype)", entry);
    nb::object rows = get_or(entry, key, nb::list());
    std::vector<nb::object> out;
    for (nb::handle r : rows) out.push_back(nb::borrow(r));
    return out;
}

nb::object row_name(nb::handle row) {
    if (!is_mapping(row)) svc::raise_type_error("an index row", "a mapping", row);
    nb::object n = get_or(row, "n", nb::str(""));
    if (!PyUnicode_Check(n.ptr())) svc::raise_type_error("an index row's n", "str", n);
    return n;
}

nb::dict census_from_entry(nb::handle entry) {
    nb::object card_colours = svc::import_name("service.swapguide", "_card_colours");
    std::vector<nb::object> rows = rows_of(entry, "main");

    auto names = [&] {
        nb::list out;
        for (const nb::object& r : rows) out.append(row_name(r));
        return out;
    };
    mod_attr("prefetch_async")(names());
    nb::object meta = mod_attr("get_cached_meta")(names());
    if (!is_mapping(meta)) svc::raise_type_error("the rules-text answer", "a mapping", meta);

    std::vector<CensusCard> cards;
    std::vector<nb::object> card_names;
    nb::dict empty;
    for (const nb::object& row : rows) {
        nb::object name = row_name(row);
        CensusCard c;
        double copies = number_or_zero(svc::dict_get(row, "c"));
        c.presence = number_or_zero(svc::dict_get(row, "p"));
        if (!std::isfinite(copies) || !std::isfinite(c.presence))
            svc::raise(PyExc_ValueError, "an index row's c and p must be finite numbers");
        c.copies = copies * c.presence / 100.0;
        if (!(c.copies > 0.0)) continue;  // no copies or no presence: counts nowhere

        nb::object rec = mod_attr("lookup_by_name")(name);
        if (!svc::truthy(rec)) rec = nb::dict();
        if (!is_mapping(rec)) svc::raise_type_error("a card-index record", "a mapping", rec);
        if (svc::truthy(svc::dict_get(rec, "is_land"))) continue;  // lands count nowhere

        nb::object info = svc::mapping_get(meta, nb::handle((PyObject*)&PyUnicode_Type).attr("lower")(name));
        if (!svc::truthy(info)) info = empty;
        if (!is_mapping(info)) svc::raise_type_error("a rules-text entry", "a mapping", info);
        std::string type_line = text_field(info, "type_line");
        std::string text = text_field(info, "text");
        nb::object keywords = nb::steal(PySet_New(get_or(info, "keywords", nb::tuple()).ptr()));
        if (!keywords.is_valid()) throw nb::python_error();

        nb::object mv = nb::steal(PyNumber_Long(get_or(rec, "cmc", nb::int_(0)).ptr()));
        if (!mv.is_valid()) throw nb::python_error();
        c.mana_value = PyLong_AsDouble(mv.ptr());
        if (c.mana_value == -1.0 && PyErr_Occurred()) throw nb::python_error();

        c.creature = svc::truthy(svc::dict_get(rec, "is_creature")) || contains(type_line, "creature");
        int flying = PySet_Contains(keywords.ptr(), nb::str("flying").ptr());
        if (flying < 0) throw nb::python_error();
        c.flying = flying == 1;
        c.typed = !type_line.empty();
        c.artifact = contains(type_line, "artifact");
        c.equipment = contains(type_line, "equipment");
        c.enchantment = contains(type_line, "enchantment");
        c.planeswalker = contains(type_line, "planeswalker");
        c.removal = has_removal_phrase(text);

        nb::object colours = card_colours(rec, info);
        auto letters = svc::as_utf8(colours);
        if (!letters) svc::raise_type_error("_card_colours()", "str", colours);
        c.colours = ascii_upper(*letters);

        cards.push_back(std::move(c));
        card_names.push_back(name);
    }

    CensusTallies t = tally_census(cards);
    const double total = t.total();
    nb::dict out;
    // Without a usable count there is no sample to lean on: 0, not 20.
    double observed = total > 0.0 ? std::max(20.0, std::nearbyint(total)) : 0.0;
    out["cards_observed"] = py_round_int(observed);
    out["unknown_skipped"] = 0;
    out["type_coverage"] = nb::float_(total > 0.0 ? svc::py_round(t.typed / total, 2) : 0.0);
    out["creatures"] = py_round_int(t.creatures);
    out["fliers"] = py_round_int(t.fliers);
    out["artifacts"] = py_round_int(t.artifacts);
    out["equipment"] = py_round_int(t.equipment);
    out["enchantments"] = py_round_int(t.enchantments);
    out["planeswalkers"] = py_round_int(t.planeswalkers);
    out["removal_seen"] = py_round_int(t.removal);
    nb::list bombs;
    for (size_t i = 0; i < t.threats.size() && i < 4; ++i) bombs.append(card_names[t.threats[i]]);
    out["bombs"] = bombs;
    if (t.cmc_n > 0.0) out["avg_cmc"] = nb::float_(svc::py_round(t.cmc_weighted / t.cmc_n, 2));
    else out["avg_cmc"] = 0;
    if (total > 0.0) out["creature_ratio"] = nb::float_(svc::py_round(t.creatures / total, 2));
    else out["creature_ratio"] = 0;
    std::string top = top_colours(t.colours);
    out["top_colors"] = nb::str(top.data(), top.size());
    nb::dict counts;
    for (const auto& [letter, tally] : t.colours) counts[nb::str(&letter, 1)] = tally;
    out["color_counts"] = counts;
    out["from_meta_list"] = true;
    return out;
}

nb::list expected_sideboard(nb::handle entry, nb::handle limit_h) {
    nb::object limit_obj = nb::steal(PyNumber_Index(limit_h.ptr()));
    if (!limit_obj.is_valid()) throw nb::python_error();
    auto limit = svc::as_int(limit_obj);
    // A limit beyond any list is as good as no limit.
    long long most = limit ? *limit : (svc::compare(limit_obj, nb::int_(0), Py_GT) ? LLONG_MAX : 0);
    nb::list out;
    if (most <= 0) return out;  // a limit of 0 asks for nothing
    for (const nb::object& row : rows_of(entry, "side")) {
        nb::object name = row_name(row);
        double p = number_or_zero(svc::dict_get(row, "p"));
        if (!(p >= 25.0)) continue;
        nb::dict staple;
        staple["name"] = mod_attr("printed_name")(name);
        staple["c"] = svc::dict_get(row, "c");
        staple["p"] = svc::dict_get(row, "p");
        out.append(staple);
        if ((long long)nb::len(out) >= most) break;
    }
    return out;
}

}  // namespace

void init_census(nb::module_& m) {
    m.def("census_from_entry", &census_from_entry, "entry"_a.none(),
          nb::sig("def census_from_entry(entry: collections.abc.Mapping[str, object]) -> dict[str, object]"),
          "The opponent census of an index archetype's typical main deck (from_meta_list True).");
    m.def("expected_sideboard", &expected_sideboard, "entry"_a.none(), "limit"_a.none() = 6,
          nb::sig("def expected_sideboard(entry: collections.abc.Mapping[str, object], limit: int = 6) "
                  "-> list[dict[str, object]]"),
          "The archetype's common sideboard cards (presence at least 25), most common first.");
}

}  // namespace fieldintel

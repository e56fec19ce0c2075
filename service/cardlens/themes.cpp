// Set themes: bindings of the pure core in themes_core.
#include <nanobind/stl/string.h>

#include "cardlens.hpp"
#include "pyround.hpp"
#include "themes_core.hpp"

namespace cardlens {

namespace {

// (v or "") as UTF-8; TypeError for a truthy non-str.
std::string str_or_empty(nb::handle v, const char* what) {
    if (v.is_none() || !svc::truthy(v)) return std::string();
    return utf8_of(v, what);
}

std::vector<std::pair<std::string, double>> weights_of(nb::handle m, const char* what) {
    std::vector<std::pair<std::string, double>> out;
    if (m.is_none() || !svc::truthy(m)) return out;
    nb::object items = m.attr("items")();
    for (nb::handle kv : items) {
        nb::object k = kv[0], v = kv[1];
        double d = PyFloat_AsDouble(v.ptr());
        if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
        out.emplace_back(utf8_of(k, what), d);
    }
    return out;
}

nb::object pair_of_py(nb::handle colors) {
    std::string p = pair_of(canonical_colors(str_or_empty(colors, "colors")));
    if (p.empty()) return nb::none();
    return nb::str(p.c_str());
}

nb::dict derive_set_themes(nb::handle cards, long long top) {
    std::vector<SetCard> set;
    for (nb::handle c : cards) {
        SetCard sc;
        std::string t = str_or_empty(svc::dict_get(c, "t"), "t");
        sc.land = t.find('L') != std::string::npos;
        nb::object rar = svc::dict_get(c, "rarity");
        if (PyUnicode_Check(rar.ptr())) {
            std::string r = utf8_of(rar, "rarity");
            sc.rw = r == "C" ? 1.0 : r == "U" ? 1.0 : r == "R" ? 0.6 : r == "M" ? 0.4 : 0.8;
        }
        if (!sc.land) {
            sc.colors = canonical_colors(str_or_empty(svc::dict_get(c, "colors"), "colors"));
            sc.g = weights_of(svc::dict_get(c, "g"), "axis");
            sc.w = weights_of(svc::dict_get(c, "w"), "axis");
        }
        set.push_back(std::move(sc));
    }
    nb::dict out;
    for (const auto& [pair, entries] : derive_themes(set, top)) {
        nb::list l;
        for (const auto& [axis, score] : entries) {
            nb::list e;
            e.append(nb::str(axis.c_str(), axis.size()));
            e.append(nb::float_(svc::py_round(score, 3)));
            l.append(e);
        }
        out[nb::str(pair.c_str())] = l;
    }
    return out;
}

}  // namespace

void init_themes(nb::module_& m) {
    nb::tuple pairs = nb::steal<nb::tuple>(PyTuple_New(10));
    for (int i = 0; i < 10; ++i) PyTuple_SET_ITEM(pairs.ptr(), i, PyUnicode_FromString(kPairs[i]));
    m.attr("PAIRS") = pairs;
    m.attr("_GENERIC_AXES") = nb::make_tuple("legendary", "spells");
    nb::dict rw;
    rw["C"] = 1.0;
    rw["U"] = 1.0;
    rw["R"] = 0.6;
    rw["M"] = 0.4;
    m.attr("_RARITY_W") = rw;
    m.def(
        "_pair_of", [](nb::handle colors) { return pair_of_py(colors); }, nb::arg("colors").none(),
        nb::sig("def _pair_of(colors: str | None) -> str | None"),
        "The colour pair of PAIRS that the two colours of `colors` make, or None.");
    m.def(
        "derive_set_themes", [](nb::handle cards, long long top) { return derive_set_themes(cards, top); },
        nb::arg("cards"), nb::arg("top") = 3,
        nb::sig("def derive_set_themes(cards: collections.abc.Iterable[collections.abc.Mapping[str, object]], "
                "top: int = 3) -> dict[str, list[list[str | float]]]"),
        "Per colour pair, its strongest synergy axes with their scores, best first.");
}

}  // namespace cardlens

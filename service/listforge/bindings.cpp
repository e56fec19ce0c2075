// What the module binds at load: standard facilities, the card model as DS,
// the host's card index and mana services, and the constants.
#include "listforge.hpp"

using namespace nb::literals;

namespace listforge {

namespace {

const std::vector<Profile>& builtins() {
    static const std::vector<Profile> p = {
        {"normal", 17, {{1, 2}, {2, 6}, {3, 6}, {4, 4}, {5, 3}, {6, 2}}, 15, false, 0},
        {"aggro", 16, {{1, 3}, {2, 7}, {3, 6}, {4, 3}, {5, 1}, {6, 0}}, 17, true, 2},
        {"heavy", 18, {{1, 0}, {2, 5}, {3, 5}, {4, 5}, {5, 4}, {6, 3}}, 14, false, 0},
    };
    return p;
}

nb::dict profile_dict(const Profile& p) {
    nb::dict d;
    d["lands"] = p.lands;
    nb::dict curve;
    for (auto& [b, w] : p.curve) curve[nb::int_(b)] = w;
    d["curve"] = curve;
    d["creatures"] = p.creatures;
    if (p.has_max_tap) d["max_taplands"] = p.max_tap;
    return d;
}

}  // namespace

const Profile* builtin_profile(const std::string& name) {
    for (const Profile& p : builtins())
        if (p.name == name) return &p;
    return nullptr;
}

std::pair<nb::object, nb::object> unpack_pair(nb::handle kv) {
    nb::object fast = nb::steal(PySequence_Fast(kv.ptr(), "cannot unpack non-iterable object"));
    svc::check(fast.is_valid());
    Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
    if (n != 2) {
        if (n < 2) PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
        else PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw nb::python_error();
    }
    return {nb::borrow(PySequence_Fast_GET_ITEM(fast.ptr(), 0)), nb::borrow(PySequence_Fast_GET_ITEM(fast.ptr(), 1))};
}

long long int_of(nb::handle h, const char* what) {
    auto v = svc::as_int(h);
    if (!v) {
        std::string t = std::string(what) + " must be an integer";
        svc::raise(PyExc_TypeError, t.c_str());
    }
    return *v;
}

Profile parse_profile(nb::handle d, bool need_max_tap) {
    Profile p;
    p.lands = int_of(d["lands"], "profile lands");
    nb::object curve = d["curve"];
    nb::object items = nb::steal(PySequence_List(nb::object(curve.attr("items")()).ptr()));
    svc::check(items.is_valid());
    for (nb::handle kv : nb::list(items)) {
        auto [bucket, weight] = unpack_pair(kv);
        p.curve.emplace_back(int_of(bucket, "curve bucket"), int_of(weight, "curve weight"));
    }
    p.creatures = int_of(d["creatures"], "profile creatures");
    if (need_max_tap) {
        nb::object mt = dget(d, LF_KEY("max_taplands"));
        if (!mt.is_none()) {
            p.has_max_tap = true;
            p.max_tap = int_of(mt, "max_taplands");
        }
    }
    return p;
}

uint8_t mask_of(const std::string& letters) {
    uint8_t m = 0;
    for (char c : letters) {
        int i = lfcore::color_bit_index(c);
        if (i >= 0) m |= (uint8_t)(1u << i);
    }
    return m;
}

std::string canonicalize(const std::string& combo) {
    uint8_t m = 0;
    for (char c : combo) {
        int i = lfcore::color_bit_index(c);
        if (i < 0) {
            const char* t = "substring not found";
            svc::raise(PyExc_ValueError, t);
        }
        m |= (uint8_t)(1u << i);
    }
    std::string out;
    for (int i = 0; i < 5; ++i)
        if (m & (1u << i)) out.push_back(lfcore::kWUBRG[i]);
    return out;
}

void init_bindings(nb::module_& m) {
    svc::bind_name(m, "collections", "Counter");
    svc::bind_name(m, "functools", "lru_cache");
    svc::bind_name(m, "math", "comb");
    m.attr("DS") = svc::import_module("service.cardworth");
    svc::bind_name(m, "service.card_index", "lookup_local");
    svc::bind_name(m, "service.mana", "castable_in");
    svc::bind_name(m, "service.mana", "pips_or_colors");

    m.attr("TARGET_SPELLS") = 23;
    m.attr("LANDS_TOTAL") = 17;
    nb::dict prior;
    prior["common"] = 0.52;
    prior["uncommon"] = 0.53;
    prior["rare"] = 0.54;
    prior["mythic"] = 0.55;
    m.attr("_WR_PRIOR_BY_RARITY") = prior;
    m.attr("_WR_PRIOR_DEFAULT") = 0.52;
    nb::list combos;
    for (const char* c : {"W", "U", "B", "R", "G", "WU", "WB", "WR", "WG", "UB", "UR", "UG", "BR", "BG", "RG"})
        combos.append(c);
    m.attr("_COLOR_COMBOS") = combos;
    nb::dict to_basic, to_color;
    const char* basics[5] = {"Plains", "Island", "Swamp", "Mountain", "Forest"};
    for (int i = 0; i < 5; ++i) to_basic[nb::str(std::string(1, lfcore::kWUBRG[i]).c_str())] = basics[i];
    for (int i = 0; i < 5; ++i) to_color[basics[i]] = nb::str(std::string(1, lfcore::kWUBRG[i]).c_str());
    m.attr("_COLOR_TO_BASIC") = to_basic;
    m.attr("_BASIC_TO_COLOR") = to_color;
    nb::dict profiles;
    for (const Profile& p : builtins()) profiles[p.name.c_str()] = profile_dict(p);
    m.attr("_PROFILES") = profiles;
    m.attr("_AGGRO_MIN_CHEAP") = 9;
    m.attr("_AGGRO_MAX_TOP") = 3;
    m.attr("_HEAVY_MIN_TOP") = 6;
    m.attr("_CURVE_TARGET") = profiles["normal"]["curve"];
    m.attr("_MIN_CREATURES") = 13;
    m.attr("_QUALITY_FLOOR") = 0.45;
    m.attr("_MIN_POOL_FOR_COMBO") = 18;
    m.attr("_INTERACTION_MIN") = 3;
    m.attr("_INTERACTION_IWD_THRESH") = 0.015;
    m.attr("_INTERACTION_MAX_CMC") = 4;
    m.attr("_TEMPO_WEIGHT") = lfcore::kTempoWeight;
    m.attr("_MAX_SPLASH_CARDS") = 2;
    m.attr("_CONTEXT_PROXY") = 26;
    m.attr("_RUNNER_UP_MIN_DIFF") = 4;
    m.attr("_SWAP_OUT") = 6;
    m.attr("_SWAP_IN") = 6;
    m.attr("_SWAP_ROUNDS") = 2;
    m.attr("_CROSS_TYPE_MARGIN") = 0.04;

    m.def("_canonicalize_combo", [](const std::string& combo) { return canonicalize(combo); }, "combo"_a,
          "The colour letters of `combo`, each once, in WUBRG order.");
}

}  // namespace listforge

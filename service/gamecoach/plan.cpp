// Colour pairs of both players, the role call ("who's the beatdown") and
// the play-around forecast from the opponent's per-pair ratings.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "gamecoach.hpp"
#include "utf8.hpp"

namespace gamecoach {

namespace {

using Tally = std::vector<std::pair<char, long long>>;

void tally_add(Tally& t, char c, long long n) {
    for (auto& [l, k] : t)
        if (l == c) {
            k = add_int(k, n);
            return;
        }
    t.emplace_back(c, n);
}

std::string canonical_pair(Tally t) {
    std::stable_sort(t.begin(), t.end(), [](auto& a, auto& b) { return a.second > b.second; });
    if (t.size() < 2) return {};
    unsigned m = colour_bit(t[0].first) | colour_bit(t[1].first);
    std::string out;
    for (int i = 0; i < 5; ++i)
        if (m & (1u << i)) out.push_back(kColourLetters[i]);
    return out;
}

bool count_positive(nb::handle row, nb::object& count) {
    count = get(row, "count");
    if (!svc::truthy(count)) count = nb::int_(0);
    return svc::compare(count, nb::int_(0), Py_GT);
}

double number(nb::handle v) {
    if (PyFloat_Check(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
    if (PyLong_Check(v.ptr())) {
        double d = PyLong_AsDouble(v.ptr());
        if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
        return d;
    }
    PyErr_Format(PyExc_TypeError, "census value must be a number, not %s", Py_TYPE(v.ptr())->tp_name);
    throw nb::python_error();
}

constexpr const char* kPlans[3][3] = {
    {"beatdown",
     "You're the beatdown \u2014 their deck is slower and richer, so long games favor them. Deploy every turn and "
     "force blocks.",
     "On the play, lead threats on curve; on the draw, one extra cheap interaction spell earns its slot."},
    {"defense",
     "You're the defense \u2014 don't race. Trade early, stabilize, and win on card quality once their hand empties.",
     "On the draw your removal gains value; on the play prioritize blockers on curve."},
    {"parity", "Speeds are even \u2014 whoever curves out cleaner wins. Mulligan hands without a play by turn 3.", ""},
};

}  // namespace

nb::object determine_role(nb::handle deck_main, nb::handle census) {
    long long cmc_sum = 0, cmc_n = 0, creat = 0, non = 0;
    for (nb::handle row : deck_main) {
        nb::object c = get(row, "count");
        long long n = svc::truthy(c) ? to_int(c) : 0;
        if (n <= 0) continue;
        Resolved r = resolve(row);
        if (r.is_land) continue;
        cmc_sum = add_int(cmc_sum, mul_int(r.cmc, n));
        cmc_n = add_int(cmc_n, n);
        long long& kind = r.is_creature ? creat : non;
        kind = add_int(kind, n);
    }
    const double my_avg = (double)cmc_sum / (double)(cmc_n ? cmc_n : 1);
    const double my_share = (double)creat / (double)std::max<long long>(1, add_int(creat, non));
    nb::object oa = get(census, "avg_cmc");
    const double opp_avg = svc::truthy(oa) ? number(oa) : my_avg;
    nb::object orat = get(census, "creature_ratio");
    const double opp_share = orat.is_none() ? 0.5 : number(orat);
    int plan = 2;
    if (my_avg + 0.35 <= opp_avg || (opp_share <= 0.4 && my_share >= 0.55)) plan = 0;
    else if (opp_avg + 0.35 <= my_avg || (opp_share >= 0.6 && my_share <= 0.45)) plan = 1;
    nb::dict d;
    d["role"] = nb::str(kPlans[plan][0]);
    d["line"] = nb::str(kPlans[plan][1]);
    d["play_draw"] = nb::str(kPlans[plan][2]);
    return d;
}

nb::object infer_pairs(nb::handle deck_main, nb::handle opp_played_cards) {
    AttrScope attrs;
    Tally mine, theirs;
    for (nb::handle row : deck_main) {
        nb::object count;
        if (!count_positive(row, count)) continue;
        Resolved r = resolve(row);
        if (r.is_land) continue;
        long long n = to_int(count);
        for (char c : r.colors)
            if (colour_bit(c)) tally_add(mine, c, n);
    }
    for (nb::handle cast : opp_played_cards) {
        Resolved r = resolve(cast);
        if (r.is_land || r.name.empty() || r.name[0] == '#') continue;
        for (char c : r.colors)
            if (colour_bit(c)) tally_add(theirs, c, 1);
    }
    return nb::make_tuple(make_str(canonical_pair(mine)), make_str(canonical_pair(theirs)));
}

nb::object expect_list(nb::handle opp_arch_ratings, nb::handle opp_played_cards, long long limit) {
    nb::list out;
    if (!svc::truthy(opp_arch_ratings)) return out;
    nb::object cards = get(opp_arch_ratings, "cards");
    if (!svc::truthy(cards)) return out;
    std::unordered_set<std::string> seen;
    for (nb::handle cast : opp_played_cards) {
        Resolved r = resolve(cast);
        if (!r.name.empty()) seen.insert(lower(r.name));
    }
    struct Cand {
        nb::object name, row, gih;
        double wr;
    };
    std::vector<Cand> cands;
    PyObject* gih_key = key_str("gih_wr");
    std::string lname;
    auto consider = [&](nb::object name, nb::object row) {
        if (!svc::truthy(row)) return;
        nb::object gih;
        if (PyDict_Check(row.ptr())) {  // get(row, "gih_wr"), read directly
            PyObject* v = PyDict_GetItemWithError(row.ptr(), gih_key);
            if (!v) {
                if (PyErr_Occurred()) PyErr_Clear();
                return;
            }
            gih = nb::borrow(v);
        } else {
            gih = get(row, "gih_wr");
        }
        if (gih.is_none()) return;
        if (!seen.empty()) {
            if (PyUnicode_CheckExact(name.ptr()) && PyUnicode_IS_ASCII(name.ptr())) {
                // ASCII lowers byte by byte, into the one buffer.
                const char* p = (const char*)PyUnicode_DATA(name.ptr());
                lname.assign(p, (size_t)PyUnicode_GET_LENGTH(name.ptr()));
                for (char& c : lname)
                    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
            } else {
                lname = lower(text_or_empty(name, "card name"));
            }
            if (seen.count(lname)) return;
        } else if (!PyUnicode_CheckExact(name.ptr())) {
            text_or_empty(name, "card name");  // the same TypeError for a name that is no str
        }
        cands.push_back({std::move(name), std::move(row), std::move(gih), 0.0});
    };
    // A snapshot of the table's entries, so a row's own methods cannot
    // change the mapping under the walk (of a plain dict, a copy: no pair
    // objects to build).
    if (PyDict_CheckExact(cards.ptr())) {
        nb::object snap = nb::steal(PyDict_Copy(cards.ptr()));
        if (!snap.is_valid()) throw nb::python_error();
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(snap.ptr(), &pos, &k, &v)) consider(nb::borrow(k), nb::borrow(v));
    } else {
    nb::object items = nb::steal(PySequence_List(cards.attr("items")().ptr()));
    if (!items.is_valid()) throw nb::python_error();
    for (nb::handle kv : items) {
        if (PyTuple_CheckExact(kv.ptr()) && PyTuple_GET_SIZE(kv.ptr()) == 2) {
            consider(nb::borrow(PyTuple_GET_ITEM(kv.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(kv.ptr(), 1)));
            continue;
        }
        nb::object name = nb::steal(PySequence_GetItem(kv.ptr(), 0));
        nb::object row = nb::steal(PySequence_GetItem(kv.ptr(), 1));
        if (!name.is_valid() || !row.is_valid()) throw nb::python_error();
        consider(std::move(name), std::move(row));
    }
    }
    bool any_nan = false;
    for (auto& c : cands) {
        c.wr = to_float(c.gih);
        any_nan = any_nan || std::isnan(c.wr);
    }
    if (any_nan || limit < 0 || (size_t)limit >= cands.size()) {
        std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.wr > b.wr; });
    } else {
        // Only the first `limit` of the stable order are shown: keep them
        // (highest first, the earlier of equal ones first) instead of sorting
        // the whole table.
        std::vector<size_t> top;
        for (size_t i = 0; i < cands.size(); ++i) {
            size_t at = top.size();
            while (at > 0 && cands[top[at - 1]].wr < cands[i].wr) --at;
            if (at >= (size_t)limit) continue;
            top.insert(top.begin() + (std::ptrdiff_t)at, i);
            if (top.size() > (size_t)limit) top.pop_back();
        }
        std::vector<Cand> kept;
        for (size_t i : top) kept.push_back(std::move(cands[i]));
        cands = std::move(kept);
    }
    for (size_t i = 0; i < cands.size() && (long long)i < limit; ++i) {
        nb::dict e;
        e["name"] = cands[i].name;
        e["gih_wr"] = flt(round_to(cands[i].wr, 3));
        std::string rar = text_or_empty(get(cands[i].row, "rarity"), "rarity");
        std::string first;
        if (!rar.empty()) {
            char32_t cp;
            first = upper(rar.substr(0, svc::utf8::decode(rar, 0, cp)));
        }
        e["rarity"] = make_str(first);
        out.append(e);
    }
    return out;
}

void init_plan(nb::module_& m) {
    m.def("infer_pairs", &infer_pairs, nb::arg("deck_main"), nb::arg("opp_played_cards"),
          nb::sig("def infer_pairs(deck_main: list[dict], opp_played_cards: list[dict]) -> tuple[str, str]"),
          "The colour pairs (WUBRG order, \"\" when fewer than two colours) of the player's main deck "
          "and of the opponent's observed casts.");
    m.def(
        "_canonical_pair",
        [](nb::handle colors) {
            Tally t;
            nb::object items = colors.attr("items")();
            for (nb::handle kv : items) {
                nb::object k = nb::steal(PySequence_GetItem(kv.ptr(), 0));
                nb::object v = nb::steal(PySequence_GetItem(kv.ptr(), 1));
                if (!k.is_valid() || !v.is_valid()) throw nb::python_error();
                std::string s = text_or_empty(k, "colour");
                if (s.size() == 1 && colour_bit(s[0])) t.emplace_back(s[0], to_int(v));
            }
            return make_str(canonical_pair(t));
        },
        nb::arg("colors"), nb::sig("def _canonical_pair(colors: dict[str, int]) -> str"));
    m.def("_determine_role", &determine_role, nb::arg("deck_main"), nb::arg("census"),
          nb::sig("def _determine_role(deck_main: list[dict], census: dict) -> dict[str, str]"));
    m.def("_expect_list", &expect_list, nb::arg("opp_arch_ratings").none(), nb::arg("opp_played_cards"),
          nb::arg("limit") = 4,
          nb::sig("def _expect_list(opp_arch_ratings: dict | None, opp_played_cards: list[dict], limit: int = 4) "
                  "-> list[dict]"));
}

}  // namespace gamecoach

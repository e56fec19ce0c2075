// The card quality prior ladder: rarity letters, the text model over trait
// records, pick-order (ATA) statistics and priors, and the shrinkage of a
// win rate toward its prior. Arithmetic on caller numbers goes through the
// interpreter's number protocol, so int, float or other numbers give what
// the plain expressions give.
#include <array>
#include <cmath>

#include <nanobind/stl/string.h>

#include "cardworth.hpp"

namespace cardworth {

namespace {

constexpr double SET_MEAN_WR = 0.556;
constexpr double SET_SD_WR = 0.039;
constexpr double PRIOR_BIAS = -0.15;
constexpr double ATA_SLOPE = -0.63;
constexpr double BLEND_KAPPA = 200.0;

constexpr std::array<std::pair<const char*, double>, 13> kCoef = {{{"r_U", 0.04},
                                                                   {"r_R", 0.45},
                                                                   {"r_M", 0.86},
                                                                   {"rm", 0.55},
                                                                   {"etb", 0.31},
                                                                   {"tokens", 0.3},
                                                                   {"lifelink", 0.42},
                                                                   {"evasion", 0.12},
                                                                   {"gold", 0.15},
                                                                   {"filler_spell", -0.18},
                                                                   {"defender", -0.17},
                                                                   {"payoff", -0.37},
                                                                   {"cmc", -0.17}}};

PyObject* g_rarity_prior = nullptr;  // _WR_PRIOR_BY_RARITY
PyObject* g_sum = nullptr;           // builtins.sum

nb::object num(PyObject* r) {
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

bool str_eq(nb::handle s, const char* lit) {
    return PyUnicode_Check(s.ptr()) && PyUnicode_CompareWithASCIIString(s.ptr(), lit) == 0;
}

// float(q.get(k, 0)), 0.0 when q is unset.
double q_float(nb::handle q, const char* k) {
    if (!is_set(q)) return 0.0;
    static PyObject* zero = PyLong_FromLong(0);
    nb::object v = svc::mapping_get(q, istr(k), zero);
    nb::object f = num(PyNumber_Float(v.ptr()));
    return PyFloat_AS_DOUBLE(f.ptr());
}

bool has_member(nb::handle collection, const char* k) {
    if (!is_set(collection)) return false;
    int r = PySequence_Contains(collection.ptr(), istr(k));
    if (r < 0) throw nb::python_error();
    return r == 1;
}

bool has_letter(nb::handle t, const char* letter) {
    if (!is_set(t)) return false;
    int r = PySequence_Contains(t.ptr(), istr(letter));
    if (r < 0) throw nb::python_error();
    return r == 1;
}

std::array<double, 13> features(nb::handle tr, nb::handle rarity, nb::handle cmc) {
    nb::object t = svc::mapping_get(tr, istr("t")), q = svc::mapping_get(tr, istr("q")), kw = svc::mapping_get(tr, istr("kw")), w = svc::mapping_get(tr, istr("w"));
    const bool creature = has_letter(t, "C");
    const double rm = q_float(q, "rm"), draw = q_float(q, "draw"), tok = q_float(q, "tok"),
                 recur = q_float(q, "recur"), sweeper = q_float(q, "sweeper");
    std::array<double, 13> f{};
    f[0] = str_eq(rarity, "U") ? 1.0 : 0.0;
    f[1] = str_eq(rarity, "R") ? 1.0 : 0.0;
    f[2] = str_eq(rarity, "M") ? 1.0 : 0.0;
    f[3] = rm;
    f[4] = q_float(q, "etb");
    f[5] = std::min(tok, 3.0) * 0.5;
    f[6] = has_member(kw, "lifelink") ? 1.0 : 0.0;
    f[7] = creature && (has_member(kw, "flying") || has_member(kw, "menace") || has_member(kw, "can't be blocked"))
               ? 1.0
               : 0.0;
    f[8] = 0.0;
    f[9] = !creature && (rm + draw + tok + recur + sweeper) == 0.0 ? 1.0 : 0.0;
    f[10] = has_member(kw, "defender") ? 1.0 : 0.0;
    Py_ssize_t nw = 0;
    if (is_set(w)) {
        nw = PyObject_Length(w.ptr());
        if (nw < 0) throw nb::python_error();
    }
    f[11] = (double)std::min<Py_ssize_t>(nw, 2) * 0.5;
    // min(int(cmc or 0), 7) / 4.0
    double c = 0.0;
    if (is_set(cmc)) {
        nb::object i = num(PyNumber_Long(cmc.ptr()));
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        if (overflow > 0) c = 7.0;
        else if (overflow < 0) {
            c = PyLong_AsDouble(i.ptr());
            if (c == -1.0 && PyErr_Occurred()) throw nb::python_error();
        } else {
            c = (double)std::min(v, 7LL);
        }
    }
    f[12] = c / 4.0;
    return f;
}

nb::dict prior_features(nb::handle tr, nb::handle rarity, nb::handle cmc) {
    auto f = features(tr, rarity, cmc);
    nb::dict d;
    for (size_t i = 0; i < kCoef.size(); ++i) d[kCoef[i].first] = f[i];
    return d;
}

nb::object text_prior(nb::handle tr, nb::handle rarity, nb::handle cmc, nb::handle gold) {
    if (!is_set(tr)) {
        PyObject* v = PyDict_GetItemWithError(g_rarity_prior, rarity.ptr());
        if (!v && PyErr_Occurred()) throw nb::python_error();
        return v ? nb::borrow(v) : nb::cast(0.52);
    }
    auto f = features(tr, rarity, cmc);
    f[8] = svc::truthy(gold) ? 1.0 : 0.0;
    double s = 0.0;
    for (size_t i = 0; i < kCoef.size(); ++i) s += kCoef[i].second * f[i];
    double z = PRIOR_BIAS + s;
    return nb::cast(SET_MEAN_WR + SET_SD_WR * z);
}

nb::object ata_stats(nb::handle rows) {
    nb::list vals;
    static PyObject* zero = PyLong_FromLong(0);
    for (nb::handle row : rows) {
        static PyObject* const k_ata = PyUnicode_InternFromString("ata");
        if (!k_ata) throw nb::python_error();
        nb::object a;
        if (PyDict_Check(row.ptr())) {
            PyObject* v = PyDict_GetItem(row.ptr(), k_ata);  // as dict_get: errors read as missing
            a = nb::borrow(v ? v : Py_None);
        } else {
            a = row.attr("get")(nb::handle(k_ata));
        }
        if (!(PyLong_Check(a.ptr()) || PyFloat_Check(a.ptr()))) continue;
        bool gt = svc::compare(a, zero, Py_GT);
        if (gt) vals.append(a);
    }
    Py_ssize_t n = PyList_GET_SIZE(vals.ptr());
    if (n < 30) return nb::none();
    nb::object count = nb::int_(n);
    nb::object total = nb::handle(g_sum)(vals);
    nb::object mean = num(PyNumber_TrueDivide(total.ptr(), count.ptr()));
    nb::list sq;
    nb::object two = nb::int_(2);
    for (nb::handle v : vals) {
        nb::object d = num(PyNumber_Subtract(v.ptr(), mean.ptr()));
        sq.append(num(PyNumber_Power(d.ptr(), two.ptr(), Py_None)));
    }
    nb::object var = num(PyNumber_TrueDivide(nb::handle(g_sum)(sq).ptr(), count.ptr()));
    double v = PyFloat_AsDouble(var.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    if (v < 0) {
        PyErr_SetString(PyExc_ValueError, "math domain error");
        throw nb::python_error();
    }
    double sd = std::sqrt(v);
    if (!(sd > 0)) return nb::none();
    return nb::make_tuple(mean, sd);
}

nb::object ata_prior(nb::handle ata, nb::handle stats) {
    nb::object it = nb::steal(PySequence_Tuple(stats.ptr()));
    if (!it.is_valid()) throw nb::python_error();
    Py_ssize_t n = PyTuple_GET_SIZE(it.ptr());
    if (n != 2) {
        if (n < 2) PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
        else PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw nb::python_error();
    }
    nb::handle mean = PyTuple_GET_ITEM(it.ptr(), 0), sd = PyTuple_GET_ITEM(it.ptr(), 1);
    nb::object z = num(PyNumber_TrueDivide(num(PyNumber_Subtract(ata.ptr(), mean.ptr())).ptr(), sd.ptr()));
    nb::object k = nb::cast(ATA_SLOPE * SET_SD_WR);
    nb::object t = num(PyNumber_Multiply(k.ptr(), z.ptr()));
    nb::object base = nb::cast(SET_MEAN_WR);
    return num(PyNumber_Add(base.ptr(), t.ptr()));
}

nb::object blend(nb::handle wr, nb::handle n, nb::handle prior) {
    nb::object nf = is_set(n) ? num(PyNumber_Float(n.ptr())) : nb::cast(0.0);
    if (PyFloat_AS_DOUBLE(nf.ptr()) < 0.0) nf = nb::cast(0.0);
    nb::object kappa = nb::cast(BLEND_KAPPA);
    nb::object a = num(PyNumber_Multiply(kappa.ptr(), prior.ptr()));
    nb::object b = num(PyNumber_Multiply(nf.ptr(), wr.ptr()));
    nb::object top = num(PyNumber_Add(a.ptr(), b.ptr()));
    nb::object bottom = num(PyNumber_Add(kappa.ptr(), nf.ptr()));
    return num(PyNumber_TrueDivide(top.ptr(), bottom.ptr()));
}

nb::str rarity_letter(nb::handle r) {
    if (!is_set(r)) return nb::str("");
    nb::object s = r.attr("strip")();
    nb::object low = s.attr("lower")();
    if (!PyUnicode_Check(low.ptr())) return nb::str("");
    static const std::array<std::pair<const char*, const char*>, 8> table = {{{"common", "C"},
                                                                              {"uncommon", "U"},
                                                                              {"rare", "R"},
                                                                              {"mythic", "M"},
                                                                              {"c", "C"},
                                                                              {"u", "U"},
                                                                              {"r", "R"},
                                                                              {"m", "M"}}};
    for (const auto& [word, letter] : table)
        if (PyUnicode_CompareWithASCIIString(low.ptr(), word) == 0) return nb::str(letter);
    return nb::str("");
}

}  // namespace

double blend_d(double wr, double n, double prior) {
    if (n < 0.0) n = 0.0;
    return (BLEND_KAPPA * prior + n * wr) / (BLEND_KAPPA + n);
}

double ata_prior_d(double ata, double mean, double sd) {
    double z = (ata - mean) / sd;
    return SET_MEAN_WR + ATA_SLOPE * SET_SD_WR * z;
}

void init_ladder(nb::module_& m) {
    g_sum = svc::import_name("builtins", "sum").release().ptr();
    m.attr("SET_MEAN_WR") = SET_MEAN_WR;
    m.attr("SET_SD_WR") = SET_SD_WR;
    nb::dict coef;
    for (const auto& [k, v] : kCoef) coef[k] = v;
    m.attr("_PRIOR_COEF") = coef;
    m.attr("_PRIOR_BIAS") = PRIOR_BIAS;
    m.attr("_ATA_SLOPE") = ATA_SLOPE;
    nb::dict rp;
    rp["C"] = 0.52;
    rp["U"] = 0.53;
    rp["R"] = 0.54;
    rp["M"] = 0.55;
    m.attr("_WR_PRIOR_BY_RARITY") = rp;
    g_rarity_prior = rp.ptr();
    Py_INCREF(g_rarity_prior);
    m.attr("BLEND_KAPPA") = BLEND_KAPPA;

    m.def("rarity_letter", &rarity_letter, nb::arg("r").none(),
          nb::sig("def rarity_letter(r: str | None) -> str"),
          "The rarity letter C, U, R or M of a rarity word or letter; the empty string when unknown.");
    m.def("_prior_features", &prior_features, nb::arg("tr"), nb::arg("rarity").none(), nb::arg("cmc").none(),
          nb::sig("def _prior_features(tr: collections.abc.Mapping[str, object], rarity: str, cmc: int) -> "
                  "dict[str, float]"),
          "The text model's 13 features of a trait record.");
    m.def("text_prior", &text_prior, nb::arg("tr").none(), nb::arg("rarity").none(), nb::arg("cmc").none(),
          nb::arg("gold") = false,
          nb::sig("def text_prior(tr: collections.abc.Mapping[str, object] | None, rarity: str, cmc: int, "
                  "gold: bool = False) -> float"),
          "The text model's win-rate estimate of a trait record; the rarity prior without one.");
    m.def("ata_stats", &ata_stats, nb::arg("rows"),
          nb::sig("def ata_stats(rows: collections.abc.Iterable[collections.abc.Mapping[str, object]]) -> "
                  "tuple[float, float] | None"),
          "Mean and population standard deviation of the positive ATA values, or None with fewer than 30 "
          "or no spread.");
    m.def("ata_prior", &ata_prior, nb::arg("ata"), nb::arg("stats"),
          nb::sig("def ata_prior(ata: float, stats: tuple[float, float]) -> float"),
          "The win-rate estimate of a card's average pick position.");
    m.def("blend", &blend, nb::arg("wr").none(), nb::arg("n").none(), nb::arg("prior").none(),
          nb::sig("def blend(wr: float, n: float | None, prior: float) -> float"),
          "A win rate over n games shrunk toward the prior (weight 200 games).");
}

}  // namespace cardworth

// The representative match: the observed cards against the concrete
// decklists of every archetype, best list per family, accepted only when
// clearly ahead of the next family.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "identcore.hpp"
#include "pyvalues.hpp"
#include "pyround.hpp"

using namespace nb::literals;

namespace identcore {

namespace {

constexpr double kLightWeight = 0.15;  // a land that is not an identity land
constexpr size_t kMinHits = 3;
constexpr size_t kMinSpells = 2;
constexpr size_t kMinIdentityHits = 2;
constexpr double kSupportFullAt = 6.0;
constexpr double kMinScore = 0.5;
constexpr double kMinMargin = 0.1;

PyObject* s_reason = nullptr;
PyObject* s_margin = nullptr;
PyObject* s_candidates = nullptr;
PyObject* s_score = nullptr;
PyObject* s_matched = nullptr;
PyObject* s_representative_id = nullptr;
PyObject* s_observed_coverage = nullptr;
PyObject* s_insufficient = nullptr;
PyObject* s_accepted = nullptr;
PyObject* s_ambiguous = nullptr;

// A set of observed keys by index, one bit each.
struct Bits {
    std::vector<uint64_t> w;
    explicit Bits(size_t n = 0) : w((n + 63) / 64, 0) {}
    void set(size_t i) { w[i >> 6] |= uint64_t(1) << (i & 63); }
    bool test(size_t i) const { return (w[i >> 6] >> (i & 63)) & 1; }
    void clear() { std::fill(w.begin(), w.end(), 0); }
};

size_t count_and(const Bits& a, const Bits& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.w.size(); ++i) n += (size_t)__builtin_popcountll(a.w[i] & b.w[i]);
    return n;
}
size_t count_and_not(const Bits& a, const Bits& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.w.size(); ++i) n += (size_t)__builtin_popcountll(a.w[i] & ~b.w[i]);
    return n;
}
size_t count(const Bits& a) {
    size_t n = 0;
    for (uint64_t x : a.w) n += (size_t)__builtin_popcountll(x);
    return n;
}

// heavy × 1.0 + light × 0.15 rounded once, so the sum of a set's weights
// does not depend on the order the set is walked in (the interpreter's
// math.fsum gives the same).
double weight_sum(size_t heavy, size_t light) {
    static const int shift = [] {
        int e;
        std::frexp(kLightWeight, &e);
        return 53 - e;
    }();
    static const __int128 light_units = [] {
        int e;
        double m = std::frexp(kLightWeight, &e);
        return (__int128)std::ldexp(m, 53);
    }();
    __int128 units = ((__int128)heavy << shift) + (__int128)light * light_units;
    return std::ldexp((double)units, -shift);
}

struct Best {
    double score;  // rounded
    nb::object family;
    nb::dict cand;
};

bool all_str_families(const std::vector<Best>& v) {
    for (auto& b : v)
        if (!PyUnicode_CheckExact(b.family.ptr())) return false;
    return true;
}

// Highest rounded score first, equal scores by family ascending.
void rank_bests(std::vector<Best>& bests) {
    if (all_str_families(bests)) {
        std::stable_sort(bests.begin(), bests.end(), [](const Best& a, const Best& b) {
            if (a.score != b.score) return a.score > b.score;
            return PyUnicode_Compare(a.family.ptr(), b.family.ptr()) < 0;
        });
        return;
    }
    // Families of other types compare as the interpreter compares them.
    nb::list keys;
    for (auto& b : bests) keys.append(nb::make_tuple(nb::float_(-b.score), b.family));
    nb::object order = nb::module_::import_("builtins").attr("sorted")(
        nb::steal(PyObject_CallOneArg((PyObject*)&PyRange_Type, nb::int_(bests.size()).ptr())),
        "key"_a = keys.attr("__getitem__"));
    std::vector<Best> sorted;
    for (nb::handle i : order) sorted.push_back(bests[nb::cast<size_t>(i)]);
    bests = std::move(sorted);
}

}  // namespace

nb::dict representative_core(const Evidence& ev, nb::handle index) {
    const size_t n_obs = ev.obs.size();
    Bits land_bits(n_obs);
    for (size_t i = 0; i < n_obs; ++i)
        if (ev.land.find(ev.obs.key(i)) >= 0) land_bits.set(i);

    std::vector<Best> bests;
    nb::dict best_of;  // family -> position in bests

    nb::object archetypes = nb::none();
    if (!index.is_none() && svc::truthy(index)) archetypes = map_get(index, k.archetypes, nb::none(), "index");
    if (svc::truthy(archetypes)) {
        Bits identity(n_obs), hits(n_obs);
        RowReader rows;
        KeyProbe probe(ev.obs);
        each_item(archetypes, [&](PyObject* a) {
            nb::object family = family_of(a);
            identity.clear();
            int has = PySequence_Contains(a, k.identity_lands);
            if (has < 0) throw nb::python_error();
            if (has) {
                nb::object lands = nb::steal(PyObject_GetItem(a, k.identity_lands));
                if (!lands.is_valid()) throw nb::python_error();
                each_item(lands, [&](PyObject* name) {
                    int i = probe.find(name);
                    if (i == KeyProbe::kEmpty) i = ev.obs.find(std::string_view());
                    if (i >= 0) identity.set((size_t)i);
                });
            }
            nb::object reps = map_get(a, k.representatives, nb::none(), "archetype");
            if (!svc::truthy(reps)) return;
            each_item(reps, [&](PyObject* rep) {
                hits.clear();
                auto mark = [&](int i) { hits.set((size_t)i); };
                rows.each_probed(map_get(rep, k.main, nb::none(), "representative"), probe, mark);
                rows.each_probed(map_get(rep, k.side, nb::none(), "representative"), probe, mark);
                size_t n_hits = count(hits);
                size_t spells = count_and_not(hits, land_bits);
                size_t id_hits = count_and(hits, identity);
                if (n_hits < kMinHits || (spells < kMinSpells && id_hits < kMinIdentityHits)) return;

                size_t hit_heavy = 0, hit_light = 0, all_heavy = 0, all_light = 0;
                for (size_t i = 0; i < n_obs; ++i) {
                    bool light = land_bits.test(i) && !identity.test(i);
                    (light ? all_light : all_heavy) += 1;
                    if (hits.test(i)) (light ? hit_light : hit_heavy) += 1;
                }
                double divisor = std::max(weight_sum(all_heavy, all_light), 1.0);
                double coverage = weight_sum(hit_heavy, hit_light) / divisor;
                double support = std::min((double)(spells + id_hits) / kSupportFullAt, 1.0);
                double score = coverage * support;
                double rounded = svc::py_round(score, 4);

                nb::dict cand;
                nb::object name = nb::steal(PyObject_GetItem(a, k.name));
                if (!name.is_valid()) throw nb::python_error();
                cand[k.name] = name;
                cand[k.family] = family;
                cand[k.variant] = map_get(rep, k.variant, nb::none(), "representative");
                cand[s_score] = nb::float_(rounded);
                nb::list matched;
                for (size_t i = 0; i < n_obs; ++i)
                    if (hits.test(i)) matched.append(key_to_py(ev.obs.key(i)));
                cand[s_matched] = matched;
                cand[s_representative_id] = map_get(rep, k.id, nb::none(), "representative");
                cand[s_observed_coverage] = nb::float_(svc::py_round(coverage, 3));

                PyObject* at = PyDict_GetItemWithError(best_of.ptr(), family.ptr());
                if (!at && PyErr_Occurred()) throw nb::python_error();
                if (!at) {
                    best_of[family] = nb::int_(bests.size());
                    bests.push_back(Best{rounded, family, cand});
                } else {
                    Best& b = bests[nb::cast<size_t>(nb::handle(at))];
                    if (rounded > b.score) {
                        b.score = rounded;
                        b.cand = cand;
                    }
                }
            });
        });
    }

    nb::dict out;
    if (bests.empty()) {
        out[k.name] = nb::none();
        out[s_reason] = nb::borrow(s_insufficient);
        out[s_candidates] = nb::list();
        return out;
    }
    rank_bests(bests);
    const Best& best = bests[0];
    double margin = best.score - (bests.size() > 1 ? bests[1].score : 0.0);
    bool accepted = best.score >= kMinScore && margin >= kMinMargin;
    for (auto [key, value] : best.cand) out[key] = value;
    if (!accepted) out[k.name] = nb::none();
    out[s_reason] = nb::borrow(accepted ? s_accepted : s_ambiguous);
    out[s_margin] = nb::float_(svc::py_round(margin, 4));
    nb::list candidates;
    for (size_t i = 0; i < bests.size() && i < 3; ++i) candidates.append(bests[i].cand);
    out[s_candidates] = candidates;
    return out;
}

namespace {

nb::dict representative_match(nb::handle names, nb::handle lands, nb::handle index) {
    return representative_core(observe(names, lands, false), index);
}

using svc::intern;

}  // namespace

void init_representative(nb::module_& m) {
    s_reason = intern("reason");
    s_margin = intern("margin");
    s_candidates = intern("candidates");
    s_score = intern("score");
    s_matched = intern("matched");
    s_representative_id = intern("representative_id");
    s_observed_coverage = intern("observed_coverage");
    s_insufficient = intern("insufficient_evidence");
    s_accepted = intern("accepted");
    s_ambiguous = intern("ambiguous_or_thin");
    m.def("representative_match", &representative_match, "names"_a, "lands"_a, "index"_a.none(),
          nb::sig("def representative_match(names: collections.abc.Iterable[str | None], "
                  "lands: collections.abc.Iterable[str | None], "
                  "index: collections.abc.Mapping[str, object] | None) -> dict[str, object]"),
          "The best representative decklist per family against the cards seen, accepted "
          "when it scores well and clearly leads the next family.");
}

}  // namespace identcore

// The live archetype estimator: evidence, ranking, identification and the
// tied names of a declined read.
#include <algorithm>
#include <cmath>

#include "archetype_thresholds.hpp"
#include "identcore.hpp"
#include "pyvalues.hpp"
#include "pyround.hpp"

using namespace nb::literals;

namespace identcore {

namespace {

// Scores the archetypes of an index against the card keys seen and turns the ranking into one
// named archetype, or into the names that tie when no family leads clearly. Both entry points
// first collect evidence, then rank it, and both rely on the rows coming best first. The steps run
// through wrappers that look up the module attribute on each call, so a function rebound in Python
// replaces the native one and gets the evidence as sets. The strings and saved function pointers
// are shared state that init_estimator must fill before a call arrives.
constexpr double kLandFactor = 0.25;
using svc::archetype::kMinNonlandSigWeight;
using svc::archetype::kMinSigWeight;
using svc::archetype::kMinSigWeightWithStaples;
using svc::archetype::kMinStapleSupport;
using svc::archetype::kMinSigWithStaples;
using svc::archetype::kStapleWeight;
constexpr size_t kMinObserved = svc::archetype::kMinSigMatches;
// Added to the denominator of the confidence ratio, so even an unrivalled archetype stays below 1:
// a score of 2.0 with no runner-up gives 2.0 / 2.15, about 0.93.
constexpr double kConfidenceDamping = 0.15;
constexpr double kEvidenceFullAt = (double)svc::archetype::kEvidenceFullAt;
// Compared with the unrounded confidence: 0.396 is declined although it would round to 0.4.
constexpr double kMinConfidence = 0.4;

// The functions as defined here; a rebound module attribute is called instead.
PyObject* g_observed = nullptr;
PyObject* g_ranked = nullptr;
PyObject* g_representative = nullptr;

PyObject* s_score = nullptr;
PyObject* s_matched = nullptr;
PyObject* s_confidence = nullptr;
PyObject* s_entry = nullptr;
PyObject* s_source = nullptr;
PyObject* s_classifier_version = nullptr;
PyObject* s_index_version = nullptr;
PyObject* s_candidates = nullptr;
PyObject* s_experimental = nullptr;
PyObject* s_weighted = nullptr;
PyObject* s_question = nullptr;

// Leaves the current attribute in fn whatever the answer, so a caller can call it straight away.
// The test is by identity: a wrapper that behaves the same still counts as rebound.
bool rebound(const char* name, PyObject* original, nb::object& fn) {
    fn = mod_attr(name);
    return fn.ptr() != original;
}

double module_float(const char* name) {
    nb::object v = mod_attr(name);
    double d = PyFloat_AsDouble(v.ptr());
    // -1.0 is both a legal value and the error signal of PyFloat_AsDouble, so only the pending
    // exception tells them apart.
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return d;
}

// Stable, highest score first, exactly as the interpreter's stable sort
// would order them; with a NaN among the scores there is no consistent
// order, so the interpreter's own sort decides.
void sort_rows(std::vector<RankRow>& rows) {
    bool nan = std::any_of(rows.begin(), rows.end(), [](const RankRow& r) { return std::isnan(r.score); });
    if (!nan) {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const RankRow& a, const RankRow& b) { return a.score > b.score; });
        return;
    }
    nb::list scores;
    for (auto& r : rows) scores.append(nb::float_(r.score));
    // Sorts the row numbers by their scores instead of the rows themselves. With reverse=True
    // Python still keeps equal items in their first order, which matches the stable sort above.
    nb::object order = nb::module_::import_("builtins").attr("sorted")(
        nb::steal(PyObject_CallOneArg((PyObject*)&PyRange_Type, nb::int_(rows.size()).ptr())),
        "key"_a = scores.attr("__getitem__"), "reverse"_a = true);
    std::vector<RankRow> sorted;
    sorted.reserve(rows.size());
    // Each row number occurs once in the order, so each row is moved from once only.
    for (nb::handle i : order) sorted.push_back(std::move(rows[nb::cast<size_t>(i)]));
    rows = std::move(sorted);
}

// Per-call marks of observed keys, by index, without clearing between
// archetypes: a mark holds the number of the archetype that set it.
struct Marks {
    std::vector<unsigned> v;
    bool test_and_set(int i, unsigned stamp) {
        // Indices can appear while ranking runs, because a Members over a Python container numbers
        // its members as they are found. The table therefore grows on demand. Callers must drop
        // negative indices first, since the cast would turn them into huge sizes.
        if ((size_t)i >= v.size()) v.resize((size_t)i + 16, 0);
        if (v[i] == stamp) return true;
        v[i] = stamp;
        return false;
    }
    bool test(int i, unsigned stamp) const { return (size_t)i < v.size() && v[i] == stamp; }
};

}  // namespace

// For each archetype, sums the weights of its observed signature cards, adds a bonus for observed
// main-deck cards outside those hits, and keeps the archetype if the signature evidence alone
// meets the thresholds. An index that is None or empty, or has no archetypes, gives no rows.
std::vector<RankRow> rank(Members& names, Members& lands, nb::handle index) {
    std::vector<RankRow> rows;
    if (index.is_none() || !svc::truthy(index)) return rows;
    nb::object archetypes = map_get(index, k.archetypes, nb::none(), "index");
    if (!svc::truthy(archetypes)) return rows;

    Marks met, staple;
    // Raised before each archetype, so the first stamp is 1 and the zeros that fill new marks
    // never look like a hit.
    unsigned stamp = 0;
    Key key;
    each_item(archetypes, [&](PyObject* a) {
        ++stamp;
        RankRow row;
        double score = 0.0, sig_weight = 0.0, nonland_weight = 0.0;

        nb::object sig = map_get(a, k.signature, nb::none(), "archetype");
        if (svc::truthy(sig)) {
            each_item(sig, [&](PyObject* r) {
                nb::object n = map_get(r, k.n, nb::none(), "signature row");
                // Only observed keys can be hits or block a staple, so only
                // they need to be remembered as met.
                int i = names.probe(n.ptr(), key);
                // The first signature row of a key decides its weight; a repeated row is ignored,
                // even with a larger weight.
                if (i < 0 || met.test_and_set(i, stamp)) return;
                const Key& hit = names.table().key((size_t)i);
                row.keys.push_back(hit);
                double w = float_or_zero(map_get(r, k.w, nb::none(), "signature row").ptr());
                bool land = lands.contains(hit);
                // A land hit counts a quarter: a weight of 0.8 adds 0.2 to the score and to
                // sig_weight, and nothing to nonland_weight.
                w = w * (land ? kLandFactor : 1.0);
                score += w;
                sig_weight += w;
                if (!land) nonland_weight += w;
            });
        }
        // Must be taken before the main rows are read, because staple hits are appended to the
        // same vector.
        size_t sig_hits = row.keys.size();

        nb::object main = map_get(a, k.main, nb::none(), "archetype");
        if (svc::truthy(main)) {
            each_item(main, [&](PyObject* r) {
                nb::object n = map_get(r, k.n, nb::none(), "main row");
                int i = names.probe(n.ptr(), key);
                // The order of the tests matters: a key already met as a signature hit is turned
                // away before it can be marked as a staple, so no card counts in both roles.
                if (i < 0 || met.test(i, stamp) || staple.test_and_set(i, stamp)) return;
                row.keys.push_back(names.table().key((size_t)i));
                double p = float_or_zero(map_get(r, k.p, nb::none(), "main row").ptr());
                // The presence is read as a percentage: p = 80 adds 0.8 times kStapleWeight. The
                // bonus goes to the score only, so staples can lift a rank but never stand in for
                // signature weight.
                double bonus = p * kStapleWeight / 100.0;
                score += bonus;
            });
        }
        size_t staple_hits = row.keys.size() - sig_hits;

        // Two ways in: enough signature weight by itself, or a lower weight backed by enough
        // signature hits and enough staples. The nonland minimum below applies to both, so land
        // hits cannot help an archetype past it.
        bool viable = sig_weight >= kMinSigWeight ||
                      (sig_hits >= kMinSigWithStaples && staple_hits >= kMinStapleSupport && sig_weight >= kMinSigWeightWithStaples);
        if (viable && nonland_weight >= kMinNonlandSigWeight) {
            row.score = score;
            row.entry = nb::borrow(a);
            rows.push_back(std::move(row));
        }
    });
    sort_rows(rows);
    return rows;
}

namespace {

// The evidence of one call, with the interpreter's sets made only when a
// rebound helper needs them.
struct Observed {
    // True while ev holds the evidence. When false, a rebound _observed supplied obs_py and
    // land_py, and ev is empty and must not be read.
    bool native = true;
    Evidence ev;
    nb::object obs_py, land_py;

    void make_sets() {
        // Does nothing when the sets came from Python or were built before, so the rebound helpers
        // of one call receive the same two set objects.
        if (obs_py.is_valid()) return;
        nb::tuple t = evidence_sets(ev);
        obs_py = t[0];
        land_py = t[1];
    }
};

Observed run_observed(nb::handle names, nb::handle lands) {
    Observed o;
    nb::object fn;
    if (!rebound("_observed", g_observed, fn)) {
        o.ev = observe(names, lands, true);
        return o;
    }
    nb::object pair = fn(names, lands);
    o.native = false;
    o.obs_py = pair[0];
    o.land_py = pair[1];
    return o;
}

size_t observed_count(Observed& o) {
    if (o.native) return o.ev.obs.size();
    Py_ssize_t n = PyObject_Size(o.obs_py.ptr());
    if (n < 0) throw nb::python_error();
    return (size_t)n;
}

std::vector<RankRow> run_ranked(Observed& o, nb::handle index) {
    nb::object fn;
    if (!rebound("_ranked", g_ranked, fn)) {
        if (o.native) {
            // The key tables are copied into the Members, which leaves the evidence whole for the
            // representative match that follows.
            Members names(o.ev.obs), lands(o.ev.land);
            return rank(names, lands, index);
        }
        Members names = Members::of(o.obs_py), lands = Members::of(o.land_py);
        return rank(names, lands, index);
    }
    o.make_sets();
    nb::object got = fn(o.obs_py, o.land_py, index);
    std::vector<RankRow> rows;
    // Rows from a rebound _ranked are taken in the order given and are not sorted again. They
    // carry a ready matched object and no keys, which is why RankRow can answer from either.
    each_item(got, [&](PyObject* r) {
        RankRow row;
        nb::object score = nb::steal(PySequence_GetItem(r, 0));
        if (!score.is_valid()) throw nb::python_error();
        row.score = PyFloat_AsDouble(score.ptr());
        if (row.score == -1.0 && PyErr_Occurred()) throw nb::python_error();
        row.matched = nb::steal(PySequence_GetItem(r, 1));
        if (!row.matched.is_valid()) throw nb::python_error();
        row.entry = nb::steal(PySequence_GetItem(r, 2));
        if (!row.entry.is_valid()) throw nb::python_error();
        rows.push_back(std::move(row));
    });
    return rows;
}

nb::object run_representative(Observed& o, nb::handle index) {
    nb::object fn;
    // The rebound test comes first so that fn is filled even when the evidence is not native; the
    // call below needs it in both cases.
    if (!rebound("representative_match", g_representative, fn) && o.native)
        return representative_core(o.ev, index);
    o.make_sets();
    return fn(o.obs_py, o.land_py, index);
}

// Declines with None at four points: too few observed keys, no supported archetype, a rival family
// within the margin, or low confidence. Only a read that passes them all builds the dict.
nb::object identify_names(nb::handle names, nb::handle lands, nb::handle index) {
    Observed o = run_observed(names, lands);
    if (observed_count(o) < kMinObserved) return nb::none();
    std::vector<RankRow> ranked = run_ranked(o, index);
    if (ranked.empty()) return nb::none();

    RankRow& top = ranked[0];
    nb::object top_family = family_of(top.entry);
    double runner_up = 0.0;
    for (size_t i = 1; i < ranked.size(); ++i) {
        // Rows of the leader's own family are no rivals. With scores A 5.0, A 4.9 and B 3.0, the
        // runner-up is 3.0.
        if (svc::compare(family_of(ranked[i].entry), top_family, Py_NE)) {
            runner_up = ranked[i].score;
            break;
        }
    }
    double margin = module_float("FAMILY_MARGIN");
    // With a margin of 0.1 and a runner-up of 2.0, the leader needs at least 2.2. Without a rival
    // the test is skipped.
    if (runner_up != 0.0 && top.score < runner_up * (1.0 + margin)) return nb::none();

    double denom = top.score + runner_up;
    denom = denom + kConfidenceDamping;
    double ratio = top.score / denom;
    // Few matched cards scale the confidence down. Scores of 3.0 and 1.0 give a ratio of 3.0 /
    // 4.15, about 0.72; with half of kEvidenceFullAt matched that falls to 0.36 and the read is
    // declined.
    double weight = std::min((double)top.matched_len() / kEvidenceFullAt, 1.0);
    double confidence = ratio * weight;
    // Written as a negation so that a NaN confidence is declined too.
    if (!(confidence >= kMinConfidence)) return nb::none();

    nb::dict read;
    nb::object name = map_get(top.entry, k.name, nb::none(), "archetype");
    read[k.name] = svc::truthy(name) ? name : nb::borrow(s_question);
    read[s_confidence] = nb::float_(svc::py_round(confidence, 2));
    read[s_matched] = top.matched_list();
    read[s_entry] = top.entry;
    read[k.family] = top_family;
    read[s_source] = nb::borrow(s_weighted);
    read[s_classifier_version] = mod_attr("VERSION");
    nb::object version = map_get(index, k.version, nb::none(), "index");
    if (!svc::truthy(version)) version = map_get(index, k.built_at, nb::none(), "index");
    read[s_index_version] = svc::truthy(version) ? version : nb::none();
    nb::list candidates;
    // The candidates are the three best rows whatever their family, so the first is the leader
    // itself. Its matched list is the same Python object as the one in the read.
    for (size_t i = 0; i < ranked.size() && i < 3; ++i) {
        nb::dict c;
        nb::object cname = nb::steal(PyObject_GetItem(ranked[i].entry.ptr(), k.name));
        if (!cname.is_valid()) throw nb::python_error();
        c[k.name] = cname;
        c[s_score] = nb::float_(svc::py_round(ranked[i].score, 3));
        c[s_matched] = ranked[i].matched_list();
        candidates.append(c);
    }
    read[s_candidates] = candidates;
    // Runs only for an accepted read, and its result does not affect the name or the confidence.
    read[s_experimental] = run_representative(o, index);
    return read;
}

nb::list tied_names(nb::handle names, nb::handle lands, nb::handle index, nb::handle limit) {
    Observed o = run_observed(names, lands);
    size_t nonland = 0;
    if (o.native) {
        // Counts the observed keys that are not land keys; the comparison adds 0 or 1.
        for (const Key& key : o.ev.obs.keys()) nonland += o.ev.land.find(key) < 0;
    } else {
        nb::object diff = nb::steal(PyNumber_Subtract(o.obs_py.ptr(), o.land_py.ptr()));
        if (!diff.is_valid()) throw nb::python_error();
        Py_ssize_t n = PyObject_Size(diff.ptr());
        if (n < 0) throw nb::python_error();
        nonland = (size_t)n;
    }
    nb::object min_cards = mod_attr("TIE_MIN_CARDS");
    bool few = svc::compare(nb::int_(nonland), min_cards, Py_LT);
    if (few) return nb::list();

    std::vector<RankRow> ranked = run_ranked(o, index);
    if (ranked.empty()) return nb::list();
    // The tie test of identify_names solved for the rival's score. With a best score of 3.0 and a
    // margin of 0.5 the floor is 2.0: a row at 2.5 ties, a row at exactly 2.0 does not.
    double floor = ranked[0].score / (1.0 + module_float("FAMILY_MARGIN"));
    nb::dict families;  // family -> the name of its best archetype, in order met
    for (RankRow& row : ranked) {
        // The rows are sorted, so the first one at or below the floor ends the search.
        if (row.score <= floor) break;
        nb::object fam = family_of(row.entry);
        int has = PyDict_Contains(families.ptr(), fam.ptr());
        if (has < 0) throw nb::python_error();
        // The first row met of a family is its best, so later ones add no name.
        if (has) continue;
        nb::object name = map_get(row.entry, k.name, nb::none(), "archetype");
        families[fam] = svc::truthy(name) ? name : nb::borrow(s_question);
    }
    // A single family above the floor is no tie, even with several of its archetypes there.
    if (families.size() < 2) return nb::list();
    nb::list out = nb::steal<nb::list>(PyDict_Values(families.ptr()));
    if (limit.is_none()) return out;
    // Slices as out[:limit] does in Python: 0 gives an empty list and a negative limit drops names
    // from the end.
    nb::object cut = nb::steal(PySlice_New(nullptr, limit.ptr(), nullptr));
    if (!cut.is_valid()) throw nb::python_error();
    nb::object part = nb::steal(PyObject_GetItem(out.ptr(), cut.ptr()));
    if (!part.is_valid()) throw nb::python_error();
    return nb::borrow<nb::list>(part);
}

nb::tuple observed_py(nb::handle names, nb::handle lands) {
    return evidence_sets(observe(names, lands, true));
}

nb::list ranked_py(nb::handle names, nb::handle lands, nb::handle index) {
    Members n = Members::of(names), l = Members::of(lands);
    std::vector<RankRow> rows = rank(n, l, index);
    nb::list out;
    for (RankRow& r : rows) out.append(nb::make_tuple(nb::float_(r.score), r.matched_list(), r.entry));
    return out;
}

using svc::intern;

}  // namespace

void init_estimator(nb::module_& m) {
    s_score = intern("score");
    s_matched = intern("matched");
    s_confidence = intern("confidence");
    s_entry = intern("entry");
    s_source = intern("source");
    s_classifier_version = intern("classifier_version");
    s_index_version = intern("index_version");
    s_candidates = intern("candidates");
    s_experimental = intern("experimental");
    s_weighted = intern("weighted_signatures");
    s_question = intern("?");

    m.def("_observed", &observed_py, "names"_a, "lands"_a,
          nb::sig("def _observed(names: collections.abc.Iterable[str | None], "
                  "lands: collections.abc.Iterable[str | None]) -> tuple[set[str], set[str]]"),
          "Observed card keys (without basic lands) and land keys (with them).");
    m.def("_ranked", &ranked_py, "names"_a, "lands"_a, "index"_a.none(),
          nb::sig("def _ranked(names: collections.abc.Container[str], "
                  "lands: collections.abc.Container[str], "
                  "index: collections.abc.Mapping[str, object] | None) -> "
                  "list[tuple[float, list[str], dict[str, object]]]"),
          "The archetypes the evidence supports, best first: (score, matched keys, entry).");
    m.def("identify_names", &identify_names, "names"_a, "lands"_a, "index"_a.none(),
          nb::sig("def identify_names(names: collections.abc.Iterable[str | None], "
                  "lands: collections.abc.Iterable[str | None], "
                  "index: collections.abc.Mapping[str, object] | None) -> dict[str, object] | None"),
          "The archetype the cards seen name, with its confidence, or None when the read declines.");
    m.def("tied_names", &tied_names, "names"_a, "lands"_a, "index"_a.none(), "limit"_a.none() = 3,
          nb::sig("def tied_names(names: collections.abc.Iterable[str | None], "
                  "lands: collections.abc.Iterable[str | None], "
                  "index: collections.abc.Mapping[str, object] | None, "
                  "limit: int | None = 3) -> list[str]"),
          "One archetype name per family within the margin of the best, when the read is a tie.");
    // Must come after the definitions above and after init_representative, because these pointers
    // are what rebound compares the current attributes with.
    g_observed = m.attr("_observed").ptr();
    g_ranked = m.attr("_ranked").ptr();
    g_representative = m.attr("representative_match").ptr();
}

}  // namespace identcore

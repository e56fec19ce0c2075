// Reconciliation of the rows with the client's finished game files, and the
// profile store's refold after it.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "jsonpy.hpp"
#include "pairledger.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace pairledger {

namespace {

// Members that fill() copies from a match's last row into the rows it makes, since they describe
// the match and not one game. The members source, date, result and game_index are left out because
// fill() sets them for each made row, and match_result because the stamp loop in reconcile()
// writes it.
const char* const kMatchFields[] = {"match_uuid", "your_archetype", "your_format", "opp_archetype",
                                    "opp_name",   "event_id",       "league_token", "deck_id",
                                    "deck_name",  "deck_sig",       "colors",       "recognition"};

// What one archive entry establishes about a match. The vector truth holds the game outcomes in
// play order and is filled only when has_truth is set; stamp is "win", "loss" or empty. Either
// part can stand without the other, and findings_of() drops an entry that gives neither.
struct Finding {
    bool has_truth = false;
    std::vector<std::string> truth;
    std::string stamp;
};

// `value or ""` of a mapping member as lower-cased text ("" for anything
// that is not a str).
std::string lower_member(PyObject* mapping, PyObject* key) {
    nb::object v = nb::steal(member(mapping, key));
    if (!v.is_valid() || !PyUnicode_Check(v.ptr())) return "";
    std::deque<std::string> keep;
    auto t = text_of(v.ptr(), keep);
    return svc::py_lower(*t);
}

// Only the Python object False counts. An absent member, None or 0 is not a "no", so an entry that
// carries no completeness flags is still usable.
bool is_false(PyObject* mapping, PyObject* key) {
    nb::object v = nb::steal(member(mapping, key));
    return v.is_valid() && v.ptr() == Py_False;
}

// Findings by match, in the order first found.
std::vector<std::pair<std::string, Finding>> findings_of(nb::handle dat_matches) {
    // The first usable entry for a match wins. An entry that yields neither truth nor stamp is not
    // put in seen, so a later entry with the same id can still supply the finding.
    std::vector<std::pair<std::string, Finding>> out;
    if (dat_matches.is_none()) return out;
    nb::object seq = nb::steal(PySequence_Fast(dat_matches.ptr(), "dat_matches must be a list"));
    if (!seq.is_valid()) throw nb::python_error();
    std::unordered_map<std::string, size_t> seen;
    const Keys& k = K();
    std::deque<std::string> keep;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.ptr()); ++i) {
        PyObject* e = PySequence_Fast_GET_ITEM(seq.ptr(), i);
        // Any object with a get attribute is accepted as a mapping, not just a dict; other
        // elements are passed over without an error.
        if (!PyDict_Check(e) && !PyObject_HasAttrString(e, "get")) continue;
        nb::object u = nb::steal(member(e, k.match_uuid));
        if (!u.is_valid() || !PyUnicode_Check(u.ptr())) continue;
        std::string uuid(*text_of(u.ptr(), keep));
        if (uuid.empty() || seen.count(uuid)) continue;
        // A False match_complete or parse_complete rules out both truth and stamp. A False
        // sequence_complete rules out only the game sequence, so the match result can still be
        // stamped on the rows.
        bool match_false = is_false(e, k.match_complete), parse_false = is_false(e, k.parse_complete);
        bool blocked = match_false || parse_false || is_false(e, k.sequence_complete);
        std::vector<std::string> outcomes;
        nb::object games = nb::steal(member(e, k.games));
        if (games.is_valid() && !games.is_none() && svc::truthy(games)) {
            nb::object gs = nb::steal(PySequence_Fast(games.ptr(), "games must be a list"));
            if (!gs.is_valid()) throw nb::python_error();
            for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(gs.ptr()); ++j) {
                PyObject* g = PySequence_Fast_GET_ITEM(gs.ptr(), j);
                bool mapping = PyDict_Check(g) || PyObject_HasAttrString(g, "get");
                // An element that is not a mapping still takes a place in outcomes. The empty text
                // then fails the win/loss test below, which rejects the sequence instead of
                // letting later games move up one position.
                outcomes.push_back(mapping ? lower_member(g, k.outcome) : "");
            }
        }
        // The sequence counts as a whole or not at all: "win", "draw", "loss" gives no truth. The
        // explicit empty test is needed because all_of is true for an empty range, and an empty
        // truth would make reconcile() remove the match's rows.
        bool valid = !blocked && !outcomes.empty() &&
                     std::all_of(outcomes.begin(), outcomes.end(),
                                 [](const std::string& o) { return o == "win" || o == "loss"; });
        std::string stamp = lower_member(e, k.match_result);
        if (!((stamp == "win" || stamp == "loss") && !match_false && !parse_false)) stamp.clear();
        if (!valid && stamp.empty()) continue;
        Finding f;
        f.has_truth = valid;
        if (valid) f.truth = std::move(outcomes);
        f.stamp = stamp;
        seen.emplace(uuid, out.size());
        out.emplace_back(uuid, std::move(f));
    }
    return out;
}

// An absent member and one without text both read as an empty view. As a date that sorts before
// any real text; as a match id it leaves the row out of the grouping.
std::string_view str_member(PyObject* row, PyObject* key, std::deque<std::string>& keep) {
    PyObject* v = row_get(row, key);
    if (!v) return {};
    auto t = text_of(v, keep);
    return t ? *t : std::string_view();
}

// The game number for ordering: game_index, with absent, null or a value
// that is not a number read as 0.
double game_key(PyObject* row) {
    PyObject* v = row_get(row, K().game_index);
    if (!v || v == Py_None) return 0;
    if (PyBool_Check(v)) return v == Py_True ? 1 : 0;
    if (PyLong_Check(v)) {
        // PyLong_AsDouble returns -1.0 both for the number -1 and for a failure, so the error flag
        // decides. An integer too large for a double sorts as 0, and the error must be cleared or
        // it would surface in a later, unrelated call.
        double d = PyLong_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return 0;
        }
        return d;
    }
    if (PyFloat_Check(v)) return PyFloat_AS_DOUBLE(v);
    return 0;
}

// An absent or non-text value equals nothing, so reconcile() replaces it with the wanted text.
bool str_equals(PyObject* v, const std::string& s) {
    if (!v || !PyUnicode_Check(v)) return false;
    std::deque<std::string> keep;
    auto t = text_of(v, keep);
    return t && *t == s;
}

// Compares by Python equality, so a stored 2.0 passes for 2 and is left as it is. The text "2" or
// None does not pass and gets rewritten as an integer.
bool number_equals(PyObject* v, long long n) {
    if (!v || v == Py_None) return false;
    nb::object want = nb::int_(n);
    if (!(PyLong_Check(v) || PyFloat_Check(v))) return false;
    return svc::compare(v, want, Py_EQ);
}

// Finds the offset in truth at which the recorded results agree in the most positions, trying
// offsets 0 to m - n. With raw {win} and truth {win, loss, win} the scores are 1, 0, 1 and the
// answer is 2.
long align_rows(const std::vector<std::optional<std::string>>& raw, const std::vector<std::string>& truth) {
    long n = (long)raw.size(), m = (long)truth.size();
    // When there are more rows than outcomes the loop never runs and the result is 0. The starting
    // score of -1 lets an offset with no agreement at all still be chosen.
    long best = std::max(0L, m - n), best_score = -1;
    for (long off = 0; off <= m - n; ++off) {
        long score = 0;
        for (long i = 0; i < n; ++i)
            if (raw[(size_t)i] && *raw[(size_t)i] == truth[(size_t)(off + i)]) ++score;
        // The >= gives ties to the later offset, so in doubt the missing games are taken to be the
        // early ones. A plain > would place them at the end.
        if (score >= best_score) {
            best = off;
            best_score = score;
        }
    }
    return best;
}

// Gives one entry per row, with nullopt where the result is not text. Skipping such a row would
// shift the positions that align_rows() compares.
std::vector<std::optional<std::string>> results_of(const std::vector<PyObject*>& rows) {
    std::vector<std::optional<std::string>> raw;
    std::deque<std::string> keep;
    for (PyObject* r : rows) {
        PyObject* v = row_get(r, K().result);
        auto t = v ? text_of(v, keep) : std::nullopt;
        if (t) raw.emplace_back(std::string(*t));
        else raw.emplace_back(std::nullopt);
    }
    return raw;
}

nb::object shift(nb::handle iso, long long secs) {
    return mod_attr("_shift_iso")(iso, secs);
}

// Lays a match's rows on the archive's sequence and makes the missing games.
void fill(const std::vector<PyObject*>& rows_m, const std::vector<std::string>& truth,
          std::vector<nb::object>& all, std::vector<nb::object>& made) {
    // Needs at least one row and fewer rows than outcomes: front() and back() are read below, and
    // the offset assumes m > n. reconcile() tests this before the call, fill_py() raises.
    long n = (long)rows_m.size(), m = (long)truth.size();
    long off = align_rows(results_of(rows_m), truth);
    // The template: the match fields of the last row, in its own key order.
    nb::dict tmpl;
    PyObject* last = rows_m.back();
    if (PyDict_Check(last)) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(last, &pos, &k, &v)) {
            // PyUnicode_CompareWithASCIIString may only be given a str, so other keys are passed
            // over first.
            if (!PyUnicode_Check(k)) continue;
            for (const char* f : kMatchFields)
                if (PyUnicode_CompareWithASCIIString(k, f) == 0) {
                    tmpl[k] = nb::borrow(v);
                    break;
                }
        }
    }
    // Turns an absent, None or empty date into "", so that shift() is handed an object in each
    // case.
    auto date_of_row = [&](PyObject* r) -> nb::object {
        PyObject* d = row_get(r, K().date);
        if (!d || d == Py_None || (PyUnicode_Check(d) && PyUnicode_GET_LENGTH(d) == 0)) return nb::str("");
        return nb::borrow(d);
    };
    nb::object first_date = date_of_row(rows_m.front()), last_date = date_of_row(last);
    for (long gi = 0; gi < m; ++gi) {
        // Positions off to off + n - 1 belong to the recorded rows, in their given order;
        // everything outside that span is made.
        if (gi >= off && gi < off + n) {
            all.push_back(nb::borrow(rows_m[(size_t)(gi - off)]));
            continue;
        }
        // Each made row starts from its own copy_value() of the template, because the lines below
        // write this game's members into it.
        nb::object row = copy_value(tmpl.ptr());
        row[K().source] = "dat";
        // Made rows are dated a second apart around the recorded ones, so that the sort by date in
        // reconcile() keeps the game order. With m = 3, n = 1 and off = 1, game 0 gets the first
        // date minus 1 second, and game 2 gets the last date plus 2 - (1 + 1 - 1) = 1 second.
        row[K().date] = gi < off ? shift(first_date, gi - off) : shift(last_date, gi - (off + n - 1));
        row[K().result] = nb::str(truth[(size_t)gi].c_str());
        row[K().game_index] = gi + 1;
        // Both lists hold the same object, so a later change made through one, such as the
        // match_result stamp, is also seen through the other.
        all.push_back(row);
        made.push_back(row);
    }
}

// Returns the number of changes: one for each row made, each row removed and each member
// rewritten, so a single row can count more than once. The findings are read before the lock is
// taken, and an empty set of them leaves the store untouched.
long reconcile(Store& s, nb::handle dat_matches) {
    auto findings = findings_of(dat_matches);
    if (findings.empty()) return 0;
    std::unordered_map<std::string, size_t> finding_of;
    for (size_t i = 0; i < findings.size(); ++i) finding_of.emplace(findings[i].first, i);

    StoreLock lock(s);
    PyObject* games = games_of(s);
    long count = 0;
    std::deque<std::string> keep;
    // Groups in the order of their first row.
    std::vector<std::pair<size_t, std::vector<PyObject*>>> groups;
    std::unordered_map<size_t, size_t> group_of;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(games); ++i) {
        PyObject* row = PyList_GET_ITEM(games, i);
        std::string_view u = str_member(row, K().match_uuid, keep);
        if (u.empty()) continue;
        // Rows of matches without a finding are never grouped, so their members stay as they are.
        auto f = finding_of.find(std::string(u));
        if (f == finding_of.end()) continue;
        auto g = group_of.find(f->second);
        if (g == group_of.end()) {
            group_of.emplace(f->second, groups.size());
            groups.push_back({f->second, {row}});
        } else {
            groups[g->second].second.push_back(row);
        }
    }
    // Borrowed pointers; the games list keeps these rows alive until its slice is replaced further
    // down.
    std::vector<PyObject*> removed;
    std::vector<nb::object> added;
    std::vector<nb::object> hold;  // keeps made rows alive
    for (auto& [fi, rows] : groups) {
        const Finding& f = findings[fi].second;
        // Orders by game number, then by date text. Complete ties stay in list order because the
        // sort is stable. The position in this order is what gets matched to truth below.
        std::stable_sort(rows.begin(), rows.end(), [&](PyObject* a, PyObject* b) {
            double ga = game_key(a), gb = game_key(b);
            if (ga != gb) return ga < gb;
            return str_member(a, K().date, keep) < str_member(b, K().date, keep);
        });
        std::vector<PyObject*> seq = rows;
        if (f.has_truth) {
            size_t m = f.truth.size();
            // Too few rows are filled up, and seq then holds recorded and made rows in game order.
            // With enough rows seq stays the sorted list, and the loop below drops the surplus.
            if (rows.size() < m) {
                std::vector<nb::object> all, made;
                fill(rows, f.truth, all, made);
                seq.clear();
                for (auto& o : all) seq.push_back(o.ptr());
                for (auto& o : made) {
                    added.push_back(o);
                    hold.push_back(o);
                }
                hold.insert(hold.end(), all.begin(), all.end());
                count += (long)made.size();
            }
            for (size_t i = 0; i < seq.size(); ++i) {
                PyObject* row = seq[i];
                // With four rows and a truth of three games, the row at index 3 goes; the rows
                // that sort lowest by game number are kept.
                if (i >= m) {
                    removed.push_back(row);
                    ++count;
                    continue;
                }
                if (!PyDict_Check(row)) continue;
                if (!str_equals(row_get(row, K().result), f.truth[i])) {
                    // touch_row() comes ahead of each write to a stored row here and in the other
                    // methods; a new write should keep that order.
                    touch_row(s, row);
                    svc::check(PyDict_SetItem(row, K().result, nb::str(f.truth[i].c_str()).ptr()) == 0);
                    ++count;
                }
                // Game numbers are 1-based positions, so rows numbered 0 and 1 become 1 and 2,
                // which counts as two changes. Rows from fill() already carry the right result and
                // number and add nothing here.
                if (!number_equals(row_get(row, K().game_index), (long long)i + 1)) {
                    touch_row(s, row);
                    svc::check(PyDict_SetItem(row, K().game_index, nb::int_(i + 1).ptr()) == 0);
                    ++count;
                }
            }
        }
        // Runs on its own condition, so it also serves findings that have a stamp but no truth,
        // and it reaches the rows just made.
        if (!f.stamp.empty()) {
            for (PyObject* row : seq) {
                if (!PyDict_Check(row) || str_equals(row_get(row, K().match_result), f.stamp)) continue;
                touch_row(s, row);
                svc::check(PyDict_SetItem(row, K().match_result, nb::str(f.stamp.c_str()).ptr()) == 0);
                ++count;
            }
        }
    }
    if (!removed.empty()) {
        nb::list kept;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(games); ++i) {
            PyObject* row = PyList_GET_ITEM(games, i);
            // Compares by identity, not equality, so another row with the same contents stays.
            if (std::find(removed.begin(), removed.end(), row) == removed.end()) kept.append(nb::handle(row));
        }
        // Replaces the contents and keeps the list object, so other references to the list see the
        // change.
        svc::check(PyList_SetSlice(games, 0, PyList_GET_SIZE(games), kept.ptr()) == 0);
    }
    if (!added.empty()) {
        // Made rows land at the end, whatever their date, so the entire list is sorted afterwards.
        // The sort is stable, so rows with equal dates keep their order, and rows without a date
        // come first.
        for (auto& o : added) svc::check(PyList_Append(games, o.ptr()) == 0);
        Py_ssize_t n = PyList_GET_SIZE(games);
        std::vector<PyObject*> all((size_t)n);
        for (Py_ssize_t i = 0; i < n; ++i) all[(size_t)i] = PyList_GET_ITEM(games, i);
        std::stable_sort(all.begin(), all.end(), [&](PyObject* a, PyObject* b) {
            return str_member(a, K().date, keep) < str_member(b, K().date, keep);
        });
        nb::list sorted;
        // The new list takes its references before the slice is replaced; the pointers in the
        // vector are borrowed from games.
        for (PyObject* r : all) sorted.append(nb::handle(r));
        svc::check(PyList_SetSlice(games, 0, n, sorted.ptr()) == 0);
    }
    if (count > 0) save_locked(s);
    return count;
}

}  // namespace

// Turning an exception into text can run Python code that itself raises. The fixed text keeps that
// second error from escaping a handler that only wants to print.
std::string error_message(nb::python_error& e) {
    try {
        return svc::to_str(e.value());
    } catch (nb::python_error&) {
        return "<unprintable error>";
    }
}

// Declared outside the unnamed namespace on purpose: inside it, the name would mean a separate
// function with internal linkage.
nb::object rows_snapshot(Store& s);

namespace {

// Reconciles first; the lock taken there is released before the profile store is called. The
// refold also runs with a count of 0 when refold_owed is set, which is how an earlier failed
// refold is made up for.
long sync_with_dat(nb::handle self, nb::handle dat_matches) {
    Store& s = store_of(self);
    long count = reconcile(s, dat_matches);
    if ((count > 0 || s.refold_owed.load()) && !s.profile_store.is_none()) {
        nb::object ps = s.profile_store;
        try {
            // The order matters: rebuild first, then the corrected rows, then the archive entries
            // along with the ids of matches that have rows.
            ps.attr("rebuild")();
            ps.attr("reconcile")(rows_snapshot(s));
            nb::object rows = rows_snapshot(s);
            nb::set uuids;
            for (nb::handle r : rows) {
                nb::object u = nb::steal(member(r.ptr(), K().match_uuid));
                // A row without a match id puts None in the set instead of being skipped.
                uuids.add(u.is_valid() ? u : nb::none());
            }
            ps.attr("fold_dat_matches")(dat_matches, uuids);
            // Cleared only once all three calls have returned; an exception in any of them jumps
            // past this line.
            s.refold_owed.store(false);
        } catch (nb::python_error& e) {
            // Exceptions that is_ordinary() rejects go on to the caller. The others are printed
            // and the count is still returned, since the corrections to the rows are already
            // saved.
            if (!svc::is_ordinary(e)) throw;
            // The profile was (perhaps) rebuilt empty: the next sync refolds
            // even when it finds nothing to change.
            s.refold_owed.store(true);
            svc::print_line("[pairledger] profile refold after .dat sync failed: " + error_message(e));
        }
    }
    return count;
}

nb::object align_rows_py(nb::handle raw_results, nb::handle truth) {
    nb::object rs = nb::steal(PySequence_Fast(raw_results.ptr(), "raw_results must be a list"));
    nb::object ts = nb::steal(PySequence_Fast(truth.ptr(), "truth must be a list"));
    // PySequence_Fast returns null with the TypeError already set, and python_error picks that
    // error up.
    if (!rs.is_valid() || !ts.is_valid()) throw nb::python_error();
    std::deque<std::string> keep;
    std::vector<std::optional<std::string>> raw;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(rs.ptr()); ++i) {
        auto t = text_of(PySequence_Fast_GET_ITEM(rs.ptr(), i), keep);
        if (t) raw.emplace_back(std::string(*t));
        else raw.emplace_back(std::nullopt);
    }
    std::vector<std::string> tr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(ts.ptr()); ++i) {
        auto t = text_of(PySequence_Fast_GET_ITEM(ts.ptr(), i), keep);
        // A truth entry that is not text matches no result.
        tr.push_back(t ? std::string(*t) : std::string("\x01not text"));
    }
    return nb::int_(align_rows(raw, tr));
}

nb::object fill_py(Store&, nb::handle rows_m, nb::handle truth) {
    nb::object rs = nb::steal(PySequence_Fast(rows_m.ptr(), "rows_m must be a list"));
    nb::object ts = nb::steal(PySequence_Fast(truth.ptr(), "truth must be a list"));
    if (!rs.is_valid() || !ts.is_valid()) throw nb::python_error();
    std::vector<PyObject*> rows;
    // Borrowed pointers; rs keeps the sequence, and so the rows, alive until fill() is done.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(rs.ptr()); ++i)
        rows.push_back(PySequence_Fast_GET_ITEM(rs.ptr(), i));
    std::deque<std::string> keep;
    std::vector<std::string> tr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(ts.ptr()); ++i) {
        auto t = text_of(PySequence_Fast_GET_ITEM(ts.ptr(), i), keep);
        // Stricter than _align_rows, because here the outcome is written into the made rows as
        // their result.
        if (!t) throw nb::type_error("truth holds outcomes as text");
        tr.emplace_back(*t);
    }
    // Guards what fill() relies on: a first and a last row to read, and at least one game to make.
    if (rows.empty() || rows.size() >= tr.size()) throw nb::value_error("rows_m must be non-empty and shorter than truth");
    std::vector<nb::object> all, made;
    fill(rows, tr, all, made);
    nb::list a, b;
    for (auto& o : all) a.append(o);
    for (auto& o : made) b.append(o);
    return nb::make_tuple(a, b);
}

}  // namespace

void init_reconcile(nb::module_& m) {
    (void)m;
    nb::object cls = store_class();
    // The methods are attached to the existing class as attributes. Marking the argument with
    // none() is what lets a caller pass None, which findings_of() reads as no entries.
    cls.attr("reconcile_with_dat") = nb::cpp_function(
        [](Store& s, nb::handle d) { return reconcile(s, d); }, nb::scope(cls), nb::name("reconcile_with_dat"),
        nb::is_method(), "dat_matches"_a.none(),
        nb::sig("def reconcile_with_dat(self, dat_matches: list[dict[str, typing.Any]] | None) -> int"),
        "Brings the rows of every match that a finished game file closes into line with it; returns the number "
        "of changes.");
    cls.attr("sync_with_dat") = nb::cpp_function(
        &sync_with_dat, nb::scope(cls), nb::name("sync_with_dat"), nb::is_method(), "dat_matches"_a.none(),
        nb::sig("def sync_with_dat(self, dat_matches: list[dict[str, typing.Any]] | None) -> int"),
        "Reconciles, then has the profile store rebuild and refold from the corrected rows.");
    nb::object align = nb::cpp_function(&align_rows_py, nb::name("_align_rows"), "raw_results"_a, "truth"_a,
                                        nb::sig("def _align_rows(raw_results: list[str | None], truth: list[str]) -> int"));
    // Wrapped as a static method, since a function set on the class would otherwise receive the
    // instance as raw_results when called through one.
    cls.attr("_align_rows") = nb::handle((PyObject*)&PyStaticMethod_Type)(align);
    cls.attr("_fill_from_archive_locked") = nb::cpp_function(
        &fill_py, nb::scope(cls), nb::name("_fill_from_archive_locked"), nb::is_method(), "rows_m"_a, "truth"_a,
        nb::sig("def _fill_from_archive_locked(self, rows_m: list[dict[str, typing.Any]], truth: list[str]) -> "
                "tuple[list[dict[str, typing.Any]], list[dict[str, typing.Any]]]"));
}

}  // namespace pairledger

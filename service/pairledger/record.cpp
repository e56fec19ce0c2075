// Recording game results and the per-match archetype recognitions.
#include <cstring>

#include "jsonpy.hpp"
#include "pairledger.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace pairledger {

namespace {

// The keyword names of record_game(). The order must match enum P, whose values index this table
// and the arrays beside it, and the required names must come first, because the check for missing
// arguments looks only at the first kRequired entries.
constexpr const char* kParams[] = {"your_archetype", "your_format", "opp_archetype", "result",
                                   "match_uuid",     "game_index",  "opp_name",      "event_id",
                                   "league_token",   "deck_id",     "deck_name",     "on_play",
                                   "mulls",          "duration_s",  "colors",        "sided_in",
                                   "sided_out",      "deck_sig"};
constexpr size_t kNParams = sizeof(kParams) / sizeof(kParams[0]);
constexpr size_t kRequired = 4;

// Each value is the position of the same name in kParams. A parameter added to one list has to go
// in the same place in the other, or arguments land under the wrong name.
enum P {
    P_your_archetype, P_your_format, P_opp_archetype, P_result, P_match_uuid, P_game_index, P_opp_name,
    P_event_id, P_league_token, P_deck_id, P_deck_name, P_on_play, P_mulls, P_duration_s, P_colors,
    P_sided_in, P_sided_out, P_deck_sig
};

// Python equality, so a game number 1 equals 1.0, and a comparison may run code of the objects
// involved.
bool eq(PyObject* a, PyObject* b) { return svc::compare(a, b, Py_EQ); }

// Null and non-text values give false, so the result of a dict lookup can be passed in directly.
bool str_is(PyObject* o, const char* lit) {
    if (!o || !PyUnicode_Check(o)) return false;
    return PyUnicode_CompareWithASCIIString(o, lit) == 0;
}

// Takes the JSON form of a value and turns a null result into the pending Python exception. Lists
// and dicts come through as well, which is why record_game() tests the ids for them afterwards.
nb::object checked_text(PyObject* v) {
    nb::object f = nb::steal(json_form(v, true));
    if (!f.is_valid()) throw nb::python_error();
    return f;
}

// A required text parameter: a non-empty value must be a str; an empty one
// takes `dflt`; the result is trimmed.
nb::object label_param(PyObject* v, const char* name, const char* dflt) {
    // The test for emptiness comes before the trimming. None, "" and 0 give dflt, " Burn " gives
    // "Burn", and a string of blanks is not empty yet and so gives "".
    if (v == nullptr || v == Py_None || !svc::truthy(v)) {
        return nb::str(dflt);
    }
    if (!PyUnicode_Check(v)) {
        svc::raise_type_error(name, "a str or None", v);
    }
    nb::object s = checked_text(v);
    return s.attr("strip")();
}

// Converts much as Python's int() does: 2.9 gives 2, "12" gives 12 and True gives 1. Text that is
// not a number raises ValueError, and a type that fits no branch raises TypeError.
nb::object int_param(PyObject* v, const char* name) {
    PyObject* r = nullptr;
    // Tested ahead of PyLong_Check, which bools pass as well.
    if (PyBool_Check(v)) {
        r = PyLong_FromLong(v == Py_True ? 1 : 0);
    } else if (PyLong_Check(v)) {
        r = PyNumber_Long(v);
        // If the conversion hands back an instance of an int subclass, its value is written out
        // with int's own repr, past any override, and parsed again. The outcome is a plain int.
        if (r && !PyLong_CheckExact(r)) {
            PyObject* s = PyLong_Type.tp_repr(v);
            Py_DECREF(r);
            r = s ? PyLong_FromUnicodeObject(s, 10) : nullptr;
            Py_XDECREF(s);
        }
    } else if (PyFloat_Check(v)) {
        r = PyNumber_Long(v);  // truncates; NaN and infinities raise
    } else if (PyUnicode_Check(v)) {
        r = PyLong_FromUnicodeObject(v, 10);
    } else if (PyIndex_Check(v)) {
        r = PyNumber_Index(v);
    } else {
        svc::raise_type_error(name, "an integer", v);
    }
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// Numbers become their text, so 42 is stored as "42" and 1.5 as "1.5". A bool is refused although
// it is an int, because "True" would make no sensible id or name.
nb::object text_param(PyObject* v, const char* name) {
    if (PyUnicode_Check(v)) return checked_text(v);
    if (PyLong_Check(v) && !PyBool_Check(v)) return nb::steal(PyObject_Str(v));
    if (PyFloat_Check(v)) return nb::steal(PyObject_Repr(v));
    svc::raise_type_error(name, "a str or a number", v);
}

// An argument left out and one passed as None are treated alike by the callers.
bool given(PyObject* v) { return v != nullptr && v != Py_None; }

// The member `key` of a row mapping as a side's label: the decision's name,
// or "Unknown" when it has none.
nb::object side_label(PyObject* decision) {
    PyObject* name = PyDict_Check(decision) ? PyDict_GetItemWithError(decision, K().name) : nullptr;
    // An empty name counts as none, so a decision of {"name": ""} gives "Unknown", as does a
    // decision that is not a dict.
    if (name && svc::truthy(name)) return copy_value(name);
    return nb::str("Unknown");
}

// Called after the row has been recorded. An ordinary failure is printed instead of raised, since
// an exception would tell the caller that the game was not recorded.
void fold(Store& s, nb::handle row) {
    try {
        s.profile_store.attr("fold_game")(row);
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        svc::print_line("[pairledger] profile fold failed: " + error_message(e));
    }
}

// Runs in a fixed order: arguments, result, conversions, then under the lock the duplicate test,
// the new row and the save, and last the profile fold outside the lock. A result that is not a win
// or loss returns before any conversion, so bad values in other arguments raise nothing then.
nb::object record_game(nb::handle self, nb::args args, nb::kwargs kwargs) {
    Store& s = store_of(self);
    if (nb::len(args) > 0) {
        // The count includes self, as in Python's own message: one stray argument reads "takes 1
        // positional argument but 2 were given".
        PyErr_Format(PyExc_TypeError, "MatchupStore.record_game() takes 1 positional argument but %zd were given",
                     (Py_ssize_t)nb::len(args) + 1);
        throw nb::python_error();
    }
    PyObject* a[kNParams] = {};
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(kwargs.ptr(), &pos, &k, &v)) {
        size_t i = 0;
        for (; i < kNParams; ++i)
            if (PyUnicode_Check(k) && PyUnicode_CompareWithASCIIString(k, kParams[i]) == 0) break;
        if (i == kNParams) {
            PyErr_Format(PyExc_TypeError, "MatchupStore.record_game() got an unexpected keyword argument '%S'", k);
            throw nb::python_error();
        }
        // Borrowed; kwargs keeps the values alive for the length of the call.
        a[i] = v;
    }
    std::vector<const char*> missing;
    // A null slot means the keyword was not passed. An explicit None fills the slot and satisfies
    // this check.
    for (size_t i = 0; i < kRequired; ++i)
        if (!a[i]) missing.push_back(kParams[i]);
    if (!missing.empty()) {
        std::string names;
        for (size_t i = 0; i < missing.size(); ++i) {
            // Joins the names the way Python does: two give "'a' and 'b'", three give "'a', 'b',
            // and 'c'".
            if (i) names += (i + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
            names += std::string("'") + missing[i] + "'";
        }
        std::string msg = "MatchupStore.record_game() missing " + std::to_string(missing.size()) +
                          " required keyword-only argument" + (missing.size() > 1 ? "s" : "") + ": " + names;
        svc::raise(PyExc_TypeError, msg.c_str());
    }

    // 1. The result, normalised; anything but a win or a loss records nothing.
    PyObject* res = a[P_result];
    // Only a truthy value of the wrong type is an error. None, 0 or an empty list falls through
    // with an empty result and records nothing.
    if (res != Py_None && !PyUnicode_Check(res) && svc::truthy(res)) {
        svc::raise_type_error("result", "a str or None", res);
    }
    std::string result;
    if (PyUnicode_Check(res)) {
        std::deque<std::string> keep;
        auto t = text_of(res, keep);
        // " Win " becomes "win", so case and surrounding blanks do not matter.
        result = svc::py_lower(svc::py_strip(*t));
    }
    if (result != "win" && result != "loss") return nb::none();

    // Every conversion happens before the lock; a failure is raised after
    // the duplicate test, as a duplicate call records nothing either way.
    nb::object uuid = nb::none(), gidx = nb::none();
    // A slot in members that stays invalid means the row gets no such key at all, as opposed to a
    // key holding None.
    nb::object ya, yf, oa, on, members[kNParams];
    std::optional<nb::python_error> failure;
    try {
        if (given(a[P_match_uuid])) {
            uuid = checked_text(a[P_match_uuid]);
            // The id is used later as a dict key for the recognition lookup, and lists and dicts
            // cannot be hashed.
            if (PyList_Check(uuid.ptr()) || PyDict_Check(uuid.ptr()))
                throw nb::type_error("match_uuid must be a str or None");
        }
        if (given(a[P_game_index])) {
            gidx = checked_text(a[P_game_index]);
            if (PyList_Check(gidx.ptr()) || PyDict_Check(gidx.ptr()))
                throw nb::type_error("game_index must be an integer or None");
        }
        ya = label_param(a[P_your_archetype], "your_archetype", "Unknown");
        yf = label_param(a[P_your_format], "your_format", "");
        oa = label_param(a[P_opp_archetype], "opp_archetype", "Unknown");
        on = label_param(a[P_opp_name], "opp_name", "");
        // Zero is kept: mulls = 0 is stored as 0, and only None or a missing argument leaves the
        // key out.
        for (int i : {P_event_id, P_deck_id, P_mulls, P_duration_s})
            if (given(a[i])) members[i] = int_param(a[i], kParams[i]);
        for (int i : {P_league_token, P_deck_name, P_deck_sig, P_colors}) {
            PyObject* x = a[i];
            // An empty string counts as not given, so the key is left out; the number 0 is given
            // and becomes "0".
            if (!given(x) || (PyUnicode_Check(x) && PyUnicode_GET_LENGTH(x) == 0)) continue;
            members[i] = text_param(x, kParams[i]);
        }
        // False is stored as a real answer; None leaves the key out.
        if (given(a[P_on_play])) members[P_on_play] = nb::bool_(svc::truthy(a[P_on_play]));
        for (int i : {P_sided_in, P_sided_out}) {
            PyObject* x = a[i];
            if (!given(x)) continue;
            if (!PyList_Check(x) && !PyTuple_Check(x)) {
                svc::raise_type_error(kParams[i], "a list or None", x);
            }
            if (PySequence_Size(x) == 0) continue;
            members[i] = checked_text(x);  // a new list of the elements' JSON forms
        }
    } catch (nb::python_error& e) {
        // Exceptions that is_ordinary() rejects leave at once; the rest wait in failure until the
        // duplicate test has run.
        if (!svc::is_ordinary(e)) throw;
        failure.emplace(std::move(e));
    } catch (nb::builtin_exception& e) {
        // The type_error objects thrown above are C++ exceptions with no Python error behind them.
        // Setting one first gives the python_error built on the next line something to capture.
        PyErr_SetString(PyExc_TypeError, e.what());
        failure.emplace();
    }

    nb::object row, folded;
    std::optional<nb::python_error> save_error;
    {
        // The block around this lock ends before fold() and before the save error is raised, so
        // both happen with the lock released.
        StoreLock lock(s);
        PyObject* games = games_of(s);
        // 3. One row per game of a match.
        if (!uuid.is_none() && !gidx.is_none()) {
            // The full comparison by the interpreter, used when the compact key gives no answer. A
            // row lacking either member never matches.
            auto same_game = [&](PyObject* r) {
                PyObject* ru = row_get(r, K().match_uuid);
                if (!ru || !eq(ru, uuid.ptr())) return false;
                PyObject* rg = row_get(r, K().game_index);
                return rg && eq(rg, gidx.ptr());
            };
            // The compact keys answer for text ids and numeric game numbers;
            // anything else is compared by the interpreter.
            int gi_kind = 0;
            int64_t gi_i = 0;
            double gi_f = 0;
            if (PyLong_Check(gidx.ptr())) {
                int overflow = 0;
                // An integer outside 64 bits sets overflow and leaves gi_kind at 0, so it is
                // compared in full by same_game().
                gi_i = PyLong_AsLongLongAndOverflow(gidx.ptr(), &overflow);
                if (gi_i == -1 && PyErr_Occurred()) PyErr_Clear(), overflow = 1;
                gi_kind = overflow ? 0 : 1;
            } else if (PyFloat_Check(gidx.ptr())) {
                gi_kind = 2;
                gi_f = PyFloat_AS_DOUBLE(gidx.ptr());
            }
            std::deque<std::string> keep;
            auto ut = text_of(uuid.ptr(), keep);
            // sync_keys() stands last in the condition, so it is called only when the id and
            // number are of a kind the keys can answer for.
            bool fast = gi_kind != 0 && ut && sync_keys(s);
            Py_ssize_t n = PyList_GET_SIZE(games);
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject* r = PyList_GET_ITEM(games, i);
                // A value of 1 is a match and -1 is undecided, which sends the row to same_game();
                // any other value rules the row out.
                int m = fast ? key_matches(s.cache->keys[(size_t)i], *ut, gi_kind, gi_i, gi_f) : -1;
                if (m == 1 || (m == -1 && same_game(r))) return nb::none();
            }
        }
        // The failure is raised only here, past the duplicate test. restore() makes it the current
        // Python error again, and the new python_error then takes it up.
        if (failure) failure->restore(), throw nb::python_error();

        // 4. The row, members in the file's order.
        nb::dict d;
        // A dict keeps insertion order, so the order of these assignments is the order of the
        // members in the row.
        d[K().date] = make_str(now_stamp());
        d[K().match_uuid] = uuid;
        d[K().game_index] = gidx;
        d[K().your_archetype] = ya;
        d[K().your_format] = yf;
        d[K().opp_archetype] = oa;
        d[K().opp_name] = on;
        d[K().result] = nb::str(result.c_str());
        // Maps the optional parameters to their row keys. Slots of the other parameters stay null,
        // so a parameter added to the loop below needs its entry here too.
        PyObject* key_of[kNParams] = {};
        key_of[P_event_id] = K().event_id;
        key_of[P_league_token] = K().league_token;
        key_of[P_deck_id] = K().deck_id;
        key_of[P_deck_name] = K().deck_name;
        key_of[P_deck_sig] = K().deck_sig;
        key_of[P_on_play] = K().on_play;
        key_of[P_mulls] = K().mulls;
        key_of[P_duration_s] = K().duration_s;
        key_of[P_colors] = K().colors;
        key_of[P_sided_in] = K().sided_in;
        key_of[P_sided_out] = K().sided_out;
        // The order of this list, not that of kParams, decides where the optional members stand in
        // the row; deck_sig, for one, comes right after deck_name.
        for (int i : {P_event_id, P_league_token, P_deck_id, P_deck_name, P_deck_sig, P_on_play, P_mulls,
                      P_duration_s, P_colors, P_sided_in, P_sided_out})
            if (members[i].is_valid()) d[key_of[i]] = members[i];

        // 5. The match's recognition overrides the labels.
        if (!uuid.is_none()) {
            PyObject* rec = PyDict_GetItemWithError(recognitions_of(s), uuid.ptr());
            if (!rec && PyErr_Occurred()) throw nb::python_error();
            // An empty record is ignored. Otherwise a side present in the record replaces the
            // label passed in: with "Unknown" passed and a decision named "Burn", the row says
            // "Burn". A side that is absent leaves the passed label alone.
            if (rec && PyDict_Check(rec) && PyDict_GET_SIZE(rec) > 0) {
                d[K().recognition] = copy_value(rec);
                PyObject* yours = PyDict_GetItemWithError(rec, K().your);
                if (yours) d[K().your_archetype] = side_label(yours);
                PyObject* theirs = PyDict_GetItemWithError(rec, K().opponent);
                if (theirs) d[K().opp_archetype] = side_label(theirs);
            }
        }
        row = d;
        svc::check(PyList_Append(games, row.ptr()) == 0);
        {
            TextCache& tc = *s.cache;
            // The key list is extended only if it matched the games list before the append, which
            // is what the + 1 checks. Adding to a list that was already out of step would pair
            // keys with the wrong rows.
            if (tc.keys_built && tc.keys.size() + 1 == (size_t)PyList_GET_SIZE(games)) {
                RowKey key;
                // The key takes a reference of its own, separate from the one held by the games
                // list.
                key.row = Py_NewRef(row.ptr());
                fill_key(key, row.ptr());
                tc.keys.push_back(key);
            }
        }
        // Copied while the lock is held and before pruning, because fold() runs after the lock is
        // released, when the row in the store may have been changed or dropped.
        folded = copy_value(row.ptr());
        prune_locked(s);
        try {
            save_locked(s);
        } catch (nb::python_error& e) {
            // Held back, not thrown, so that the fold further down still happens.
            save_error.emplace(std::move(e));
        }
    }
    // The row is recorded (in memory at least): the profile counts it even
    // when the file could not be written, and the save error then reaches
    // the caller.
    if (!s.profile_store.is_none()) fold(s, folded);
    if (save_error) {
        save_error->restore();
        throw nb::python_error();
    }
    return nb::none();
}

// --- recognitions ----------------------------------------------------------

bool valid_side(nb::handle side, PyObject*& key) {
    if (str_is(side.ptr(), "your")) {
        key = K().your;
        return true;
    }
    if (str_is(side.ptr(), "opponent")) {
        key = K().opponent;
        return true;
    }
    return false;
}

// Compares pointers, not text, so it must be given a key that came from valid_side(). Any other
// object would be taken for the opponent's side.
PyObject* member_of_side(PyObject* side_key) {
    return side_key == K().your ? K().your_archetype : K().opp_archetype;
}

// Stores a decision unless the one in force outranks it. A manual decision yields only to another
// manual one, and a legacy_label never replaces a decision from a different source. The return
// value is the decision that holds afterwards, which may be the old one.
nb::object set_recognition(Store& s, nb::handle match_uuid, nb::handle side, nb::handle decision) {
    PyObject* side_key = nullptr;
    // An unusable match id or side is no error: the answer is an empty dict and nothing is stored.
    if (!PyUnicode_Check(match_uuid.ptr()) || PyUnicode_GET_LENGTH(match_uuid.ptr()) == 0 ||
        !valid_side(side, side_key))
        return nb::dict();
    if (!PyDict_Check(decision.ptr())) {
        svc::raise_type_error("decision", "a dict", decision);
    }
    // Converted before the lock is taken. A failure is kept back, so that a call which would have
    // been turned down anyway returns the decision in force instead of raising.
    nb::object stored = nb::steal(json_form(decision.ptr(), true));
    std::optional<nb::python_error> failure;
    if (!stored.is_valid()) failure.emplace();
    // Read from the argument and not from stored, which is invalid if the conversion failed.
    PyObject* new_src = PyDict_GetItemWithError(decision.ptr(), K().source);
    if (!new_src && PyErr_Occurred()) throw nb::python_error();

    StoreLock lock(s);
    PyObject* recs = recognitions_of(s);
    PyObject* rec = PyDict_GetItemWithError(recs, match_uuid.ptr());
    if (!rec && PyErr_Occurred()) throw nb::python_error();
    if (!rec || !PyDict_Check(rec)) {
        nb::dict fresh;
        // The record dict takes its own reference here, so the borrowed rec stays valid after
        // fresh goes out of scope.
        svc::check(PyDict_SetItem(recs, match_uuid.ptr(), fresh.ptr()) == 0);
        rec = fresh.ptr();
    }
    nb::object rec_ref = nb::borrow(rec);
    PyObject* cur = PyDict_GetItemWithError(rec, side_key);
    // With no decision yet, an empty dict stands in: the lookup below finds no source, and neither
    // precedence rule applies.
    nb::object cur_obj = cur && PyDict_Check(cur) ? nb::borrow(cur) : nb::object(nb::dict());
    PyObject* cur_src = PyDict_GetItemWithError(cur_obj.ptr(), K().source);
    bool cur_manual = str_is(cur_src, "manual");
    bool new_manual = str_is(new_src, "manual");
    if (cur_manual && !new_manual) return copy_value(cur_obj.ptr());
    // A legacy_label may fill an empty side or replace another legacy_label, but nothing else.
    if (PyDict_GET_SIZE(cur_obj.ptr()) > 0 && !str_is(cur_src, "legacy_label") && str_is(new_src, "legacy_label"))
        return copy_value(cur_obj.ptr());
    if (failure) {
        failure->restore();
        throw nb::python_error();
    }
    // Storing the same decision again changes nothing: updated_at stays, the rows are not visited
    // and the file is not written.
    if (eq(stored.ptr(), cur_obj.ptr())) return copy_value(cur_obj.ptr());

    touch_rec(s, rec);
    svc::check(PyDict_SetItem(rec, side_key, stored.ptr()) == 0);
    // This stamp is what the record cap below orders by, so each real change makes the match
    // recent again.
    svc::check(PyDict_SetItem(rec, K().updated_at, make_str(now_stamp()).ptr()) == 0);

    // Decides what happens to the row labels: a name is written as it is, an abstained decision
    // without one writes "Unknown", and any other nameless decision leaves the labels alone.
    PyObject* name = PyDict_GetItemWithError(stored.ptr(), K().name);
    bool has_name = name && svc::truthy(name);
    bool abstained = str_is(PyDict_GetItemWithError(stored.ptr(), K().source), "abstained");
    PyObject* games = games_of(s);
    // The row keys answer for an exact str id; rows whose id is not text
    // they hold are compared by the interpreter.
    std::deque<std::string> keep;
    std::optional<std::string_view> ut;
    // An instance of a str subclass may define its own equality, so it gets no text here and is
    // compared by the interpreter.
    if (PyUnicode_CheckExact(match_uuid.ptr())) ut = text_of(match_uuid.ptr(), keep);
    bool fast = ut && sync_keys(s);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(games); ++i) {
        PyObject* row = PyList_GET_ITEM(games, i);
        // A key is used only if it belongs to the row now at this index. The comparisons in this
        // loop can run Python code, so the list and the keys are checked again on each turn.
        if (fast && (size_t)i < s.cache->keys.size() && s.cache->keys[(size_t)i].row == row) {
            const RowKey& key = s.cache->keys[(size_t)i];
            // Kind 0 rules the row out, and kind 1 is settled by comparing text when it differs.
            // Everything else goes on to the full comparison below.
            if (key.uuid_kind == 0) continue;
            if (key.uuid_kind == 1 && std::string_view(key.uuid, key.uuid_len) != *ut) continue;
        }
        PyObject* ru = row_get(row, K().match_uuid);
        if (!ru || !eq(ru, match_uuid.ptr())) continue;
        // Holds a reference to the row while its members are being replaced.
        nb::object row_ref = nb::borrow(row);
        touch_row(s, row);
        PyObject* rr = row_get(row, K().recognition);
        if (!rr || !PyDict_Check(rr)) {
            nb::dict fresh;
            svc::check(PyDict_SetItem(row, K().recognition, fresh.ptr()) == 0);
            rr = fresh.ptr();
        }
        // copy_value() is called for each row instead of sharing stored, so the rows and the
        // record do not hang on one object.
        svc::check(PyDict_SetItem(rr, side_key, copy_value(stored.ptr()).ptr()) == 0);
        if (has_name)
            svc::check(PyDict_SetItem(row, member_of_side(side_key), copy_value(name).ptr()) == 0);
        else if (abstained)
            svc::check(PyDict_SetItem(row, member_of_side(side_key), nb::str("Unknown").ptr()) == 0);
    }

    // The record cap: the least recently updated record goes.
    int64_t cap = module_int("MAX_GAMES");
    // A call adds at most one record, so removing one is enough to keep the size at the cap.
    if (PyDict_GET_SIZE(recs) > cap) {
        std::deque<std::string> keep;
        PyObject* oldest = nullptr;
        std::string oldest_at;
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(recs, &pos, &k, &v)) {
            // The record just stored stays even when the clock went back.
            if (k == match_uuid.ptr() || eq(k, match_uuid.ptr())) continue;
            PyObject* at = PyDict_Check(v) ? PyDict_GetItemWithError(v, K().updated_at) : nullptr;
            std::string_view t;
            // A record without a text updated_at keeps an empty stamp, which sorts first, so it
            // goes before any dated record.
            if (at) {
                auto tv = text_of(at, keep);
                if (tv) t = *tv;
            }
            // The strict comparison means that among equal stamps the record that comes first in
            // the dict is the one removed.
            if (!oldest || t < std::string_view(oldest_at)) {
                oldest = k;
                oldest_at = std::string(t);
            }
        }
        if (oldest) {
            // The pointer is borrowed from the dict, so a reference is taken before the deletion
            // drops the dict's own.
            nb::object key = nb::borrow(oldest);
            svc::check(PyDict_DelItem(recs, key.ptr()) == 0);
        }
    }
    save_locked(s);
    return copy_value(stored.ptr());
}

// Acts only on a decision whose source is "manual"; for any other, or for an unknown side or
// match, it returns without touching the store or saving.
void clear_manual_recognition(Store& s, nb::handle match_uuid, nb::handle side) {
    StoreLock lock(s);
    PyObject* side_key = nullptr;
    if (!valid_side(side, side_key)) return;
    PyObject* recs = recognitions_of(s);
    PyObject* rec = PyDict_GetItemWithError(recs, match_uuid.ptr());
    if (!rec) {
        if (PyErr_Occurred()) throw nb::python_error();
        return;
    }
    if (!PyDict_Check(rec)) return;
    nb::object rec_ref = nb::borrow(rec);
    PyObject* dec = PyDict_GetItemWithError(rec, side_key);
    if (!dec || !PyDict_Check(dec) || !str_is(PyDict_GetItemWithError(dec, K().source), "manual")) return;
    touch_rec(s, rec);
    // The side is removed outright, so a later set_recognition() finds no manual decision in the
    // way and any source can fill it again.
    svc::check(PyDict_DelItem(rec, side_key) == 0);
    PyObject* games = games_of(s);
    nb::str unknown("Unknown");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(games); ++i) {
        PyObject* row = PyList_GET_ITEM(games, i);
        PyObject* ru = row_get(row, K().match_uuid);
        if (!ru || !eq(ru, match_uuid.ptr())) continue;
        touch_row(s, row);
        PyObject* rr = row_get(row, K().recognition);
        // PyDict_DelItem raises KeyError for a missing key, so the side is looked up first.
        if (rr && PyDict_Check(rr) && PyDict_GetItemWithError(rr, side_key))
            svc::check(PyDict_DelItem(rr, side_key) == 0);
        // Done even for a row that holds no recognition, so the match's rows all end up with the
        // same label for this side.
        svc::check(PyDict_SetItem(row, member_of_side(side_key), unknown.ptr()) == 0);
    }
    // Saved even if no row belonged to the match, because the record itself has changed.
    save_locked(s);
}

nb::object recognition(Store& s, nb::handle match_uuid) {
    StoreLock lock(s);
    // The lookup returns a borrowed reference, so the copy is made while the lock is held. None as
    // the id finds no record and gives an empty dict.
    PyObject* rec = PyDict_GetItemWithError(recognitions_of(s), match_uuid.ptr());
    if (!rec) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::dict();
    }
    return copy_value(rec);
}

}  // namespace

void init_record(nb::module_& m) {
    (void)m;
    nb::object cls = store_class();
    // record_game() sorts out its keywords by itself, so the signature text is a description and
    // enforces nothing. It has to be kept in step with kParams and kRequired by hand.
    cls.attr("record_game") = nb::cpp_function(
        &record_game, nb::scope(cls), nb::name("record_game"), nb::is_method(),
        nb::sig("def record_game(self, *, your_archetype: str | None, your_format: str | None, "
                "opp_archetype: str | None, result: str | None, match_uuid: str | None = None, "
                "game_index: int | None = None, opp_name: str | None = None, event_id: int | str | None = None, "
                "league_token: str | None = None, deck_id: int | str | None = None, deck_name: str | None = None, "
                "on_play: bool | None = None, mulls: int | str | None = None, duration_s: int | float | str | None = None, "
                "colors: str | None = None, sided_in: list[typing.Any] | None = None, sided_out: list[typing.Any] | None = None, "
                "deck_sig: str | None = None) -> None"),
        "Records one game result (once per game of a match) and saves the history.");
    // Id and side accept None here so that the function can answer with an empty dict. The
    // decision accepts it too and is then refused with the function's own TypeError.
    cls.attr("set_recognition") = nb::cpp_function(
        &set_recognition, nb::scope(cls), nb::name("set_recognition"), nb::is_method(), "match_uuid"_a.none(),
        "side"_a.none(), "decision"_a.none(),
        nb::sig("def set_recognition(self, match_uuid: str | None, side: str | None, decision: dict[str, typing.Any]) "
                "-> dict[str, typing.Any]"),
        "Stores one side's archetype decision for a match and relabels its rows; returns the decision in force.");
    cls.attr("clear_manual_recognition") = nb::cpp_function(
        &clear_manual_recognition, nb::scope(cls), nb::name("clear_manual_recognition"), nb::is_method(),
        "match_uuid"_a.none(), "side"_a.none(),
        nb::sig("def clear_manual_recognition(self, match_uuid: str | None, side: str | None) -> None"),
        "Withdraws the player's own choice for one side of a match.");
    cls.attr("recognition") = nb::cpp_function(
        &recognition, nb::scope(cls), nb::name("recognition"), nb::is_method(), "match_uuid"_a.none(),
        nb::sig("def recognition(self, match_uuid: str | None) -> dict[str, typing.Any]"),
        "A copy of a match's recognition record, or an empty dict.");
}

}  // namespace pairledger

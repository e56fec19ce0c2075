// LeagueLineScanner and MatchMetadataScanner: line-at-a-time scanners of the
// text log's multi-line league and match-management blocks.
//
// All state lives in the instance (a scanner built while replaying the log's
// tail becomes the live one), and the patterns are the module's bound
// tracescan attributes, read at call time.
#include <array>
#include <optional>
#include <climits>
#include <utility>

#include "scanner_fast.hpp"
#include "thread_util.hpp"
#include "watchers.hpp"

namespace watchers {
namespace {

// ---- small helpers over the interpreter ---------------------------------

// Attribute and method names, interned once at import (never released) so
// the per-line calls below make no temporary strings.
enum Name {
    TIMESTAMPED_LINE_RE, LEAGUE_POOL_GRANT_RE, LEAGUE_PANEL_RE, LEAGUE_POOL_ROW_RE,
    EVENT_TOKEN_KV_RE, EVENT_ID_KV_RE, MATCH_ID_KV_RE, LEAGUE_TOKEN_KV_RE,
    GAME_MGMT_HEADER_MARKER, LEAGUE_JOIN_REQ_MARKER, LEAGUE_DROP_REQ_MARKER,
    M_MATCH, M_SEARCH, M_GROUP, M_STRIP, N_NAMES
};
constexpr const char* kNameText[N_NAMES] = {
    "TIMESTAMPED_LINE_RE", "LEAGUE_POOL_GRANT_RE", "LEAGUE_PANEL_RE", "LEAGUE_POOL_ROW_RE",
    "EVENT_TOKEN_KV_RE", "EVENT_ID_KV_RE", "MATCH_ID_KV_RE", "LEAGUE_TOKEN_KV_RE",
    "GAME_MGMT_HEADER_MARKER", "LEAGUE_JOIN_REQ_MARKER", "LEAGUE_DROP_REQ_MARKER",
    "match", "search", "group", "strip",
};
PyObject* g_names[N_NAMES] = {};

void intern_names() {
    for (int i = 0; i < N_NAMES; ++i) {
        if (g_names[i]) continue;
        g_names[i] = PyUnicode_InternFromString(kNameText[i]);
        if (!g_names[i]) throw nb::python_error();
    }
}

// The module's current binding of `name` (tests and hosts may rebind it).
nb::object bound(Name name) {
    PyObject* v = PyObject_GetAttr(g_module, g_names[name]);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

nb::object call_method(nb::handle obj, Name method, nb::handle arg) {
    PyObject* r = PyObject_CallMethodOneArg(obj.ptr(), g_names[method], arg.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// pattern.match(line) of the bound pattern `name`; None when no match.
nb::object re_match(Name name, nb::handle line) { return call_method(bound(name), M_MATCH, line); }
nb::object re_search(Name name, nb::handle line) { return call_method(bound(name), M_SEARCH, line); }

// `needle in line` for a plain substring.
bool contains_marker(nb::handle line, Name marker) { return str_contains(line, bound(marker)); }

// Every match of the standard panel pattern holds ") League" or
// ") Details: League"; on a long line without either it need not run.
bool panel_cannot_match(nb::handle line) {
    if (!PyUnicode_Check(line.ptr()) || PyUnicode_GET_LENGTH(line.ptr()) < kLongLine) return false;
    if (!is_standard_pattern(bound(LEAGUE_PANEL_RE), svc::mtgo_log::kLeaguePanel)) return false;
    return !str_contains(line, ") League") && !str_contains(line, ") Details: League");
}

// int(match.group(g)); nullopt when the digits do not convert (the
// interpreter refuses digit strings beyond its conversion limit).
std::optional<nb::object> group_int(nb::handle m, int g) {
    PyObject* gi = PyLong_FromLong(g);
    if (!gi) throw nb::python_error();
    nb::object s = call_method(m, M_GROUP, nb::steal(gi));
    if (!PyUnicode_Check(s.ptr())) return std::nullopt;
    PyObject* v = PyLong_FromUnicodeObject(s.ptr(), 10);
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
        PyErr_Clear();
        return std::nullopt;
    }
    return nb::steal(v);
}

bool has_key(nb::handle mapping, const char* key) {
    int r = PySequence_Contains(mapping.ptr(), nb::str(key).ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// {"kind": kind, **entries}
nb::dict make_event(const char* kind, nb::handle entries) {
    nb::dict ev;
    ev["kind"] = kind;
    if (entries.is_valid() && PyDict_Update(ev.ptr(), entries.ptr()) < 0) throw nb::python_error();
    return ev;
}

// Runs one feed step. Bad input or state that a caller tampered with must
// never reach the log-reading thread as an exception: an ordinary error
// drops the open block (`reset`) and the line yields nothing.
template <class F, class R>
nb::list guarded_feed(F&& step, R&& reset) {
    try {
        nb::list out;
        step(out);
        return out;
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;  // KeyboardInterrupt, SystemExit
    } catch (const std::exception&) {
    }
    try {
        reset();
    } catch (...) {
    }
    return nb::list();
}

// ---- the literal pre-test of `feed` ---------------------------------------

// Whether the module's scanner patterns are the standard ones, remembered
// until the module's namespace changes (a dict watcher forgets it), so a
// line's pre-test costs no attribute lookups.
int g_dict_watcher = -1;
enum class Known { unknown, yes, no };
Known g_scanners_standard = Known::unknown;

int on_module_dict_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    g_scanners_standard = Known::unknown;
    return 0;
}

bool scanners_standard_now() {
    if (g_dict_watcher < 0) return scanner_patterns_standard();
    if (g_scanners_standard == Known::unknown)
        g_scanners_standard = scanner_patterns_standard() ? Known::yes : Known::no;
    return g_scanners_standard == Known::yes;
}

// The pre-test flags of `line` (a str) as the replay computes them, with
// kHeaderLit set whenever the line holds "League" or the game-management
// marker (every header literal holds one of the two); nullopt when the
// patterns were rebound or the line has no UTF-8 form (lone surrogates).
std::optional<uint32_t> feed_flags(nb::handle line) {
    if (!scanners_standard_now()) return std::nullopt;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(line.ptr(), &n);
    if (!p) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::string_view text(p, (size_t)n);
    uint32_t f = scanner_line_flags(text);
    if (f & kTsYes) {
        bool mgmt = text.find("(Game Management|") != std::string_view::npos;
        if (mgmt) f |= kMgmtMarker | kHeaderLit;
        else if (text.find("League") != std::string_view::npos) f |= kHeaderLit;
    }
    return f;
}

// GC support for the instances' Python-object members and their __dict__.
template <class T>
int scanner_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (Py_TYPE(self)->tp_dictoffset > 0) {
        PyObject** d = (PyObject**)((char*)self + Py_TYPE(self)->tp_dictoffset);
        Py_VISIT(*d);
    }
    if (!nb::inst_ready(self)) return 0;
    T* s = nb::inst_ptr<T>(self);
    for (nb::object* o : s->members()) Py_VISIT(o->ptr());
    return 0;
}

template <class T>
int scanner_clear(PyObject* self) {
    if (Py_TYPE(self)->tp_dictoffset > 0) {
        PyObject** d = (PyObject**)((char*)self + Py_TYPE(self)->tp_dictoffset);
        Py_CLEAR(*d);
    }
    if (!nb::inst_ready(self)) return 0;
    T* s = nb::inst_ptr<T>(self);
    for (nb::object* o : s->members()) o->reset();
    return 0;
}

template <class T>
PyType_Slot gc_slots[] = {
    {Py_tp_traverse, (void*)scanner_traverse<T>},
    {Py_tp_clear, (void*)scanner_clear<T>},
    {0, nullptr},
};

// ---- LeagueLineScanner ---------------------------------------------------

enum class Mode { none, grant, panel, mgmt };

struct LeagueLineScanner {
    Mode mode = Mode::none;
    nb::object acc = nb::dict();
    long long left = 0;

    std::array<nb::object*, 1> members() { return {&acc}; }

    nb::object mode_get() const {
        switch (mode) {
            case Mode::grant: return nb::str("grant");
            case Mode::panel: return nb::str("panel");
            case Mode::mgmt: return nb::str("mgmt");
            default: return nb::none();
        }
    }

    void mode_set(nb::handle v) {
        if (v.is_none()) {
            mode = Mode::none;
            return;
        }
        auto s = svc::as_utf8(v);
        if (s && *s == "grant") mode = Mode::grant;
        else if (s && *s == "panel") mode = Mode::panel;
        else if (s && *s == "mgmt") mode = Mode::mgmt;
        else throw nb::value_error("_mode must be None, 'grant', 'panel' or 'mgmt'");
    }

    nb::object acc_get() {
        if (!acc.is_valid()) acc = nb::dict();
        return acc;
    }

    nb::list feed(nb::handle line) {
        if (!PyUnicode_Check(line.ptr())) return nb::list();
        // Most lines change the state trivially: no pattern needs to run.
        if (auto flags = feed_flags(line); flags && trivial(*flags)) return nb::list();
        return guarded_feed([&](nb::list& out) { step(line, out); },
                            [&] { mode = Mode::none; });
    }

    // Feeds a line of these pre-test flags when it can only change the
    // state trivially (no event, no console line); false when nothing was
    // changed and `step` must read the line.
    bool trivial(uint32_t flags) {
        if (flags & kTsYes) {
            // A header: closes any block; only a cut-short grant or a header
            // literal has more to do.
            if (mode == Mode::grant || (flags & kHeaderLit)) return false;
            mode = Mode::none;
            return true;
        }
        if (!(flags & kTsNo)) return false;
        if (mode == Mode::none) return true;
        if (left == LLONG_MIN) return false;
        if (left - 1 < 0) {
            left -= 1;
            mode = Mode::none;
            return true;
        }
        switch (mode) {
            case Mode::grant: if (flags & kRowPrefix) return false; break;
            case Mode::panel: if (flags & kPanelKv) return false; break;
            case Mode::mgmt: if (flags & (kMatchIdKv | kLeagueTokenKv)) return false; break;
            default: break;
        }
        // A line of the open block that reads as none of its facts: it only
        // uses up budget (the block's facts were incomplete before it, or it
        // would have closed).
        left -= 1;
        return true;
    }

    long long max_cont_lines(nb::handle self) {
        auto v = svc::as_int(nb::getattr(self, "_MAX_CONT_LINES"));
        return v ? *v : 40;
    }

    void report_cut_short() {
        nb::object a = acc_get();
        std::string msg = "[mtgo-log] league pool grant cut short: ";
        nb::object rows = a["rows"];
        msg += std::to_string((long long)nb::len(rows));
        msg += " of ";
        msg += svc::to_str(a["expected"]);
        msg += " rows";
        // A broken console must not cost the header its meaning.
        svc::swallow_ordinary([&] { svc::print_line(msg); });
    }

    void step(nb::handle line, nb::list& out) {
        nb::object self = nb::find(this);
        if (!re_match(TIMESTAMPED_LINE_RE, line).is_none()) {
            if (mode == Mode::grant) report_cut_short();
            mode = Mode::none;
            header(self, line, out);
            return;
        }
        if (mode == Mode::none) return;
        if (left == LLONG_MIN || --left < 0) {  // _left is settable: no wrap-around
            mode = Mode::none;
            return;
        }
        nb::object a = acc_get();
        switch (mode) {
            case Mode::grant: {
                nb::object rows = a["rows"];
                nb::object m = re_match(LEAGUE_POOL_ROW_RE, line);
                if (!m.is_none()) {
                    auto cid = group_int(m, 1), qty = group_int(m, 2);
                    if (cid && qty) {
                        nb::list row;
                        row.append(*cid);
                        row.append(*qty);
                        rows.attr("append")(row);
                    }
                }
                if (svc::compare(nb::int_(nb::len(rows)), a["expected"], Py_GE)) {
                    nb::dict ev;
                    ev["kind"] = "league_pool";
                    ev["league_id"] = a["league_id"];
                    ev["cards"] = rows;
                    mode = Mode::none;
                    out.append(ev);
                }
                break;
            }
            case Mode::panel: {
                nb::object m = re_match(EVENT_TOKEN_KV_RE, line);
                if (!m.is_none()) a["event_token"] = call_method(m, M_GROUP, nb::int_(1));
                m = re_match(EVENT_ID_KV_RE, line);
                if (!m.is_none()) {
                    if (auto id = group_int(m, 1)) a["event_id"] = *id;
                }
                if (has_key(a, "event_token") && has_key(a, "event_id")) {
                    mode = Mode::none;
                    out.append(make_event("league_panel", a));
                }
                break;
            }
            case Mode::mgmt: {
                nb::object m = re_match(MATCH_ID_KV_RE, line);
                if (!m.is_none()) {
                    if (auto id = group_int(m, 1)) a["match_id"] = *id;
                }
                m = re_match(LEAGUE_TOKEN_KV_RE, line);
                if (!m.is_none()) a["league_token"] = call_method(m, M_GROUP, nb::int_(1));
                if (has_key(a, "match_id") && has_key(a, "league_token")) {
                    mode = Mode::none;
                    out.append(make_event("match_league_link", a));
                }
                break;
            }
            default: break;
        }
    }

    void header(nb::handle self, nb::handle line, nb::list& out) {
        nb::object g = re_search(LEAGUE_POOL_GRANT_RE, line);
        if (!g.is_none()) {
            auto league = group_int(g, 1), expected = group_int(g, 2);
            if (league && expected && svc::compare(*expected, nb::int_(0), Py_GT)) {
                nb::dict a;
                a["league_id"] = *league;
                a["expected"] = *expected;
                a["rows"] = nb::list();
                auto n = svc::as_int(*expected);
                // A count beyond any real pool only has to outlast the stream.
                left = (n && *n <= LLONG_MAX - 5) ? *n + 5 : LLONG_MAX;
                acc = a;
                mode = Mode::grant;
                return;
            }
        }
        if (!panel_cannot_match(line) && !re_search(LEAGUE_PANEL_RE, line).is_none()) {
            nb::dict a;
            if (str_contains(line, "LeagueDeckBuildingViewModel")) a["view"] = "deckbuilding";
            left = max_cont_lines(self);
            acc = a;
            mode = Mode::panel;
            return;
        }
        if (contains_marker(line, GAME_MGMT_HEADER_MARKER)) {
            left = max_cont_lines(self);
            acc = nb::dict();
            mode = Mode::mgmt;
            return;
        }
        if (contains_marker(line, LEAGUE_JOIN_REQ_MARKER)) {
            out.append(make_event("league_join_request", nb::handle()));
            return;
        }
        if (contains_marker(line, LEAGUE_DROP_REQ_MARKER))
            out.append(make_event("league_drop", nb::handle()));
    }
};

// ---- MatchMetadataScanner -------------------------------------------------

// Block budget of a match-management block (same figure as the league
// scanner's, kept separate on purpose).
constexpr long long kMetadataBudget = 40;

struct MatchMetadataScanner {
    nb::object fields = nb::dict();
    long long remaining = 0;
    nb::object sent = nb::none();

    std::array<nb::object*, 2> members() { return {&fields, &sent}; }

    nb::object fields_get() {
        if (!fields.is_valid()) fields = nb::dict();
        return fields;
    }
    nb::object sent_get() {
        if (!sent.is_valid()) sent = nb::none();
        return sent;
    }

    nb::list feed(nb::handle line) {
        if (!PyUnicode_Check(line.ptr())) return nb::list();
        if (auto flags = feed_flags(line); flags && trivial(*flags)) return nb::list();
        return guarded_feed([&](nb::list& out) { step(line, out); },
                            [&] {
                                fields = nb::dict();
                                sent = nb::none();
                                remaining = 0;
                            });
    }

    // As LeagueLineScanner::trivial.
    bool trivial(uint32_t flags) {
        if (flags & kTsYes) {
            if (flags & kMgmtMarker) return false;
            // Starting over; an empty dict nobody else holds is as good as a new one.
            if (!fields.is_valid() || !PyDict_CheckExact(fields.ptr()) || PyDict_GET_SIZE(fields.ptr()) != 0 ||
                Py_REFCNT(fields.ptr()) != 1)
                fields = nb::dict();
            if (!sent.is_valid() || !sent.is_none()) sent = nb::none();
            remaining = 0;
            return true;
        }
        if (!(flags & kTsNo)) return false;
        if (remaining <= 0) return true;
        if (flags & (kMatchIdKv | kMetaKey)) return false;
        // Counts against the budget; the facts, and so the snapshot, stay.
        remaining -= 1;
        return true;
    }

    static nb::object strip(nb::handle s) {
        PyObject* r = PyObject_CallMethodNoArgs(s.ptr(), g_names[M_STRIP]);
        if (!r) throw nb::python_error();
        return nb::steal(r);
    }

    void step(nb::handle line, nb::list& out) {
        if (!re_match(TIMESTAMPED_LINE_RE, line).is_none()) {
            fields = nb::dict();
            sent = nb::none();
            remaining = contains_marker(line, GAME_MGMT_HEADER_MARKER) ? kMetadataBudget : 0;
            return;
        }
        if (remaining <= 0) return;
        --remaining;
        nb::object f = fields_get();

        nb::object m = re_match(MATCH_ID_KV_RE, line);
        if (!m.is_none()) {
            if (auto id = group_int(m, 1)) f["match_id"] = *id;
        }

        Py_ssize_t n = PyUnicode_GetLength(line.ptr());
        if (n < 0) throw nb::python_error();
        Py_ssize_t eq = PyUnicode_FindChar(line.ptr(), '=', 0, n, 1);
        if (eq == -2) throw nb::python_error();
        if (eq >= 0) {
            nb::object key = strip(nb::steal(PyUnicode_Substring(line.ptr(), 0, eq)));
            const char* entry = nullptr;
            if (PyUnicode_CompareWithASCIIString(key.ptr(), "PlayFormatCd") == 0)
                entry = "format_code";
            else if (PyUnicode_CompareWithASCIIString(key.ptr(), "GameStructureCd") == 0)
                entry = "game_structure";
            if (entry) {
                nb::object value = strip(nb::steal(PyUnicode_Substring(line.ptr(), eq + 1, n)));
                if (nb::len(value) > 0) f[entry] = value;
            }
        }

        if (!has_key(f, "match_id") || !has_key(f, "format_code")) return;
        nb::object items = nb::steal(PyMapping_Items(f.ptr()));
        if (!items.is_valid() || PyList_Sort(items.ptr()) < 0) throw nb::python_error();
        nb::object snap = nb::steal(PyList_AsTuple(items.ptr()));
        if (!snap.is_valid()) throw nb::python_error();
        if (svc::compare(snap, sent_get(), Py_EQ)) return;
        sent = snap;
        out.append(make_event("match_metadata", f));
    }
};

}  // namespace

void init_scanners(nb::module_& m) {
    intern_names();
    if (g_dict_watcher < 0) {
        g_dict_watcher = PyDict_AddWatcher(on_module_dict_event);
        if (g_dict_watcher < 0 || PyDict_Watch(g_dict_watcher, PyModule_GetDict(m.ptr())) < 0) {
            PyErr_Clear();  // no watcher slot left: check the patterns on every line instead
            g_dict_watcher = -1;
        }
    }
    auto league = nb::class_<LeagueLineScanner>(m, "LeagueLineScanner", nb::dynamic_attr(),
                                                 nb::type_slots(gc_slots<LeagueLineScanner>));
    league.def(nb::init<>())
        .def("feed", &LeagueLineScanner::feed, nb::arg("line").none(),
             nb::sig("def feed(self, line: str) -> list[dict[str, object]]"))
        .def_prop_rw("_mode", &LeagueLineScanner::mode_get, &LeagueLineScanner::mode_set)
        .def_prop_rw("_acc", &LeagueLineScanner::acc_get,
                     [](LeagueLineScanner& s, nb::dict d) { s.acc = d; })
        .def_rw("_left", &LeagueLineScanner::left);
    league.attr("_MAX_CONT_LINES") = 40;

    nb::class_<MatchMetadataScanner>(m, "MatchMetadataScanner", nb::dynamic_attr(),
                                     nb::type_slots(gc_slots<MatchMetadataScanner>))
        .def(nb::init<>())
        .def("feed", &MatchMetadataScanner::feed, nb::arg("line").none(),
             nb::sig("def feed(self, line: str) -> list[dict[str, object]]"))
        .def_prop_rw("_fields", &MatchMetadataScanner::fields_get,
                     [](MatchMetadataScanner& s, nb::dict d) { s.fields = d; })
        .def_rw("_remaining", &MatchMetadataScanner::remaining)
        .def_prop_rw("_sent", &MatchMetadataScanner::sent_get,
                     [](MatchMetadataScanner& s, nb::object v) { s.sent = v; });
}

}  // namespace watchers

// ---- C++ entry point for bulk feeding (scanner_fast.hpp) -------------------

namespace watchers {

namespace {

}  // namespace

bool is_standard_pattern(nb::handle p, std::string_view text) {
    nb::object pattern_type = mod_attr("re").attr("Pattern");
    if (!Py_IS_TYPE(p.ptr(), (PyTypeObject*)pattern_type.ptr())) return false;
    auto got = svc::as_utf8(nb::object(p.attr("pattern")));
    if (!got || *got != text) return false;
    auto flags = svc::as_int(nb::object(p.attr("flags")));
    return flags && *flags == svc::re_flag("UNICODE");
}

bool scanner_patterns_standard() {
    for (const auto& p : svc::mtgo_log::kScannerPatterns)
        if (!is_standard_pattern(mod_attr(p.name), p.text)) return false;
    for (const auto& p : svc::mtgo_log::kScannerMarkers) {
        nb::object v = mod_attr(p.name);
        if (!PyUnicode_CheckExact(v.ptr())) return false;
        auto s = svc::as_utf8(v);
        if (!s || *s != p.text) return false;
    }
    return true;
}

bool feeds_natively(nb::handle obj) { return lacks_own_attr(obj, "feed"); }

bool is_native_league_scanner(nb::handle obj) {
    return Py_TYPE(obj.ptr()) == (PyTypeObject*)nb::type<LeagueLineScanner>().ptr() && nb::inst_ready(obj) &&
           feeds_natively(obj);
}

bool is_native_metadata_scanner(nb::handle obj) {
    return Py_TYPE(obj.ptr()) == (PyTypeObject*)nb::type<MatchMetadataScanner>().ptr() && nb::inst_ready(obj) &&
           feeds_natively(obj);
}

bool league_feed_trivial(nb::handle scanner, uint32_t flags) {
    return nb::inst_ptr<LeagueLineScanner>(scanner)->trivial(flags);
}

bool metadata_feed_trivial(nb::handle scanner, uint32_t flags) {
    return nb::inst_ptr<MatchMetadataScanner>(scanner)->trivial(flags);
}

}  // namespace watchers

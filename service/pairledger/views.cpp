// Row snapshots, time windows, phantom rows, win/loss buckets, today's
// record, the row count and reset.
#include <algorithm>

#include "pairledger.hpp"
#include "tally_core.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace pairledger {

namespace {

bool str_eq(const Val& v, std::string_view lit) { return v.kind == VK::Str && v.s == lit; }

// --- rows and windows ----------------------------------------------------------

nb::object rows(Store& s, nb::handle window) {
    // The cut-off is taken first, so the lock covers only the copying of
    // the rows that are in the window.
    std::optional<std::string> cut = window_cutoff(window.ptr(), now_instant());
    nb::list out;
    StoreLock lock(s);
    PyObject* games = games_of(s);
    std::deque<std::string> keep;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(games); ++i) {
        PyObject* row = PyList_GET_ITEM(games, i);
        if (cut) {
            PyObject* d = row_get(row, K().date);
            auto t = d ? text_of(d, keep) : std::nullopt;
            if (!t || *t < std::string_view(*cut)) continue;
        }
        out.append(copy_value(row));
    }
    return out;
}

nb::object filter_by_window(nb::handle games, nb::handle window) {
    nb::object seq = nb::steal(PySequence_Fast(games.ptr(), "games must be a list"));
    if (!seq.is_valid()) throw nb::python_error();
    nb::list out;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
    std::optional<std::string> cut;
    if (PyUnicode_Check(window.ptr()) && PyUnicode_GET_LENGTH(window.ptr()) > 0 &&
        PyUnicode_CompareWithASCIIString(window.ptr(), "all") != 0)
        cut = window_cutoff(window.ptr(), now_instant());
    std::deque<std::string> keep;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* row = PySequence_Fast_GET_ITEM(seq.ptr(), i);
        if (cut) {
            nb::object d = nb::steal(member(row, K().date));
            auto t = d.is_valid() ? text_of(d.ptr(), keep) : std::nullopt;
            if (!t || *t < std::string_view(*cut)) continue;
        }
        out.append(nb::handle(row));
    }
    return out;
}

bool no_label(PyObject* v) {
    if (!v || v == Py_None) return true;
    if (!PyUnicode_Check(v)) return false;
    return PyUnicode_GET_LENGTH(v) == 0 || PyUnicode_CompareWithASCIIString(v, "Unknown") == 0;
}

bool falsy(PyObject* v) { return !v || !svc::truthy(v); }

bool phantom(PyObject* row) {
    if (!PyDict_Check(row)) return true;  // carries nothing at all
    auto get = [&](PyObject* k) { return row_get(row, k); };
    PyObject* deck_id = get(K().deck_id);
    PyObject* event_id = get(K().event_id);
    return falsy(get(K().your_format)) && no_label(get(K().your_archetype)) && no_label(get(K().opp_archetype)) &&
           falsy(get(K().deck_name)) && (!deck_id || deck_id == Py_None) && falsy(get(K().league_token)) &&
           (!event_id || event_id == Py_None);
}

long scrub_phantom_rows(Store& s) {
    StoreLock lock(s);
    PyObject* games = games_of(s);
    nb::list kept;
    Py_ssize_t n = PyList_GET_SIZE(games);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* row = PyList_GET_ITEM(games, i);
        if (!phantom(row)) kept.append(nb::handle(row));
    }
    long removed = (long)(n - (Py_ssize_t)nb::len(kept));
    if (removed > 0) {
        svc::check(PyList_SetSlice(games, 0, n, kept.ptr()) == 0);
        save_locked(s);
    }
    return removed;
}

// --- buckets ---------------------------------------------------------------------

enum AggField { F_ARCH, F_FMT, F_OPP, F_RES, F_GI, F_DATE, F_DECK, F_COUNT };

Res result_of(const Val& v) {
    if (v.kind != VK::Str) return Res::Other;
    if (v.s == "win") return Res::Win;
    if (v.s == "loss") return Res::Loss;
    return Res::Other;
}

GameNo game_no(const Val& v) {
    switch (v.kind) {
        case VK::Int:
        case VK::Bool:
            return v.i == 1 ? GameNo::First : (v.kind == VK::Int && v.i > 1 ? GameNo::Later : GameNo::None);
        case VK::Big:
            return v.i > 0 ? GameNo::Later : GameNo::None;
        case VK::Float:
            return v.f == 1.0 ? GameNo::First : GameNo::None;
        default:
            return GameNo::None;
    }
}

nb::list buckets_out(const std::vector<Bucket>& bs, bool full) {
    nb::list out;
    for (const Bucket& b : bs) {
        nb::dict d;
        d["your_archetype"] = make_str(b.arch);
        d["your_format"] = make_str(b.fmt);
        d["opp_archetype"] = make_str(b.opp);
        d["wins"] = b.wins;
        d["losses"] = b.losses;
        d["games"] = b.games();
        d["win_rate"] = b.win_rate();
        d["last_played"] = make_str(b.last);
        if (full) {
            d["g1_wins"] = b.g1_wins;
            d["g1_losses"] = b.g1_losses;
            d["post_wins"] = b.post_wins;
            d["post_losses"] = b.post_losses;
        }
        out.append(d);
    }
    return out;
}

std::optional<std::string> scope_text(nb::handle v, const char* name) {
    if (v.is_none()) return std::nullopt;
    if (!PyUnicode_Check(v.ptr())) {
        if (!svc::truthy(v)) return std::nullopt;
        PyErr_Format(PyExc_TypeError, "%s must be a str or None", name);
        throw nb::python_error();
    }
    std::deque<std::string> keep;
    auto t = text_of(v.ptr(), keep);
    if (!t || t->empty()) return std::nullopt;
    return std::string(*t);
}

nb::object aggregate(Store& s, nb::handle your_format, nb::handle your_archetype) {
    auto want_fmt = scope_text(your_format, "your_format");
    auto want_arch = scope_text(your_archetype, "your_archetype");
    std::optional<Snap> snap;
    {
        StoreLock lock(s);
        const Keys& k = K();
        snap.emplace(games_of(s), std::initializer_list<PyObject*>{k.your_archetype, k.your_format,
                                                                   k.opp_archetype, k.result, k.game_index,
                                                                   k.date, k.deck_name},
                     -1, &s);
    }
    snap->read();
    std::vector<Bucket> bs;
    {
        nb::gil_scoped_release unlocked;
        std::vector<TallyRow> rows;
        rows.reserve(snap->rows());
        for (size_t i = 0; i < snap->rows(); ++i) {
            TallyRow r;
            r.arch = snap->at(i, F_ARCH).str_or("Unknown");
            if (r.arch == "Unknown") {
                const Val& dn = snap->at(i, F_DECK);
                if (dn.kind == VK::Str && !dn.s.empty()) r.arch = dn.s;
            }
            r.fmt = snap->at(i, F_FMT).str_or("");
            if (want_fmt && r.fmt != *want_fmt) continue;
            if (want_arch && r.arch != *want_arch) continue;
            r.opp = snap->at(i, F_OPP).str_or("Unknown");
            r.res = result_of(snap->at(i, F_RES));
            r.game = game_no(snap->at(i, F_GI));
            r.date = snap->at(i, F_DATE).str_or("");
            rows.push_back(r);
        }
        bs = tally(rows, true);
    }
    return buckets_out(bs, true);
}

}  // namespace

nb::list aggregate_filtered_rows(nb::handle games);

nb::object rows_snapshot(Store& s) { return rows(s, nb::str("all")); }

nb::list aggregate_filtered_rows(nb::handle games) {
    const Keys& k = K();
    Snap snap(games.ptr(), {k.your_archetype, k.your_format, k.opp_archetype, k.result, k.date});
    snap.read();
    std::vector<Bucket> bs;
    {
        nb::gil_scoped_release unlocked;
        std::vector<TallyRow> rows(snap.rows());
        for (size_t i = 0; i < snap.rows(); ++i) {
            TallyRow& r = rows[i];
            r.arch = snap.at(i, 0).str_or("Unknown");
            r.fmt = snap.at(i, 1).str_or("");
            r.opp = snap.at(i, 2).str_or("Unknown");
            r.res = result_of(snap.at(i, 3));
            r.date = snap.at(i, 4).str_or("");
        }
        bs = tally(rows, false);
    }
    return buckets_out(bs, false);
}

std::string normalise_mode(nb::handle mode) {
    if (mode.is_none()) return "all";
    if (!PyUnicode_Check(mode.ptr())) {
        if (!svc::truthy(mode)) return "all";
        svc::raise_type_error("mode", "a str or None", mode);
    }
    std::deque<std::string> keep;
    auto t = text_of(mode.ptr(), keep);
    if (!t || t->empty()) return "all";
    return svc::py_lower(*t);
}

namespace {

// An integer field of a (host clock's) struct_time: the interpreter's
// TypeError or OverflowError for anything else.
long long time_field(nb::handle lt, const char* name) {
    nb::object v = nb::steal(PyNumber_Index(nb::object(lt.attr(name)).ptr()));
    if (!v.is_valid()) throw nb::python_error();
    long long r = PyLong_AsLongLong(v.ptr());
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    return r;
}

nb::object today_record(Store& s, nb::handle mode_h) {
    std::string mode = normalise_mode(mode_h);
    nb::object tm = mod_attr("time");
    double now = now_time();
    nb::object lt = tm.attr("localtime")(now);
    auto field = [&](const char* n) { return time_field(lt, n); };
    long long ty = field("tm_year"), tmo = field("tm_mon"), td = field("tm_mday");

    std::optional<Snap> snap;
    {
        StoreLock lock(s);
        snap.emplace(games_of(s), std::initializer_list<PyObject*>{K().your_format, K().date, K().result}, 0, &s);
    }
    long long wins = 0, losses = 0;
    bool scoped = mode == "constructed" || mode == "limited";
    bool want_limited = mode == "limited";
    for (size_t i = 0; i < snap->rows(); ++i) {
        if (scoped && snap->limited(i) != want_limited) continue;
        Res r = result_of(snap->at(i, 2));
        if (r == Res::Other) continue;  // counts nothing whatever its day
        auto st = parse_iso(snap->at(i, 1).str_or(""));
        if (!st) continue;
        int64_t y;
        unsigned m, d;
        if (st->has_offset) {
            // Only a stamp within two days of now can fall on today's
            // local date; the local calendar is the interpreter's.
            int64_t utc = st->utc_sec();
            // Compared as floats: a host clock's time() may lie beyond any integer.
            if (!((double)utc >= now - 3 * 86400.0 && (double)utc <= now + 3 * 86400.0)) continue;
            nb::object l = tm.attr("localtime")(utc);
            y = time_field(l, "tm_year");
            m = (unsigned)time_field(l, "tm_mon");
            d = (unsigned)time_field(l, "tm_mday");
        } else {
            date_of(st->wall_sec, y, m, d);
        }
        if (y != ty || (long long)m != tmo || (long long)d != td) continue;
        (r == Res::Win ? wins : losses) += 1;
    }
    nb::dict out;
    out["wins"] = wins;
    out["losses"] = losses;
    return out;
}

long total_games(Store& s) {
    StoreLock lock(s);
    return (long)PyList_GET_SIZE(games_of(s));
}

void reset(Store& s) {
    StoreLock lock(s);
    s.games = nb::list();
    save_locked(s);
}

}  // namespace

void init_views(nb::module_& m) {
    nb::object cls = store_class();
    auto def = [&](const char* name, auto fn, auto... extra) {
        cls.attr(name) = nb::cpp_function(fn, nb::scope(cls), nb::name(name), nb::is_method(), extra...);
    };
    def("rows", &rows, "window"_a.none() = "all",
        nb::sig("def rows(self, window: str | None = 'all') -> list[dict[str, typing.Any]]"),
        "Deep copies of the rows, optionally of one time window only.");
    cls.attr("_filter_by_window") = nb::cpp_function(
        [](nb::handle, nb::handle games, nb::handle window) { return filter_by_window(games, window); },
        nb::scope(cls), nb::name("_filter_by_window"), nb::is_method(), "games"_a, "window"_a.none(),
        nb::sig("def _filter_by_window(self, games: list[dict[str, typing.Any]], window: str | None) -> list[dict[str, typing.Any]]"));
    def("scrub_phantom_rows", &scrub_phantom_rows, nb::sig("def scrub_phantom_rows(self) -> int"),
        "Removes the rows that carry no context at all; returns how many.");
    def("aggregate", &aggregate, nb::kw_only(), "your_format"_a.none() = nb::none(),
        "your_archetype"_a.none() = nb::none(),
        nb::sig("def aggregate(self, *, your_format: str | None = None, your_archetype: str | None = None) "
                "-> list[dict[str, typing.Any]]"),
        "Wins and losses per (archetype, format, opponent), most games first.");
    cls.attr("_aggregate_filtered") = nb::cpp_function(
        [](nb::handle, nb::handle games) { return aggregate_filtered_rows(games); }, nb::scope(cls),
        nb::name("_aggregate_filtered"), nb::is_method(), "games"_a,
        nb::sig("def _aggregate_filtered(self, games: list[dict[str, typing.Any]]) -> list[dict[str, typing.Any]]"));
    def("today_record", &today_record, "mode"_a.none() = "all",
        nb::sig("def today_record(self, mode: str | None = 'all') -> dict[str, int]"),
        "Wins and losses of the local calendar day.");
    def("total_games", &total_games, nb::sig("def total_games(self) -> int"));
    def("reset", &reset, nb::sig("def reset(self) -> None"), "Removes every game row and saves.");
    (void)m;
}

}  // namespace pairledger

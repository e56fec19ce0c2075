// The home-page overview with its deck, set and matchup panels, and the
// signature card of an archetype from the curated seed.
#include <algorithm>

#include "jsonpy.hpp"
#include "overview_core.hpp"
#include "pairledger.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace pairledger {

namespace {

// --- signature cards ---------------------------------------------------------

bool is_file_or_value_error(nb::python_error& e) {
    return e.matches(PyExc_OSError) || e.matches(PyExc_ValueError);
}

nb::object remember(nb::handle memo, nb::handle key, nb::object card) {
    // setdefault: concurrent fills of one key keep a single value.
    PyObject* v = PyDict_SetDefault(memo.ptr(), key.ptr(), card.ptr());
    if (!v) throw nb::python_error();
    return nb::borrow(v);
}

nb::object signature_card(nb::handle archetype, nb::handle fmt) {
    if (!PyUnicode_Check(archetype.ptr()) || PyUnicode_GET_LENGTH(archetype.ptr()) == 0) return nb::str("");
    nb::object arch_key = nb::borrow(archetype).attr("strip")().attr("lower")();
    nb::object fmt_trim = nb::str("");
    if (PyUnicode_Check(fmt.ptr())) fmt_trim = nb::borrow(fmt).attr("strip")();
    else if (!fmt.is_none() && svc::truthy(fmt)) throw nb::type_error("fmt must be a str or None");
    nb::object key = nb::make_tuple(arch_key, fmt_trim.attr("lower")());
    nb::object memo = mod_attr("_SIG_CACHE");
    if (!PyDict_Check(memo.ptr())) throw nb::type_error("_SIG_CACHE must be a dict");
    PyObject* hit = PyDict_GetItemWithError(memo.ptr(), key.ptr());
    if (hit) return nb::borrow(hit);
    if (PyErr_Occurred()) throw nb::python_error();

    nb::object load;
    try {
        load = svc::import_name("service.decknamer", "load_archetypes");
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        return remember(memo, key, nb::str(""));
    }
    nb::object seed;
    try {
        // The seed's formats are capitalised words; the format is asked for
        // trimmed, as the memo key is made.
        bool scoped = PyUnicode_GET_LENGTH(fmt_trim.ptr()) > 0;
        seed = scoped ? load(fmt_trim.attr("capitalize")()) : load();
    } catch (nb::python_error& e) {
        if (!is_file_or_value_error(e)) throw;
        return remember(memo, key, nb::str(""));
    }
    nb::object card = nb::str("");
    if (PyDict_Check(seed.ptr())) {
        std::deque<std::string> keep;
        std::string want(*text_of(arch_key.ptr(), keep));
        Py_ssize_t pos = 0;
        PyObject *k, *records;
        bool found = false;
        nb::object hold = seed;
        while (!found && PyDict_Next(seed.ptr(), &pos, &k, &records)) {
            if (!PyList_Check(records)) continue;
            nb::object recs = nb::borrow(records);
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(recs.ptr()) && !found; ++i) {
                PyObject* rec = PyList_GET_ITEM(recs.ptr(), i);
                if (!PyDict_Check(rec)) continue;
                PyObject* name = PyDict_GetItemString(rec, "name");
                if (!name || !PyUnicode_Check(name)) {
                    if (!want.empty()) continue;
                    name = nullptr;
                }
                if (name) {
                    nb::object nk = nb::borrow(name).attr("strip")().attr("lower")();
                    auto t = text_of(nk.ptr(), keep);
                    if (!t || *t != want) continue;
                }
                PyObject* cards = PyDict_GetItemString(rec, "signature_cards");
                if (!cards || !PyList_Check(cards) || PyList_GET_SIZE(cards) == 0) continue;
                card = copy_value(PyList_GET_ITEM(cards, 0));
                found = true;
            }
        }
    }
    return remember(memo, key, card);
}

nb::object sig_for(std::string_view arch, std::string_view fmt) {
    return mod_attr("_signature_card_for_archetype")(make_str(arch), make_str(fmt));
}

// --- the overview ------------------------------------------------------------

long long int_option(nb::handle v, const char* name) {
    if (!PyLong_Check(v.ptr())) {
        svc::raise_type_error(name, "an int", v);
    }
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow) {
        PyErr_Format(PyExc_OverflowError, "%s is out of range", name);
        throw nb::python_error();
    }
    return x;
}

enum OvField { O_DATE, O_UUID, O_ARCH, O_FMT, O_OPP, O_RES, O_MRES, O_N };

nb::object rate(long long w, long long n) {
    if (n == 0) return nb::none();
    return nb::float_((double)w / (double)n);
}

nb::object day_text(int64_t day) {
    int64_t y;
    unsigned m, d;
    civil_from_days(day, y, m, d);
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", (long long)y, m, d);
    return nb::str(buf, (size_t)n);
}

nb::object overview(Store& s, nb::handle window, nb::handle mode_h, nb::handle daily_h, nb::handle recent_h,
                    nb::handle min_h) {
    std::string mode = normalise_mode(mode_h);
    long long daily_window = int_option(daily_h, "daily_window");
    long long recent_limit = std::max(0LL, int_option(recent_h, "recent_limit"));
    long long min_games = int_option(min_h, "min_games_for_best");
    Instant now = now_instant();
    std::optional<std::string> cutoff = window_cutoff(window.ptr(), now);
    int64_t today = now.sec >= 0 ? now.sec / 86400 : -((-now.sec + 86399) / 86400);
    if (daily_window - 1 > today - days_from_civil(1, 1, 1))
        svc::raise(PyExc_OverflowError, "daily_window reaches before the first day of year 1");

    const Keys& k = K();
    std::optional<Snap> snap;
    nb::list recent;
    {
        // Under the lock: references to the members read (immutable
        // values) and deep copies of the few rows shown whole.
        StoreLock lock(s);
        PyObject* games = games_of(s);
        snap.emplace(games, std::initializer_list<PyObject*>{k.date, k.match_uuid, k.your_archetype, k.your_format,
                                                             k.opp_archetype, k.result, k.match_result},
                     O_FMT, &s);
        if (recent_limit > 0) {
            std::vector<size_t> cand;
            size_t take = 0;
            {
                // Plain values only, but the GIL stays held with the lock
                // (won back, it would keep writers waiting).
            for (size_t i = 0; i < snap->rows(); ++i) {
                if (mode == "limited" && !snap->limited(i)) continue;
                if (mode == "constructed" && snap->limited(i)) continue;
                if (cutoff && snap->at(i, O_DATE).str_or("") < std::string_view(*cutoff)) continue;
                cand.push_back(i);
            }
            auto newer = [&](size_t a, size_t b) {
                std::string_view da = snap->at(a, O_DATE).str_or(""), db = snap->at(b, O_DATE).str_or("");
                return da != db ? da > db : a < b;
            };
            take = std::min(cand.size(), (size_t)recent_limit);
            std::partial_sort(cand.begin(), cand.begin() + (long)take, cand.end(), newer);
            }
            for (size_t j = 0; j < take; ++j) recent.append(copy_value(PyList_GET_ITEM(games, (Py_ssize_t)cand[j])));
        }
    }

    OvInput in;
    OvResult r;
    {
        nb::gil_scoped_release unlocked;
        in.mode = mode;
        in.cutoff = cutoff;
        in.today = today;
        in.daily_window = daily_window;
        in.min_games = min_games;
        in.rows.resize(snap->rows());
        for (size_t i = 0; i < snap->rows(); ++i) {
            OvRow& row = in.rows[i];
            row.date = snap->at(i, O_DATE).str_or("");
            row.uuid = snap->at(i, O_UUID).str_or("");
            row.arch = snap->at(i, O_ARCH).str_or("");
            row.fmt = snap->at(i, O_FMT).str_or("");
            row.opp = snap->at(i, O_OPP).str_or("");
            row.result = snap->at(i, O_RES).str_or("");
            row.match_result = snap->at(i, O_MRES).str_or("");
            row.limited = snap->limited(i);
        }
        r = compute_overview(in);
    }

    nb::dict out;
    out["window"] = nb::borrow(window);
    out["mode"] = nb::str(mode.data(), mode.size());
    nb::dict mg;
    mg["constructed"] = r.constructed;
    mg["limited"] = r.limited;
    out["mode_games"] = mg;
    out["total_games"] = r.total;
    long long wg = r.wins + r.losses;
    out["window_games"] = wg;
    out["window_wins"] = r.wins;
    out["window_losses"] = r.losses;
    out["game_win_rate"] = rate(r.wins, wg);
    out["match_wins"] = r.match_wins;
    out["match_losses"] = r.match_losses;
    out["match_win_rate"] = rate(r.match_wins, r.match_wins + r.match_losses);
    out["month_games"] = wg;
    out["month_wins"] = r.wins;
    out["month_losses"] = r.losses;
    out["month_win_rate"] = rate(r.wins, wg);
    nb::dict streak;
    streak["kind"] = r.streak ? nb::str(std::string(1, r.streak).c_str()) : nb::str("");
    streak["count"] = r.streak_count;
    out["current_streak"] = streak;
    nb::list daily;
    for (const DayPoint& p : r.daily) {
        nb::dict d;
        d["date"] = day_text(p.day);
        d["games"] = p.games;
        d["wins"] = p.wins;
        d["win_rate"] = rate(p.wins, p.games);
        daily.append(d);
    }
    out["daily_series"] = daily;

    // Every standing gets its signature card, as the panels make them.
    std::vector<nb::object> deck_dicts;
    for (const DeckStanding& d : r.decks) {
        nb::dict x;
        x["archetype"] = make_str(d.arch);
        x["format"] = make_str(d.fmt);
        x["games"] = d.games();
        x["wins"] = d.wins;
        x["losses"] = d.losses;
        x["win_rate"] = d.win_rate();
        x["signature_card"] = sig_for(d.arch, d.fmt);
        deck_dicts.push_back(x);
    }
    nb::list top;
    for (size_t i = 0; i < deck_dicts.size() && i < 6; ++i) top.append(deck_dicts[i]);
    out["top_decks"] = top;
    out["best_deck"] = r.best_deck >= 0 ? copy_value(deck_dicts[(size_t)r.best_deck].ptr()) : nb::none();
    out["worst_deck"] = r.worst_deck >= 0 ? copy_value(deck_dicts[(size_t)r.worst_deck].ptr()) : nb::none();
    nb::list sets;
    for (const SetStanding& st : r.sets) {
        nb::dict x;
        x["format"] = make_str(st.fmt);
        x["set"] = st.code.empty() ? nb::str("\xe2\x80\x94") : make_str(st.code);
        x["games"] = st.games();
        x["wins"] = st.wins;
        x["losses"] = st.losses;
        x["win_rate"] = (double)st.wins / (double)st.games();
        sets.append(x);
    }
    out["by_set"] = sets;
    if (r.faced) {
        nb::dict x;
        x["opp_archetype"] = make_str(r.faced->opp);
        x["format"] = make_str(r.faced->fmt);
        x["games"] = r.faced->games;
        x["signature_card"] = sig_for(r.faced->opp, r.faced->fmt);
        out["most_faced_opp"] = x;
    } else {
        out["most_faced_opp"] = nb::none();
    }
    auto highlight = [&](const std::optional<Bucket>& b) -> nb::object {
        if (!b) return nb::none();
        nb::dict x;
        x["your_archetype"] = make_str(b->arch);
        x["opp_archetype"] = make_str(b->opp);
        x["format"] = make_str(b->fmt);
        x["wins"] = b->wins;
        x["losses"] = b->losses;
        x["win_rate"] = b->win_rate();
        x["opp_signature_card"] = sig_for(b->opp, b->fmt);
        return x;
    };
    out["best_matchup"] = highlight(r.best_mu);
    out["worst_matchup"] = highlight(r.worst_mu);
    out["recent_matches"] = r.empty ? nb::list() : recent;
    return out;
}

}  // namespace

void init_overview(nb::module_& m) {
    m.def("_signature_card_for_archetype", &signature_card, "archetype"_a.none(), "fmt"_a.none() = "",
          nb::sig("def _signature_card_for_archetype(archetype: str | None, fmt: str | None = '') -> str"),
          "The first signature card of an archetype in the curated seed, or \"\" (remembered per process).");
    nb::object cls = store_class();
    cls.attr("overview") = nb::cpp_function(
        &overview, nb::scope(cls), nb::name("overview"), nb::is_method(), nb::kw_only(),
        "window"_a.none() = "all", "mode"_a.none() = "all", "daily_window"_a = 30, "recent_limit"_a = 8,
        "min_games_for_best"_a = 5,
        nb::sig("def overview(self, *, window: str | None = 'all', mode: str | None = 'all', daily_window: int = 30, "
                "recent_limit: int = 8, min_games_for_best: int = 5) -> dict[str, typing.Any]"),
        "Everything the home page shows about the history, for one time window and mode.");
}

}  // namespace pairledger

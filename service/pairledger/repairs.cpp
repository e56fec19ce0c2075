// Limited row repairs: opponent labels, set-less formats, greedy archetype
// labels within a draft window. Every change is worked out first and
// applied only when the whole pass succeeded.
#include <algorithm>
#include <unordered_map>

#include "pairledger.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace pairledger {

namespace {

struct Window {
    std::string start, code;
    std::optional<IsoStamp> start_st;
};

// The window a row date falls in, or null; raises TypeError when only one
// of the date and the window start carries a zone offset.
const Window* window_of(const std::vector<Window>& ws, std::string_view date) {
    const Window* chosen = nullptr;
    for (const Window& w : ws)
        if (std::string_view(w.start) <= date && !w.code.empty()) chosen = &w;
    if (!chosen) return nullptr;
    auto d = parse_iso(date);
    if (!d || !chosen->start_st) return nullptr;
    const IsoStamp& s = *chosen->start_st;
    if (d->has_offset != s.has_offset)
        svc::raise(PyExc_TypeError, "can't subtract offset-naive and offset-aware datetimes");
    int64_t diff_us = (d->utc_sec() - s.utc_sec()) * 1000000 + (d->us - s.us);
    int64_t days = diff_us / 86400000000LL;
    if (diff_us % 86400000000LL != 0 && diff_us < 0) --days;
    if (days > 7) return nullptr;
    return chosen;
}

std::vector<Window> sorted_windows(nb::handle draft_windows) {
    std::vector<Window> out;
    if (draft_windows.is_none()) return out;
    nb::list pairs;
    for (nb::handle w : draft_windows) {
        if (!(PyTuple_Check(w.ptr()) || PyList_Check(w.ptr())) || nb::len(w) != 2)
            throw nb::type_error("a draft window is a pair (started_at, set code)");
        pairs.append(nb::tuple(w));
    }
    // The interpreter's own ordering of the pairs (and its errors).
    nb::object sorted = nb::handle((PyObject*)&PyList_Type)(pairs);
    sorted.attr("sort")();
    std::deque<std::string> keep;
    for (nb::handle w : sorted) {
        nb::object start = w[0], code = w[1];
        if (!PyUnicode_Check(start.ptr())) throw nb::type_error("a draft window starts with its start time as text");
        if (!code.is_none() && !PyUnicode_Check(code.ptr())) throw nb::type_error("a draft window's set code is text");
        Window win;
        win.start = std::string(*text_of(start.ptr(), keep));
        if (!code.is_none()) win.code = std::string(*text_of(code.ptr(), keep));
        win.start_st = parse_iso(win.start);
        out.push_back(std::move(win));
    }
    return out;
}

bool is_greedy(std::string_view a) { return a == "Five-Color" || a == "Four-Color"; }

struct Change {
    PyObject* row;
    PyObject* key;
    std::string value;
};

long repair_limited_rows(Store& s, nb::handle draft_windows) {
    std::vector<Window> windows = sorted_windows(draft_windows);
    StoreLock lock(s);
    PyObject* games = games_of(s);
    Py_ssize_t n = PyList_GET_SIZE(games);
    std::deque<std::string> keep;
    const Keys& k = K();
    auto text = [&](PyObject* row, PyObject* key) -> std::string_view {
        PyObject* v = row_get(row, key);
        if (!v) return {};
        auto t = text_of(v, keep);
        return t ? *t : std::string_view();
    };

    // Sibling labels, from the labels as they stand.
    std::unordered_map<std::string, std::string> by_match, by_token;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* row = PyList_GET_ITEM(games, i);
        std::string_view f = text(row, k.your_format);
        if (!svc::starts_with(f, "Limited (")) continue;
        std::string_view u = text(row, k.match_uuid), t = text(row, k.league_token);
        if (!u.empty()) by_match[std::string(u)] = std::string(f);
        if (!t.empty()) by_token[std::string(t)] = std::string(f);
    }

    std::vector<Change> changes;
    std::vector<std::string> fmt(n);  // each row's format after this pass
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* row = PyList_GET_ITEM(games, i);
        std::string_view f = text(row, k.your_format);
        fmt[i] = std::string(f);
        if (!svc::starts_with(f, "Limited")) continue;
        PyObject* opp = row_get(row, k.opp_archetype);
        if (opp && opp != Py_None) {
            std::string_view o = text(row, k.opp_archetype);
            bool blank = PyUnicode_Check(opp) && (o.empty() || o == "Unknown");
            if (!blank) changes.push_back({row, k.opp_archetype, "Unknown"});
        }
        if (f == "Limited") {
            std::string repl;
            std::string_view u = text(row, k.match_uuid), t = text(row, k.league_token);
            auto m = u.empty() ? by_match.end() : by_match.find(std::string(u));
            if (m != by_match.end() && !m->second.empty()) repl = m->second;
            if (repl.empty() && !t.empty()) {
                auto tk = by_token.find(std::string(t));
                if (tk != by_token.end()) repl = tk->second;
            }
            if (repl.empty()) {
                const Window* w = window_of(windows, text(row, k.date));
                if (w) repl = "Limited (" + w->code + ")";
            }
            if (!repl.empty()) {
                changes.push_back({row, k.your_format, repl});
                fmt[i] = repl;
            }
        }
    }

    // Window groups of limited, non-cube rows (the formats just repaired count).
    std::vector<std::string> group_keys;
    std::unordered_map<std::string, std::vector<Py_ssize_t>> groups;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const std::string& f = fmt[i];
        if (!svc::starts_with(f, "Limited") || f.find("CUBE") != std::string::npos) continue;
        PyObject* row = PyList_GET_ITEM(games, i);
        const Window* w = window_of(windows, text(row, k.date));
        if (!w) continue;
        auto [it, fresh] = groups.try_emplace(w->start);
        if (fresh) group_keys.push_back(w->start);
        it->second.push_back(i);
    }
    for (const std::string& gk : group_keys) {
        const auto& members = groups[gk];
        std::vector<std::string> labels;
        std::unordered_map<std::string, std::vector<std::optional<std::string>>> matches;
        for (Py_ssize_t i : members) {
            PyObject* row = PyList_GET_ITEM(games, i);
            std::string_view a = text(row, k.your_archetype);
            std::string label = a.empty() ? "Unknown" : std::string(a);
            PyObject* uv = row_get(row, k.match_uuid);
            std::optional<std::string> u;
            if (uv && uv != Py_None) {
                auto t = text_of(uv, keep);
                u = t ? std::string(*t) : svc::to_str(uv);
            }
            auto& set = matches[label];
            if (set.empty() && std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
            if (std::find(set.begin(), set.end(), u) == set.end()) set.push_back(u);
        }
        const std::string* majority = nullptr;
        size_t best = 0;
        for (const std::string& l : labels) {
            if (is_greedy(l) || l == "Unknown") continue;
            size_t c = matches[l].size();
            if (!majority || c > best) {
                majority = &l;
                best = c;
            }
        }
        if (!majority) continue;
        for (Py_ssize_t i : members) {
            PyObject* row = PyList_GET_ITEM(games, i);
            if (is_greedy(text(row, k.your_archetype))) changes.push_back({row, k.your_archetype, *majority});
        }
    }

    if (changes.empty()) return 0;
    for (const Change& c : changes) {
        touch_row(s, c.row);
        svc::check(PyDict_SetItem(c.row, c.key, make_str(c.value).ptr()) == 0);
    }
    save_locked(s);
    return (long)changes.size();
}

}  // namespace

void init_repairs(nb::module_& m) {
    (void)m;
    nb::object cls = store_class();
    cls.attr("repair_limited_rows") = nb::cpp_function(
        &repair_limited_rows, nb::scope(cls), nb::name("repair_limited_rows"), nb::is_method(),
        "draft_windows"_a.none() = nb::none(),
        nb::sig("def repair_limited_rows(self, draft_windows: list[tuple[str, str | None]] | None = None) -> int"),
        "Repairs the labels of limited rows from their siblings and the draft windows; returns the number of "
        "fields changed.");
}

}  // namespace pairledger

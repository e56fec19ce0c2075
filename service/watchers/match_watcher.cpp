// Match-log watcher: one tail per recently written Match_GameLog_<uuid>.dat,
// every tail event queued with its match's UUID.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "textutil.hpp"
#include "thread_util.hpp"

namespace watchers {
namespace {

bool contains(nb::handle container, nb::handle key) {
    int r = PySequence_Contains(container.ptr(), key.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}


double module_number(const char* name) { return nb::cast<double>(nb::float_(mod_attr(name))); }

// os.path.getmtime / getsize; nullopt on an operating-system error.
std::optional<double> mtime_of(nb::handle path) {
    try {
        return nb::cast<double>(nb::float_(mod_attr("os").attr("path").attr("getmtime")(path)));
    } catch (nb::python_error& e) {
        if (is_os_error(e)) return std::nullopt;
        throw;
    }
}

std::optional<long long> size_of(nb::handle path) {
    try {
        nb::object s = mod_attr("os").attr("path").attr("getsize")(path);
        return nb::cast<long long>(s);
    } catch (nb::python_error& e) {
        if (is_os_error(e)) return std::nullopt;
        throw;
    }
}

nb::str uuid_from_path(nb::handle path) {
    nb::object subject = svc::truthy(path) ? nb::borrow(path) : nb::object(nb::str(""));
    nb::object m = mod_attr("_MATCH_UUID_RE").attr("search")(subject);
    if (m.is_none()) return nb::str("");
    return nb::str(m.attr("group")(1));
}

nb::list players_already_in(nb::handle path) {
    // fspath refuses an int, which open() would take as a descriptor.
    nb::object p = mod_attr("os").attr("fspath")(path);
    nb::object blob;
    try {
        nb::object f = builtin("open")(p, "rb");
        blob = svc::with_closing(f, [&] { return f.attr("read")(mod_attr("_PLAYERS_SCAN_BYTES")); });
    } catch (nb::python_error& e) {
        if (is_os_error(e)) return nb::list();
        throw;
    }
    nb::object events = mod_attr("FileTail").attr("_parse")(blob, 0);
    nb::object names = nb::steal(PySet_New(nullptr));
    if (!names.is_valid()) throw nb::python_error();
    nb::str join("join");
    for (nb::handle ev : events) {
        if (!PyDict_Check(ev.ptr())) continue;
        if (!svc::compare(svc::dict_get(ev, "kind"), join, Py_EQ)) continue;
        nb::object player = svc::dict_get(ev, "player");
        // Only real names: empty and missing ones are dropped, and anything
        // but a str could not be sorted with the rest.
        if (!PyUnicode_Check(player.ptr()) || PyUnicode_GET_LENGTH(player.ptr()) == 0) continue;
        svc::check(PySet_Add(names.ptr(), player.ptr()) == 0);
    }
    nb::list out = nb::steal<nb::list>(PySequence_List(names.ptr()));
    if (!out.is_valid()) throw nb::python_error();
    svc::check(PyList_Sort(out.ptr()) == 0);
    return out;
}

// The module's own helpers, looked up at call time like any other global
// (a host or a test may rebind them).
nb::object uuid_of(nb::handle path) { return mod_attr("_uuid_from_path")(path); }
nb::object players_of(nb::handle path) { return mod_attr("_players_already_in")(path); }

void report_error(const std::string& text) { svc::print_line("watcher error: " + text, false); }

bool is_terminal_end(nb::handle ev) {
    nb::object result = svc::dict_get(ev, "result");
    // A result that is not text names no end.
    if (!PyUnicode_Check(result.ptr())) return false;
    nb::object lowered = result.attr("lower")();
    for (nb::handle verb : mod_attr("_TERMINAL_END_VERBS"))
        if (contains(lowered, verb)) return true;
    return false;
}

// Queues the events of one tail's poll(), stamped with the file's UUID;
// a terminal end flags the file.
void drain(nb::handle self, nb::handle path, nb::handle tail) {
    nb::object uuid = uuid_of(path);
    bool has_uuid = svc::truthy(uuid);
    nb::list events = nb::steal<nb::list>(PySequence_List(tail.attr("poll")().ptr()));
    if (!events.is_valid()) throw nb::python_error();
    nb::object ended = self.attr("_ended_info");
    nb::str key("match_uuid"), end("end");
    for (nb::handle ev : events) {
        if (PyDict_Check(ev.ptr())) {
            if (has_uuid && !contains(ev, key)) svc::check(PyObject_SetItem(ev.ptr(), key.ptr(), uuid.ptr()) == 0);
            if (svc::compare(svc::dict_get(ev, "kind"), end, Py_EQ) && is_terminal_end(ev) && !contains(ended, path)) {
                long long size = size_of(path).value_or(0);
                svc::check(PyObject_SetItem(ended.ptr(), path.ptr(), nb::int_(size).ptr()) == 0);
            }
        }
        put(self, ev);
    }
}

void remove_key(nb::handle container, nb::handle key) {
    if (PyAnySet_Check(container.ptr())) {
        svc::check(PySet_Discard(container.ptr(), key.ptr()) >= 0);
        return;
    }
    container.attr("pop")(key, nb::none());
}

// Steps of one poll; errors escape to the caller's guard.
void poll_body(nb::handle self) {
    // The live directory can change when the client updates itself.
    nb::object live = mod_attr("find_active_watch_dir")();
    if (!svc::truthy(live)) live = self.attr("dir");
    if (!svc::compare(live, self.attr("_last_watch_dir"), Py_EQ)) {
        svc::print_line("[match-log] watching " + svc::to_str(live));
        self.attr("_last_watch_dir") = live;
    }

    nb::object pattern = mod_attr("os").attr("path").attr("join")(live, mod_attr("PATTERN"));
    nb::object is_copy = mod_attr("is_game_copy_log");
    std::vector<nb::object> listing;
    for (nb::handle p : mod_attr("glob")(pattern))
        if (!svc::truthy(is_copy(p))) listing.push_back(nb::borrow(p));
    if (listing.empty()) return;

    double now = wall_now();
    nb::object tails = self.attr("tails");
    nb::object announced = self.attr("_announced");
    nb::object ended = self.attr("_ended_info");
    nb::object opened_at = self.attr("_tail_opened_at");
    double window = module_number("DISCOVERY_WINDOW_S");
    double quiet = module_number("END_RETIRE_QUIET_S");
    double max_age = module_number("TAIL_SAFETY_MAX_AGE_S");
    long long resume_bytes = nb::cast<long long>(mod_attr("END_RESUME_MIN_BYTES"));

    std::vector<nb::object> keep;
    for (const nb::object& p : listing) {
        auto mtime = mtime_of(p);
        if (!mtime) continue;
        if (!contains(tails, p)) {
            if (now - *mtime <= window) keep.push_back(p);
            continue;
        }
        if (contains(ended, p)) {
            long long at_flag = nb::cast<long long>(nb::object(ended[p]));
            long long size_now = size_of(p).value_or(at_flag);
            if (size_now - at_flag > resume_bytes) {
                // A new game started in the same file.
                ended.attr("pop")(p, nb::none());
            } else if (now - *mtime > quiet) {
                continue;
            }
        }
        nb::object opened = svc::mapping_get(opened_at, p);
        double age = opened.is_none() ? 0.0 : now - nb::cast<double>(nb::float_(opened));
        if (age > max_age) continue;
        keep.push_back(p);
    }

    std::vector<std::pair<double, nb::object>> order;
    order.reserve(keep.size());
    for (nb::object& p : keep) order.emplace_back(mtime_of(p).value_or(0.0), std::move(p));
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    nb::object keep_set = nb::steal(PySet_New(nullptr));
    if (!keep_set.is_valid()) throw nb::python_error();
    for (auto& [t, p] : order) svc::check(PySet_Add(keep_set.ptr(), p.ptr()) == 0);

    // Opening and announcing. A file counts as announced only once its
    // match_change is on the queue; one that fails is retried next poll and
    // its tail is not drained before it, nor does it hold up the others.
    std::vector<bool> ready(order.size(), false);
    nb::object file_tail = mod_attr("FileTail");
    for (size_t i = 0; i < order.size(); ++i) {
        const nb::object& p = order[i].second;
        guarded(
            [&] {
                if (!contains(tails, p)) {
                    nb::object tail = file_tail(p);
                    tails[p] = tail;
                    opened_at[p] = nb::float_(now);
                }
                if (!contains(announced, p)) {
                    nb::dict ev;
                    ev["kind"] = "match_change";
                    ev["path"] = p;
                    ev["match_uuid"] = uuid_of(p);
                    ev["players"] = players_of(p);
                    put(self, ev);
                    announced.attr("add")(p);
                }
                ready[i] = true;
            },
            report_error);
    }

    // Retirement of every tail not kept this poll.
    nb::list tailed = nb::steal<nb::list>(PySequence_List(tails.ptr()));
    if (!tailed.is_valid()) throw nb::python_error();
    for (nb::handle p : tailed) {
        if (contains(keep_set, p)) continue;
        remove_key(tails, p);
        remove_key(opened_at, p);
        remove_key(ended, p);
        remove_key(announced, p);
        nb::dict ev;
        ev["kind"] = "match_retired";
        ev["path"] = p;
        ev["match_uuid"] = uuid_of(p);
        put(self, ev);
    }

    // Draining, oldest file first. A tail that fails is reported and skipped
    // for this poll; the other matches go on.
    for (size_t i = 0; i < order.size(); ++i) {
        if (!ready[i]) continue;
        const nb::object& p = order[i].second;
        nb::object tail = svc::mapping_get(tails, p);
        if (tail.is_none()) continue;
        guarded([&] { drain(self, p, tail); }, report_error);
    }
}

void poll_once(nb::handle self) {
    guarded([&] { poll_body(self); }, report_error);
}

void watcher_init(nb::handle self, nb::handle watch_dir, nb::handle out_queue) {
    nb::object thread = mod_attr("threading").attr("Thread");
    thread.attr("__init__")(self, nb::arg("daemon") = true);
    self.attr("dir") = watch_dir;
    self.attr("queue") = out_queue;
    self.attr("tails") = nb::dict();
    self.attr("_announced") = nb::steal(PySet_New(nullptr));
    self.attr("_ended_info") = nb::dict();
    self.attr("_tail_opened_at") = nb::dict();
    // The directory that counts as announced before the first poll.
    self.attr("_last_watch_dir") = watch_dir;
}

void watcher_run(nb::handle self) {
    self.attr("_last_watch_dir") = self.attr("dir");
    run_loop(self, [&] { poll_once(self); });
}

}  // namespace

void init_match_watcher(nb::module_& m) {
    // The match watcher's constants.
    m.attr("DISCOVERY_WINDOW_S") = 120;
    m.attr("TAIL_SAFETY_MAX_AGE_S") = 28800;
    m.attr("END_RETIRE_QUIET_S") = 600;
    m.attr("END_RESUME_MIN_BYTES") = 1500;
    m.attr("_TERMINAL_END_VERBS") =
        nb::make_tuple("has conceded", "wins the game", "loses the game", "has lost the game");
    m.attr("_MATCH_UUID_RE") =
        svc::compile_re(R"re(Match_GameLog_([0-9a-fA-F-]+)\.dat)re", svc::re_flag("IGNORECASE"));
    m.attr("_PLAYERS_SCAN_BYTES") = 524288;

    m.def("_uuid_from_path", &uuid_from_path, nb::arg("path").none());
    m.def("_players_already_in", &players_already_in, nb::arg("path"));

    nb::dict ns;
    add_method(ns, "__init__", &watcher_init, nb::arg("watch_dir"), nb::arg("out_queue"),
               nb::sig("def __init__(self, watch_dir: str | os.PathLike[str], out_queue: queue.Queue) -> None"));
    add_method(ns, "run", &watcher_run, nb::sig("def run(self) -> None"));
    add_method(ns, "_poll_once", &poll_once);
    ns["__doc__"] = "Tails the binary game log of every active match and queues its events.";
    make_thread_class(m, "Watcher", ns);
}

}  // namespace watchers

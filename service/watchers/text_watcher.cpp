// Text-log watcher: follows the active mtgo.log, consumes complete new lines
// and reports a client that stopped writing its log.
#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "game_state_line.hpp"
#include "json_payload.hpp"
#include "replay.hpp"
#include "scanner_fast.hpp"
#include "text_watcher.hpp"

namespace watchers {

namespace {

constexpr size_t kReadChunk = 1 << 20;    // bytes per read call


void report(const std::string& text) { svc::print_line("[mtgo-log] watcher error: " + text); }

// `_offset` and `_last_growth` are plain attributes that a host may set.
// A value the watcher cannot use is replaced by a sound one first (the whole
// number a float offset holds, else 0 as after a truncation; now for the
// growth stamp), so following goes on at the next poll, and then reported
// as the error it is.
long long offset_attr(nb::handle self) {
    nb::object v = self.attr("_offset");
    PyObject* o = v.ptr();
    if (PyLong_Check(o) && !PyBool_Check(o)) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (x == -1 && !overflow && PyErr_Occurred()) throw nb::python_error();
        if (!overflow && x >= 0) return x;
        self.attr("_offset") = 0;
        svc::raise(PyExc_ValueError, "_offset must be an int from 0 to 2**63-1 (bytes of the log consumed)");
    }
    long long sound = 0;
    if (PyFloat_Check(o)) {
        double d = PyFloat_AS_DOUBLE(o);
        if (d >= 0.0 && d < 9.0e18 && d == std::floor(d)) sound = (long long)d;
    }
    self.attr("_offset") = sound;
    svc::raise_type_error("_offset", "an int (bytes of the log consumed)", o);
}

double last_growth_attr(nb::handle self) {
    nb::object v = self.attr("_last_growth");
    PyObject* o = v.ptr();
    bool number = (PyFloat_Check(o) || PyLong_Check(o)) && !PyBool_Check(o);
    if (number) {
        double d = PyFloat_AsDouble(o);
        if (d == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
            PyErr_Clear();
        } else if (std::isfinite(d)) {
            return d;
        }
    }
    self.attr("_last_growth") = nb::float_(wall_now());
    if (number) svc::raise(PyExc_ValueError, "_last_growth must be a finite float (seconds since the epoch)");
    svc::raise_type_error("_last_growth", "a float (seconds since the epoch)", o);
}

nb::object os_path(const char* fn) { return mod_attr("os").attr("path").attr(fn); }

nb::dict event(const char* kind) {
    nb::dict ev;
    ev["kind"] = kind;
    return ev;
}

// The game-state event's keys and kind, made once (the event is built for
// every snapshot line).
struct GameStateKeys {
    PyObject *kind, *game_state, *game_id, *match_id, *event_id, *data;
};

const GameStateKeys& gs_keys() {
    static const GameStateKeys keys = [] {
        using svc::intern;
        return GameStateKeys{intern("kind"),     intern("game_state"), intern("game_id"),
                             intern("match_id"), intern("event_id"),   intern("data")};
    }();
    return keys;
}

void set_item(nb::handle d, PyObject* key, nb::handle value) {
    if (PyDict_SetItem(d.ptr(), key, value.ptr()) < 0) throw nb::python_error();
}

// int() of a run of ASCII digits: directly when it fits a 64-bit int, else
// through the interpreter (its own limit on long digit strings applies).
nb::object digits_int(std::string_view digits) {
    if (digits.size() <= 18) {
        long long v = 0;
        for (char c : digits) v = v * 10 + (c - '0');
        PyObject* o = PyLong_FromLongLong(v);
        if (!o) throw nb::python_error();
        return nb::steal(o);
    }
    return py_int(svc::decode_replace(digits));
}

// An id the line carries, or nullopt when int() refuses its digits (more
// than the interpreter's limit): that one line is dropped, as the start-up
// replay drops it, and the lines after it still count.
template <class F>
std::optional<nb::object> line_id(F&& to_int) {
    try {
        return to_int();
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return std::nullopt;
    }
}

// The game-state event of a line the pattern matched: the payload parsed
// first (one that does not parse queues nothing), then the three ids.
template <class G, class M, class E>
void queue_game_state(nb::handle self, const std::optional<nb::object>& data, G&& game, M&& match, E&& event_id) {
    if (!data) return;
    auto g = line_id(game);
    if (!g) return;
    auto mt = line_id(match);
    if (!mt) return;
    auto e = line_id(event_id);
    if (!e) return;
    const GameStateKeys& k = gs_keys();
    nb::dict ev;
    set_item(ev, k.kind, nb::handle(k.game_state));
    set_item(ev, k.game_id, *g);
    set_item(ev, k.match_id, *mt);
    set_item(ev, k.event_id, *e);
    set_item(ev, k.data, *data);
    put(self, ev);
}

// Every match of the standard draft-done pattern holds one of its two
// message names; on a long line without either it need not run.
bool draft_done_cannot_match(const LinePatterns& pat, nb::handle line) {
    if (!PyUnicode_Check(line.ptr()) || PyUnicode_GET_LENGTH(line.ptr()) < kLongLine) return false;
    if (!is_standard_pattern(pat.draft_done_re, svc::mtgo_log::kDraftDone)) return false;
    return !str_contains(line, "FlsTournamentStartDeckBuildingMessage") && !str_contains(line, "Draft State Changed");
}

// The first pattern found decides, even when its payload does not parse.
// `lits`: the literals the line holds (replay::kGsLit, ...); a pattern whose
// literal is absent cannot match and is not run.
void dispatch(nb::handle self, const LinePatterns& pat, GilPacer& pacer, JsonReader& reader, nb::handle line,
              uint32_t lits = replay::kAnyPattern) {
    // A search over a line of megabytes takes a while: others may run between.
    nb::object m = (lits & replay::kGsLit) ? pat.game_state(line) : nb::none();
    pacer.tick();
    if (!m.is_none()) {
        nb::object ev_id;
        queue_game_state(
            self, load_json_str(reader, m.attr("group")(4)), [&] { return py_int(m.attr("group")(1)); },
            [&] { return py_int(m.attr("group")(2)); },
            [&] {
                ev_id = m.attr("group")(3);
                return svc::truthy(ev_id) ? py_int(ev_id) : nb::none();
            });
        return;
    }
    for (auto [search, kind, lit] : {std::tuple{&pat.draft_pack, "draft_pack", replay::kPackLit},
                                     std::tuple{&pat.draft_pick, "draft_pick", replay::kPickLit}}) {
        if (!(lits & lit)) continue;
        m = (*search)(line);
        pacer.tick();
        if (m.is_none()) continue;
        nb::object data = mod_attr("_parse_draft_json")(m.attr("group")(1));
        if (data.is_none()) return;
        nb::dict ev = event(kind);
        ev["data"] = data;
        put(self, ev);
        return;
    }
    m = (!(lits & replay::kDoneLit) || draft_done_cannot_match(pat, line)) ? nb::none() : pat.draft_done(line);
    pacer.tick();
    if (!m.is_none()) {
        put(self, event("draft_done"));
        return;
    }
    m = (lits & replay::kDeckLit) ? pat.deck_used(line) : nb::none();
    if (!m.is_none()) {
        auto deck = load_json_str(reader, m.attr("group")(3));
        if (!deck) return;
        auto game = line_id([&] { return py_int(m.attr("group")(2)); });
        if (!game) return;
        nb::dict ev = event("deck_used");
        ev["username"] = m.attr("group")(1);
        ev["game_id"] = *game;
        ev["deck"] = *deck;
        put(self, ev);
    }
}

// The complete new bytes of the followed log; `_offset` moves past them
// (an unfinished last line stays in the file until its line feed arrives).
std::string read_new_bytes(nb::handle self) {
    nb::object path = self.attr("_path");
    long long offset = offset_attr(self);
    std::string raw = read_from(path, offset);
    size_t n = complete_length(raw);
    self.attr("_offset") = nb::int_(offset + (long long)n);
    raw.resize(n);
    return raw;
}

nb::list read_new_lines(nb::handle self) { return decode_lines(read_new_bytes(self)); }

PyObject* g_read_new_lines = nullptr;  // the class's own method

// The sampler's own arming test, on the line's bytes: its literals are
// ASCII, which decode to themselves and nothing else decodes to.
bool sampler_arms(std::string_view text) {
    return text.find("Tournament") != std::string_view::npos && text.find("Joined") != std::string_view::npos &&
           text.find("NotJoined") == std::string_view::npos;
}

// `self._read_new_lines` is the class's own (no subclass or instance
// replaced it), so its lines may be read as bytes.
bool reads_natively(nb::handle self) {
    if (!g_read_new_lines || !lacks_own_attr(self, "_read_new_lines")) return false;
    PyObject* cls_attr = PyObject_GetAttrString((PyObject*)Py_TYPE(self.ptr()), "_read_new_lines");
    if (!cls_attr) {
        PyErr_Clear();
        return false;
    }
    bool same = cls_attr == g_read_new_lines;
    Py_DECREF(cls_attr);
    return same;
}

// The per-line work of a poll over raw bytes: each line's literals are found
// without the GIL, and a line becomes a str only for a consumer that can do
// something with it; what each consumer is handed, and in which order the
// events reach the queue, is what the line-by-line loop gives.
void handle_new_bytes(nb::handle self, std::string_view raw, nb::handle sampler_obj, nb::handle league_obj,
                      nb::handle metadata_obj, const nb::object& sampler, const nb::object& league,
                      const nb::object& metadata, const LinePatterns& patterns, GilPacer& pacer) {
    JsonReader reader;
    const bool sampler_native = is_native_sampler(sampler_obj);
    const bool league_native = is_native_league_scanner(league_obj);
    const bool metadata_native = is_native_metadata_scanner(metadata_obj);
    constexpr size_t kChunk = 256 * 1024;
    std::vector<replay::Line> chunk;
    size_t pos = 0, quiet = 0;
    while (pos < raw.size()) {
        chunk.clear();
        {
            nb::gil_scoped_release release;
            pos = replay::split_lines(raw, pos, kChunk, chunk);
            // The scanners' flags are taken on the line without CR/LF; with a
            // rarer boundary they can only be less sure (ask the pattern),
            // never different, as they read the line's start and key alone.
            replay::flag_lines(raw, chunk, 0);
        }
        for (const replay::Line& ln : chunk) {
            std::string_view text = raw.substr(ln.begin, ln.cend - ln.begin);
            nb::object line;
            auto as_str = [&]() -> nb::handle {
                if (!line.is_valid()) line = svc::decode_replace(text);
                return line;
            };
            if (!sampler_native || !sampler_feed_trivial(sampler_obj, sampler_arms(text))) sampler(as_str());
            if (!league_native || !league_feed_trivial(league_obj, ln.flags))
                for (nb::handle ev : league(as_str())) put(self, ev);
            if (!metadata_native || !metadata_feed_trivial(metadata_obj, ln.flags))
                for (nb::handle ev : metadata(as_str())) put(self, ev);
            uint32_t lits = ln.flags & replay::kAnyPattern;
            if (lits & replay::kGsLit) {
                // The standard game-state pattern, read on the bytes; only
                // a line it cannot decide goes to the pattern.
                GameStateHit hit = find_game_state(text);
                if (hit.kind == GameStateHit::kMatch) {
                    queue_game_state(
                        self, load_json(reader, hit.payload), [&] { return digits_int(hit.game); },
                        [&] { return digits_int(hit.match); },
                        [&] { return hit.event.empty() ? nb::none() : digits_int(hit.event); });
                    lits = 0;
                } else if (hit.kind == GameStateHit::kNone) {
                    lits &= ~replay::kGsLit;
                }
                pacer.tick();
            }
            if (lits) dispatch(self, patterns, pacer, reader, as_str(), lits);
            if (line.is_valid() || ++quiet % 256 == 0) pacer.tick();
        }
    }
}

void note_growth(nb::handle self) {
    self.attr("_last_growth") = nb::float_(wall_now());
    if (svc::truthy(self.attr("_stalled"))) {
        self.attr("_stalled") = false;
        nb::dict ev = event("log_health");
        ev["stalled"] = false;
        put(self, ev);
        svc::print_line("[mtgo-log] log is being written again");
    }
}

void note_size(nb::handle self, nb::handle size) {
    // Growth is against the size seen last poll, not the offset: a client
    // frozen mid-line must not count as growing forever.
    nb::object seen = self.attr("_seen_size");
    if (!svc::compare(size, seen, Py_NE)) return;
    if (svc::compare(size, seen, Py_GT)) self.attr("_note_growth")();
    self.attr("_seen_size") = size;
}

// find_mtgo_window()'s handle, or nullopt when the query fails or has
// another shape than (handle, title, rectangle).
std::optional<bool> window_present() {
    try {
        nb::object result = mod_attr("find_mtgo_window")();
        nb::object it = nb::steal(PyObject_GetIter(result.ptr()));
        if (!it.is_valid()) throw nb::python_error();
        nb::object items[3];
        for (int i = 0; i < 4; ++i) {
            PyObject* item = PyIter_Next(it.ptr());
            if (!item) {
                if (PyErr_Occurred()) throw nb::python_error();
                if (i < 3) return std::nullopt;
                break;
            }
            nb::object o = nb::steal(item);
            if (i == 3) return std::nullopt;
            items[i] = o;
        }
        return svc::truthy(items[0]);
    } catch (nb::python_error& e) {
        if (!is_ordinary(e)) throw;
        return std::nullopt;
    }
}

void check_log_health(nb::handle self) {
    auto present = window_present();
    if (!present) return;
    double now = wall_now();
    if (!*present) {
        // The stall clock restarts while the client is away.
        self.attr("_last_growth") = nb::float_(now);
        if (svc::truthy(self.attr("_stalled"))) {
            self.attr("_stalled") = false;
            nb::dict ev = event("log_health");
            ev["stalled"] = false;
            put(self, ev);
        }
        return;
    }
    if (svc::truthy(self.attr("_stalled"))) return;
    double last = last_growth_attr(self);
    double limit = nb::cast<double>(nb::float_(self.attr("LOG_STALL_S")));
    if (now - last < limit) return;
    self.attr("_stalled") = true;
    nb::dict ev = event("log_health");
    ev["stalled"] = true;
    ev["since_s"] = py_int(nb::float_(now - last));
    put(self, ev);
    std::string since = svc::to_str(py_int(nb::float_(wall_now() - last)));
    svc::print_line("[mtgo-log] MTGO is running but has not written to its log in " + since +
                    "s. The client stops logging sometimes and only a restart resumes it \xE2\x80\x94 nothing "
                    "will display until then.");
}

void poll_body(nb::handle self) {
    nb::object path = mod_attr("find_active_mtgo_log")();
    if (svc::truthy(path) && svc::compare(path, self.attr("_path"), Py_NE)) {
        self.attr("_path") = path;
        self.attr("_seek_to_end_of_existing")(path);
        svc::print_line("[mtgo-log] tailing " + svc::to_str(path));
    }
    self.attr("_check_log_health")();

    nb::object current = self.attr("_path");
    if (!svc::truthy(current) || !svc::truthy(os_path("isfile")(current))) return;
    nb::object size = os_path("getsize")(current);
    offset_attr(self);  // a host-set value it cannot use is repaired and reported
    if (svc::compare(size, self.attr("_offset"), Py_LT)) self.attr("_offset") = 0;  // truncated or replaced
    self.attr("_note_size")(size);
    if (!svc::compare(size, self.attr("_offset"), Py_GT)) return;

    if (reads_natively(self) && replay::dispatch_patterns_standard() && scanner_patterns_standard()) {
        std::string raw = read_new_bytes(self);
        nb::object sampler_obj = self.attr("_tournament_sampler");
        nb::object league_obj = self.attr("_league_scanner");
        nb::object metadata_obj = self.attr("_match_metadata_scanner");
        nb::object sampler = sampler_obj.attr("feed"), league = league_obj.attr("feed"),
                   metadata = metadata_obj.attr("feed");
        LinePatterns patterns;
        GilPacer pacer;
        handle_new_bytes(self, raw, sampler_obj, league_obj, metadata_obj, sampler, league, metadata, patterns, pacer);
        return;
    }
    nb::object lines = self.attr("_read_new_lines")();
    nb::object sampler = self.attr("_tournament_sampler").attr("feed");
    nb::object league = self.attr("_league_scanner").attr("feed");
    nb::object metadata = self.attr("_match_metadata_scanner").attr("feed");
    LinePatterns patterns;
    GilPacer pacer;
    JsonReader reader;
    for (nb::handle line : lines) {
        sampler(line);
        for (nb::handle ev : league(line)) put(self, ev);
        for (nb::handle ev : metadata(line)) put(self, ev);
        dispatch(self, patterns, pacer, reader, line);
        pacer.tick();
    }
}

void poll_once(nb::handle self) {
    guarded([&] { poll_body(self); }, report);
}

void watcher_init(nb::handle self, nb::handle out_queue) {
    mod_attr("threading").attr("Thread").attr("__init__")(self, nb::arg("daemon") = true);
    self.attr("queue") = out_queue;
    self.attr("_path") = "";
    self.attr("_offset") = 0;
    self.attr("_last_growth") = nb::float_(wall_now());
    self.attr("_stalled") = false;
    self.attr("_seen_size") = 0;
    self.attr("_league_scanner") = mod_attr("LeagueLineScanner")();
    self.attr("_match_metadata_scanner") = mod_attr("MatchMetadataScanner")();
    self.attr("_tournament_sampler") = mod_attr("TournamentSampler")();
}

void watcher_run(nb::handle self) {
    run_loop(self, [&] { poll_once(self); });
}

}  // namespace

std::string read_from(nb::handle path, long long offset) {
    nb::object f = builtin("open")(mod_attr("os").attr("fspath")(path), "rb", nb::arg("buffering") = 0);
    std::string out;
    svc::with_closing(f, [&] {
        long long end = nb::cast<long long>(f.attr("seek")(0, 2));
        f.attr("seek")(offset);
        nb::object readinto = f.attr("readinto");
        size_t filled = 0;
        size_t want = end > offset ? (size_t)(end - offset) : 0;
        for (;;) {
            if (filled == out.size()) {
                // Room for what the file held plus a chunk; allocating and
                // touching many megabytes happens without the GIL.
                size_t grow = std::max(want, filled + kReadChunk);
                want = 0;
                nb::gil_scoped_release release;
                out.resize(grow);
            }
            size_t n = std::min(kReadChunk, out.size() - filled);
            long long k = readinto_chunk(readinto, out.data() + filled, n);
            if (k <= 0) break;
            filled += (size_t)k;
        }
        out.resize(filled);
    });
    return out;
}

nb::list decode_lines(std::string_view raw) {
    // The boundaries are found on the bytes, without the GIL: their byte
    // forms never occur inside another character, even in broken UTF-8, so
    // decoding line by line gives what decoding the whole would.
    std::vector<LineSpan> spans;
    {
        nb::gil_scoped_release release;
        spans = split_universal(raw);
    }
    nb::list out;
    GilPacer pacer;
    for (const LineSpan& sp : spans) {
        nb::str line = svc::decode_replace(raw.substr(sp.begin, sp.end - sp.begin));
        svc::check(PyList_Append(out.ptr(), line.ptr()) == 0);
        pacer.tick();
    }
    return out;
}

void init_text_watcher(nb::module_& m) {
    nb::dict ns;
    ns["LOG_STALL_S"] = 120.0;
    add_method(ns, "__init__", &watcher_init, nb::arg("out_queue"),
               nb::sig("def __init__(self, out_queue: queue.Queue) -> None"));
    add_method(ns, "run", &watcher_run, nb::sig("def run(self) -> None"));
    add_method(ns, "_poll_once", &poll_once);
    add_method(ns, "_seek_to_end_of_existing", &seek_to_end_of_existing, nb::arg("path"));
    add_method(ns, "_read_new_lines", &read_new_lines);
    add_method(ns, "_note_size", &note_size, nb::arg("size"));
    add_method(ns, "_note_growth", &note_growth);
    add_method(ns, "_check_log_health", &check_log_health);
    ns["__doc__"] = "Follows the active MTGO text log and queues what its complete new lines report.";
    g_read_new_lines = nb::object(ns["_read_new_lines"]).release().ptr();  // kept for the life of the process
    make_thread_class(m, "MtgoLogWatcher", ns);
}

}  // namespace watchers

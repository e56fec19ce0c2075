// Start-up replay of the text-log watcher (`_seek_to_end_of_existing`):
// reads back the end of a newly followed log, re-emits the newest state found
// there and hands its scanners to the live loop. Declared in
// text_watcher.hpp as seek_to_end_of_existing(); these are its parts.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "replay_core.hpp"
#include "text_watcher.hpp"

namespace watchers::replay {

// Whether the five patterns of the text log are the ones the literal
// pre-tests were written for. Needs the GIL.
bool dispatch_patterns_standard();

// The newest state found in the window, as the re-emission needs it.
struct Findings {
    nb::object last_pack = nb::none();
    long long last_pack_pos = -1, last_pack_picks = 0, last_pack_cards_left = 0;
    long long last_done_pos = -1, last_pick_pos = -1;
    nb::object last_pool = nb::none();
    long long last_pool_pos = -1;
    nb::object last_flip = nb::none();
    long long last_flip_pos = -1;
    nb::object last_deck_used = nb::none();    // (username, game id, deck)
    nb::object last_game_state = nb::none();   // (game id, match id, event id, snapshot)
    nb::object recent_picks = nb::list();  // pick list of last_draft_token
    nb::object last_draft_token = nb::none();
    long long twitch_lines = 0;
    nb::list league_events;
};

// Bytes from `start` to the current end of the file, in one buffer sized
// for `expect` bytes (larger only if the file grows meanwhile). The file
// object releases the GIL around each read.
struct Window {
    std::unique_ptr<char[]> data;
    size_t size = 0;
};
Window read_window(nb::handle path, long long start, size_t expect);

// Scans the complete lines of `tail`, feeding every line to the two
// scanners (in C++ for an ordinary line when `fast`), and finds the newest
// state to re-emit.
Findings scan_tail(std::string_view tail, bool fast, nb::handle league, nb::handle metadata);

// ---- interpreter helpers shared by the scan and the re-emission --------

inline bool py_eq(nb::handle a, const char* s) { return svc::compare(a, nb::str(s), Py_EQ); }

inline long long py_len(nb::handle h) {
    Py_ssize_t n = PyObject_Length(h.ptr());
    if (n < 0) throw nb::python_error();
    return (long long)n;
}

inline nb::object get(nb::handle mapping, const char* key) { return svc::dict_get(mapping, key); }

// dict(ev) followed by the given marks (a mark already there keeps its place).
inline nb::dict marked(nb::handle ev, std::initializer_list<const char*> marks) {
    nb::dict c;
    if (PyDict_Merge(c.ptr(), ev.ptr(), 1) < 0) throw nb::python_error();
    for (const char* m : marks) c[m] = true;
    return c;
}

// str(value)[:8] for a token in a console line.
inline std::string first8(nb::handle token) {
    nb::object s = nb::steal(PyObject_Str(token.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    nb::object cut = nb::steal(PySequence_GetSlice(s.ptr(), 0, 8));
    if (!cut.is_valid()) throw nb::python_error();
    return svc::to_str(cut);
}

inline bool is_plain_int(nb::handle h) { return PyLong_Check(h.ptr()) && !PyBool_Check(h.ptr()); }

// A message field that is a list when truthy: the list, or an empty one
// when falsy; nullopt for any other type.
inline std::optional<nb::object> list_field(nb::handle msg, const char* key) {
    nb::object v = get(msg, key);
    if (!svc::truthy(v)) return nb::object(nb::list());
    if (!PyList_Check(v.ptr())) return std::nullopt;
    return v;
}

}  // namespace watchers::replay

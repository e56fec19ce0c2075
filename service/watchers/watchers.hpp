#pragma once

#include "pyinterop.hpp"

namespace watchers {

// The module object: attributes (including the `time`, `os`, `glob` and host
// bindings) are looked up on it at call time, so tests can rebind them.
extern PyObject* g_module;
using svc::mod_attr;

// `text in line` for a str line, raising what the interpreter raises.
inline bool str_contains(nb::handle line, nb::handle text) {
    int r = PyUnicode_Contains(line.ptr(), text.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}
inline bool str_contains(nb::handle line, const char* text) { return str_contains(line, nb::str(text)); }

void init_bindings(nb::module_& m);       // interpreter modules, tracescan and host names
void init_match_watcher(nb::module_& m);  // Watcher, _uuid_from_path, _players_already_in
void init_scanners(nb::module_& m);       // LeagueLineScanner, MatchMetadataScanner
void init_sampler(nb::module_& m);        // TournamentSampler
void init_text_watcher(nb::module_& m);   // MtgoLogWatcher (live reading and replay)
void init_thread_shutdown(nb::module_& m);  // stops the loops at interpreter exit

}  // namespace watchers

#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "pyinterop.hpp"

namespace fieldintel {

// The module's attributes (host bindings, constants, `_auth_mgr`) are looked
// up at call time so tests and the host can rebind them.
using svc::mod_attr;

// Each group of functions lives in its own .cpp file with an init_* that
// fieldintel.cpp calls in order; init_index comes first, as the others use
// its constants and host bindings.
void init_index(nb::module_& m);   // constants, host bindings, auth hook, index client and cache
void init_census(nb::module_& m);  // census_from_entry, expected_sideboard
void init_labels(nb::module_& m);  // label_deck_remote
void init_recognition(nb::module_& m);  // identify_from_observed, tied_from_observed and helpers

// --- Backend requests (backend.cpp), shared by every call to the backend ---

// The address of one backend endpoint: the base address of the setting
// PELLUCOR_BACKEND_URL followed by `path` when the setting is non-empty,
// otherwise the module constant `url_attr` (e.g. "INDEX_URL").
nb::str backend_url(const char* url_attr, std::string_view path);

// Whether a bearer token may travel to `url`: only over HTTPS, or to a
// loopback host (local test servers).
bool token_may_go_to(nb::handle url);

using Headers = std::vector<std::pair<std::string, std::string>>;

// The request machinery of backend_json (built once, when the module loads).
void init_backend(nb::module_& m);

// Largest answer accepted from the backend: an index is hundreds of
// kilobytes, a deck label a few dozen bytes.
constexpr size_t kIndexMaxBytes = size_t(64) << 20;
constexpr size_t kLabelMaxBytes = size_t(64) << 10;

// One request to the backend. The module's FETCH_TIMEOUT_S is one deadline
// for the whole exchange: connecting, any proxy tunnel, sending, the status
// line, the headers and the body (a server that trickles any of them fails
// at the deadline with a time-out). `body` is sent when non-null. `bearer`
// is added as an Authorization header (never carried over redirects) only
// where token_may_go_to allows; such a request over plain HTTP never goes
// through a proxy. An answer longer than `max_bytes` fails. Returns the
// parsed JSON body; raises the interpreter's error on any failure.
nb::object backend_json(nb::handle url, const char* method, const Headers& headers,
                        nb::handle body, const std::string& bearer, size_t max_bytes);

// The answer's path on the backend (after its base address).
constexpr const char* kIndexPath = "/api/archetype-index/{fmt}";
constexpr const char* kLabelPath = "/api/deck/label";

// What kind of JSON value a parsed answer is, for a console line:
// "null", "an array", "a string", "a boolean", "a number" or "an object".
const char* json_kind(nb::handle value);

// Error text of the pending exception `e` for a console line: one line, with
// `secret` (when non-empty) masked.
std::string error_text(nb::python_error& e, const std::string& secret);

}  // namespace fieldintel

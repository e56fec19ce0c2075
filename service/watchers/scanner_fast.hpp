// A C++ entry point into the two line scanners for callers that feed them
// very many lines (the start-up replay): most log lines leave a scanner's
// state trivially changed, and those are handled here without building a
// str or calling `feed`. Everything else still goes through `feed`.
#pragma once

#include <cstdint>
#include <string_view>

#include "mtgo_log_patterns.hpp"
#include "scanner_core.hpp"
#include "textutil.hpp"
#include "watchers.hpp"

namespace watchers {

// Whether the module's patterns and markers are the ones the pre-tests were
// written for (a test or host may have rebound them). Needs the GIL.
bool scanner_patterns_standard();

// Whether `obj` is exactly the module's own scanner class.
bool is_native_league_scanner(nb::handle obj);
bool is_native_metadata_scanner(nb::handle obj);

// Feeds a line whose `flags` are given to a native scanner when the line
// can only change its state trivially (no event, no console line): returns
// true when done. False means nothing was changed and the caller must call
// `feed` with the line. For scanners whose state came from feeding lines
// (not set by hand). Need the GIL.
bool league_feed_trivial(nb::handle scanner, uint32_t flags);
bool metadata_feed_trivial(nb::handle scanner, uint32_t flags);

// Whether `obj` feeds through the module's own `feed` of its (exact) class:
// no `feed` of its own in its instance dictionary. Needs the GIL.
bool feeds_natively(nb::handle obj);

// Feeds a line to a native sampler when that provably does nothing (the
// sampler is off, or the line does not arm it and no armed tail is open):
// true when done, false when the caller must call `feed`. `arms`: the line
// holds "Tournament" and "Joined" but not "NotJoined".
bool is_native_sampler(nb::handle obj);
bool sampler_feed_trivial(nb::handle sampler, bool arms);

// `p` is a compiled pattern of the interpreter's `re` with exactly this
// pattern text and no flags beyond the default.
bool is_standard_pattern(nb::handle p, std::string_view text);

// From this many characters on, a line is checked for a pattern's required
// literals before the pattern runs: an alternation scans a line of
// megabytes for a long while, holding the interpreter.
inline constexpr Py_ssize_t kLongLine = 4096;

}  // namespace watchers

// Text-log watcher pieces that the start-up replay shares.
//
// MtgoLogWatcher keeps all of its state as instance attributes, so the
// replay reads and sets them like any other method would:
//   queue, _path, _offset, _last_growth, _stalled, _seen_size,
//   _league_scanner, _match_metadata_scanner, _tournament_sampler.
#pragma once

#include <chrono>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "text_lines.hpp"
#include "thread_util.hpp"

namespace watchers {

// Method `_seek_to_end_of_existing(path)`, run whenever the followed log
// changes, before live reading of the new file. Sets `_offset`. The
// start-up replay, in replay.cpp.
void seek_to_end_of_existing(nb::handle self, nb::handle path);

// Bytes of the file at `path` from `offset` to its current end. Read in
// chunks; the interpreter's file object releases the GIL around each read.
std::string read_from(nb::handle path, long long offset);

// Those lines decoded as UTF-8 with undecodable bytes replaced, letting
// other threads run in between.
nb::list decode_lines(std::string_view raw);

// Hands the GIL to waiting threads during long stretches of work, once per
// interpreter switch interval (the pace at which bytecode threads share it).
class GilPacer {
public:
    GilPacer()
        : interval_(std::chrono::duration<double>(
              nb::cast<double>(svc::import_name("sys", "getswitchinterval")()))),
          last_(std::chrono::steady_clock::now()) {}

    void tick() {
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < interval_) return;
        {
            // A waiting thread needs a moment to wake up and take the GIL;
            // without the pause this thread would take it straight back.
            nb::gil_scoped_release release;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        last_ = std::chrono::steady_clock::now();
    }

private:
    std::chrono::duration<double> interval_;
    std::chrono::steady_clock::time_point last_;
};

// The text log's line patterns (their search methods), looked up on the
// module once per batch of lines, so a rebound pattern is honoured.
struct LinePatterns {
    nb::object game_state = mod_attr("GAME_STATE_RE").attr("search");
    nb::object draft_pack = mod_attr("DRAFT_PACK_RE").attr("search");
    nb::object draft_pick = mod_attr("DRAFT_PICK_RE").attr("search");
    nb::object draft_done = mod_attr("DRAFT_DONE_RE").attr("search");
    nb::object deck_used = mod_attr("DECK_USED_RE").attr("search");
    nb::object draft_done_re = mod_attr("DRAFT_DONE_RE");
};

// One `readinto` of a binary file object straight into `dst` (at most `n`
// bytes); the file object reads with the GIL released. Bytes read, 0 at
// the end of the file.
inline long long readinto_chunk(nb::handle readinto, char* dst, size_t n) {
    nb::object view = nb::steal(PyMemoryView_FromMemory(dst, (Py_ssize_t)n, PyBUF_WRITE));
    if (!view.is_valid()) throw nb::python_error();
    nb::object got;
    try {
        got = readinto(view);
    } catch (...) {
        // A reader that kept the view must not write into freed memory later.
        PyObject* r = PyObject_CallMethod(view.ptr(), "release", nullptr);
        if (r) Py_DECREF(r);
        else PyErr_Clear();
        throw;
    }
    view.attr("release")();
    long long k = got.is_none() ? 0 : nb::cast<long long>(got);
    // The caller advances its fill mark by this: it must lie in the buffer.
    if (k < 0 || (unsigned long long)k > n) {
        PyErr_Format(PyExc_OSError, "readinto() returned invalid length %lld (should have been between 0 and %zu)",
                     k, n);
        throw nb::python_error();
    }
    return k;
}

}  // namespace watchers

// The history file's atomic replacement, in plain C++ (no interpreter
// calls, so the caller can run it with the GIL released).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pairledger {

// Outcome of a write: errno 0 on success; otherwise the error number and
// which of the two paths it concerns.
struct WriteResult {
    int err = 0;
    bool on_target = false;  // the replace failed (else the temporary file)
};

// Writes `data` to `tmp` (created or truncated), flushes it to the disk,
// moves it over `target` in one atomic rename and syncs the directory, so
// a crash leaves either the old file or the new one. On failure the
// temporary file is removed and `target` is untouched. Paths are in the
// file system's encoding (UTF-8 on Windows).
WriteResult atomic_write(const std::string& tmp, const std::string& target, std::string_view data);

// The same with the data given as consecutive pieces.
struct Span {
    const char* p;
    size_t n;
};
WriteResult atomic_write(const std::string& tmp, const std::string& target, const std::vector<Span>& data);

}  // namespace pairledger

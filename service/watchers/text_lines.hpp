// The text log's bytes as lines, without the interpreter. Pure C++ (no
// nanobind), callable without the GIL.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "lines.hpp"

namespace watchers {

// Byte length of the complete part of `raw`: through its last line feed,
// 0 when it has none (an unfinished last line waits for the next read).
inline size_t complete_length(std::string_view raw) {
    size_t lf = raw.rfind('\n');
    return lf == std::string_view::npos ? 0 : lf + 1;
}

struct LineSpan {
    size_t begin, end;  // byte range of one line, without its boundary
};

// The lines of UTF-8 bytes at the universal line boundaries of
// str.splitlines (svc::lines::split); a final boundary gives no empty
// trailing line.
inline std::vector<LineSpan> split_universal(std::string_view raw) {
    std::vector<LineSpan> spans;
    svc::lines::split(raw, 0, (size_t)-1, [&](size_t begin, size_t cend, size_t) { spans.push_back({begin, cend}); });
    return spans;
}

}  // namespace watchers

#include "pyround.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace svc {

double py_round(double x, int ndigits) {
    // Like the interpreter: non-finite values and zeros come back as they are.
    if (!std::isfinite(x) || x == 0.0) return x;
    if (ndigits > 323) return x;
    if (ndigits < 0) ndigits = 0;  // callers round to places after the point only
    // Exact decimal text with `ndigits` places (round half even on the exact
    // value), read back with correct rounding: what dtoa/strtod do for round().
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
    if (r.ec != std::errc()) return x;
    double y = 0.0;
    std::from_chars(buf, r.ptr, y);
    return y;
}

// The C library's fixed-point conversion is exact (the decimal expansion of
// the double, rounded half-to-even under the default rounding mode), which
// is what the interpreter's own dtoa does for format().
std::string py_fixed(double x, int ndigits) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (ndigits < 0) ndigits = 0;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.*f", ndigits, x);
    if (n >= 0 && n < (int)sizeof buf) return std::string(buf, (size_t)n);
    std::vector<char> big((size_t)n + 1);
    std::snprintf(big.data(), big.size(), "%.*f", ndigits, x);
    return std::string(big.data(), (size_t)n);
}

}  // namespace svc

#include "pyround.hpp"

#include <charconv>
#include <cmath>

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

}  // namespace svc

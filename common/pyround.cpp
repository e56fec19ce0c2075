#include "pyround.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace svc {

// The C library's fixed-point conversion is exact (the decimal expansion of
// the double, rounded half-to-even under the default rounding mode), which
// is what the interpreter's own dtoa does for round() and format().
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

double py_round(double x, int ndigits) {
    // Like the interpreter: non-finite values and zeros come back as they are,
    // and so does every value past the places a double can hold.
    if (!std::isfinite(x) || x == 0.0) return x;
    if (ndigits > 323) return x;
    std::string s = py_fixed(x, ndigits);
    return std::strtod(s.c_str(), nullptr);
}

}  // namespace svc

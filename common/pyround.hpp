// Python's round(x, ndigits) for floats: the nearest multiple of
// 10**-ndigits of the exact double value, exact halves to the even digit,
// read back as the nearest double. Results equal the interpreter's.
#pragma once

#include <string>

namespace svc {

double py_round(double x, int ndigits);

// format(x, ".{ndigits}f"): the same exact rounding, as text.
std::string py_fixed(double x, int ndigits);

}  // namespace svc

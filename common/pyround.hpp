// Rounding that gives exactly what the interpreter's round(x, ndigits) gives
// for a float: the nearest multiple of 10**-ndigits to the exact binary
// value, an exact half going to the even digit.
#pragma once

#include <string>

namespace svc {

// ndigits counts places after the point (0 or more).
double py_round(double x, int ndigits);

// format(x, ".{ndigits}f"): the same exact rounding, as text.
std::string py_fixed(double x, int ndigits);

}  // namespace svc

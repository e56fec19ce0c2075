#include "swapguide.hpp"

namespace swapguide {

void init_segments(nb::module_& m) { (void)m; }

}  // namespace swapguide

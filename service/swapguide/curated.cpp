#include "swapguide.hpp"

namespace swapguide {

void init_curated(nb::module_& m) { (void)m; }

}  // namespace swapguide

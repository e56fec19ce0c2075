#include "swapguide.hpp"

namespace swapguide {

void init_reasons(nb::module_& m) { (void)m; }

}  // namespace swapguide

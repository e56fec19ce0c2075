#include "swapguide.hpp"

namespace swapguide {

void init_derived(nb::module_& m) { (void)m; }

}  // namespace swapguide

#include "swapguide.hpp"

namespace swapguide {

void init_derive(nb::module_& m) { (void)m; }

}  // namespace swapguide

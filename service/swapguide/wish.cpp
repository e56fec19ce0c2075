#include "swapguide.hpp"

namespace swapguide {

void init_wish(nb::module_& m) { (void)m; }

}  // namespace swapguide

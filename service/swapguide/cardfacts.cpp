#include "swapguide.hpp"

namespace swapguide {

void init_cardfacts(nb::module_& m) { (void)m; }

}  // namespace swapguide

#include "swapguide.hpp"

namespace swapguide {

void init_profiles(nb::module_& m) { (void)m; }

}  // namespace swapguide

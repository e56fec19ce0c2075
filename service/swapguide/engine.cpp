#include "swapguide.hpp"

namespace swapguide {

void init_engine(nb::module_& m) { (void)m; }

}  // namespace swapguide

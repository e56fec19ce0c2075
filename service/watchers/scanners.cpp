#include "watchers.hpp"

namespace watchers {

void init_scanners(nb::module_& m) { (void)m; }

}  // namespace watchers

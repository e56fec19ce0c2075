#include "watchers.hpp"

namespace watchers {

void init_sampler(nb::module_& m) { (void)m; }

}  // namespace watchers

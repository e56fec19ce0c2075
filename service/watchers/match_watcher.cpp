#include "watchers.hpp"

namespace watchers {

void init_match_watcher(nb::module_& m) { (void)m; }

}  // namespace watchers

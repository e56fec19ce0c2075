#include "watchers.hpp"

namespace watchers {

void init_text_watcher(nb::module_& m) { (void)m; }

}  // namespace watchers

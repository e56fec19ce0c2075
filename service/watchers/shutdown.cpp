// Ends the watcher threads' loops when the interpreter exits, before it
// finalises (see stopping() in thread_util.hpp).
#include <algorithm>

#include "thread_util.hpp"

namespace watchers {
namespace {

void stop_watchers() {
    stopping() = true;
    nb::list live(mod_attr("_live_watchers"));  // a copy: loops remove themselves
    double interval = 1.0;
    try {
        interval = nb::cast<double>(nb::float_(mod_attr("POLL_INTERVAL")));
    } catch (nb::python_error&) {
    } catch (nb::cast_error&) {
    }
    // A loop ends within one sleep; a pass stuck on a huge file may not.
    double timeout = std::clamp(2.0 * interval + 0.5, 1.0, 5.0);
    nb::object current = mod_attr("threading").attr("current_thread")();
    for (nb::handle t : live) {
        if (t.is(current)) continue;
        try {
            t.attr("join")(timeout);
        } catch (nb::python_error& e) {
            if (!is_ordinary(e)) throw;
        }
    }
}

}  // namespace

void init_thread_shutdown(nb::module_& m) {
    m.attr("_live_watchers") = nb::list();
    m.def("_stop_watchers", &stop_watchers);
    svc::import_name("atexit", "register")(m.attr("_stop_watchers"));
}

}  // namespace watchers

// service.watchers: the two background threads that follow MTGO's logs.
#include "watchers.hpp"

namespace watchers {
PyObject* g_module = nullptr;
}

NB_MODULE(watchers, m) {
    watchers::g_module = m.ptr();
    svc::set_this_module(m);
    // The watcher threads are daemons that end with the process, still
    // holding their scanners: that is by design, not a leak to report.
    nb::set_leak_warnings(false);

    watchers::init_bindings(m);
    watchers::init_match_watcher(m);
    watchers::init_scanners(m);
    watchers::init_sampler(m);
    watchers::init_text_watcher(m);
    watchers::init_thread_shutdown(m);
}

// service.pairledger: the player's local match history and its statistics.
#include "pairledger.hpp"

namespace pairledger {
PyObject* g_module = nullptr;
}

NB_MODULE(pairledger, m) {
    pairledger::g_module = m.ptr();
    svc::set_this_module(m);
    pairledger::init_store(m);
    pairledger::init_record(m);
    pairledger::init_views(m);
    pairledger::init_reconcile(m);
    pairledger::init_repairs(m);
    pairledger::init_overview(m);
}

// service.pairledger: the player's local match history and its statistics.
#include "pairledger.hpp"

NB_MODULE(pairledger, m) {
    svc::set_this_module(m);
    pairledger::init_store(m);
    pairledger::init_record(m);
    pairledger::init_views(m);
    pairledger::init_reconcile(m);
    pairledger::init_repairs(m);
    pairledger::init_overview(m);
}

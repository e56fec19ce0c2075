// service.listforge: a suggested 40-card limited deck from draft picks and
// 17Lands ratings, and its text for MTGO's deck import.
#include "listforge.hpp"

NB_MODULE(listforge, m) {
    svc::set_this_module(m);
    listforge::init_bindings(m);
    listforge::init_pool(m);
    listforge::init_build(m);
    listforge::init_mana(m);
    listforge::init_candidate(m);
    listforge::init_search(m);
}

// service.identcore: card keys, deck counts and fingerprints, the
// three-valued archetype rules, and the live archetype estimator.
#include "identcore.hpp"

NB_MODULE(identcore, m) {
    svc::set_this_module(m);
    identcore::init_keys(m);
    identcore::init_rules(m);
    identcore::init_representative(m);
    identcore::init_estimator(m);
}

// service.identcore: card keys, deck counts and fingerprints, the
// three-valued archetype rules, and the live archetype estimator.
#include "identcore.hpp"

namespace identcore {
PyObject* g_module = nullptr;
}

NB_MODULE(identcore, m) {
    identcore::g_module = m.ptr();
    identcore::init_keys(m);
    identcore::init_rules(m);
}

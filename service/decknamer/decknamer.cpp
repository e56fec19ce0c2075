// service.decknamer: names the archetype of a decklist or a pasted text list
// against the curated seed, and makes the labels stored with match results.
#include "decknamer.hpp"

namespace decknamer {
PyObject* g_module = nullptr;
}

NB_MODULE(decknamer, m) {
    decknamer::g_module = m.ptr();
    svc::set_this_module(m);
    decknamer::init_seed(m);
    decknamer::init_classify(m);
    decknamer::init_text(m);
    decknamer::init_labels(m);
}

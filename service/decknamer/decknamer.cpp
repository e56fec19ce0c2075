// service.decknamer: names the archetype of a decklist or a pasted text list
// against the curated seed, and makes the labels stored with match results.
#include "decknamer.hpp"

NB_MODULE(decknamer, m) {
    svc::set_this_module(m);
    decknamer::init_seed(m);
    decknamer::init_classify(m);
    decknamer::init_text(m);
    decknamer::init_labels(m);
}

// service.gamecoach: between-games sideboarding advice: card resolution,
// roles from rules text, the opponent census, evidence-carrying scores, the
// role call, whole-pool reoptimisation and the advice itself.
#include "gamecoach.hpp"


NB_MODULE(gamecoach, m) {
    svc::set_this_module(m);
    gamecoach::init_bindings(m);
    gamecoach::init_cards(m);
    gamecoach::init_roles(m);
    gamecoach::init_census(m);
    gamecoach::init_evidence(m);
    gamecoach::init_plan(m);
    gamecoach::init_present(m);
    gamecoach::init_advice(m);
}

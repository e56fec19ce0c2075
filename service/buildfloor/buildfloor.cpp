// service.buildfloor: is this build below the minimum supported version in
// the host's configuration? Fails open on anything short of a clear answer.
#include "buildfloor.hpp"

NB_MODULE(buildfloor, m) {
    svc::set_this_module(m);
    buildfloor::init_bindings(m);
    buildfloor::init_floor(m);
}

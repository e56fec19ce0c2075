// service.fieldintel: the backend's archetype index (client and disk cache),
// opponent recognition, census and expected sideboard, remote deck labels.
#include "fieldintel.hpp"

NB_MODULE(fieldintel, m) {
    svc::set_this_module(m);
    fieldintel::init_index(m);
    fieldintel::init_backend(m);
    fieldintel::init_census(m);
    fieldintel::init_labels(m);
    fieldintel::init_recognition(m);
}

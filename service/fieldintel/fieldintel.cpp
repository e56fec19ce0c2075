// service.fieldintel: the backend's archetype index (client and disk cache),
// opponent recognition, census and expected sideboard, remote deck labels.
#include "fieldintel.hpp"

namespace fieldintel {
PyObject* g_module = nullptr;
}

NB_MODULE(fieldintel, m) {
    fieldintel::g_module = m.ptr();
    fieldintel::init_index(m);
    fieldintel::init_backend(m);
    fieldintel::init_census(m);
    fieldintel::init_labels(m);
    fieldintel::init_recognition(m);
}

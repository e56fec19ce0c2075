// service.swapguide: the sideboard guide for constructed formats.
#include "swapguide.hpp"

namespace swapguide {
PyObject* g_module = nullptr;
}

NB_MODULE(swapguide, m) {
    swapguide::g_module = m.ptr();
    svc::set_this_module(m);
    swapguide::init_curated(m);
    swapguide::init_profiles(m);
    swapguide::init_wish(m);
    swapguide::init_cardfacts(m);
    swapguide::init_derive(m);
    swapguide::init_segments(m);
    swapguide::init_derived(m);
    swapguide::init_reasons(m);
    swapguide::init_engine(m);
    swapguide::init_capi(m);
}

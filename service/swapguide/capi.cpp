// The C-level entry point (`_capi`, common/swapguide_capi.h): the card
// colours and the wish test as C functions, for modules that ask them per
// card. Each calls the same C++ the Python functions run.
#include "cardfacts.hpp"
#include "swapguide_capi.h"
#include "wish.hpp"

namespace swapguide {

namespace {

PyObject* capi_card_colours(PyObject* info, PyObject* meta) {
    try {
        return make_str(card_colours(nb::handle(info), nb::handle(meta))).release().ptr();
    } catch (...) {
        svc::set_error_from_current();
    }
    return nullptr;
}

int capi_wishable(PyObject* card, PyObject* kinds, PyObject* oracle_meta) {
    // The Python function takes no None for these two.
    if (card == Py_None || oracle_meta == Py_None) {
        PyErr_SetString(PyExc_TypeError, "wishable(): card and oracle_meta may not be None");
        return -1;
    }
    try {
        return wishable(nb::handle(card), nb::handle(kinds), nb::handle(oracle_meta)) ? 1 : 0;
    } catch (...) {
        svc::set_error_from_current();
    }
    return -1;
}

SwapguideCAPI g_capi = {SWAPGUIDE_CAPI_VERSION, (unsigned)sizeof(SwapguideCAPI), capi_card_colours, capi_wishable,
                        nullptr, nullptr, nullptr};

}  // namespace

void init_capi(nb::module_& m) {
    // Held for the process's life: a caller's identity test can never meet
    // another object at a freed one's address.
    g_capi.py_card_colours = nb::getattr(m, "_card_colours").release().ptr();
    g_capi.py_wishable = nb::getattr(m, "wishable").release().ptr();
    g_capi.py_wish_kinds = nb::getattr(m, "wish_kinds").release().ptr();
    m.attr("_capi") = nb::steal(PyCapsule_New(&g_capi, SWAPGUIDE_CAPI_NAME, nullptr));
}

}  // namespace swapguide

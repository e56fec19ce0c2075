/* C-level entry point of service.swapguide, for modules that ask it per
 * card what colours a card is and whether a wish fetches it
 * (service.gamecoach).
 *
 * The module attribute `_capi` is a PyCapsule named SWAPGUIDE_CAPI_NAME
 * holding a `const SwapguideCAPI*` that lives as long as the module. Every
 * call needs the GIL and gives exactly what the Python function of the same
 * name gives for the same arguments (host names such as `mana_pips` are
 * still looked up on service.swapguide). A caller that finds its own binding
 * of `_card_colours` or `wishable` rebound (not `py_card_colours` /
 * `py_wishable`) must call that binding instead.
 *
 *   PyObject* cap = PyObject_GetAttrString(swapguide_module, "_capi");
 *   const SwapguideCAPI* api = (const SwapguideCAPI*)PyCapsule_GetPointer(cap, SWAPGUIDE_CAPI_NAME);
 *   if (api && api->version == SWAPGUIDE_CAPI_VERSION && api->size >= sizeof(SwapguideCAPI)) ...
 */
#ifndef SWAPGUIDE_CAPI_H
#define SWAPGUIDE_CAPI_H

#include <Python.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SWAPGUIDE_CAPI_NAME "service.swapguide._capi"
#define SWAPGUIDE_CAPI_VERSION 1u

typedef struct SwapguideCAPI {
    unsigned int version; /* SWAPGUIDE_CAPI_VERSION */
    unsigned int size;    /* sizeof(SwapguideCAPI) of the module's build */

    /* _card_colours(info, meta): a new reference to the str of colour
     * letters, or NULL with an exception set. */
    PyObject* (*card_colours)(PyObject* info, PyObject* meta);

    /* wishable(card, kinds, oracle_meta): 1 or 0, or -1 with an exception
     * set. `kinds` may be None. */
    int (*wishable)(PyObject* card, PyObject* kinds, PyObject* oracle_meta);

    /* The module's own Python functions, as bound at its import (the
     * capsule holds them for the process's life). */
    PyObject* py_card_colours;
    PyObject* py_wishable;
    /* wish_kinds, for a caller that leaves out rows it can tell add no kind. */
    PyObject* py_wish_kinds;
} SwapguideCAPI;

#ifdef __cplusplus
}
#endif

#endif /* SWAPGUIDE_CAPI_H */

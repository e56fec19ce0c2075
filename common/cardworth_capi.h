/* C-level entry point of service.cardworth, for modules that call its
 * synergy model per candidate deck (service.listforge).
 *
 * The module attribute `_capi` is a PyCapsule named CARDWORTH_CAPI_NAME
 * holding a `const CardworthCAPI*` that lives as long as the module. Every
 * call needs the GIL and gives exactly what the Python function of the same
 * name gives for the same arguments. A caller that finds `context` or
 * `adjust` of the module rebound (not `py_context` / `py_adjust`) must call
 * the Python attribute instead.
 *
 *   PyObject* cap = PyObject_GetAttrString(cardworth_module, "_capi");
 *   const CardworthCAPI* api = (const CardworthCAPI*)PyCapsule_GetPointer(cap, CARDWORTH_CAPI_NAME);
 *   if (api && api->version == CARDWORTH_CAPI_VERSION && api->size >= sizeof(CardworthCAPI)) ...
 */
#ifndef CARDWORTH_CAPI_H
#define CARDWORTH_CAPI_H

#include <Python.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CARDWORTH_CAPI_NAME "service.cardworth._capi"
#define CARDWORTH_CAPI_VERSION 1u

typedef struct CardworthCAPI {
    unsigned int version; /* CARDWORTH_CAPI_VERSION */
    unsigned int size;    /* sizeof(CardworthCAPI) of the module's build */

    /* context(cards): a new reference to the SynergyContext {"supply": ...,
     * "demand": ...} of a sequence of pool cards, or NULL with an exception
     * set. */
    PyObject* (*context)(PyObject* cards);

    /* adjust(card, ctx, payoff_scale): 0 with *delta set to the capped
     * synergy delta and, when `notes` is not NULL, *notes a new reference to
     * the list of SynergyNote tuples; -1 with an exception set (nothing
     * stored). Passing notes == NULL skips building them. */
    int (*adjust)(PyObject* card, PyObject* ctx, double payoff_scale, double* delta, PyObject** notes);

    /* blend(wr, n, prior) and ata_prior(ata, mean, sd) over plain doubles
     * (n already a game count >= 0). */
    double (*blend)(double wr, double n, double prior);
    double (*ata_prior)(double ata, double mean, double sd);

    /* The module's own Python functions (borrowed, alive with the module). */
    PyObject* py_context;
    PyObject* py_adjust;
} CardworthCAPI;

#ifdef __cplusplus
}
#endif

#endif /* CARDWORTH_CAPI_H */

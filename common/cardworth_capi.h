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

    /* Prepared cards and contexts, for scoring many candidate decks drawn
     * from one pool without reading the cards' mappings again.
     *
     * card_prepare(card): an opaque snapshot of what the pool card provides
     * and rewards (as _gives and _wants read it), or NULL with an exception
     * set. Later changes to the card's mappings are not seen.
     * context_prepared(cards, n): the context of n prepared cards (one per
     * copy), or NULL when out of memory (MemoryError set). Never fails
     * otherwise and needs no Python object.
     * adjust_prepared(card, ctx, payoff_scale): the delta of adjust(card,
     * context(cards), payoff_scale), bit for bit; cannot fail.
     * card_release / context_release free them (NULL is ignored); each
     * needs the GIL, as the prepared card holds references. A prepared
     * context borrows its cards' axis names: release it before them. */
    void* (*card_prepare)(PyObject* card);
    void (*card_release)(void* card);
    void* (*context_prepared)(void* const* cards, size_t n);
    void (*context_release)(void* ctx);
    double (*adjust_prepared)(const void* card, const void* ctx, double payoff_scale);
} CardworthCAPI;

#ifdef __cplusplus
}
#endif

#endif /* CARDWORTH_CAPI_H */

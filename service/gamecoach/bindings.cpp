// Every outside name the advisor uses, bound when the module loads and
// without a guard: one missing name makes the import fail, as a plain
// `from ... import ...` would. Calls look them up on the module each time,
// so a rebinding is honoured.
#include "gamecoach.hpp"

namespace gamecoach {

const SwapguideCAPI* g_swapguide = nullptr;

namespace {

// swapguide's `_capi`, when it is the entry point this build knows and it
// stands for the very functions bound here.
const SwapguideCAPI* swapguide_capi(nb::module_& m) {
    nb::object cap = nb::getattr(svc::import_module("service.swapguide"), "_capi", nb::none());
    if (!PyCapsule_IsValid(cap.ptr(), SWAPGUIDE_CAPI_NAME)) return nullptr;
    auto* api = static_cast<const SwapguideCAPI*>(PyCapsule_GetPointer(cap.ptr(), SWAPGUIDE_CAPI_NAME));
    if (!api) {
        PyErr_Clear();
        return nullptr;
    }
    if (api->version != SWAPGUIDE_CAPI_VERSION || api->size < sizeof(SwapguideCAPI)) return nullptr;
    if (nb::getattr(m, "_card_colours").ptr() != api->py_card_colours ||
        nb::getattr(m, "wishable").ptr() != api->py_wishable || nb::getattr(m, "wish_kinds").ptr() != api->py_wish_kinds)
        return nullptr;
    return api;  // lives as long as service.swapguide, which the bindings keep imported
}

}  // namespace

void init_bindings(nb::module_& m) {
    svc::bind_name(m, "service.tracescan", "is_free_effective_cost");
    for (const char* n : {"_card_colours", "_CHEAPER_THAN_PRINTED", "_ANSWER_PHRASE", "_TO_THE_FACE",
                          "_STATIC_HATE", "_SELF_SHIELD", "_signature_cards", "wish_kinds", "wishable"})
        svc::bind_name(m, "service.swapguide", n);
    for (const char* n : {"resolve_card", "lookup_by_name", "printed_name"}) svc::bind_name(m, "service.card_index", n);
    svc::bind_name(m, "service.mana", "mana_pips");
    for (const char* n : {"prefetch_async", "get_cached_meta"}) svc::bind_name(m, "service.oracle_text", n);
    g_swapguide = swapguide_capi(m);
}

}  // namespace gamecoach

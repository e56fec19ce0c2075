// Every outside name the advisor uses, bound when the module loads and
// without a guard: one missing name makes the import fail, as a plain
// `from ... import ...` would. Calls look them up on the module each time,
// so a rebinding is honoured.
#include "gamecoach.hpp"

namespace gamecoach {

void init_bindings(nb::module_& m) {
    svc::bind_name(m, "service.tracescan", "is_free_effective_cost");
    for (const char* n : {"_card_colours", "_CHEAPER_THAN_PRINTED", "_ANSWER_PHRASE", "_TO_THE_FACE",
                          "_STATIC_HATE", "_SELF_SHIELD", "_signature_cards", "wish_kinds", "wishable"})
        svc::bind_name(m, "service.swapguide", n);
    for (const char* n : {"resolve_card", "lookup_by_name", "printed_name"}) svc::bind_name(m, "service.card_index", n);
    svc::bind_name(m, "service.mana", "mana_pips");
    for (const char* n : {"prefetch_async", "get_cached_meta"}) svc::bind_name(m, "service.oracle_text", n);
}

}  // namespace gamecoach

// service.cardworth: the card quality prior ladder, the synergy model and
// the phrases that explain a limited deck.
#pragma once

#include <string>
#include <string_view>

#include "pyinterop.hpp"

namespace cardworth {

using svc::mod_attr;

// In this order: ladder (priors, ATA, blend), synergy (context, adjust and
// the C-level entry point), phrases (labels, plan, role and synergy notes).
void init_ladder(nb::module_& m);
void init_synergy(nb::module_& m);
void init_phrases(nb::module_& m);

// An interned str kept for the life of the process.
PyObject* istr(const char* s);

// `x or {}`-style: the value, or nullptr when it is unset (falsy).
bool is_set(nb::handle v);

// _gives(card) and _wants(card) as new dicts.
nb::dict gives_dict(nb::handle card);
nb::dict wants_dict(nb::handle card);
// context(cards)
nb::dict context_of(nb::handle cards);
// axis_label(axis)
nb::object axis_label(nb::handle axis);

}  // namespace cardworth

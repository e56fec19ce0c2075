#pragma once

#include "pyinterop.hpp"

namespace swapguide {

// The module object: its attributes (host bindings, caches) are looked up at
// call time so tests can rebind them.
extern PyObject* g_module;
inline nb::object mod_attr(const char* name) { return nb::getattr(nb::handle(g_module), name); }

void init_curated(nb::module_& m);    // curated data store, guarded service imports
void init_profiles(nb::module_& m);   // archetype profiles
void init_wish(nb::module_& m);       // wish toolbox rules
void init_cardfacts(nb::module_& m);  // card facts
void init_derive(nb::module_& m);     // answer-category derivation
void init_segments(nb::module_& m);   // rules-text segment classifier
void init_derived(nb::module_& m);    // derived sideboard entries
void init_reasons(nb::module_& m);    // swap reasons
void init_engine(nb::module_& m);     // suggest_swapguide

}  // namespace swapguide

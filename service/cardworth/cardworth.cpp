// service.cardworth: win-rate priors, the synergy model and the phrases of
// a suggested limited deck.
#include "cardworth.hpp"

#include <cstdint>
#include <cstring>
#include <map>

namespace cardworth {

PyObject* istr(const char* s) {
    // Callers pass literals: a slot per text address answers the repeats
    // (checked against the text, so a reused buffer is still right).
    struct Slot {
        const char* at = nullptr;
        const char* text = nullptr;
        PyObject* key = nullptr;
    };
    static Slot slots[256];
    Slot& slot = slots[((uintptr_t)s >> 3) & 255];
    if (slot.at == s && std::strcmp(slot.text, s) == 0) return slot.key;
    static std::map<std::string, PyObject*>* cache = new std::map<std::string, PyObject*>();
    auto it = cache->find(s);
    PyObject* k;
    if (it != cache->end()) {
        k = it->second;
    } else {
        k = PyUnicode_InternFromString(s);
        if (!k) throw nb::python_error();
        cache->emplace(s, k);
    }
    const char* text = PyUnicode_AsUTF8(k);  // lives as long as k (never freed)
    if (text) slot = Slot{s, text, k};
    else PyErr_Clear();
    return k;
}

bool is_set(nb::handle v) {
    if (!v.is_valid() || v.is_none()) return false;
    return svc::truthy(v);
}

}  // namespace cardworth

NB_MODULE(cardworth, m) {
    svc::set_this_module(m);
    cardworth::init_ladder(m);
    cardworth::init_synergy(m);
    cardworth::init_phrases(m);
}

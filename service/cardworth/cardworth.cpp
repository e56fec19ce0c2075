// service.cardworth: win-rate priors, the synergy model and the phrases of
// a suggested limited deck.
#include "cardworth.hpp"

#include <map>

namespace cardworth {

PyObject* g_module = nullptr;

PyObject* istr(const char* s) {
    static std::map<std::string, PyObject*>* cache = new std::map<std::string, PyObject*>();
    auto it = cache->find(s);
    if (it != cache->end()) return it->second;
    PyObject* k = PyUnicode_InternFromString(s);
    if (!k) throw nb::python_error();
    cache->emplace(s, k);
    return k;
}

nb::object get(nb::handle mapping, PyObject* key) {
    if (PyDict_Check(mapping.ptr())) {
        PyObject* v = nullptr;
        int r = PyDict_GetItemRef(mapping.ptr(), key, &v);
        if (r < 0) throw nb::python_error();
        return r ? nb::steal(v) : nb::none();
    }
    return mapping.attr("get")(nb::handle(key));
}

bool is_set(nb::handle v) {
    if (!v.is_valid() || v.is_none()) return false;
    return svc::truthy(v);
}

}  // namespace cardworth

NB_MODULE(cardworth, m) {
    cardworth::g_module = m.ptr();
    cardworth::init_ladder(m);
    cardworth::init_synergy(m);
    cardworth::init_phrases(m);
}

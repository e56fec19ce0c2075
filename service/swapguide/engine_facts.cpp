#include "engine_facts.hpp"

#include <string>
#include <unordered_map>

#include "cardfacts.hpp"
#include "derive.hpp"
#include "derived.hpp"
#include "textutil.hpp"

namespace swapguide {

namespace {

// ---- table indexes ---------------------------------------------------------
//
// The curated tables hold thousands of names and a lookup that misses scans
// every key for a front face; an index per table answers both in one probe.
// A dict watcher drops an index as soon as its table changes in any way.

int g_watcher = -1;

struct TableIndex {
    PyObject* table = nullptr;  // strong reference while indexed
    bool valid = false;
    bool usable = false;
    std::unordered_map<std::string, PyObject*> exact;  // str key -> value (borrowed)
    std::unordered_map<std::string, PyObject*> front;  // front face -> first entry's value
};

constexpr int kSlots = 4;
TableIndex g_index[kSlots];
unsigned g_next_slot = 0;

int on_dict_event(PyDict_WatchEvent, PyObject* d, PyObject*, PyObject*) {
    for (auto& ix : g_index)
        if (ix.table == d) ix.valid = false;
    return 0;
}

void build(TableIndex& ix) {
    ix.exact.clear();
    ix.front.clear();
    ix.usable = true;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(ix.table, &pos, &k, &v)) {
        if (!PyUnicode_Check(k)) continue;
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(k, &n);
        if (!p) {  // lone surrogates: leave this table to the plain lookup
            PyErr_Clear();
            ix.usable = false;
            return;
        }
        std::string_view s(p, (size_t)n);
        ix.exact.emplace(std::string(s), v);
        if (svc::starts_with(s, "_")) continue;
        ix.front.emplace(std::string(svc::py_strip(s.substr(0, s.find(" // ")))), v);
    }
    ix.valid = true;
}

TableIndex* index_for(PyObject* table) {
    if (g_watcher < 0) return nullptr;
    for (auto& ix : g_index) {
        if (ix.table != table) continue;
        if (!ix.valid) build(ix);
        return ix.usable ? &ix : nullptr;
    }
    TableIndex& ix = g_index[g_next_slot++ % kSlots];
    if (ix.table) {
        PyDict_Unwatch(g_watcher, ix.table);
        Py_DECREF(ix.table);
        ix.table = nullptr;
    }
    if (PyDict_Watch(g_watcher, table) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    Py_INCREF(table);
    ix.table = table;
    build(ix);
    return ix.usable ? &ix : nullptr;
}

// ---- derived facts remembered across calls -----------------------------------
//
// A derived category or sideboard entry depends only on the card's name, its
// rules-text entry and (for a creature) its card-index mana value, so it is
// kept under exactly those.

PyObject* g_cache = nullptr;  // dict, also the module attribute _ENGINE_FACTS
constexpr Py_ssize_t kCacheMax = 20000;

PyObject* g_tag_category = nullptr;
PyObject* g_tag_entry = nullptr;

// The cached value under `key` (borrowed), or nullptr.
PyObject* cache_get(nb::handle key) {
    PyObject* v = PyDict_GetItemWithError(g_cache, key.ptr());
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return v;
}

void cache_put(nb::handle key, nb::handle value) {
    if (PyDict_GET_SIZE(g_cache) >= kCacheMax) PyDict_Clear(g_cache);
    if (PyDict_SetItem(g_cache, key.ptr(), value.ptr()) < 0) throw nb::python_error();
}

// A tuple key, or an invalid object when one of the parts is unhashable.
nb::object make_key(std::initializer_list<nb::handle> parts) {
    for (nb::handle p : parts) {
        if (PyObject_Hash(p.ptr()) == -1) {
            PyErr_Clear();
            return nb::object();
        }
    }
    PyObject* t = PyTuple_New((Py_ssize_t)parts.size());
    if (!t) throw nb::python_error();
    Py_ssize_t i = 0;
    for (nb::handle p : parts) PyTuple_SET_ITEM(t, i++, nb::borrow(p).release().ptr());
    return nb::steal(t);
}

nb::object derive_category_cached(const std::string& k, nb::handle meta) {
    nb::object lower = lower_str(make_str(k), "name");
    nb::object e = mget(meta, lower);
    if (!svc::truthy(e)) return nb::none();
    nb::object key = make_key({g_tag_category, lower, mget(e, key::text), mget(e, key::type_line)});
    if (!key.is_valid()) return derive_category(make_str(k), meta);
    if (PyObject* hit = cache_get(key)) return nb::borrow(hit);
    nb::object cat = derive_category(make_str(k), meta);
    cache_put(key, cat);
    return cat;
}

// What derivation reads of a card: its first non-empty rules-text entry over
// the name's spellings, and the index's mana value of a creature.
nb::object entry_fingerprint(nb::handle name, nb::handle meta) {
    nb::object entry = nb::none();
    for (const auto& k : name_keys(name)) {
        nb::str ks = make_str(k);
        nb::object e = mget(meta, ks);
        if (!svc::truthy(e)) e = mget(meta, lower_str(ks, "name"));
        if (svc::truthy(e)) {
            entry = e;
            break;
        }
    }
    nb::object text = nb::none(), tl = nb::none(), cmc = nb::none();
    if (!entry.is_none()) {
        text = mget(entry, key::text);
        tl = mget(entry, key::type_line);
        std::string tl8 = lower_or_empty(tl, "type_line");
        std::string front = tl8.substr(0, tl8.find("//"));
        if (contains(front, "creature")) cmc = index_mv(name);
    }
    return make_key({g_tag_entry, name, text, tl, cmc});
}

// Whether derivation refuses the name outright (blank, or on the skip set).
// The skip set is a module attribute that may be refilled or rebound, so it
// is asked on every call rather than folded into a remembered entry.
bool refused_name(nb::handle name) {
    nb::object key = lower_str(stripped_str(name, "name"), "name");
    if (PyUnicode_GET_LENGTH(key.ptr()) == 0) return true;
    int skipped = PySequence_Contains(derive_skip().ptr(), key.ptr());
    if (skipped < 0) throw nb::python_error();
    return skipped != 0;
}

nb::object derive_guarded(nb::handle name, nb::handle meta) {
    try {
        return derive_sb_entry(name, meta);
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
    } catch (const nb::builtin_exception&) {
    } catch (const nb::cast_error&) {
    }
    return nb::none();
}

}  // namespace

nb::object fast_lookup(nb::handle table, nb::handle name) {
    if (table.is_none() || !PyDict_CheckExact(table.ptr())) return lookup(table, name);
    // The spellings first: nothing between finding the index and reading it
    // may run interpreter code.
    std::vector<std::string> keys = name_keys(name);
    TableIndex* ix = index_for(table.ptr());
    if (!ix) return lookup(table, name);
    for (const auto& k : keys) {
        auto it = ix->exact.find(k);
        if (it != ix->exact.end() && it->second != Py_None) return nb::borrow(it->second);
    }
    if (keys.empty()) return nb::none();
    auto it = ix->front.find(keys.back());
    return it == ix->front.end() ? nb::none() : nb::borrow(it->second);
}

nb::object fast_category_of(nb::handle name, nb::handle main_cats_db, nb::handle oracle_meta) {
    nb::object hit = fast_lookup(main_cats_db, name);
    if (svc::truthy(hit)) return hit;
    for (const auto& k : name_keys(name)) {
        nb::object cat = derive_category_cached(k, oracle_meta);
        if (svc::truthy(cat)) return cat;
    }
    return nb::none();
}

nb::object fast_sb_entry(nb::handle sb_tags_db, nb::handle name, nb::handle oracle_meta) {
    nb::object hit = fast_lookup(sb_tags_db, name);
    if (!hit.is_none()) return hit;
    nb::object key;
    try {
        if (refused_name(name)) return nb::none();
        key = entry_fingerprint(name, oracle_meta);
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        return nb::none();  // derivation would fail on the same data
    }
    if (!key.is_valid()) return derive_guarded(name, oracle_meta);
    if (PyObject* cached = cache_get(key)) return nb::borrow(cached);
    nb::object entry = derive_guarded(name, oracle_meta);
    cache_put(key, entry);
    return entry;
}

void init_engine_facts(nb::module_& m) {
    if (g_watcher < 0) {
        g_watcher = PyDict_AddWatcher(on_dict_event);
        if (g_watcher < 0) PyErr_Clear();  // no watcher slot: plain lookups
    }
    g_cache = PyDict_New();
    if (!g_cache) throw nb::python_error();
    m.attr("_ENGINE_FACTS") = nb::borrow(g_cache);
    g_tag_category = PyUnicode_InternFromString("category");
    g_tag_entry = PyUnicode_InternFromString("entry");
    if (!g_tag_category || !g_tag_entry) throw nb::python_error();
}

}  // namespace swapguide

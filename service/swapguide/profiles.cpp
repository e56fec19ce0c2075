// Archetype profiles: hand-entered seed profiles per format, united with the
// structural profile the host derives from the cached archetype index.
#include "profiles.hpp"

#include "curated.hpp"

namespace swapguide {

namespace {

const char* const kSeedFields[] = {"min_permanent_mv", "min_creature_toughness", "creature_count",
                                   "planeswalker_count", "makes_tokens"};
const char* const kFillFields[] = {"colors_seen",        "permanent_colors", "min_permanent_mv",
                                   "min_creature_toughness", "creature_count", "artifact_count",
                                   "enchantment_count",  "planeswalker_count", "makes_tokens"};


double as_double(nb::handle h) {
    double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

double cache_seconds() { return as_double(mod_attr("_PROFILE_CACHE_SECONDS")); }

// Whether `cache[key]` is non-empty and younger than the cache lifetime.
nb::object fresh(const char* cache, const char* times, nb::handle key) {
    nb::object have = py::get(mod_attr(cache), key);
    if (!svc::truthy(have)) return nb::object();
    double stored = as_double(py::get(mod_attr(times), key, nb::int_(0)));
    if (py::monotonic() - stored < cache_seconds()) return have;
    return nb::object();
}

void store(const char* cache, const char* times, nb::handle key, nb::handle value) {
    mod_attr(cache)[key] = value;
    mod_attr(times)[key] = nb::float_(py::monotonic());
}

// The cached index of `fmt` only, never the network; {} when there is none.
nb::object cached_index(nb::handle fmt) {
    nb::object fetch = mod_attr("fetch_format_index");
    nb::object idx = fetch(fmt, nb::arg("cache_only") = true);
    return py::or_(idx, nb::dict());
}

nb::object index_archetypes(nb::handle idx) { return py::or_list(py::get(idx, "archetypes")); }

nb::object entry_name_lower(nb::handle entry) { return py::lower(py::or_str(py::get(entry, "name"))); }

// str(n or "").strip().lower()
nb::object norm_card(nb::handle n) {
    nb::object s = nb::str(py::or_str(n));
    return py::lower(py::strip(s));
}

nb::object sorted_union(nb::handle a, nb::handle b) {
    nb::object all = nb::steal(PySet_New(nullptr));
    svc::check(all.is_valid());
    for (nb::handle src : {a, b})
        for (nb::handle t : src) svc::check(PySet_Add(all.ptr(), t.ptr()) == 0);
    nb::object out = nb::steal(PySequence_List(all.ptr()));
    svc::check(out.is_valid());
    svc::check(PyList_Sort(out.ptr()) == 0);
    return out;
}

bool is_gap(nb::handle merged, nb::handle key) {
    PyObject* v = PyDict_GetItemWithError(merged.ptr(), key.ptr());
    if (!v) {
        if (PyErr_Occurred()) throw nb::python_error();
        return true;
    }
    return v == Py_None || (PyUnicode_Check(v) && PyUnicode_GetLength(v) == 0);
}

}  // namespace

nb::object archetype_profiles() {
    return first_fill("_ARCHETYPE_PROFILES", [] {
        nb::object seed = mod_attr("_load_json")("archetypes_seed.json");
        nb::dict table;
        if (PyDict_Check(seed.ptr())) {
            // A snapshot of the items: the loop runs Python code (truthiness,
            // hashing) that could change the dict and free what it lends.
            nb::object items = nb::steal(PyDict_Items(seed.ptr()));
            svc::check(items.is_valid());
            for (nb::handle kv : items) {
                PyObject* k = PyTuple_GET_ITEM(kv.ptr(), 0);
                PyObject* v = PyTuple_GET_ITEM(kv.ptr(), 1);
                nb::handle fmt(k), entries(v);
                if (PyUnicode_Check(k) && PyUnicode_GetLength(k) > 0 && PyUnicode_ReadChar(k, 0) == '_') continue;
                if (!PyList_Check(v)) continue;
                for (nb::handle entry : entries) {
                    if (!PyDict_Check(entry.ptr())) continue;
                    nb::object name = py::get(entry, "name");
                    if (!svc::truthy(name)) continue;
                    nb::dict prof;
                    prof["format"] = fmt;
                    prof["tags"] = py::or_list(py::get(entry, "tags"));
                    prof["colors"] = py::or_str(py::get(entry, "colors"));
                    prof["colors_seen"] = py::or_str(py::get(entry, "colors_seen"));
                    for (const char* f : kSeedFields) prof[f] = py::get(entry, f);
                    nb::object list = py::get(table, name);
                    if (list.is_none()) {
                        list = nb::list();
                        table[name] = list;
                    }
                    svc::check(PyList_Append(list.ptr(), prof.ptr()) == 0);
                }
            }
        }
        nb::setattr(nb::handle(g_module), "_ARCHETYPE_PROFILES", table);
    });
}

nb::object pick_profile(nb::handle profiles_by_name, nb::handle opp_archetype, nb::handle your_format) {
    nb::object list = py::get(profiles_by_name, opp_archetype);
    if (!svc::truthy(list)) return nb::none();
    for (nb::handle p : list)
        if (py::eq(py::get(p, "format"), your_format)) return nb::borrow(p);
    for (nb::handle p : list)
        if (svc::truthy(py::get(p, "tags"))) return nb::borrow(p);
    for (nb::handle p : list) return nb::borrow(p);
    return nb::none();
}

nb::object derived_profile(nb::handle name, nb::handle fmt) {
    if (mod_attr("derive_profile").is_none()) return nb::dict();
    nb::object name_low = py::lower(py::or_str(name));
    nb::object key = nb::make_tuple(py::or_str(fmt), name_low);
    if (nb::object hit = fresh("_DERIVED_CACHE", "_DERIVED_TIMES", key); hit.is_valid()) return hit;

    nb::object derived = nb::dict();
    try {
        nb::object idx = cached_index(fmt);
        for (nb::handle entry : index_archetypes(idx)) {
            if (!py::eq(entry_name_lower(entry), name_low)) continue;
            mod_attr("prefetch_async")(mod_attr("staple_names")(entry));
            nb::object got = mod_attr("derive_profile")(entry);
            // A host answer of another shape counts as no profile.
            derived = PyDict_Check(got.ptr()) ? got : nb::object(nb::dict());
            break;
        }
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        derived = nb::dict();
    }

    // Profiles made while the rules-text cache was still cold are not kept.
    bool complete = true;
    PyObject* cov = PyDict_GetItemString(derived.ptr(), "text_coverage");
    if (cov) {
        nb::float_ one(1.0);
        int r = PyObject_RichCompareBool(cov, one.ptr(), Py_GE);
        if (r < 0) PyErr_Clear();
        complete = r == 1;
    }
    if (complete) store("_DERIVED_CACHE", "_DERIVED_TIMES", key, derived);
    return derived;
}

nb::object with_derived(nb::handle profile, nb::handle name, nb::handle fmt) {
    nb::object derived = mod_attr("_derived_profile")(name, fmt);
    if (!svc::truthy(derived)) return nb::borrow(profile);
    nb::dict merged;
    if (svc::truthy(profile)) {
        // A shallow copy: the table's own profile and tag list stay as they are.
        PyObject* copy = PyDict_Check(profile.ptr()) ? PyDict_Copy(profile.ptr())
                                                     : PyObject_CallOneArg((PyObject*)&PyDict_Type, profile.ptr());
        svc::check(copy != nullptr);
        merged = nb::steal<nb::dict>(copy);
    } else {
        merged["format"] = fmt;
        merged["tags"] = nb::list();
        merged["colors"] = "";
        merged["colors_seen"] = "";
    }
    merged["tags"] = sorted_union(py::or_list(py::get(merged, "tags")), py::or_list(py::get(derived, "tags")));
    for (const char* f : kFillFields) {
        nb::str k(f);
        if (!is_gap(merged, k)) continue;
        PyObject* v = PyDict_GetItemWithError(derived.ptr(), k.ptr());
        if (v) merged[k] = nb::handle(v);
        else if (PyErr_Occurred()) throw nb::python_error();
    }
    return merged;
}

bool in_index(nb::handle name, nb::handle fmt) {
    nb::object idx;
    try {
        idx = cached_index(fmt);
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        return false;
    }
    nb::object want = py::lower(py::or_str(name));
    for (nb::handle entry : index_archetypes(idx))
        if (py::eq(entry_name_lower(entry), want)) return true;
    return false;
}

nb::object signature_cards(nb::handle fmt) {
    nb::object key = py::strip(py::or_str(fmt)).attr("title")();
    if (nb::object hit = fresh("_SIGNATURES", "_SIGNATURE_TIMES", key); hit.is_valid()) return hit;

    nb::object names = nb::steal(PySet_New(nullptr));
    svc::check(names.is_valid());
    const double core = as_double(mod_attr("_CORE_PRESENCE"));
    auto add = [&](nb::handle n) {
        nb::object s = norm_card(n);
        if (svc::truthy(s)) svc::check(PySet_Add(names.ptr(), s.ptr()) == 0);
    };
    try {
        nb::object idx = cached_index(key);
        for (nb::handle entry : index_archetypes(idx)) {
            for (nb::handle row : py::or_list(py::get(entry, "signature"))) add(py::get(row, "n"));
            for (nb::handle row : py::or_list(py::get(entry, "main"))) {
                nb::object p = py::or_(py::get(row, "p"), nb::int_(0));
                PyObject* pf = PyNumber_Float(p.ptr());
                if (!pf) {
                    // Only a presence that is no number is skipped; other errors
                    // abandon the whole set.
                    if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError)) {
                        PyErr_Clear();
                        continue;
                    }
                    throw nb::python_error();
                }
                double pv = PyFloat_AS_DOUBLE(pf);
                Py_DECREF(pf);
                if (pv < core) continue;
                add(py::get(row, "n"));
            }
        }
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        names = nb::steal(PySet_New(nullptr));
        svc::check(names.is_valid());
    }
    store("_SIGNATURES", "_SIGNATURE_TIMES", key, names);
    return names;
}

nb::object archetype_tags(nb::handle opp_archetype, nb::handle your_format) {
    // Through the module, like the engine, so a rebound step is the one used.
    nb::object picked = mod_attr("_pick_profile")(mod_attr("_archetype_profiles")(), opp_archetype, your_format);
    nb::object prof = mod_attr("_with_derived")(picked, opp_archetype, your_format);
    if (!svc::truthy(prof)) return nb::list();
    nb::object tags = py::get(prof, "tags");
    if (!svc::truthy(tags)) return nb::list();
    return nb::list(tags);
}

void init_profiles(nb::module_& m) {
    m.attr("_CORE_PRESENCE") = 70.0;
    m.attr("_PROFILE_CACHE_SECONDS") = 300;
    m.attr("_ARCHETYPE_PROFILES") = nb::none();
    m.attr("_SIGNATURES") = nb::dict();
    m.attr("_SIGNATURE_TIMES") = nb::dict();
    m.attr("_DERIVED_CACHE") = nb::dict();
    m.attr("_DERIVED_TIMES") = nb::dict();

    m.def("_archetype_profiles", &archetype_profiles);
    m.def("_pick_profile", &pick_profile, nb::arg("profiles_by_name"), nb::arg("opp_archetype").none(),
          nb::arg("your_format").none());
    m.def("_derived_profile", &derived_profile, nb::arg("name").none(), nb::arg("fmt").none());
    m.def("_with_derived", &with_derived, nb::arg("profile").none(), nb::arg("name").none(),
          nb::arg("fmt").none());
    m.def("_in_index", &in_index, nb::arg("name").none(), nb::arg("fmt").none());
    m.def("_signature_cards", &signature_cards, nb::arg("fmt").none());
    m.def("archetype_tags", &archetype_tags, nb::arg("opp_archetype").none(), nb::arg("your_format").none(),
          nb::sig("def archetype_tags(opp_archetype: str | None, your_format: str | None) -> list[str]"));
}

}  // namespace swapguide

// The archetype seed: where its loose file lives, how it is read (through
// the sideboard guide's curated-data loader when that loads), and the cache
// that keeps it for the life of the process.
#include "decknamer.hpp"

using namespace nb::literals;

namespace decknamer {

namespace {

constexpr const char* kSeedName = "archetypes_seed.json";

bool is_frozen(nb::handle sys) {
    return svc::truthy(nb::getattr(sys, "frozen", nb::bool_(false)));
}

nb::object seed_path() {
    nb::object sys = mod_attr("sys");
    nb::object path = mod_attr("os").attr("path");
    if (is_frozen(sys)) {
        PyObject* meipass = nullptr;
        if (PyObject_GetOptionalAttrString(sys.ptr(), "_MEIPASS", &meipass) < 0) throw nb::python_error();
        nb::object base = meipass ? nb::steal(meipass) : path.attr("dirname")(sys.attr("executable"));
        nb::object in_data = path.attr("join")(base, "data", kSeedName);
        if (svc::truthy(path.attr("exists")(in_data))) return in_data;
        nb::object beside = path.attr("join")(base, kSeedName);
        if (svc::truthy(path.attr("exists")(beside))) return beside;
        return in_data;
    }
    nb::object here = path.attr("abspath")(mod_attr("__file__"));
    nb::object root = path.attr("dirname")(path.attr("dirname")(here));
    return path.attr("join")(root, "data", kSeedName);
}

nb::object read_seed() {
    nb::object loader;
    try {
        loader = svc::import_name("service.swapguide", "load_curated");
    } catch (nb::python_error& e) {
        // Any failure of the import means no loader; only interpreter exits pass.
        if (!svc::is_ordinary(e)) throw;
    }
    if (loader.is_valid()) {
        nb::object got = loader(kSeedName);
        if (svc::truthy(got)) return got;
    }
    nb::object f = mod_attr("io").attr("open")(mod_attr("_seed_path")(), "r", "encoding"_a = "utf-8");
    return svc::with_closing(f, [&] { return mod_attr("json").attr("load")(f); });
}

nb::dict load_archetypes(nb::handle format_filter) {
    nb::object cache = mod_attr("_seed_cache");
    if (cache.is_none()) {
        nb::object seed = mod_attr("_read_seed")();
        // A seed that is not an object could never be walked; keeping it
        // would fail every later call the same way.
        if (!PyDict_Check(seed.ptr()))
            svc::raise(PyExc_TypeError, "the archetype seed is not a JSON object");
        nb::setattr(svc::this_module(), "_seed_cache", seed);
        cache = seed;
    }
    if (!PyDict_Check(cache.ptr())) svc::raise(PyExc_TypeError, "the archetype seed is not a JSON object");
    nb::dict out;
    if (svc::truthy(format_filter)) {
        PyObject* v = PyDict_GetItemWithError(cache.ptr(), format_filter.ptr());
        if (!v && PyErr_Occurred()) throw nb::python_error();
        out[format_filter] = v ? nb::borrow(v) : nb::object(nb::list());
        return out;
    }
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(cache.ptr(), &pos, &k, &v)) {
        if (PyUnicode_Check(k) && PyUnicode_GetLength(k) > 0 && PyUnicode_ReadChar(k, 0) == '_') continue;
        svc::check(PyDict_SetItem(out.ptr(), k, v) == 0);
    }
    return out;
}

}  // namespace

void init_seed(nb::module_& m) {
    for (const char* name : {"io", "os", "sys", "json"}) m.attr(name) = svc::import_module(name);
    m.attr("_seed_cache") = nb::none();
    m.def("_seed_path", &seed_path, nb::sig("def _seed_path() -> str"));
    m.def("_read_seed", &read_seed, nb::sig("def _read_seed() -> dict"));
    m.def("load_archetypes", &load_archetypes, "format_filter"_a.none() = nb::none(),
          nb::sig("def load_archetypes(format_filter: str | None = None) -> dict[str, list[dict]]"));
}

}  // namespace decknamer

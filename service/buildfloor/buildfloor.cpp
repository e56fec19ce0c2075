// service.buildfloor: is this build below the minimum supported version in
// the host's configuration? Fails open on anything short of a clear answer.
#include <string>

#include "pyinterop.hpp"
#include "textutil.hpp"

namespace {

PyObject* g_module = nullptr;

nb::object attr(const char* name) { return nb::getattr(nb::handle(g_module), name); }

// Sign of `_compare(a, b)` as Python would test it against 0.
int compare_sign(nb::handle a, nb::handle b) {
    nb::object r = attr("_compare")(a, b);
    nb::int_ zero(0);
    int gt = PyObject_RichCompareBool(r.ptr(), zero.ptr(), Py_GT);
    svc::check(gt >= 0);
    if (gt) return 1;
    int lt = PyObject_RichCompareBool(r.ptr(), zero.ptr(), Py_LT);
    svc::check(lt >= 0);
    return lt ? -1 : 0;
}

nb::str required_version(nb::handle config) {
    nb::object cfg = svc::truthy(config) ? nb::borrow(config) : nb::object(nb::dict());
    nb::object version_re = attr("_VERSION_RE");
    nb::tuple keys = nb::tuple(attr("_MINIMUM_KEYS"));
    nb::str best("");
    bool have_best = false;
    for (nb::handle key : keys) {
        nb::object value = cfg.attr("get")(key);
        std::string raw;
        if (svc::truthy(value)) raw = std::string(svc::py_strip(svc::to_str(value)));
        nb::str raw_s(raw.data(), raw.size());
        if (version_re.attr("match")(raw_s).is_none()) continue;
        if (!have_best || compare_sign(raw_s, best) > 0) {
            best = raw_s;
            have_best = true;
        }
    }
    return best;
}

bool is_outdated(nb::handle config, nb::handle current) {
    nb::str minimum = required_version(config);
    if (nb::len(minimum) == 0) return false;
    try {
        nb::object version = svc::truthy(current) ? nb::borrow(current) : attr("__version__");
        return compare_sign(version, minimum) < 0;
    } catch (nb::python_error& e) {
        // Fail open on ordinary errors; interruptions and exit requests pass.
        if (e.matches(PyExc_Exception)) return false;
        throw;
    }
}

nb::dict status(nb::handle config) {
    nb::dict out;
    out["outdated"] = is_outdated(config, nb::str(""));
    out["current"] = attr("__version__");
    out["minimum"] = required_version(config);
    return out;
}

}  // namespace

NB_MODULE(buildfloor, m) {
    g_module = m.ptr();
    m.attr("re") = svc::import_module("re");
    svc::bind_name(m, "service.branding", "__version__");
    svc::bind_name(m, "service.updater", "_compare");
    m.attr("_VERSION_RE") = svc::compile_re(R"re(^\d+\.\d+(\.\d+)*$)re");
    m.attr("_MINIMUM_KEYS") = nb::make_tuple("min_client_version", "update_min_supported_version");

    m.def("required_version", &required_version, nb::arg("config").none(),
          nb::sig("def required_version(config: collections.abc.Mapping[str, typing.Any] | None) -> str"));
    m.def("is_outdated", &is_outdated, nb::arg("config").none(), nb::arg("current").none() = "",
          nb::sig("def is_outdated(config: collections.abc.Mapping[str, typing.Any] | None, "
                  "current: str | None = '') -> bool"));
    m.def("status", &status, nb::arg("config").none(),
          nb::sig("def status(config: collections.abc.Mapping[str, typing.Any] | None) -> dict[str, typing.Any]"));
}

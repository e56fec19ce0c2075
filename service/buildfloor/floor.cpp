// The version floor: the highest well-formed minimum in the host's
// configuration, compared with the running build through the host's own
// `_compare` (looked up at call time, as every name here is).
#include <string>

#include "buildfloor.hpp"
#include "textutil.hpp"

namespace buildfloor {

namespace {

using svc::mod_attr;

// Sign of `_compare(a, b)` as Python would test it against 0.
int compare_sign(nb::handle a, nb::handle b) {
    nb::object r = mod_attr("_compare")(a, b);
    nb::int_ zero(0);
    if (svc::compare(r, zero, Py_GT)) return 1;
    return svc::compare(r, zero, Py_LT) ? -1 : 0;
}

nb::str required_version(nb::handle config) {
    nb::object cfg = svc::truthy(config) ? nb::borrow(config) : nb::object(nb::dict());
    nb::object version_re = mod_attr("_VERSION_RE");
    nb::tuple keys = nb::tuple(mod_attr("_MINIMUM_KEYS"));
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
        nb::object version = svc::truthy(current) ? nb::borrow(current) : mod_attr("__version__");
        return compare_sign(version, minimum) < 0;
    } catch (nb::python_error& e) {
        // Fail open on ordinary errors; interruptions and exit requests pass.
        if (svc::is_ordinary(e)) return false;
        throw;
    }
}

nb::dict status(nb::handle config) {
    nb::dict out;
    out["outdated"] = is_outdated(config, nb::str(""));
    out["current"] = mod_attr("__version__");
    out["minimum"] = required_version(config);
    return out;
}

}  // namespace

void init_floor(nb::module_& m) {
    m.def("required_version", &required_version, nb::arg("config").none(),
          nb::sig("def required_version(config: collections.abc.Mapping[str, typing.Any] | None) -> str"));
    m.def("is_outdated", &is_outdated, nb::arg("config").none(), nb::arg("current").none() = "",
          nb::sig("def is_outdated(config: collections.abc.Mapping[str, typing.Any] | None, "
                  "current: str | None = '') -> bool"));
    m.def("status", &status, nb::arg("config").none(),
          nb::sig("def status(config: collections.abc.Mapping[str, typing.Any] | None) -> dict[str, typing.Any]"));
}

}  // namespace buildfloor

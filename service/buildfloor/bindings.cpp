// Host bindings and constants; a missing host name fails the import.
#include "buildfloor.hpp"

namespace buildfloor {

void init_bindings(nb::module_& m) {
    m.attr("re") = svc::import_module("re");
    svc::bind_name(m, "service.branding", "__version__");
    svc::bind_name(m, "service.updater", "_compare");
    m.attr("_VERSION_RE") = svc::compile_re(R"re(^\d+\.\d+(\.\d+)*$)re");
    m.attr("_MINIMUM_KEYS") = nb::make_tuple("min_client_version", "update_min_supported_version");
}

}  // namespace buildfloor

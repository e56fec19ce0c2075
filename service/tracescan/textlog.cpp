// Text-log (mtgo.log) line patterns, markers, draft JSON repair and the
// choice of the active log.
#include <algorithm>
#include <string>
#include <vector>

#include "mtgo_log_patterns.hpp"
#include "tracescan.hpp"

namespace tracescan {
namespace {

// Bound at import: first use from a watcher thread must not import.
PyObject* g_json_loads = nullptr;
PyObject* g_glob = nullptr;
PyObject* g_getmtime = nullptr;

nb::object parse_draft_json(nb::handle blob_h) {
    auto blob = svc::as_utf8(blob_h);
    if (!blob) {
        svc::raise_type_error("blob", "str", blob_h);
    }
    // MTGO drops the outermost closing braces of these messages.
    long long open = std::count(blob->begin(), blob->end(), '{');
    long long close = std::count(blob->begin(), blob->end(), '}');
    std::string text = *blob;
    if (open > close) text.append((size_t)(open - close), '}');
    try {
        return nb::handle(g_json_loads)(svc::decode_replace(text));
    } catch (nb::python_error& e) {
        // Interrupts and exit requests are not parse failures.
        if (!svc::is_ordinary(e)) throw;
        return nb::none();
    }
}

nb::object find_active_mtgo_log() {
    nb::object pattern = svc::mod_attr("MTGO_TEXT_LOG_GLOB");
    nb::handle getmtime(g_getmtime);
    nb::list paths = nb::list(nb::handle(g_glob)(pattern));
    if (nb::len(paths) == 0) return nb::str("");
    struct Entry {
        double mtime;
        size_t order;
        nb::object path;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < nb::len(paths); ++i) {
        nb::object p = paths[i];
        double t = nb::cast<double>(nb::float_(getmtime(p)));
        entries.push_back({t, i, p});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
    return entries.front().path;
}

}  // namespace

void init_textlog(nb::module_& m) {
    g_json_loads = svc::import_name("json", "loads").release().ptr();
    g_glob = svc::import_name("glob", "glob").release().ptr();
    g_getmtime = svc::import_name("os.path", "getmtime").release().ptr();
    using namespace svc::mtgo_log;
    for (const Named& p : kDispatchPatterns) m.attr(p.name) = svc::compile_re(p.text);
    for (const Named& p : kScannerPatterns) m.attr(p.name) = svc::compile_re(p.text);
    for (const Named& p : kScannerMarkers) m.attr(p.name) = nb::str(p.text.data(), p.text.size());

    m.def("_parse_draft_json", &parse_draft_json, nb::arg("blob"));
    m.def("find_active_mtgo_log", &find_active_mtgo_log, nb::sig("def find_active_mtgo_log() -> str"));
}

}  // namespace tracescan

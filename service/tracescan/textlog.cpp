// Text-log (mtgo.log) line patterns, markers, draft JSON repair and the
// choice of the active log.
#include <algorithm>
#include <string>
#include <vector>

#include "module.hpp"

namespace tracescan {
namespace {

// Bound at import: first use from a watcher thread must not import.
PyObject* g_json_loads = nullptr;
PyObject* g_glob = nullptr;
PyObject* g_getmtime = nullptr;

nb::object parse_draft_json(nb::handle blob_h) {
    auto blob = svc::as_utf8(blob_h);
    if (!blob) {
        PyErr_Format(PyExc_TypeError, "blob must be str, not %s", Py_TYPE(blob_h.ptr())->tp_name);
        throw nb::python_error();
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
        if (!e.matches(PyExc_Exception)) throw;
        return nb::none();
    }
}

nb::object find_active_mtgo_log() {
    nb::handle m(g_module);
    nb::object pattern = nb::getattr(m, "MTGO_TEXT_LOG_GLOB");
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
    m.attr("GAME_STATE_RE") = svc::compile_re(R"re(\[INF\] \(Twitch Info\|Game Play Status Update for Game ID: (\d+), Match ID: (\d+)(?:, Event ID: (\d+))?[^)]*\) (\{.*\}))re");
    m.attr("DRAFT_PACK_RE") = svc::compile_re(R"re(FlsBoosterDraftPendingPickMessage[^)]*\) Processor: \w+ Message: (\{.*\}) Receiver:)re");
    m.attr("DRAFT_PICK_RE") = svc::compile_re(R"re(FlsBoosterDraftPickSucceededMessage[^)]*\) Processor: \w+ Message: (\{.*\}) Receiver:)re");
    m.attr("DRAFT_DONE_RE") = svc::compile_re(R"re(FlsTournamentStartDeckBuildingMessage(?! in \w*NotJoined)|Draft State Changed[^)]*to DraftFinishedState)re");
    m.attr("DECK_USED_RE") = svc::compile_re(R"re(\(Twitch Info\|Username:\s*(\S+)\s+Deck Used in Game ID:\s*(\d+)\)\s*(\[.*\]))re");
    m.attr("TIMESTAMPED_LINE_RE") = svc::compile_re(R"re(^\d\d:\d\d:\d\d )re");
    m.attr("LEAGUE_PANEL_RE") = svc::compile_re(R"re((?:Creating GameDetailsView|Join Event|Flip To Details Side|Flip To Game Side: (?:LeagueDraftViewModel|LeagueDeckBuildingViewModel))\) (?:Details: )?League\b)re");
    m.attr("EVENT_TOKEN_KV_RE") = svc::compile_re(R"re(^EventToken=(\S+))re");
    m.attr("EVENT_ID_KV_RE") = svc::compile_re(R"re(^EventId=(\d+))re");
    m.attr("MATCH_ID_KV_RE") = svc::compile_re(R"re(^Match Id:(\d+))re");
    m.attr("LEAGUE_TOKEN_KV_RE") = svc::compile_re(R"re(^League Token=(\S+))re");
    m.attr("LEAGUE_POOL_GRANT_RE") = svc::compile_re(R"re(League User Initial Grant\).*?league:\s*(\d+),\s*unique catalog ids:\s*(\d+))re");
    m.attr("LEAGUE_POOL_ROW_RE") = svc::compile_re(R"re(^CatalogID:\s*(\d+),\s*AddedQuantity:\s*(\d+))re");

    m.attr("GAME_MGMT_HEADER_MARKER") = nb::str("(Game Management|");
    m.attr("LEAGUE_JOIN_REQ_MARKER") = nb::str("FlsLeagueUserJoinReqMessage");
    m.attr("LEAGUE_DROP_REQ_MARKER") = nb::str("FlsLeagueUserDropReqMessage");

    m.def("_parse_draft_json", &parse_draft_json, nb::arg("blob"));
    m.def("find_active_mtgo_log", &find_active_mtgo_log, nb::sig("def find_active_mtgo_log() -> str"));
}

}  // namespace tracescan

// The module's bindings, in order: the interpreter's modules it uses, the
// text log's patterns and helpers from service.tracescan and the host's
// names. A missing host name fails the import.
#include "json_payload.hpp"
#include "watchers.hpp"

namespace watchers {

void init_bindings(nb::module_& m) {
    using svc::bind_name;
    m.attr("json") = svc::import_module("json");
    remember_standard_json(m.attr("json"));
    m.attr("os") = svc::import_module("os");
    m.attr("re") = svc::import_module("re");
    m.attr("threading") = svc::import_module("threading");
    m.attr("time") = svc::import_module("time");
    bind_name(m, "glob", "glob");
    bind_name(m, "queue", "Queue");
    bind_name(m, "service.file_tail", "FileTail");
    for (const char* n :
         {"GAME_STATE_RE", "DRAFT_PACK_RE", "DRAFT_PICK_RE", "DRAFT_DONE_RE", "DECK_USED_RE",
          "_parse_draft_json", "find_active_mtgo_log", "TIMESTAMPED_LINE_RE",
          "GAME_MGMT_HEADER_MARKER", "MATCH_ID_KV_RE", "LEAGUE_PANEL_RE", "EVENT_TOKEN_KV_RE",
          "EVENT_ID_KV_RE", "LEAGUE_TOKEN_KV_RE", "LEAGUE_POOL_GRANT_RE", "LEAGUE_POOL_ROW_RE",
          "LEAGUE_JOIN_REQ_MARKER", "LEAGUE_DROP_REQ_MARKER"})
        bind_name(m, "service.tracescan", n);
    bind_name(m, "service.limited_pool", "league_pool_cards");
    bind_name(m, "service.limited_pool", "pool_is_draft_of");
    for (const char* n : {"PATTERN", "POLL_INTERVAL", "find_active_watch_dir", "is_game_copy_log"})
        bind_name(m, "service.paths", n);
    bind_name(m, "service.win32", "find_mtgo_window");
}

}  // namespace watchers

// service.watchers: the two background threads that follow MTGO's logs.
#include "watchers.hpp"

namespace watchers {
PyObject* g_module = nullptr;
}

NB_MODULE(watchers, m) {
    using svc::bind_name;
    watchers::g_module = m.ptr();
    svc::set_this_module(m);
    // The watcher threads are daemons that end with the process, still
    // holding their scanners: that is by design, not a leak to report.
    nb::set_leak_warnings(false);

    // Bindings, in order; a missing host name fails the import.
    m.attr("json") = svc::import_module("json");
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

    // Module constants.
    m.attr("DISCOVERY_WINDOW_S") = 120;
    m.attr("TAIL_SAFETY_MAX_AGE_S") = 28800;
    m.attr("END_RETIRE_QUIET_S") = 600;
    m.attr("END_RESUME_MIN_BYTES") = 1500;
    m.attr("_TERMINAL_END_VERBS") =
        nb::make_tuple("has conceded", "wins the game", "loses the game", "has lost the game");
    m.attr("_MATCH_UUID_RE") =
        svc::compile_re(R"re(Match_GameLog_([0-9a-fA-F-]+)\.dat)re", svc::re_flag("IGNORECASE"));
    m.attr("_PLAYERS_SCAN_BYTES") = 524288;

    watchers::init_match_watcher(m);
    watchers::init_scanners(m);
    watchers::init_sampler(m);
    watchers::init_text_watcher(m);
    watchers::init_thread_shutdown(m);
}

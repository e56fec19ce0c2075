// Start-up replay: when the text-log watcher starts following a log, the
// newest draft, deck, game, league and match state of its last part is put
// on the queue again, and the scanners that read that part carry on live.
//
// The window is up to 16 MB of mostly lobby chatter and game snapshots, and
// only a handful of its lines decide the result: the scan (replay_scan.cpp)
// finds them, and this file puts them on the queue again, in order.
#include <algorithm>
#include <string>

#include "replay.hpp"
#include "scanner_fast.hpp"
#include "utf8.hpp"

namespace watchers {

namespace {

using namespace replay;

// ---- re-emission and hand-over ---------------------------------------------

void say(const std::string& line) { svc::print_line("[mtgo-log] " + line); }

// Puts the findings on the queue again, in the order a live reading would
// have produced them, and hands the scanners over.
class Emit {
public:
    Emit(nb::handle self, Findings& f, std::string_view tail) : self_(self), f_(f), tail_(tail) {}

    void run(nb::handle league, nb::handle metadata) {
        warn_without_game_channel();
        league_panels();
        draft_picks();
        league_pool();
        last_deck();
        match_links();
        last_game_state();
        pending_pack();
        draft_done();
        league_editor();
        // The scanners carry on where the tail ends.
        self_.attr("_league_scanner") = league;
        self_.attr("_match_metadata_scanner") = metadata;
    }

private:
    nb::handle self_;
    Findings& f_;
    std::string_view tail_;
    long long picks_so_far_ = 0;
    bool pool_newer_ = false, pool_replaces_draft_ = false;

    // A log without the game channel shows nothing; say why.
    void warn_without_game_channel() {
        if (f_.twitch_lines != 0 || (long long)tail_.size() <= replay::kTwitchWarnChars) return;
        size_t chars;
        {
            nb::gil_scoped_release release;
            chars = svc::utf8::replace_length(tail_);
        }
        if ((long long)chars > replay::kTwitchWarnChars)
            say("no 'Twitch Info' lines in the last " + std::to_string(chars / 1024) +
                "KB of mtgo.log. Every deck, draft pack and game snapshot the tracker reads arrives on that "
                "channel, so nothing will display until it appears. If games were played this session, check "
                "MTGO's streaming/Twitch log setting.");
    }

    // League panels, oldest first.
    void league_panels() {
        for (nb::handle ev : f_.league_events)
            if (py_eq(get(ev, "kind"), "league_panel")) put(self_, marked(ev, {"recovered"}));
    }

    // The current draft's picks.
    void draft_picks() {
        nb::object recent_picks = f_.recent_picks;
        picks_so_far_ = py_len(recent_picks);
        if (picks_so_far_ <= 0) return;
        nb::dict ev;
        ev["kind"] = "draft_picks_only";
        ev["token"] = f_.last_draft_token;
        ev["picks"] = nb::steal(PySequence_List(recent_picks.ptr()));
        ev["recovered"] = true;
        put(self_, ev);
        say("recovered " + std::to_string(picks_so_far_) + " draft picks from log (token " +
            first8(f_.last_draft_token) + ")");
    }

    // A league pool newer than the draft's last pack and pick.
    void league_pool() {
        pool_newer_ = !f_.last_pool.is_none() && f_.last_pool_pos > f_.last_pack_pos &&
                      f_.last_pool_pos > f_.last_pick_pos;
        if (!pool_newer_) return;
        nb::object cards = nb::steal(PyObject_GetItem(f_.last_pool.ptr(), nb::str("cards").ptr()));
        if (!cards.is_valid()) throw nb::python_error();
        nb::object pool_cards = mod_attr("league_pool_cards")(cards);
        pool_replaces_draft_ = !svc::truthy(mod_attr("pool_is_draft_of")(pool_cards, f_.recent_picks));
        put(self_, marked(f_.last_pool, {"recovered"}));
        say("recovered league pool from log (league " + svc::to_str(get(f_.last_pool, "league_id")) + ", " +
            std::to_string(py_len(pool_cards)) + " cards)");
    }

    // The deck of the last game.
    void last_deck() {
        if (f_.last_deck_used.is_none()) return;
        nb::tuple d = nb::borrow<nb::tuple>(f_.last_deck_used);
        nb::dict ev;
        ev["kind"] = "deck_used";
        ev["username"] = d[0];
        ev["game_id"] = d[1];
        ev["deck"] = d[2];
        ev["recovered"] = true;
        put(self_, ev);
        say("recovered deck for game " + svc::to_str(d[1]) + " (" + std::to_string(py_len(d[2])) +
            " entries) from log");
    }

    // Match links and formats, oldest first.
    void match_links() {
        for (nb::handle ev : f_.league_events) {
            nb::object kind = get(ev, "kind");
            if (py_eq(kind, "match_league_link") || py_eq(kind, "match_metadata"))
                put(self_, marked(ev, {"recovered"}));
        }
    }

    // The last game snapshot.
    void last_game_state() {
        if (f_.last_game_state.is_none()) return;
        nb::tuple g = nb::borrow<nb::tuple>(f_.last_game_state);
        nb::dict ev;
        ev["kind"] = "game_state";
        ev["game_id"] = g[0];
        ev["match_id"] = g[1];
        ev["event_id"] = g[2];
        ev["data"] = g[3];
        ev["recovered"] = true;
        put(self_, ev);
        say("recovered last game state for game " + svc::to_str(g[0]));
    }

    // The pending pack, unless the draft has moved on.
    void pending_pack() {
        if (f_.last_pack.is_none()) return;
        std::string skip_reason;
        if (f_.last_done_pos > f_.last_pack_pos)
            skip_reason = "draft already moved to deck building";
        else if (pool_newer_)
            skip_reason = "a league pool was granted after the last pack";
        else if (f_.last_pack_cards_left <= 1 && picks_so_far_ >= 41)
            skip_reason = "last pack was final pick (1 card, " + std::to_string(picks_so_far_) + " picks made)";
        if (!skip_reason.empty()) {
            say("not entering draft mode: " + skip_reason);
            return;
        }
        nb::dict ev;
        ev["kind"] = "draft_pack";
        ev["data"] = f_.last_pack;
        ev["picks_count_hint"] = f_.last_pack_picks;
        put(self_, ev);
        say("replayed recent draft state on startup");
    }

    // The draft is over.
    void draft_done() {
        if (!(f_.last_done_pos > f_.last_pack_pos && picks_so_far_ > 0 && !pool_replaces_draft_)) return;
        nb::dict ev;
        ev["kind"] = "draft_done";
        ev["replayed"] = true;
        put(self_, ev);
        say("re-emitted draft_done from replay (" + std::to_string(picks_so_far_) + " picks recovered)");
    }

    // The league deck editor is what the client shows now.
    void league_editor() {
        if (f_.last_flip.is_none() || f_.last_flip_pos <= f_.last_pack_pos || f_.last_flip_pos <= f_.last_pick_pos ||
            f_.last_flip_pos <= f_.last_pool_pos)
            return;
        put(self_, marked(f_.last_flip, {"recovered", "editor_now"}));
        nb::object tok = get(f_.last_flip, "event_token");
        say("league editor open at startup: " + (svc::truthy(tok) ? first8(tok) : std::string("?")));
    }
};

void run_replay(nb::handle self, nb::handle path, nb::handle size_obj) {
    long long size = nb::cast<long long>(size_obj);
    long long tail_bytes = std::min(replay::kWindowBytes, size);
    long long start = size - tail_bytes;
    Window raw = read_window(path, start, (size_t)std::max(0LL, tail_bytes));
    std::string_view all(raw.data.get(), raw.size);
    size_t complete = complete_length(all);
    // An unfinished last line stays for the live loop.
    self.attr("_offset") = nb::int_(start + (long long)complete);
    std::string_view tail = all.substr(0, complete);

    // Fresh scanners: no block of an earlier file or of before the window.
    nb::object league = mod_attr("LeagueLineScanner")();
    nb::object metadata = mod_attr("MatchMetadataScanner")();
    bool fast = dispatch_patterns_standard() && scanner_patterns_standard();
    Findings f = scan_tail(tail, fast, league, metadata);
    Emit(self, f, tail).run(league, metadata);
}

}  // namespace

void seek_to_end_of_existing(nb::handle self, nb::handle path) {
    nb::object size;
    try {
        size = mod_attr("os").attr("path").attr("getsize")(path);
    } catch (nb::python_error& e) {
        if (!is_os_error(e)) throw;
        self.attr("_offset") = 0;
        return;
    }
    self.attr("_offset") = size;
    guarded([&] { run_replay(self, path, size); },
            [](const std::string& text) { svc::print_line("[mtgo-log] startup replay failed: " + text); });
}

}  // namespace watchers

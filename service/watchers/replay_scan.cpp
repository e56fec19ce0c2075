// The start-up replay's scan: the window read back from the end of the
// log, its lines split and flagged without the GIL (replay_lines.cpp), fed
// to the scanners, and the few candidate lines met with the interpreter's
// patterns and JSON. Game state and decks only need the newest line that
// parses, so those are searched from the end backwards.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "json_payload.hpp"
#include "mtgo_log_patterns.hpp"
#include "replay.hpp"
#include "scanner_fast.hpp"

namespace watchers {

namespace {

using namespace replay;

constexpr size_t kChunkBytes = 256 * 1024;  // lines scanned per GIL release
constexpr size_t kReadChunk = 4 << 20;       // bytes per read call

}  // namespace

replay::Window replay::read_window(nb::handle path, long long start, size_t expect) {
    Window w;
    size_t cap = expect + 65536;
    {
        nb::gil_scoped_release release;
        w.data.reset(new char[cap]);  // left uninitialised: the read fills it
    }
    nb::object f = builtin("open")(path, "rb", nb::arg("buffering") = 0);
    size_t filled = 0;
    svc::with_closing(f, [&] {
        f.attr("seek")(start);
        nb::object readinto = f.attr("readinto");
        for (;;) {
            if (filled == cap) {
                size_t bigger = cap + std::max<size_t>(cap / 4, 1 << 20);
                nb::gil_scoped_release release;
                std::unique_ptr<char[]> grown(new char[bigger]);
                std::memcpy(grown.get(), w.data.get(), filled);
                w.data = std::move(grown);
                cap = bigger;
            }
            size_t want = std::min(kReadChunk, cap - filled);
            long long k = readinto_chunk(readinto, w.data.get() + filled, want);
            if (k <= 0) break;
            filled += (size_t)k;
        }
    });
    w.size = filled;
    return w;
}

bool replay::dispatch_patterns_standard() {
    for (const auto& p : svc::mtgo_log::kDispatchPatterns)
        if (!is_standard_pattern(mod_attr(p.name), p.text)) return false;
    return true;
}

namespace {

struct Patterns : LinePatterns {
    nb::object parse_draft = mod_attr("_parse_draft_json");
};

class Scan {
public:
    Scan(std::string_view tail, bool fast, nb::handle league, nb::handle metadata)
        : tail_(tail), fast_(fast), league_(league), metadata_(metadata),
          league_native_(fast && is_native_league_scanner(league)),
          metadata_native_(fast && is_native_metadata_scanner(metadata)),
          league_feed_(league.attr("feed")), metadata_feed_(metadata.attr("feed")) {}

    Findings run() {
        std::vector<Line> chunk;
        size_t pos = 0;
        while (pos < tail_.size()) {
            chunk.clear();
            {
                nb::gil_scoped_release release;
                pos = replay::split_lines(tail_, pos, kChunkBytes, chunk);
                flag_lines(tail_, chunk, 0);
            }
            for (const Line& ln : chunk) forward(ln);
        }
        newest_draft();
        newest_game_state();
        newest_deck();
        newest_done();
        return std::move(f_);
    }

private:
    nb::str text(const Line& ln) const { return svc::decode_replace(tail_.substr(ln.begin, ln.end - ln.begin)); }

    nb::str fed_text(const Line& ln) const {
        size_t send = ln.end;
        while (send > ln.begin && (tail_[send - 1] == '\n' || tail_[send - 1] == '\r')) --send;
        return svc::decode_replace(tail_.substr(ln.begin, send - ln.begin));
    }

    // Every line, in order: the scanners, the draft lines, the candidates
    // that are searched from the end later.
    void forward(const Line& ln) {
        uint32_t flags = ln.flags;
        if (!fast_) flags = (flags & kTwitch) | kAnyPattern;
        long long pos = (long long)ln.begin;

        bool league_done = league_native_ && league_feed_trivial(league_, flags);
        bool metadata_done = metadata_native_ && metadata_feed_trivial(metadata_, flags);
        if (!league_done || !metadata_done) {
            nb::str line = fed_text(ln);
            if (!league_done) {
                for (nb::handle ev : league_feed_(line)) {
                    if (py_eq(get(ev, "kind"), "league_pool")) {
                        f_.last_pool = nb::borrow(ev);
                        f_.last_pool_pos = pos;
                        continue;
                    }
                    f_.league_events.append(ev);
                    if (py_eq(get(ev, "view"), "deckbuilding")) {
                        f_.last_flip = nb::borrow(ev);
                        f_.last_flip_pos = pos;
                    }
                }
            }
            if (!metadata_done)
                for (nb::handle ev : metadata_feed_(line)) f_.league_events.append(ev);
            pacer_.tick();
        }
        if (flags & kTwitch) ++f_.twitch_lines;
        if (flags & (kPackLit | kPickLit)) draft_.push_back(ln);
        if (flags & kGsLit) gs_.push_back(ln);
        if (flags & kDeckLit) deck_.push_back(ln);
        if (flags & kDoneLit) done_.push_back(ln);
        if (++lines_ % 1024 == 0) pacer_.tick();
    }

    bool is_game_state(nb::handle line, uint32_t flags) {
        return (flags & kGsLit) && !pat_.game_state(line).is_none();
    }
    bool is_deck(nb::handle line, uint32_t flags) {
        return (flags & kDeckLit) && !pat_.deck_used(line).is_none();
    }

    uint32_t flags_of(const Line& ln) const { return fast_ ? ln.flags : (ln.flags & kTwitch) | kAnyPattern; }

    // What one draft line says, read when first needed. kind: 0 nothing
    // (another pattern decides, the JSON does not parse, or the message has
    // an unexpected shape and is skipped whole), 1 a pack, 2 a pick that
    // carries a token.
    struct DraftMsg {
        bool read = false;
        int kind = 0;
        nb::object msg, token;  // token: None or str
        long long cards_left = 0;
        bool history = false;   // PicksMade given: ids replace the token's list
        nb::object ids;         // list of catalogue ids
    };

    DraftMsg& draft_msg(size_t i) {
        DraftMsg& d = draft_info_[i];
        if (!d.read) {
            d.read = true;
            read_draft_line(draft_[i], d);
        }
        return d;
    }

    void read_draft_line(const Line& ln, DraftMsg& d) {
        uint32_t flags = flags_of(ln);
        nb::str line = text(ln);
        pacer_.tick();
        if (is_game_state(line, flags) || is_deck(line, flags)) return;
        if (flags & kPackLit) {
            nb::object m = pat_.draft_pack(line);
            if (!m.is_none()) {
                nb::object msg = pat_.parse_draft(m.attr("group")(1));
                if (!msg.is_none()) read_pack(msg, d);
                return;
            }
        }
        if (flags & kPickLit) {
            nb::object m = pat_.draft_pick(line);
            if (!m.is_none()) {
                nb::object msg = pat_.parse_draft(m.attr("group")(1));
                if (!msg.is_none()) read_pick(msg, d);
            }
        }
    }

    // The draft token of a message: nb::none() when absent or falsy,
    // nullopt when it is truthy but not a string.
    std::optional<nb::object> token_of(nb::handle msg) {
        nb::object tok = get(msg, "DraftToken");
        if (!svc::truthy(tok)) return nb::object(nb::none());
        if (!PyUnicode_Check(tok.ptr())) return std::nullopt;
        return tok;
    }

    // A message of unexpected shape is skipped whole; the rest of the
    // replay stands.
    void read_pack(nb::handle msg, DraftMsg& d) {
        if (!PyDict_Check(msg.ptr())) return;
        auto tok = token_of(msg);
        if (!tok) return;
        long long cards_left = 0;
        nb::object pending = get(msg, "PendingPick");
        if (svc::truthy(pending)) {
            if (!PyDict_Check(pending.ptr())) return;
            auto cards = list_field(pending, "CardsAvailable");
            if (!cards) return;
            cards_left = py_len(*cards);
        }
        d.kind = 1;
        d.msg = nb::borrow(msg);
        d.token = *tok;
        d.cards_left = cards_left;
    }

    // Catalogue ids of a Selections list; false when its shape is wrong.
    bool selections(nb::handle sels, bool skip_reservations, nb::list& out) {
        for (nb::handle sel : sels) {
            if (!PyDict_Check(sel.ptr())) return false;
            if (skip_reservations && svc::truthy(get(sel, "IsReservation"))) continue;
            nb::object id = get(sel, "CatalogID");
            if (id.is_none()) continue;
            if (!is_plain_int(id)) return false;
            out.append(id);
        }
        return true;
    }

    void read_pick(nb::handle msg, DraftMsg& d) {
        if (!PyDict_Check(msg.ptr())) return;
        auto tok = token_of(msg);
        if (!tok || tok->is_none()) return;
        nb::list ids;
        nb::object made = get(msg, "PicksMade");
        bool history = svc::truthy(made);
        if (history) {
            if (!PyList_Check(made.ptr())) return;
            for (nb::handle entry : made) {
                if (!PyDict_Check(entry.ptr())) return;
                auto sels = list_field(entry, "Selections");
                if (!sels || !selections(*sels, false, ids)) return;
            }
        } else {
            auto sels = list_field(msg, "Selections");
            if (!sels || !selections(*sels, true, ids)) return;
        }
        d.kind = 2;
        d.token = *tok;
        d.history = history;
        d.ids = ids;
    }

    static bool same_token(nb::handle a, nb::handle b) { return svc::compare(a, b, Py_EQ); }

    // The pick list of `tok` as the picks before draft line `before` built
    // it: the newest full history (PicksMade) that names any id, followed by
    // the own selections of later picks; searched from `before` backwards.
    nb::list picks_before(nb::handle tok, size_t before) {
        std::vector<nb::object> later;  // appended ids, newest first
        nb::list out;
        // A line that cannot be a pick of this token is not read: without
        // the pick literal it is no pick, and a line without a backslash
        // (no JSON escape) that does not hold the token's text cannot carry
        // the token. Without the full histories, every pick line of the
        // window would be decoded and parsed otherwise.
        std::string tok_text;
        bool tok_test = false;
        if (PyUnicode_CheckExact(tok.ptr())) {
            Py_ssize_t tn = 0;
            const char* tp = PyUnicode_AsUTF8AndSize(tok.ptr(), &tn);
            if (tp) {
                tok_text.assign(tp, (size_t)tn);
                // U+FFFD may stand for bytes the line holds undecoded.
                tok_test = tn > 0 && tok_text.find("\xEF\xBF\xBD") == std::string::npos;
            } else {
                PyErr_Clear();
            }
        }
        for (size_t i = before; i-- > 0;) {
            if (!draft_info_[i].read && fast_) {
                const Line& ln = draft_[i];
                if (!(ln.flags & kPickLit)) continue;
                std::string_view raw = tail_.substr(ln.begin, ln.end - ln.begin);
                if (tok_test && raw.find('\\') == std::string_view::npos &&
                    raw.find(tok_text) == std::string_view::npos)
                    continue;
            }
            DraftMsg& d = draft_msg(i);
            if (d.kind != 2 || !same_token(d.token, tok)) continue;
            Py_ssize_t n = PyList_GET_SIZE(d.ids.ptr());
            if (d.history) {
                if (n == 0) continue;  // an empty history leaves the list as it was
                for (nb::handle id : d.ids) out.append(id);
                break;
            }
            for (Py_ssize_t k = n; k-- > 0;) later.push_back(nb::borrow(PyList_GET_ITEM(d.ids.ptr(), k)));
        }
        for (auto it = later.rbegin(); it != later.rend(); ++it) out.append(*it);
        return out;
    }

    // Pack, pick, token and pick lists from the draft lines, newest first:
    // with the client's full pick history in its pick messages only the
    // last few are ever read.
    void newest_draft() {
        size_t n = draft_.size();
        draft_info_.resize(n);
        std::optional<size_t> tokened_pack;
        bool pack = false, pick = false, token = false;
        for (size_t i = n; i-- > 0 && !(pack && pick && token && tokened_pack);) {
            DraftMsg& d = draft_msg(i);
            if (d.kind == 0) continue;
            long long pos = (long long)draft_[i].begin;
            if (d.kind == 1 && !pack) {
                pack = true;
                f_.last_pack = d.msg;
                f_.last_pack_pos = pos;
                f_.last_pack_cards_left = d.cards_left;
            }
            if (d.kind == 2 && !pick) {
                pick = true;
                f_.last_pick_pos = pos;
            }
            if (d.token.is_none()) continue;
            if (!token) {
                token = true;
                f_.last_draft_token = d.token;
            }
            if (d.kind == 1 && !tokened_pack) tokened_pack = i;
        }
        if (tokened_pack) f_.last_pack_picks = (long long)PyList_GET_SIZE(
            picks_before(draft_msg(*tokened_pack).token, *tokened_pack).ptr());
        if (token) f_.recent_picks = picks_before(f_.last_draft_token, n);
    }

    std::optional<nb::object> try_int(nb::handle text) {
        try {
            return py_int(text);
        } catch (nb::python_error& e) {
            if (!is_ordinary(e)) throw;
            return std::nullopt;
        }
    }

    // Only the newest game-state line that parses counts.
    void newest_game_state() {
        for (auto it = gs_.rbegin(); it != gs_.rend(); ++it) {
            nb::str line = text(*it);
            pacer_.tick();
            nb::object m = pat_.game_state(line);
            if (m.is_none()) continue;
            auto snapshot = load_json_str(json_, m.attr("group")(4));
            auto game = try_int(m.attr("group")(1));
            auto match = try_int(m.attr("group")(2));
            nb::object g3 = m.attr("group")(3);
            std::optional<nb::object> event = nb::object(nb::none());
            if (svc::truthy(g3)) event = try_int(g3);
            if (!snapshot || !game || !match || !event) continue;
            f_.last_game_state = nb::make_tuple(*game, *match, *event, *snapshot);
            return;
        }
    }

    void newest_deck() {
        for (auto it = deck_.rbegin(); it != deck_.rend(); ++it) {
            uint32_t flags = flags_of(*it);
            nb::str line = text(*it);
            pacer_.tick();
            if (is_game_state(line, flags)) continue;
            nb::object m = pat_.deck_used(line);
            if (m.is_none()) continue;
            auto deck = load_json_str(json_, m.attr("group")(3));
            auto game = try_int(m.attr("group")(2));
            if (!deck || !game) continue;
            f_.last_deck_used = nb::make_tuple(m.attr("group")(1), *game, *deck);
            return;
        }
    }

    // The newest line that the draft-done pattern decides (an earlier
    // pattern that matches decides first).
    void newest_done() {
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            uint32_t flags = flags_of(*it);
            nb::str line = text(*it);
            pacer_.tick();
            if (is_game_state(line, flags) || is_deck(line, flags)) continue;
            if ((flags & kPackLit) && !pat_.draft_pack(line).is_none()) continue;
            if ((flags & kPickLit) && !pat_.draft_pick(line).is_none()) continue;
            if (pat_.draft_done(line).is_none()) continue;
            f_.last_done_pos = (long long)it->begin;
            return;
        }
    }

    std::string_view tail_;
    bool fast_;
    nb::handle league_, metadata_;
    bool league_native_, metadata_native_;
    nb::object league_feed_, metadata_feed_;
    Patterns pat_;
    JsonReader json_;
    GilPacer pacer_;
    Findings f_;
    std::vector<Line> gs_, deck_, done_, draft_;
    std::vector<DraftMsg> draft_info_;
    size_t lines_ = 0;
};

}  // namespace

replay::Findings replay::scan_tail(std::string_view tail, bool fast, nb::handle league, nb::handle metadata) {
    return Scan(tail, fast, league, metadata).run();
}

}  // namespace watchers

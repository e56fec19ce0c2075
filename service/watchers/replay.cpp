// Start-up replay: when the text-log watcher starts following a log, the
// newest draft, deck, game, league and match state of its last part is put
// on the queue again, and the scanners that read that part carry on live.
//
// The window is up to 16 MB of mostly lobby chatter and game snapshots, and
// only a handful of its lines decide the result. So the bytes are read and
// split, and every line is looked over for a few plain literals, without the
// GIL; only lines whose literals make them candidates become str objects and
// meet the interpreter's patterns and JSON. The scanners see every line, but
// an ordinary line changes their state in C++ (scanner_fast.hpp). Game state
// and decks only need the newest line that parses, so those are searched
// from the end backwards.
#include "replay.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "scanner_fast.hpp"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define REPLAY_SSE2 1
#endif

namespace watchers {

namespace replay {

size_t utf8_replace_length(std::string_view raw) {
    const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
    size_t n = raw.size(), i = 0, count = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, b + i, 8);
            if (!(w & 0x8080808080808080ull)) {
                i += 8;
                count += 8;
                continue;
            }
        }
        unsigned char c = b[i];
        ++count;
        if (c < 0x80) {
            ++i;
            continue;
        }
        int need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else {
            ++i;  // not a lead byte: one replacement
            continue;
        }
        // A whole character, or its longest valid start: one replacement.
        size_t j = i + 1;
        for (int k = 0; k < need && j < n; ++k, ++j) {
            unsigned char lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
            if (b[j] < lo_k || b[j] > hi_k) break;
        }
        i = j;
    }
    return count;
}

namespace {

// Length of the line boundary at b[i], 0 when there is none.
inline size_t boundary_at(const unsigned char* b, size_t i, size_t n) {
    unsigned char c = b[i];
    switch (c) {
        case '\n': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E: return 1;
        case '\r': return (i + 1 < n && b[i + 1] == '\n') ? 2 : 1;
        case 0xC2: return (i + 1 < n && b[i + 1] == 0x85) ? 2 : 0;
        case 0xE2: return (i + 2 < n && b[i + 1] == 0x80 && (b[i + 2] == 0xA8 || b[i + 2] == 0xA9)) ? 3 : 0;
        default: return 0;
    }
}

// Next byte at or after i that may start a boundary (n when none).
inline size_t next_candidate(const unsigned char* b, size_t i, size_t n) {
#ifdef REPLAY_SSE2
    const __m128i low = _mm_set1_epi8(0x1E), c2 = _mm_set1_epi8((char)0xC2), e2 = _mm_set1_epi8((char)0xE2);
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i m = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, e2)));
        int bits = _mm_movemask_epi8(m);
        if (bits) return i + (size_t)std::countr_zero((unsigned)bits);
        i += 16;
    }
#endif
    for (; i < n; ++i) {
        unsigned char c = b[i];
        if (c <= 0x1E || c == 0xC2 || c == 0xE2) return i;
    }
    return n;
}

}  // namespace

size_t split_lines(std::string_view raw, size_t from, size_t budget, std::vector<Line>& out) {
    const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
    size_t n = raw.size(), start = from, i = from;
    while (i < n) {
        i = next_candidate(b, i, n);
        if (i >= n) break;
        size_t len = boundary_at(b, i, n);
        if (!len) {
            ++i;
            continue;
        }
        out.push_back({start, i, i + len, 0});
        i += len;
        start = i;
        if (start - from >= budget) return start;
    }
    if (start < n) out.push_back({start, n, n, 0});
    return n;
}

}  // namespace replay

namespace {

using replay::Line;

constexpr size_t kChunkBytes = 256 * 1024;  // lines scanned per GIL release
constexpr size_t kReadChunk = 4 << 20;       // bytes per read call

using replay::kTwitch;
using replay::kGsLit;
using replay::kDeckLit;
using replay::kPackLit;
using replay::kPickLit;
using replay::kDoneLit;
using replay::kAnyPattern;

// ---- literal search over the window, without the GIL -------------------

constexpr std::string_view kAnchors[] = {"Twitch Info", "Fls", "Draft State Changed", "League",
                                         "(Game Management|"};
constexpr size_t kNumAnchors = std::size(kAnchors);
constexpr size_t kMaxAnchor = 19;

bool has_at(std::string_view raw, size_t pos, long long rel, std::string_view lit) {
    long long at = (long long)pos + rel;
    if (at < 0 || (size_t)at + lit.size() > raw.size()) return false;
    return std::memcmp(raw.data() + at, lit.data(), lit.size()) == 0;
}

// The flags an anchor found at `pos` gives its line. Literals hold no line
// boundary byte, so a literal matched in the raw bytes lies inside one line;
// and ASCII bytes decode to themselves, so it is in the decoded line too.
uint32_t anchor_flags(std::string_view raw, size_t k, size_t pos) {
    uint32_t f = 0;
    switch (k) {
        case 0:
            f |= kTwitch;
            if (has_at(raw, pos, -7, "[INF] (Twitch Info|Game Play Status Update for Game ID: ")) f |= kGsLit;
            if (has_at(raw, pos, -1, "(Twitch Info|Username:")) f |= kDeckLit;
            break;
        case 1:
            if (has_at(raw, pos, 0, "FlsBoosterDraftPendingPickMessage")) f |= kPackLit;
            if (has_at(raw, pos, 0, "FlsBoosterDraftPickSucceededMessage")) f |= kPickLit;
            if (has_at(raw, pos, 0, "FlsTournamentStartDeckBuildingMessage")) f |= kDoneLit;
            if (has_at(raw, pos, 0, "FlsLeagueUserJoinReqMessage") || has_at(raw, pos, 0, "FlsLeagueUserDropReqMessage"))
                f |= kHeaderLit;
            break;
        case 2: f |= kDoneLit; break;
        case 3:
            if (has_at(raw, pos, 0, "League User Initial Grant)") || has_at(raw, pos, -2, ") League") ||
                has_at(raw, pos, -11, ") Details: League"))
                f |= kHeaderLit;
            break;
        case 4: f |= kHeaderLit | kMgmtMarker; break;
    }
    return f;
}

// Calls hit(k, pos) for every occurrence of every anchor in raw[lo, hi).
template <class Hit>
void find_anchors(std::string_view raw, size_t lo, size_t hi, Hit&& hit) {
    const char* p = raw.data();
    auto check_all = [&](size_t i) {
        for (size_t k = 0; k < kNumAnchors; ++k) {
            std::string_view a = kAnchors[k];
            if (i + a.size() <= hi && p[i] == a[0] && std::memcmp(p + i, a.data(), a.size()) == 0) hit(k, i);
        }
    };
    size_t i = lo;
#ifdef REPLAY_SSE2
    // The first two bytes of every anchor, compared 16 positions at a time
    // (no anchor pair is common in log text); positions where some pair
    // agrees are compared in full.
    __m128i c0[kNumAnchors], c1[kNumAnchors];
    for (size_t k = 0; k < kNumAnchors; ++k) {
        c0[k] = _mm_set1_epi8(kAnchors[k][0]);
        c1[k] = _mm_set1_epi8(kAnchors[k][1]);
    }
    for (; i + 32 + kMaxAnchor <= hi; i += 32) {
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 17));
        __m128i ma = _mm_setzero_si128(), mb = _mm_setzero_si128();
        for (size_t k = 0; k < kNumAnchors; ++k) {
            ma = _mm_or_si128(ma, _mm_and_si128(_mm_cmpeq_epi8(a0, c0[k]), _mm_cmpeq_epi8(a1, c1[k])));
            mb = _mm_or_si128(mb, _mm_and_si128(_mm_cmpeq_epi8(b0, c0[k]), _mm_cmpeq_epi8(b1, c1[k])));
        }
        unsigned bits = (unsigned)_mm_movemask_epi8(ma) | ((unsigned)_mm_movemask_epi8(mb) << 16);
        while (bits) {
            check_all(i + (size_t)std::countr_zero(bits));
            bits &= bits - 1;
        }
    }
#endif
    for (; i < hi; ++i) check_all(i);
}

}  // namespace

void replay::flag_lines(std::string_view raw, std::vector<Line>& lines, size_t first) {
    if (first >= lines.size()) return;
    for (size_t i = first; i < lines.size(); ++i) {
        Line& ln = lines[i];
        size_t send = ln.end;
        while (send > ln.begin && (raw[send - 1] == '\n' || raw[send - 1] == '\r')) --send;
        ln.flags = scanner_line_flags(raw.substr(ln.begin, send - ln.begin));
    }
    auto begin = lines.begin() + (long)first;
    find_anchors(raw, lines[first].begin, lines.back().end, [&](size_t k, size_t pos) {
        auto it = std::upper_bound(begin, lines.end(), pos, [](size_t p, const Line& l) { return p < l.begin; });
        (it - 1)->flags |= anchor_flags(raw, k, pos);
    });
}

namespace {

// ---- the file ------------------------------------------------------------

// Bytes from `start` to the current end of the file, in one buffer sized
// for `expect` bytes (larger only if the file grows meanwhile). The file
// object releases the GIL around each read.
struct Window {
    std::unique_ptr<char[]> data;
    size_t size = 0;
};

Window read_window(nb::handle path, long long start, size_t expect) {
    Window w;
    size_t cap = expect + 65536;
    {
        nb::gil_scoped_release release;
        w.data.reset(new char[cap]);  // left uninitialised: the read fills it
    }
    nb::object f = builtin("open")(path, "rb", nb::arg("buffering") = 0);
    size_t filled = 0;
    try {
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
    } catch (...) {
        try {
            f.attr("close")();
        } catch (nb::python_error&) {
        }
        throw;
    }
    f.attr("close")();
    w.size = filled;
    return w;
}

// ---- interpreter helpers --------------------------------------------------

void put(nb::handle self, nb::handle ev) { self.attr("queue").attr("put")(ev); }

nb::object py_int(nb::handle text) {
    PyObject* v = PyNumber_Long(text.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

bool py_eq(nb::handle a, const char* s) {
    int r = PyObject_RichCompareBool(a.ptr(), nb::str(s).ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

long long py_len(nb::handle h) {
    Py_ssize_t n = PyObject_Length(h.ptr());
    if (n < 0) throw nb::python_error();
    return (long long)n;
}

nb::object get(nb::handle mapping, const char* key) { return svc::dict_get(mapping, key); }

// dict(ev) followed by the given marks (a mark already there keeps its place).
nb::dict marked(nb::handle ev, std::initializer_list<const char*> marks) {
    nb::dict c;
    if (PyDict_Merge(c.ptr(), ev.ptr(), 1) < 0) throw nb::python_error();
    for (const char* m : marks) c[m] = true;
    return c;
}

// str(value)[:8] for a token in a console line.
std::string first8(nb::handle token) {
    nb::object s = nb::steal(PyObject_Str(token.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    nb::object cut = nb::steal(PySequence_GetSlice(s.ptr(), 0, 8));
    if (!cut.is_valid()) throw nb::python_error();
    return svc::to_str(cut);
}

bool is_plain_int(nb::handle h) { return PyLong_Check(h.ptr()) && !PyBool_Check(h.ptr()); }

// A message field that is a list when truthy: the list, or an empty one
// when falsy; nullopt for any other type.
std::optional<nb::object> list_field(nb::handle msg, const char* key) {
    nb::object v = get(msg, key);
    if (!svc::truthy(v)) return nb::object(nb::list());
    if (!PyList_Check(v.ptr())) return std::nullopt;
    return v;
}

// ---- the scan -------------------------------------------------------------

struct Patterns : LinePatterns {
    nb::object parse_draft = mod_attr("_parse_draft_json");
    nb::object json_loads = mod_attr("json").attr("loads");
};

}  // namespace

bool replay::dispatch_patterns_standard() {
    static constexpr std::pair<const char*, std::string_view> patterns[] = {
        {"GAME_STATE_RE",
         R"(\[INF\] \(Twitch Info\|Game Play Status Update for Game ID: (\d+), Match ID: (\d+)(?:, Event ID: (\d+))?[^)]*\) (\{.*\}))"},
        {"DRAFT_PACK_RE", R"(FlsBoosterDraftPendingPickMessage[^)]*\) Processor: \w+ Message: (\{.*\}) Receiver:)"},
        {"DRAFT_PICK_RE", R"(FlsBoosterDraftPickSucceededMessage[^)]*\) Processor: \w+ Message: (\{.*\}) Receiver:)"},
        {"DRAFT_DONE_RE",
         R"(FlsTournamentStartDeckBuildingMessage(?! in \w*NotJoined)|Draft State Changed[^)]*to DraftFinishedState)"},
        {"DECK_USED_RE", R"(\(Twitch Info\|Username:\s*(\S+)\s+Deck Used in Game ID:\s*(\d+)\)\s*(\[.*\]))"},
    };
    for (auto& [name, text] : patterns)
        if (!is_standard_pattern(mod_attr(name), text)) return false;
    return true;
}

namespace {

using replay::dispatch_patterns_standard;
using replay::flag_lines;

struct Findings {
    nb::object last_pack = nb::none();
    long long last_pack_pos = -1, last_pack_picks = 0, last_pack_cards_left = 0;
    long long last_done_pos = -1, last_pick_pos = -1;
    nb::object last_pool = nb::none();
    long long last_pool_pos = -1;
    nb::object last_flip = nb::none();
    long long last_flip_pos = -1;
    nb::object last_deck_used = nb::none();    // (username, game id, deck)
    nb::object last_game_state = nb::none();   // (game id, match id, event id, snapshot)
    nb::object recent_picks = nb::list();  // pick list of last_draft_token
    nb::object last_draft_token = nb::none();
    long long twitch_lines = 0;
    nb::list league_events;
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

    static bool same_token(nb::handle a, nb::handle b) {
        int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
        if (r < 0) throw nb::python_error();
        return r == 1;
    }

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

    std::optional<nb::object> try_json(nb::handle text) {
        try {
            return nb::object(pat_.json_loads(text));
        } catch (nb::python_error& e) {
            if (!is_ordinary(e)) throw;
            return std::nullopt;
        }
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
            auto snapshot = try_json(m.attr("group")(4));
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
            auto deck = try_json(m.attr("group")(3));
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
    GilPacer pacer_;
    Findings f_;
    std::vector<Line> gs_, deck_, done_, draft_;
    std::vector<DraftMsg> draft_info_;
    size_t lines_ = 0;
};

// ---- re-emission and hand-over ---------------------------------------------

void say(const std::string& line) { svc::print_line("[mtgo-log] " + line); }

void emit(nb::handle self, Findings& f, std::string_view tail, nb::handle league, nb::handle metadata) {
    // 1. A log without the game channel shows nothing; say why.
    if (f.twitch_lines == 0 && (long long)tail.size() > replay::kTwitchWarnChars) {
        size_t chars;
        {
            nb::gil_scoped_release release;
            chars = replay::utf8_replace_length(tail);
        }
        if ((long long)chars > replay::kTwitchWarnChars)
            say("no 'Twitch Info' lines in the last " + std::to_string(chars / 1024) +
                "KB of mtgo.log. Every deck, draft pack and game snapshot the tracker reads arrives on that "
                "channel, so nothing will display until it appears. If games were played this session, check "
                "MTGO's streaming/Twitch log setting.");
    }
    // 2. League panels, oldest first.
    for (nb::handle ev : f.league_events)
        if (py_eq(get(ev, "kind"), "league_panel")) put(self, marked(ev, {"recovered"}));
    // 3. The current draft's picks.
    nb::object recent_picks = f.recent_picks;
    long long picks_so_far = py_len(recent_picks);
    if (picks_so_far > 0) {
        nb::dict ev;
        ev["kind"] = "draft_picks_only";
        ev["token"] = f.last_draft_token;
        ev["picks"] = nb::steal(PySequence_List(recent_picks.ptr()));
        ev["recovered"] = true;
        put(self, ev);
        say("recovered " + std::to_string(picks_so_far) + " draft picks from log (token " +
            first8(f.last_draft_token) + ")");
    }
    // 4. A league pool newer than the draft's last pack and pick.
    bool pool_newer = !f.last_pool.is_none() && f.last_pool_pos > f.last_pack_pos && f.last_pool_pos > f.last_pick_pos;
    bool pool_replaces_draft = false;
    if (pool_newer) {
        nb::object cards = nb::steal(PyObject_GetItem(f.last_pool.ptr(), nb::str("cards").ptr()));
        if (!cards.is_valid()) throw nb::python_error();
        nb::object pool_cards = mod_attr("league_pool_cards")(cards);
        pool_replaces_draft = !svc::truthy(mod_attr("pool_is_draft_of")(pool_cards, recent_picks));
        put(self, marked(f.last_pool, {"recovered"}));
        say("recovered league pool from log (league " + svc::to_str(get(f.last_pool, "league_id")) + ", " +
            std::to_string(py_len(pool_cards)) + " cards)");
    }
    // 5. The deck of the last game.
    if (!f.last_deck_used.is_none()) {
        nb::tuple d = nb::borrow<nb::tuple>(f.last_deck_used);
        nb::dict ev;
        ev["kind"] = "deck_used";
        ev["username"] = d[0];
        ev["game_id"] = d[1];
        ev["deck"] = d[2];
        ev["recovered"] = true;
        put(self, ev);
        say("recovered deck for game " + svc::to_str(d[1]) + " (" + std::to_string(py_len(d[2])) +
            " entries) from log");
    }
    // 6. Match links and formats, oldest first.
    for (nb::handle ev : f.league_events) {
        nb::object kind = get(ev, "kind");
        if (py_eq(kind, "match_league_link") || py_eq(kind, "match_metadata")) put(self, marked(ev, {"recovered"}));
    }
    // 7. The last game snapshot.
    if (!f.last_game_state.is_none()) {
        nb::tuple g = nb::borrow<nb::tuple>(f.last_game_state);
        nb::dict ev;
        ev["kind"] = "game_state";
        ev["game_id"] = g[0];
        ev["match_id"] = g[1];
        ev["event_id"] = g[2];
        ev["data"] = g[3];
        ev["recovered"] = true;
        put(self, ev);
        say("recovered last game state for game " + svc::to_str(g[0]));
    }
    // 8. The pending pack, unless the draft has moved on.
    bool should_replay = !f.last_pack.is_none();
    std::string skip_reason;
    if (should_replay && f.last_done_pos > f.last_pack_pos) {
        should_replay = false;
        skip_reason = "draft already moved to deck building";
    }
    if (should_replay && pool_newer) {
        should_replay = false;
        skip_reason = "a league pool was granted after the last pack";
    }
    if (should_replay && f.last_pack_cards_left <= 1 && picks_so_far >= 41) {
        should_replay = false;
        skip_reason = "last pack was final pick (1 card, " + std::to_string(picks_so_far) + " picks made)";
    }
    if (should_replay) {
        nb::dict ev;
        ev["kind"] = "draft_pack";
        ev["data"] = f.last_pack;
        ev["picks_count_hint"] = f.last_pack_picks;
        put(self, ev);
        say("replayed recent draft state on startup");
    } else if (!skip_reason.empty()) {
        say("not entering draft mode: " + skip_reason);
    }
    // 9. The draft is over.
    if (f.last_done_pos > f.last_pack_pos && picks_so_far > 0 && !pool_replaces_draft) {
        nb::dict ev;
        ev["kind"] = "draft_done";
        ev["replayed"] = true;
        put(self, ev);
        say("re-emitted draft_done from replay (" + std::to_string(picks_so_far) + " picks recovered)");
    }
    // 10. The league deck editor is what the client shows now.
    if (!f.last_flip.is_none() && f.last_flip_pos > f.last_pack_pos && f.last_flip_pos > f.last_pick_pos &&
        f.last_flip_pos > f.last_pool_pos) {
        put(self, marked(f.last_flip, {"recovered", "editor_now"}));
        nb::object tok = get(f.last_flip, "event_token");
        say("league editor open at startup: " + (svc::truthy(tok) ? first8(tok) : std::string("?")));
    }
    // 11. The scanners carry on where the tail ends.
    self.attr("_league_scanner") = league;
    self.attr("_match_metadata_scanner") = metadata;
}

void run_replay(nb::handle self, nb::handle path, nb::handle size_obj) {
    long long size = nb::cast<long long>(size_obj);
    long long tail_bytes = std::min(replay::kWindowBytes, size);
    long long start = size - tail_bytes;
    Window raw = read_window(path, start, (size_t)std::max(0LL, tail_bytes));
    std::string_view all(raw.data.get(), raw.size);
    size_t lf = all.rfind('\n');
    size_t complete = lf == std::string_view::npos ? 0 : lf + 1;
    // An unfinished last line stays for the live loop.
    self.attr("_offset") = nb::int_(start + (long long)complete);
    std::string_view tail = all.substr(0, complete);

    // Fresh scanners: no block of an earlier file or of before the window.
    nb::object league = mod_attr("LeagueLineScanner")();
    nb::object metadata = mod_attr("MatchMetadataScanner")();
    bool fast = dispatch_patterns_standard() && scanner_patterns_standard();
    Findings f = Scan(tail, fast, league, metadata).run();
    emit(self, f, tail, league, metadata);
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

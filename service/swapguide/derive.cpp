// Answer categories derived from rules text, for main-deck cards the hand
// table does not know. Only answers are derived; anything unclear is None,
// and an uncategorised card is never cut.
//
// Speed: most texts are decided by plain substring tests. A pattern runs
// only when the literals every one of its matches must contain are all in
// the text, so results stay those of the patterns themselves.
#include "utf8.hpp"
#include "derive.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "cardfacts.hpp"
#include "textutil.hpp"

namespace swapguide {

PyObject* g_answer_phrase = nullptr;

namespace {

PyObject* g_zero = nullptr;  // the ints 0 and 1, for match[0] and match[1]
PyObject* g_one = nullptr;
PyObject* g_match_name = nullptr;  // "match", interned

constexpr std::array<std::string_view, 16> kDeriveNever = {
    "goblin king", "lurrus of the dream-den", "yorion, sky nomad", "kaheera, the orphanguard",
    "jegantha, the wellspring", "obosh, the preypiercer", "umori, the collector", "zirda, the dawnwaker",
    "keruga, the macrosage", "gyruda, doom of depths", "lutri, the spellchaser", "zacama, primal calamity",
    "approach of the second sun", "emergent ultimatum", "dark petition", "nine lives"};

enum Noun : unsigned {
    kCreature = 1, kPlaneswalker = 2, kArtifact = 4, kEnchantment = 8, kLand = 16, kPermanent = 32
};
constexpr std::array<std::pair<std::string_view, unsigned>, 6> kNouns = {{{"creature", kCreature},
                                                                          {"planeswalker", kPlaneswalker},
                                                                          {"artifact", kArtifact},
                                                                          {"enchantment", kEnchantment},
                                                                          {"land", kLand},
                                                                          {"permanent", kPermanent}}};

// Every literal the category rules test in a text, found in one pass by an
// Aho-Corasick automaton built at import.
enum Lit : int {
    L_CHOOSE_ONE, L_CHOOSE_TWO, L_CHOOSE_THREE, L_CHOOSE_UP_TO, L_SPREE, L_ESCALATE,
    L_COUNTER_TARGET, L_NONCREATURE_SPELL, L_CREATURE_SPELL,
    L_EACH_CREATURE, L_ALL_CREATURES, L_EACH_OTHER_CREATURE,
    L_DESTROY, L_DAMAGE, L_GETS_MINUS, L_GET_MINUS, L_SACRIFICES,
    L_CREATURE, L_PLANESWALKER, L_ARTIFACT, L_ENCHANTMENT, L_LAND, L_PERMANENT,
    L_TARGET_SP, L_DESTROY_SP, L_EXILE_SP,
    L_TARGET_CREATURE_GETS, L_DAMAGE_TO_TARGET_CREATURE,
    L_TARGET_PLAYER_DISCARDS, L_TARGET_OPPONENT_DISCARDS, L_EACH_OPPONENT_DISCARDS, L_REVEALS_THEIR_HAND,
    L_DAMAGE_TO_ANY_TARGET, L_DAMAGE_TO_TARGET_PLAYER, L_YOU_GAIN,
    L_COUNT
};
constexpr std::array<std::string_view, L_COUNT> kLits = {
    "choose one", "choose two", "choose three", "choose up to", "spree", "escalate",
    "counter target", "noncreature spell", "creature spell",
    "each creature", "all creatures", "each other creature",
    "destroy", "damage", "gets -", "get -", "sacrifices",
    "creature", "planeswalker", "artifact", "enchantment", "land", "permanent",
    "target ", "destroy ", "exile ",
    "target creature gets -", "damage to target creature",
    "target player discards", "target opponent discards", "each opponent discards", "reveals their hand",
    "damage to any target", "damage to target player", "you gain"};
static_assert(L_COUNT <= 64);

constexpr uint64_t bit(int l) { return uint64_t(1) << l; }

struct Found {
    uint64_t mask = 0;
    // Start offsets (bytes) of the first and last occurrence of each literal.
    // Only entries whose bit is set in `mask` (or below the counts) are
    // ever read, so the arrays are left uninitialised.
    std::array<size_t, L_COUNT> first, last;
    // Every occurrence of "target ", the verbs and the nouns, as far as room goes.
    static constexpr size_t kRoom = 24;
    std::array<uint32_t, kRoom> targets, nouns, verbs;
    std::array<uint8_t, kRoom> noun_len;
    size_t n_targets = 0, n_nouns = 0, n_verbs = 0;
    bool overflow = false;
    bool has(int l) const { return mask & bit(l); }
    bool any(uint64_t m) const { return mask & m; }
};

class Scanner {
public:
    void build() {
        for (int c = 0; c < 256; ++c) cls_[c] = 0;
        int n = 1;
        for (auto lit : kLits)
            for (unsigned char c : lit)
                if (!cls_[c]) cls_[c] = (uint8_t)n++;
        nclass_ = n;
        // Capitals read as their small letters: the literals are lower case
        // and the texts are scanned as the host wrote them.
        for (int c = 'A'; c <= 'Z'; ++c) cls_[c] = cls_[c - 'A' + 'a'];
        std::vector<int> next((size_t)nclass_, 0);
        out_.assign(1, 0);
        for (int l = 0; l < L_COUNT; ++l) {
            int st = 0;
            for (unsigned char c : kLits[l]) {
                int& nx = next[(size_t)st * nclass_ + cls_[c]];
                if (!nx) {
                    nx = (int)out_.size();
                    out_.push_back(0);
                    next.resize(next.size() + nclass_, 0);
                }
                st = next[(size_t)st * nclass_ + cls_[c]];
            }
            out_[st] |= bit(l);
        }
        // Breadth-first: failure links folded into a full transition table.
        std::vector<int> fail(out_.size(), 0), queue;
        for (int c = 0; c < nclass_; ++c)
            if (int s = next[c]) queue.push_back(s);
        for (size_t qi = 0; qi < queue.size(); ++qi) {
            int s = queue[qi];
            out_[s] |= out_[fail[s]];
            for (int c = 0; c < nclass_; ++c) {
                int& t = next[(size_t)s * nclass_ + c];
                int f = next[(size_t)fail[s] * nclass_ + c];
                if (t) {
                    fail[t] = f;
                    queue.push_back(t);
                } else {
                    t = f;
                }
            }
        }
        // The table the scan walks: each entry is the next state's row
        // offset shifted left once, its low bit telling whether that state
        // ends a literal. Small enough to stay in the first-level cache.
        compact_ = true;
        if ((size_t)out_.size() * (size_t)nclass_ * 2 >= 65536) compact_ = false;
        next_.assign(next.size(), 0);
        wide_ = next;
        for (size_t i = 0; i < next.size(); ++i) {
            size_t row = (size_t)next[i] * (size_t)nclass_;
            if (compact_) next_[i] = (uint16_t)((row << 1) | (out_[(size_t)next[i]] ? 1u : 0u));
        }
    }

    void scan(std::string_view t, Found& out) const {
        if (!compact_) return scan_wide(t, out);
        constexpr size_t kWays = 4, kMinSplit = 64;
        const size_t n = t.size();
        if (n < kMinSplit) {
            walk(t, 0, n, n, out);
            return;
        }
        // Four walks over four stretches, interleaved so that their chains
        // of dependent table loads overlap. Each walk starts from the root at
        // its stretch, runs on until every literal starting inside it has
        // ended, and records only those; together they see each occurrence
        // exactly once. The first three run on past their stretch by up to
        // a literal's length, so the last stretch is that much longer: all
        // four take the same number of steps, and none is left to run alone.
        Found more[kWays - 1];
        Found* parts[kWays] = {&out, &more[0], &more[1], &more[2]};
        size_t bounds[kWays + 1];
        const size_t len = (n - (kMaxLit - 1)) / kWays;
        for (size_t k = 0; k < kWays; ++k) bounds[k] = len * k;
        bounds[kWays] = n;
        const auto* p = reinterpret_cast<const unsigned char*>(t.data());
        const uint16_t* next = next_.data();
        size_t stop[kWays];
        for (size_t k = 0; k < kWays; ++k) stop[k] = std::min(n, bounds[k + 1] + kMaxLit - 1);
        size_t common = stop[kWays - 1] - bounds[kWays - 1];
        for (size_t k = 0; k + 1 < kWays; ++k) common = std::min(common, stop[k] - bounds[k]);
        // The four states live in registers: a state kept in memory would
        // add a store-to-load delay to every step.
        unsigned r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        const unsigned char *p0 = p + bounds[0], *p1 = p + bounds[1], *p2 = p + bounds[2], *p3 = p + bounds[3];
        const unsigned nc = (unsigned)nclass_;
        for (size_t j = 0; j < common; ++j) {
            unsigned v0 = next[r0 + cls_[p0[j]]], v1 = next[r1 + cls_[p1[j]]];
            unsigned v2 = next[r2 + cls_[p2[j]]], v3 = next[r3 + cls_[p3[j]]];
            r0 = v0 >> 1, r1 = v1 >> 1, r2 = v2 >> 1, r3 = v3 >> 1;
            if ((v0 | v1 | v2 | v3) & 1u) {
                if (v0 & 1u) record_from(*parts[0], out_[r0 / nc], bounds[0] + j, bounds[0], bounds[1]);
                if (v1 & 1u) record_from(*parts[1], out_[r1 / nc], bounds[1] + j, bounds[1], bounds[2]);
                if (v2 & 1u) record_from(*parts[2], out_[r2 / nc], bounds[2] + j, bounds[2], bounds[3]);
                if (v3 & 1u) record_from(*parts[3], out_[r3 / nc], bounds[3] + j, bounds[3], bounds[4]);
            }
        }
        unsigned rows[kWays] = {r0, r1, r2, r3};
        for (size_t k = 0; k < kWays; ++k) {
            unsigned row = rows[k];
            for (size_t i = bounds[k] + common; i < stop[k]; ++i) {
                unsigned v = next[row + cls_[p[i]]];
                row = v >> 1;
                if (v & 1u) record_from(*parts[k], out_[row / nc], i, bounds[k], bounds[k + 1]);
            }
        }
        for (size_t k = 1; k < kWays; ++k) merge(out, *parts[k]);
    }

private:
    static constexpr size_t kMaxLit = [] {
        size_t m = 0;
        for (auto l : kLits) m = std::max(m, l.size());
        return m;
    }();

    void walk(std::string_view t, size_t lo, size_t hi, size_t end, Found& f) const {
        const auto* p = reinterpret_cast<const unsigned char*>(t.data());
        const uint16_t* next = next_.data();
        unsigned row = 0;
        for (size_t i = lo; i < end; ++i) {
            unsigned v = next[row + cls_[p[i]]];
            row = v >> 1;
            if (v & 1u) record_from(f, out_[row / (unsigned)nclass_], i, lo, hi);
        }
    }

    // Later stretches come after earlier ones: their firsts only fill
    // gaps, their lasts and occurrence lists extend.
    static void merge(Found& f, const Found& g) {
        for (uint64_t m = g.mask; m; m &= m - 1) {
            int l = std::countr_zero(m);
            if (!(f.mask & bit(l))) f.first[l] = g.first[l];
            f.last[l] = g.last[l];
        }
        f.mask |= g.mask;
        for (size_t i = 0; i < g.n_targets; ++i) {
            if (f.n_targets < Found::kRoom) f.targets[f.n_targets++] = g.targets[i];
            else f.overflow = true;
        }
        for (size_t i = 0; i < g.n_verbs; ++i) {
            if (f.n_verbs < Found::kRoom) f.verbs[f.n_verbs++] = g.verbs[i];
            else f.overflow = true;
        }
        for (size_t i = 0; i < g.n_nouns; ++i) {
            if (f.n_nouns < Found::kRoom) {
                f.noun_len[f.n_nouns] = g.noun_len[i];
                f.nouns[f.n_nouns++] = g.nouns[i];
            } else {
                f.overflow = true;
            }
        }
        f.overflow = f.overflow || g.overflow;
    }

    // Records the literals ending at byte i whose start lies in [lo, hi).
    static void record_from(Found& f, uint64_t o, size_t i, size_t lo, size_t hi) {
        while (o) {
            int l = std::countr_zero(o);
            o &= o - 1;
            size_t start = i + 1 - kLits[l].size();
            if (start < lo || start >= hi) continue;
            record_one(f, l, start);
        }
    }

    static void record(Found& f, uint64_t o, size_t i) { record_from(f, o, i, 0, SIZE_MAX); }

    static void record_one(Found& f, int l, size_t start) {
        {
            if (!(f.mask & bit(l))) f.first[l] = start;
            f.last[l] = start;
            f.mask |= bit(l);
            if (l == L_TARGET_SP) {
                if (f.n_targets < Found::kRoom) f.targets[f.n_targets++] = (uint32_t)start;
                else f.overflow = true;
            } else if (l == L_DESTROY_SP || l == L_EXILE_SP) {
                if (f.n_verbs < Found::kRoom) f.verbs[f.n_verbs++] = (uint32_t)start;
                else f.overflow = true;
            } else if (l >= L_CREATURE && l <= L_PERMANENT) {
                if (f.n_nouns < Found::kRoom) {
                    f.noun_len[f.n_nouns] = (uint8_t)kLits[l].size();
                    f.nouns[f.n_nouns++] = (uint32_t)start;
                } else {
                    f.overflow = true;
                }
            }
        }
    }

    void scan_wide(std::string_view t, Found& f) const {
        int st = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            st = wide_[(size_t)st * nclass_ + cls_[(unsigned char)t[i]]];
            if (uint64_t o = out_[(size_t)st]) record(f, o, i);
        }
    }

    uint8_t cls_[256];
    int nclass_ = 0;
    bool compact_ = false;
    std::vector<uint16_t> next_;
    std::vector<int> wide_;
    std::vector<uint64_t> out_;
};

Scanner g_scanner;  // plain C++ data, built once at import

// Whether some noun could lie in the phrase the answer pattern captures
// after some "target ": within 70 characters of its end, with no "." or
// ";" in between. When none can, the pattern's matches name no noun and
// need not be looked for. `ascii`: 70 characters are 70 bytes (else up to
// four bytes each).
bool noun_may_follow_target(std::string_view t, const Found& f, bool ascii) {
    if (f.overflow) return true;
    const size_t reach = ascii ? 70 : 280;
    for (size_t a = 0; a < f.n_targets; ++a) {
        size_t from = f.targets[a] + kLits[L_TARGET_SP].size();
        for (size_t b = 0; b < f.n_nouns; ++b) {
            size_t at = f.nouns[b], end = at + f.noun_len[b];
            if (at < from || end > from + reach) continue;
            if (t.substr(from, end - from).find_first_of(".;") == std::string_view::npos) return true;
        }
    }
    return false;
}

// Whether lower-casing `s` can make ASCII letters of non-ASCII characters
// (U+0130 and U+212A are the only ones that lower-case into ASCII): when
// not, an ASCII literal occurs in s.lower() exactly where it occurs in s
// without regard to case, and lower-casing keeps the number of characters.
bool lowers_into_ascii(std::string_view s) {
    return s.find("\xC4\xB0") != std::string_view::npos || s.find("\xE2\x84\xAA") != std::string_view::npos;
}

// Characters in t[0, byte): what a str index of that byte offset is.
size_t char_index(std::string_view t, size_t byte) {
    return svc::utf8::count_chars(t.substr(0, byte));
}

// An occurrence of `phrase` whose next 24 characters do not point at the
// caster's own things. The window is counted in characters, as str slicing
// would count it.
bool hits_theirs(std::string_view t, std::string_view phrase) {
    size_t pos = t.find(phrase);
    while (pos != std::string_view::npos) {
        size_t end = pos + phrase.size();
        for (int k = 0; k < 24 && end < t.size(); ++k) {
            ++end;
            while (end < t.size() && ((unsigned char)t[end] & 0xC0) == 0x80) ++end;
        }
        std::string_view window = t.substr(pos, end - pos);
        if (!contains(window, "you control") && !contains(window, "you own")) return true;
        pos = t.find(phrase, pos + 1);
    }
    return false;
}

// The ten category strings, interned once at import.
constexpr std::array<std::string_view, 10> kCategories = {
    "counter_noncreature", "counter_creature", "counter_generic", "mass_removal", "noncreature_removal",
    "creature_removal_targeted", "creature_removal", "discard_disruption", "burn_lifegain", "direct_damage"};
std::array<PyObject*, 10> g_categories{};

nb::object cat(std::string_view s) {
    for (size_t i = 0; i < kCategories.size(); ++i)
        if (kCategories[i] == s && g_categories[i]) return nb::borrow(g_categories[i]);
    return make_str(s);
}

}  // namespace

nb::object derive_category(nb::handle name, nb::handle meta) {
    nb::object entry = mget(meta, lower_str(name, "name"));
    if (entry.is_none() || !svc::truthy(entry)) return nb::none();
    nb::object text_h = mget(entry, key::text);
    std::string keep_t, keep_tl, low_t;
    std::string_view raw_t = text_view_or_empty(text_h, "text", keep_t);
    nb::object tl_h = mget(entry, key::type_line);
    std::string_view raw_tl = text_view_or_empty(tl_h, "type_line", keep_tl);
    // The texts are read as written, without regard to ASCII case, unless
    // lower-casing them could make new ASCII letters; then as lower-cased.
    // A str subclass may lower-case in its own way: it takes the lower-cased path.
    auto plain = [](nb::handle h, std::string_view raw) {
        if (!PyUnicode_CheckExact(h.ptr())) return raw.empty() && !PyUnicode_Check(h.ptr());
        return PyUnicode_IS_ASCII(h.ptr()) || !lowers_into_ascii(raw);
    };
    bool as_written = keep_t.empty() && keep_tl.empty() && plain(text_h, raw_t) && plain(tl_h, raw_tl);
    std::string low_tl;
    if (!as_written) {
        low_t = lower_or_empty(text_h, "text");
        low_tl = lower_or_empty(tl_h, "type_line");
        raw_t = low_t;
        raw_tl = low_tl;
    }
    // Lands, modal cards, creatures and planeswalkers all give None, so
    // the cheap type-line tests go first.
    if (raw_t.empty()) return nb::none();
    {
        // ASCII capitals to small letters: what str.lower() makes of the
        // letters these literals hold, when no other character lower-cases
        // into ASCII (checked above).
        // A type line is short: lowered on the stack, not the heap.
        char small[128];
        std::string big;
        char* out = small;
        if (raw_tl.size() > sizeof small) {
            big.resize(raw_tl.size());
            out = big.data();
        }
        for (size_t i = 0; i < raw_tl.size(); ++i) {
            char c = raw_tl[i];
            out[i] = (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
        }
        std::string_view tl(out, raw_tl.size());
        if (contains(tl, "land") || contains(tl, "creature") || contains(tl, "planeswalker")) return nb::none();
    }

    Found f;
    g_scanner.scan(raw_t, f);
    // The lower-cased text, made only for the steps that read it whole.
    bool have_low = !as_written;
    auto lowered = [&]() -> std::string_view {
        if (!have_low) {
            low_t = lower_or_empty(text_h, "text");
            have_low = true;
        }
        return low_t;
    };
    nb::object t_str;  // the lower-cased text as a str, made only for patterns
    auto text_obj = [&]() -> nb::handle {
        if (!t_str.is_valid()) t_str = make_str(lowered());
        return t_str;
    };
    // Offsets found in the text as written are those of the lower-cased
    // text in characters, and keep their order in bytes.
    const std::string_view t = raw_t;
    // The modal pattern's alternatives are exactly these literals: a text
    // holding one of them is a match, one holding none is not, so the
    // search's answer is known without running it.
    if (f.any(bit(L_CHOOSE_ONE) | bit(L_CHOOSE_TWO) | bit(L_CHOOSE_THREE) | bit(L_CHOOSE_UP_TO) |
              bit(L_SPREE) | bit(L_ESCALATE)))
        return nb::none();

    if (f.has(L_COUNTER_TARGET)) {
        if (f.has(L_NONCREATURE_SPELL)) return cat("counter_noncreature");
        if (f.has(L_CREATURE_SPELL)) return cat("counter_creature");
        return cat("counter_generic");
    }
    if (f.any(bit(L_EACH_CREATURE) | bit(L_ALL_CREATURES) | bit(L_EACH_OTHER_CREATURE)) &&
        f.any(bit(L_DESTROY) | bit(L_DAMAGE) | bit(L_GETS_MINUS) | bit(L_GET_MINUS) | bit(L_SACRIFICES)))
        return cat("mass_removal");

    unsigned hit = 0;
    // A match is "destroy " or "exile ", later "target ", and its phrase
    // (after "target ") adds only nouns found there.
    constexpr uint64_t kNounBits = bit(L_CREATURE) | bit(L_PLANESWALKER) | bit(L_ARTIFACT) | bit(L_ENCHANTMENT) |
                                   bit(L_LAND) | bit(L_PERMANENT);
    if (f.any(kNounBits) && f.has(L_TARGET_SP) && f.any(bit(L_DESTROY_SP) | bit(L_EXILE_SP))) {
        size_t verb = std::min(f.has(L_DESTROY_SP) ? f.first[L_DESTROY_SP] : SIZE_MAX,
                               f.has(L_EXILE_SP) ? f.first[L_EXILE_SP] : SIZE_MAX);
        size_t noun_last = 0;
        for (int l = L_CREATURE; l <= L_PERMANENT; ++l)
            if (f.has(l)) noun_last = std::max(noun_last, f.last[l]);
        const bool ascii = std::all_of(t.begin(), t.end(), [](char c) { return (unsigned char)c < 0x80; });
        if (verb < f.last[L_TARGET_SP] && noun_last > f.first[L_TARGET_SP] &&
            noun_may_follow_target(t, f, ascii)) {
            // No match starts before the first verb or runs on more than 70
            // characters past the last "target ", so the search is bounded
            // to that span (in characters, as the pattern counts them).
            auto take = [&](nb::handle g) {
                std::string phrase = text_or_empty(g, "group");
                if (contains(phrase, "you control") || contains(phrase, "you own")) return;
                for (const auto& [noun, b] : kNouns)
                    if (contains(phrase, noun)) hit |= b;
            };
            if (f.overflow) {
                size_t from = char_index(t, verb);
                size_t to = std::min(char_index(t, f.last[L_TARGET_SP]) + kLits[L_TARGET_SP].size() + 70,
                                     char_index(t, t.size()));
                nb::object phrases = nb::handle(g_answer_phrase).attr("findall")(text_obj(), from, to);
                for (nb::handle g : phrases) take(g);
            } else {
                // findall's matches, found where they can start: every match
                // begins with "destroy " or "exile ", so the pattern is
                // matched at each such place in turn, from the end of the
                // previous match on, as findall itself moves on.
                std::array<uint32_t, Found::kRoom> at = f.verbs;
                std::sort(at.begin(), at.begin() + (long)f.n_verbs);
                nb::object match = nb::steal(PyObject_GetAttr(g_answer_phrase, g_match_name));
                if (!match.is_valid()) throw nb::python_error();
                size_t cursor = 0;
                for (size_t i = 0; i < f.n_verbs; ++i) {
                    size_t pos = char_index(t, at[i]);
                    if (pos < cursor) continue;
                    nb::object m = match(text_obj(), pos);
                    if (m.is_none()) continue;
                    nb::object group1 = nb::steal(PyObject_GetItem(m.ptr(), g_one));
                    if (!group1.is_valid()) throw nb::python_error();
                    take(group1);
                    nb::object whole = nb::steal(PyObject_GetItem(m.ptr(), g_zero));
                    if (!whole.is_valid()) throw nb::python_error();
                    Py_ssize_t len = PyObject_Length(whole.ptr());
                    if (len < 0) throw nb::python_error();
                    cursor = pos + (size_t)len;  // where findall would go on
                }
            }
        }
    }
    if ((f.has(L_TARGET_CREATURE_GETS) && hits_theirs(lowered(), kLits[L_TARGET_CREATURE_GETS])) ||
        (f.has(L_DAMAGE_TO_TARGET_CREATURE) && hits_theirs(lowered(), kLits[L_DAMAGE_TO_TARGET_CREATURE])))
        hit |= kCreature;

    bool creature = hit & kCreature;
    bool broad = hit & (kPlaneswalker | kLand | kPermanent);
    bool noncreature = hit & (kArtifact | kEnchantment);
    if (creature || broad || noncreature) {
        if (noncreature && !broad && !creature) return cat("noncreature_removal");
        if (broad || noncreature) return cat("creature_removal_targeted");
        return cat("creature_removal");
    }
    if (f.any(bit(L_TARGET_PLAYER_DISCARDS) | bit(L_TARGET_OPPONENT_DISCARDS) | bit(L_EACH_OPPONENT_DISCARDS) |
              bit(L_REVEALS_THEIR_HAND)))
        return cat("discard_disruption");
    if (f.any(bit(L_DAMAGE_TO_ANY_TARGET) | bit(L_DAMAGE_TO_TARGET_PLAYER)))
        return cat(f.has(L_YOU_GAIN) ? "burn_lifegain" : "direct_damage");
    return nb::none();
}

nb::object derive_skip() {
    nb::object cached = mod_attr("_DERIVE_SKIP");
    if (!cached.is_none()) return cached;
    nb::set names;
    for (auto n : kDeriveNever) names.add(make_str(n));
    try {
        nb::object data = mod_attr("_load_json")("sideboard_card_tags.json");
        nb::object meta = mget(data, nb::str("_meta"));
        if (svc::truthy(meta)) {
            nb::object skipped = mget(meta, nb::str("skipped_cards"));
            if (svc::truthy(skipped)) {
                for (nb::handle n : skipped) {
                    if (!PyUnicode_Check(n.ptr())) {
                        svc::raise(PyExc_TypeError, "skipped card names must be str");
                    }
                    // "Fire / Ice" files both halves; "Wear // Tear" stays whole.
                    std::string whole = text_or_empty(n, "name");
                    std::string_view rest = whole;
                    while (true) {
                        size_t cut = rest.find(" / ");
                        std::string_view part = svc::py_strip(rest.substr(0, cut));
                        names.add(lower_str(make_str(part), "name"));
                        if (cut == std::string_view::npos) break;
                        rest = rest.substr(cut + 3);
                    }
                }
            }
        }
    } catch (nb::python_error& e) {
        // A broken tag file leaves the built-in names and what came before.
        if (!svc::is_ordinary(e)) throw;
    }
    nb::object frozen = nb::steal(PyFrozenSet_New(names.ptr()));
    if (!frozen.is_valid()) throw nb::python_error();
    nb::setattr(nb::handle(g_module), "_DERIVE_SKIP", frozen);
    return frozen;
}

void init_derive(nb::module_& m) {
    g_scanner.build();
    g_zero = PyLong_FromLong(0);
    g_one = PyLong_FromLong(1);
    g_match_name = PyUnicode_InternFromString("match");
    if (!g_zero || !g_one || !g_match_name) throw nb::python_error();
    for (size_t i = 0; i < kCategories.size(); ++i) {
        g_categories[i] = PyUnicode_InternFromString(std::string(kCategories[i]).c_str());
        if (!g_categories[i]) throw nb::python_error();  // kept for the process's life
    }
    nb::object answer = svc::compile_re(R"re((?:destroy|exile) (?:up to \w+ )?(?:an)?(?:other )?target ([^.;]{0,70}))re");
    m.attr("_ANSWER_PHRASE") = answer;
    g_answer_phrase = answer.release().ptr();  // leaked: lives as long as the process
    nb::object modal = svc::compile_re(R"re(choose (one|two|three|up to)|spree|escalate)re");
    m.attr("_MODAL") = modal;

    nb::list never;
    for (auto n : kDeriveNever) never.append(make_str(n));
    nb::object frozen = nb::steal(PyFrozenSet_New(never.ptr()));
    if (!frozen.is_valid()) throw nb::python_error();
    m.attr("_DERIVE_NEVER") = frozen;
    m.attr("_DERIVE_SKIP") = nb::none();

    m.def("derive_category", [](nb::handle name, nb::handle meta) { return derive_category(name, meta); },
          nb::arg("name").none(), nb::arg("meta").none(),
          nb::sig("def derive_category(name: str | None, meta: dict[str, dict[str, typing.Any]] | None) -> str | None"));
    m.def("_derive_skip", []() { return derive_skip(); });
}

}  // namespace swapguide

// The swap engine over typed values: the caller's deck rows, sideboard
// entries, profile and the curated tables' answers, read once by the
// binding (engine.cpp). No Python object lives here.
//
// What still needs the interpreter goes through `Host`, called exactly where
// and as often as the engine needs it: the rules-text facts of a card, its
// card-index mana value, the curated tables and their derivation, the wish
// hooks, the reason tables, and arithmetic on the caller's numbers (profile
// counts and caps may be any number type, so they keep the interpreter's
// rules and are held as `Ref`s).
//
// A value that failed to convert carries the failure (`err`), which the
// core raises through the host where the engine first uses that value, so a
// malformed field fails at the same step it always did.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace swapguide::core {

// A value the binding holds for the core (a caller's number, a category or
// reason object, a kept conversion failure): an index, or kNone.
using Ref = int;
inline constexpr Ref kNone = -1;

// A sum or difference of copy counts left the 64-bit range.
struct CountOverflow : std::overflow_error {
    CountOverflow() : std::overflow_error("copy counts too large") {}
};

long long add_counts(long long a, long long b);
long long sub_counts(long long a, long long b);

// A truth value, or the failure of asking for it.
struct Flag {
    bool v = false;
    Ref err = kNone;
};

// `int(v or 0)`, or its failure.
struct Count {
    long long v = 0;
    Ref err = kNone;
};

// set((v or "").upper()), or its failure.
struct Letters {
    std::set<char32_t> chars;
    Ref err = kNone;
};

// What the rules text says about a main-deck card (lower-cased texts).
struct TextFacts {
    bool typed = false, creature = false, land_face = false, face = false, permanent = false;
    bool answers = true;
    std::string text, type_line;
    bool blank_type_line = true;  // type_line.strip() is empty
    // pattern answers, asked on first need
    signed char grave = -1, animator = -1, sac = -1, hate = -1;
};

// A merged main-deck row.
struct MainRow {
    std::string name;   // trimmed
    std::string lower;  // str.lower() of it
    long long owned = 0;
    bool land_flag = false;  // is_land or is_basicland
};

// A merged sideboard row.
struct SideRow {
    std::string name;  // trimmed
    Count owned;
};

// A card's main-deck category: a str, some other truthy object, or none.
struct Category {
    Flag truthy;
    bool is_str = false;
    std::string s;
    Ref obj = kNone;
};

// A sideboard table entry (hand-written or derived).
struct SbEntry {
    std::set<std::string> good_vs;  // str tags only
    Ref good_vs_err = kNone;
    Flag has_hoses;
    Letters hoses;  // read as "colours"
    Flag hoses_permanents;
    Ref max_mv = kNone, sweeper_damage = kNone;  // the caller's numbers; kNone for None
    Ref max_mv_err = kNone, sweeper_damage_err = kNone;
    Flag has_typical;
    Count typical;
    Ref reason = kNone;  // a truthy reason, else kNone
    Ref reason_err = kNone;
};

// The colour fields of the opponent's profile as plays_colour reads them.
struct ProfileColours {
    Letters observed, seen, hand;  // observed_colors, colors_seen, colors
};

// The call's copy of the opponent's profile.
struct Profile {
    std::unordered_set<std::string> tags;  // str tags
    ProfileColours colours;
    // permanent_colors, when truthy, as the colours of a permanent hoser
    Flag has_permanent_colours;
    ProfileColours permanent;
    Ref creature_count = kNone, artifact_count = kNone, enchantment_count = kNone,
        planeswalker_count = kNone, min_permanent_mv = kNone, min_creature_toughness = kNone;
    Flag makes_tokens;
};

// Could the opponent play one of `wanted`: true, false, or nullopt when
// nothing is known. `raise` is called with the first failure met.
template <class Raise>
std::optional<bool> plays_colour(const ProfileColours& p, const Letters& wanted, bool propose_only, Raise&& raise);

// A plan's reason: the host's object, or text.
struct Reason {
    Ref obj = kNone;
    std::string text;
};

struct PlanRow {
    std::string name;
    long long count = 0;
    Reason reason;
};

struct Plan {
    enum Kind { NoInCandidates, NoBalancedPlan, Available } kind = NoInCandidates;
    std::vector<PlanRow> in, out;
    std::vector<std::string> notes;  // without the profile's format note
};

enum class Pattern { Grave, Animator, Sac };

// Everything the engine asks of the interpreter, made at the edge.
struct Host {
    virtual ~Host() = default;
    [[noreturn]] virtual void raise(Ref err) = 0;

    virtual TextFacts& facts(size_t main) = 0;
    virtual bool pattern(size_t main, Pattern p) = 0;
    virtual bool static_hate(size_t main) = 0;
    virtual long long main_mv(size_t main) = 0;
    virtual long long side_mv(size_t side) = 0;
    virtual Category category(size_t main) = 0;
    virtual std::set<std::string> anti_fit(const Category& c) = 0;
    virtual std::optional<SbEntry> side_entry(size_t side) = 0;
    virtual std::optional<SbEntry> main_entry(size_t main) = 0;
    virtual bool wish_kinds() = 0;  // whether the main deck has any wish kinds
    virtual bool wishable(size_t side) = 0;
    virtual Ref tag_reason(bool in, const std::string& tag) = 0;  // kNone when absent
    virtual void load_signatures() = 0;
    virtual bool signatures_empty() = 0;
    virtual bool in_signatures(size_t main) = 0;
    // the wish phrases' test reads the entry under the lower-cased name
    virtual std::optional<std::string> lower_entry_text(size_t main) = 0;
    virtual void sort_tags() = 0;

    // Arithmetic on the caller's numbers, with the interpreter's rules.
    virtual Ref num(long long v) = 0;
    virtual Ref add(Ref a, Ref b) = 0;
    virtual Ref sub(Ref a, Ref b) = 0;
    virtual bool cmp(Ref a, Ref b, int op) = 0;  // Py_LT .. Py_GE
    virtual double as_float(Ref a) = 0;
    virtual std::string text(Ref a) = 0;  // str()
};

// The comparison operators, numbered as the interpreter numbers them.
enum Op { kLT = 0, kLE = 1, kEQ = 2, kNE = 3, kGT = 4, kGE = 5 };

// ---- the engine's tables (the module attributes of the same names are built from these) ----

inline constexpr const char* kInFallback = "Good in this matchup";   // a reason without a table text
inline constexpr const char* kOutFallback = "Weak in this matchup";
inline constexpr long long kMaxInCards = 8;          // MAX_IN_CARDS
inline constexpr long long kMaxShaves = 4;           // _MAX_SHAVES
inline constexpr const char* kFlexReason = "Trim one \u2014 your most flexible slot";  // FLEX_REASON
inline constexpr const char* kTempoTagList[] = {"must_race", "fast_combo", "slow_combo", "aggro"};  // _TEMPO_TAGS
inline constexpr const char* kThreatCategoryList[] = {"slow_finisher_5plus", "slow_threat_4plus", "midrange_threat",
                                                      "threat_not_hardcast"};  // _THREAT_CATEGORIES
inline constexpr const char* kInteractionCategoryList[] = {  // _INTERACTION_CATEGORIES
    "counter_generic",     "counter_creature", "counter_noncreature", "creature_removal",
    "creature_removal_targeted", "noncreature_removal", "mass_removal", "burn_creature_only",
    "burn_lifegain",       "direct_damage",    "discard_disruption",  "combat_trick"};

struct PrimeVs {
    const char* category;
    std::vector<std::string> tags;
};
const std::vector<PrimeVs>& prime_vs();  // _PRIME_VS

// _ANSWER_TARGETS: an answer category, the profile counts its targets are
// summed from, and how many answers beyond the targets a deck may keep.
struct AnswerTarget {
    const char* category;
    std::vector<const char*> fields;
    long long allowance;
};
const std::vector<AnswerTarget>& answer_targets();

struct Input {
    std::vector<MainRow> main;
    std::vector<SideRow> side;
    Profile profile;
};

Plan run(const Input& in, Host& host);

// ---- plays_colour --------------------------------------------------------------

inline bool shares(const std::set<char32_t>& a, const std::set<char32_t>& b) {
    for (char32_t c : a)
        if (b.count(c)) return true;
    return false;
}

template <class Raise>
std::optional<bool> plays_colour(const ProfileColours& p, const Letters& wanted, bool propose_only, Raise&& raise) {
    auto need = [&](const Letters& l) -> const std::set<char32_t>& {
        if (l.err != kNone) raise(l.err);
        return l.chars;
    };
    const auto& w = need(wanted);
    if (shares(need(p.observed), w)) return true;
    std::set<char32_t> seen = need(p.seen);
    seen.erase(U'C');
    std::set<char32_t> hand = need(p.hand);
    std::set<char32_t> pool;
    if (!propose_only) {
        pool = hand;
        pool.insert(seen.begin(), seen.end());
        pool.erase(U'C');
    } else {
        bool hand_text = !hand.empty();  // non-empty text has at least one character
        hand.erase(U'C');
        if (hand_text && !seen.empty()) {
            for (char32_t c : hand)
                if (seen.count(c)) pool.insert(c);
        } else if (hand_text) {
            pool = hand;
        } else {
            pool = seen;
        }
    }
    if (pool.empty()) return std::nullopt;
    return shares(pool, w);
}

}  // namespace swapguide::core

// The swap engine's steps over typed rows; see engine_core.hpp.
#include "engine_core.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>
#include <unordered_map>

namespace swapguide::core {

// Builds a sideboarding plan from a typed deck, a sideboard and an opponent profile. Engine::run
// first collects cards to bring in, then cards to take out, adds surplus answers, and trims that
// list before finish balances the two sides and writes the notes. The steps share the lists in
// Engine and depend on their order: in_names, for example, must be filled before cuts are chosen.
// Host supplies card facts, number arithmetic and errors, and Card caches what it returns. Copy
// totals go through checked addition and subtraction, which throw CountOverflow instead of
// wrapping.
long long add_counts(long long a, long long b) {
    if ((b > 0 && a > LLONG_MAX - b) || (b < 0 && a < LLONG_MIN - b)) throw CountOverflow();
    return a + b;
}
// The bounds are tested without overflowing themselves: LLONG_MAX + b is evaluated for negative b
// and LLONG_MIN + b for positive b.
long long sub_counts(long long a, long long b) {
    if ((b < 0 && a > LLONG_MAX + b) || (b > 0 && a < LLONG_MIN + b)) throw CountOverflow();
    return a - b;
}

// Maps an interaction category to the opponent tags against which it is at its best.
// shave_flex_slots keeps a card in the deck when its category is listed here and the profile has
// one of the tags.
const std::vector<PrimeVs>& prime_vs() {
    static const std::vector<PrimeVs> v = {
        {"discard_disruption", {"combo", "fast_combo", "slow_combo", "control", "counter_heavy", "wishboard"}},
        {"counter_generic", {"combo", "fast_combo", "slow_combo", "control", "wishboard"}},
        {"counter_noncreature", {"combo", "fast_combo", "slow_combo", "control", "wishboard"}},
        {"counter_creature", {"creature_heavy", "aggro"}},
        {"creature_removal", {"creature_heavy", "aggro", "tribal"}},
        {"creature_removal_targeted", {"creature_heavy", "aggro", "tribal"}},
        {"burn_creature_only", {"creature_heavy", "aggro", "tribal"}},
        {"mass_removal", {"creature_heavy", "aggro", "tribal"}},
        {"direct_damage", {"creature_heavy", "aggro", "tribal"}},
        {"noncreature_removal", {"artifact_heavy", "prison"}},
    };
    return v;
}

// Gives, per answer category, the profile counts that make up its targets and the number of copies
// kept however few targets there are. surplus_answers works on the grouped form of this table.
const std::vector<AnswerTarget>& answer_targets() {
    static const std::vector<const char*> creature = {"creature_count"};
    static const std::vector<const char*> wide = {"creature_count", "artifact_count", "enchantment_count",
                                                  "planeswalker_count"};
    static const std::vector<const char*> noncreature = {"artifact_count", "enchantment_count"};
    static const std::vector<AnswerTarget> v = {
        {"creature_removal", creature, 2},       {"burn_creature_only", creature, 2},
        {"mass_removal", creature, 2},           {"creature_removal_targeted", wide, 2},
        {"noncreature_removal", noncreature, 0},
    };
    return v;
}

namespace {

constexpr const char* kWishNote =
    "Your main runs a wish effect, so part of your sideboard is a toolbox rather than a set "
    "of board-ins \u2014 those slots are worth more where they are.";
// Searched for in the text from host.lower_entry_text, so the phrases have to be lower case.
const char* const kWishPhrases[] = {"from outside the game", "from your sideboard", "you own from outside"};

// Takes the array by reference so that N is deduced and std::end works; a plain pointer would not
// compile here.
template <size_t N>
std::unordered_set<std::string> set_from(const char* const (&items)[N]) {
    return std::unordered_set<std::string>(std::begin(items), std::end(items));
}
const std::unordered_set<std::string> kTempoTags = set_from(kTempoTagList);
const std::unordered_set<std::string> kThreatCategories = set_from(kThreatCategoryList);
const std::unordered_set<std::string> kInteractionCategories = set_from(kInteractionCategoryList);
// Compared with MainRow::lower, so entries must be lower case.
const std::unordered_set<std::string> kDreadnoughtEnablers = {"stifle", "trickbind", "vision charm"};

// Categories that draw on the same targets with the same allowance, so their copies are counted
// together against one limit.
struct AnswerGroup {
    std::vector<const char*> fields;
    long long allowance;
    std::vector<std::string> categories;
};

// The distinct values of _ANSWER_TARGETS in ascending order (as Python
// orders the (fields, allowance) tuples), with the categories that share
// each in the table's order.
std::vector<AnswerGroup> answer_groups() {
    using Names = std::vector<std::string_view>;
    // Converts to string_view so that comparison and ordering go by the characters; comparing the
    // const char* values would compare addresses.
    auto names = [](const std::vector<const char*>& v) { return Names(v.begin(), v.end()); };
    std::vector<AnswerGroup> groups;
    for (const auto& t : answer_targets()) {
        auto same = [&](const AnswerGroup& g) { return names(g.fields) == names(t.fields) && g.allowance == t.allowance; };
        // A linear search keeps categories in table order: creature_removal, burn_creature_only
        // and mass_removal end up together because they share creature_count and allowance 2.
        auto it = std::find_if(groups.begin(), groups.end(), same);
        if (it == groups.end()) it = groups.insert(groups.end(), AnswerGroup{t.fields, t.allowance, {}});
        it->categories.emplace_back(t.category);
    }
    auto key = [&](const AnswerGroup& g) { return std::make_pair(names(g.fields), g.allowance); };
    // Yields the artifact and enchantment group first, then the creature_count group, then the
    // wide one, since a shorter list sorts before a longer one it begins. The order matters
    // because surplus_answers lets earlier groups' cuts reduce what later groups see.
    std::sort(groups.begin(), groups.end(), [&](const AnswerGroup& a, const AnswerGroup& b) { return key(a) < key(b); });
    return groups;
}
const std::vector<AnswerGroup> kAnswerGroups = answer_groups();

// A main-deck card's facts, each asked of the host at most once.
struct Card {
    // Borrowed from the host, which must keep the object alive while the engine runs. Null means
    // not asked yet.
    TextFacts* tf = nullptr;
    // Separate flags are needed because 0 is a valid mana value and so cannot mark an unfilled
    // cache.
    bool cat_done = false, mv_done = false;
    Category cat;
    long long mv = 0;
};

// A proposed board-in; side indexes Input::side. specific is 2 for a confirmed colour hoser, 1 for
// an entry with a max_mv or sweeper_damage cap, and 0 otherwise.
struct InCand {
    size_t side;
    long long count;
    long long match_count;
    int specific;
    std::vector<std::string> tags;
    Reason reason;
};

// A proposed cut; main indexes Input::main. count starts as the copies to remove and may be
// lowered by cap_category, which reads the stored category.
struct OutCand {
    size_t main;
    long long count;
    Category cat;
    Reason reason;
};

// Working state for one plan. It keeps references to the input and the host, so both must outlive
// it. cards runs parallel to in.main and is not resized after construction, which keeps references
// into it valid.
struct Engine {
    const Input& in;
    const Profile& prof;
    Host& host;
    std::vector<Card> cards;
    std::vector<InCand> in_cands;
    // Names in in_cands. A card coming in is excluded from the cuts by name, so the plan does not
    // swap a card for itself.
    std::unordered_set<std::string> in_names;
    // Order is priority: cap_category gives room to earlier rows first, and truncate drops rows
    // from the back.
    std::vector<OutCand> out_tier1;
    std::vector<std::string> kept_for_wish;
    // Empty unless protect_enablers finds the card that needs them; shave_flex_slots reads it
    // later.
    std::unordered_set<std::string> protected_enablers;

    Engine(const Input& i, Host& h) : in(i), prof(i.profile), host(h), cards(i.main.size()) {}

    const std::string& name(const OutCand& o) const { return in.main[o.main].name; }

    // An error stored with a field is handed to the host when a rule needs that field. Moving a
    // need call therefore changes when, or whether, the error surfaces.
    bool need(const Flag& f) {
        if (f.err != kNone) host.raise(f.err);
        return f.v;
    }
    long long need(const Count& c) {
        if (c.err != kNone) host.raise(c.err);
        return c.v;
    }
    void need(Ref err) {
        if (err != kNone) host.raise(err);
    }
    // The result has three states: true, false, and empty when the answer is not known. Callers
    // test has_value before using it.
    std::optional<bool> plays(const ProfileColours& p, const Letters& wanted, bool propose_only) {
        return plays_colour(p, wanted, propose_only, [&](Ref e) { host.raise(e); });
    }

    bool opp_has(const char* t) const { return prof.tags.count(t) != 0; }

    std::vector<std::string> matched_with_opp(const std::set<std::string>& s) const {
        std::vector<std::string> m;
        for (const auto& t : s)
            if (prof.tags.count(t)) m.push_back(t);
        return m;  // sorted, as the set is
    }

    // ---- facts of main-deck cards ----
    TextFacts& facts(size_t i) {
        if (!cards[i].tf) cards[i].tf = &host.facts(i);
        return *cards[i].tf;
    }
    bool typed(size_t i) { return facts(i).typed; }
    bool is_creature(size_t i) { return facts(i).creature; }
    bool has_land_face(size_t i) { return facts(i).land_face; }
    bool goes_to_the_face(size_t i) { return facts(i).face; }
    bool is_permanent(size_t i) { return facts(i).permanent; }
    long long answers_anything(size_t i) { return facts(i).answers ? 1 : 0; }
    const std::string& text(size_t i) { return facts(i).text; }
    const std::string& type_line(size_t i) { return facts(i).type_line; }
    // facts(i) runs first so that the host has been asked for the card's facts before it is asked
    // about a pattern; static_hate does the same.
    bool pattern(size_t i, Pattern p) {
        facts(i);
        return host.pattern(i, p);
    }
    bool static_hate(size_t i) {
        facts(i);
        return host.static_hate(i);
    }
    long long card_mv(size_t i) {
        Card& c = cards[i];
        if (!c.mv_done) {
            c.mv = host.main_mv(i);
            c.mv_done = true;
        }
        return c.mv;
    }
    const Category& category(size_t i) {
        Card& c = cards[i];
        if (!c.cat_done) {
            c.cat = host.category(i);
            c.cat_done = true;
        }
        return c.cat;
    }
    // A category that is not a string matches no set, whatever its s member holds.
    bool cat_in(size_t i, const std::unordered_set<std::string>& s) {
        const Category& c = category(i);
        return c.is_str && s.count(c.s);
    }
    bool cat_is(size_t i, const char* s) {
        const Category& c = category(i);
        return c.is_str && c.s == s;
    }

    // The text of the first tag the table has (what `_best_reason` picks),
    // else the side's fallback.
    Reason best_reason(const std::vector<std::string>& tags, bool in_side) {
        // The tags come from a sorted set, so among several tags with a text the alphabetically
        // first one supplies the reason. The fallback is used when there are tags but none has a
        // text.
        for (const auto& t : tags) {
            Ref r = host.tag_reason(in_side, t);
            if (r != kNone) return Reason{r, {}};
        }
        if (tags.empty()) return Reason{};
        return Reason{kNone, in_side ? kInFallback : kOutFallback};
    }

    // Whether an answer's caps (max_mv, sweeper_damage) reach the opponent.
    bool can_reach(const SbEntry& e) {
        need(e.max_mv_err);
        if (e.max_mv != kNone && prof.min_permanent_mv != kNone && host.cmp(prof.min_permanent_mv, e.max_mv, kGT))
            return false;
        need(e.sweeper_damage_err);
        if (e.sweeper_damage == kNone) return true;
        if (prof.min_creature_toughness != kNone && host.cmp(prof.min_creature_toughness, e.sweeper_damage, kGT))
            return false;
        return true;
    }

    Plan run();
    bool recurs_from_graveyard();
    void in_candidates();
    void out_candidates(bool own_recur);
    void surplus_answers();
    void protect_enablers();
    void cap_category(const std::unordered_set<std::string>* set, const char* single);
    Plan finish();
    void shave_flex_slots(long long deficit);
    std::vector<std::string> plan_notes();

    template <class Cand>
    std::vector<PlanRow> truncate(const std::vector<Cand>& cands, long long target) {
        std::vector<PlanRow> out;
        long long remaining = target;
        for (const auto& c : cands) {
            if (remaining <= 0) break;
            long long n = std::min(c.count, remaining);
            out.push_back(PlanRow{row_name(c), n, c.reason});
            remaining -= n;
        }
        return out;
    }
    const std::string& row_name(const InCand& c) const { return in.side[c.side].name; }
    const std::string& row_name(const OutCand& c) const { return in.main[c.main].name; }
};

// Each step relies on the ones before it. Enablers are protected before the caps so that cuts
// which are dropped anyway do not use up a cap's room.
Plan Engine::run() {
    bool own_recur = recurs_from_graveyard();
    in_candidates();
    out_candidates(own_recur);
    surplus_answers();
    protect_enablers();
    cap_category(&kThreatCategories, nullptr);
    cap_category(nullptr, "discard_disruption");
    return finish();
}

// Does the pilot's own deck recur things from the graveyard?
bool Engine::recurs_from_graveyard() {
    for (size_t i = 0; i < cards.size(); ++i)
        if (pattern(i, Pattern::Grave)) return true;
    return false;
}

// Fills in_cands, in_names and kept_for_wish. A sideboard card qualifies by sharing a tag with the
// opponent or by hosing colours the opponent is confirmed to play, and then has to pass the reach,
// speed and copy-count checks.
void Engine::in_candidates() {
    // A wish effect's text always says "... you own from outside the game";
    // without that phrase in the main deck there is nothing to ask.
    bool wish_text = false;
    for (size_t i = 0; i < cards.size(); ++i)
        if (text(i).find("you own from outside the game") != std::string::npos) wish_text = true;
    bool any_wish = wish_text && host.wish_kinds();
    bool racing = opp_has("must_race") || opp_has("fast_combo");
    bool removal_useless = opp_has("removal_useless");

    // sideboard cards whose entry meets the opponent
    for (size_t j = 0; j < in.side.size(); ++j) {
        const SideRow& card = in.side[j];
        if (card.name.empty()) continue;
        std::optional<SbEntry> found = host.side_entry(j);
        if (!found) continue;
        const SbEntry& rec = *found;
        need(rec.good_vs_err);
        std::vector<std::string> matched = matched_with_opp(rec.good_vs);
        bool has_hoses = need(rec.has_hoses);
        bool hoses_perm = need(rec.hoses_permanents);
        // An entry that hoses permanents is dropped outright against an opponent tagged
        // removal_useless, even if other tags match.
        if (hoses_perm && removal_useless) continue;

        const ProfileColours* colours = &prof.colours;
        // For entries that hose permanents, the colours of the opponent's permanents are used in
        // place of the deck's colours when the profile has them.
        if (hoses_perm && need(prof.has_permanent_colours)) colours = &prof.permanent;
        bool colour_false = false, plays_it = false;
        // Two questions separate three cases. A definite no from the first drops the card, a yes
        // from the strict second makes it a hoser, and anything between leaves the card to its tag
        // matches.
        if (has_hoses) {
            std::optional<bool> known = plays(*colours, rec.hoses, false);
            colour_false = known.has_value() && !*known;
            std::optional<bool> strict = plays(*colours, rec.hoses, true);
            plays_it = strict.has_value() && *strict;
        }
        if (colour_false) continue;
        if (matched.empty()) {
            if (!plays_it) continue;
            // Stands in for a tag match so that best_reason has something to look up and
            // match_count becomes 1.
            matched.push_back("hoser");
        }
        if (!can_reach(rec)) continue;
        // Against a fast opponent a card of mana value 5 or more is left out; 4 still passes.
        if (racing && host.side_mv(j) >= 5) continue;

        long long owned = need(card.owned);
        // Without a typical count all owned copies are proposed. Owning 4 with a typical count of
        // 2 proposes 2.
        long long typical = need(rec.has_typical) ? need(rec.typical) : owned;
        long long recommended = std::min(owned, typical);
        if (any_wish && host.wishable(j)) {
            // Leaves one copy in the sideboard for the wish: owning 3 allows at most 2 in, and
            // owning 1 allows none, so the card goes to kept_for_wish instead.
            recommended = std::min(recommended, sub_counts(owned, 1));
            if (recommended <= 0) {
                kept_for_wish.push_back(card.name);
                continue;
            }
        }
        if (recommended <= 0) continue;

        int specific = 0;
        if (plays_it)
            specific = 2;
        else if (rec.max_mv != kNone || rec.sweeper_damage != kNone)
            specific = 1;
        need(rec.reason_err);
        Reason reason = rec.reason != kNone ? Reason{rec.reason, {}} : best_reason(matched, true);
        long long n_matched = (long long)matched.size();
        in_cands.push_back(InCand{j, recommended, n_matched, specific, std::move(matched), std::move(reason)});
    }
    // most specific answers first
    std::stable_sort(in_cands.begin(), in_cands.end(), [&](const InCand& a, const InCand& b) {
        // Ties fall to more matched tags, then more copies, then the name. The order decides what
        // survives, since truncate cuts from the end.
        if (a.specific != b.specific) return a.specific > b.specific;
        if (a.match_count != b.match_count) return a.match_count > b.match_count;
        if (a.count != b.count) return a.count > b.count;
        return row_name(a) < row_name(b);
    });
    for (auto& c : in_cands) in_names.insert(row_name(c));
}

// Proposes all copies of a card whose category fits badly against the opponent. The rules below
// spare a card by removing entries from matched, and a card with nothing left there is skipped.
void Engine::out_candidates(bool own_recur) {
    for (size_t i = 0; i < cards.size(); ++i) {
        const MainRow& c = in.main[i];
        // Depends on in_candidates having filled in_names.
        if (c.name.empty() || in_names.count(c.name)) continue;
        if (c.land_flag || has_land_face(i)) continue;
        if (c.owned <= 0) continue;
        if (!typed(i)) continue;
        Category cat = category(i);
        if (!need(cat.truthy)) continue;
        std::vector<std::string> matched = matched_with_opp(host.anti_fit(cat));

        // free tempo spells (an empty list stays empty whatever the cost)
        bool all_tempo = std::all_of(matched.begin(), matched.end(),
                                     [](const std::string& t) { return kTempoTags.count(t) != 0; });
        // all_tempo is also true for an empty list, hence the separate test. A zero-cost card is
        // spared only if every matched tag is a tempo tag; one other tag keeps it a candidate.
        if (!matched.empty() && all_tempo && card_mv(i) == 0) matched.clear();
        // sweepers
        if (!matched.empty() && cat_is(i, "mass_removal")) {
            // Removes the objection to sweepers against control when the sweeper can hit the face
            // or the opponent has 12 or more creatures or a creature-based tag. Other tags stay,
            // so a match on combo and control still leaves combo.
            auto drop_control = [&] {
                matched.erase(std::remove(matched.begin(), matched.end(), "control"), matched.end());
            };
            if (goes_to_the_face(i)) drop_control();
            if ((prof.creature_count != kNone && host.cmp(prof.creature_count, host.num(12), kGE)) ||
                opp_has("creature_heavy") || opp_has("aggro") || opp_has("tribal"))
                drop_control();
            // Tested after drop_control, so mana value is asked for only when some objection
            // remains.
            if (!matched.empty() && card_mv(i) == 0) matched.clear();
        }
        // cheap threats
        if (!matched.empty() && cat_in(i, kThreatCategories) && card_mv(i) <= 3) matched.clear();
        // graveyard enablers
        if (!matched.empty() && own_recur && cat_is(i, "discard_disruption") && pattern(i, Pattern::Sac))
            matched.clear();
        // bodies
        if (!matched.empty() && !cat_in(i, kThreatCategories) && is_creature(i)) matched.clear();
        if (matched.empty()) continue;

        Reason reason = best_reason(matched, false);
        out_tier1.push_back(OutCand{i, c.owned, cat, std::move(reason)});
    }
}

// Any name not tested here returns planeswalker_count, so a new field in answer_targets needs its
// own branch.
Ref profile_field(const Profile& p, std::string_view f) {
    if (f == "creature_count") return p.creature_count;
    if (f == "artifact_count") return p.artifact_count;
    if (f == "enchantment_count") return p.enchantment_count;
    return p.planeswalker_count;
}

// Compares, group by group, the answers staying in the deck with the opponent's targets and
// proposes the excess as cuts. Runs after out_candidates, whose cuts it subtracts.
void Engine::surplus_answers() {
    bool animates = false;
    for (size_t i = 0; i < cards.size(); ++i) {
        if (pattern(i, Pattern::Animator)) {
            animates = true;
            break;
        }
    }
    for (const auto& g : kAnswerGroups) {
        // Targets stay host numbers because profile counts may be fractional; sums and comparisons
        // therefore go through the host.
        Ref targets = host.num(0);
        bool skip = false;
        bool creature_group = false;
        for (const char* f : g.fields) {
            Ref v = profile_field(prof, f);
            // One unknown count skips the whole group, since treating it as 0 would make too many
            // answers look surplus.
            if (v == kNone) {
                skip = true;
                break;
            }
            if (std::string_view(f) == "creature_count") creature_group = true;
            targets = host.add(targets, v);
        }
        if (skip) continue;
        // A token maker gives removal more targets than its creature count shows, so the figure is
        // raised to at least 4: a count of 1 becomes 4, a count of 6 stays.
        if (creature_group && need(prof.makes_tokens) && host.cmp(targets, host.num(4), kLT)) targets = host.num(4);

        std::vector<size_t> held;
        for (size_t i = 0; i < cards.size(); ++i) {
            // Cards that also hit the face have a use without targets, and so do permanents when
            // the deck can animate them; neither counts as a held answer.
            if (goes_to_the_face(i)) continue;
            if (animates && is_permanent(i)) continue;
            const Category& cat = category(i);
            if (!cat.is_str || std::find(g.categories.begin(), g.categories.end(), cat.s) == g.categories.end())
                continue;
            if (in_names.count(in.main[i].name)) continue;
            if (!typed(i)) continue;
            if (is_creature(i)) continue;
            held.push_back(i);
        }
        // Copies already going out are no longer answers in the deck: only
        // the ones that stay count against what the opponent gives them.
        std::unordered_map<std::string, long long> out_copies;
        // Rebuilt for each group so that cuts added by earlier groups are included.
        for (const auto& o : out_tier1) {
            long long& n = out_copies[name(o)];
            n = add_counts(n, o.count);
        }
        long long in_deck = 0;
        for (size_t i : held) {
            auto it = out_copies.find(in.main[i].name);
            long long gone = it == out_copies.end() ? 0 : it->second;
            // Clamped at zero so that a row with 1 copy whose name has 3 going out does not lower
            // the total for other cards.
            in_deck = add_counts(in_deck, std::max(0LL, sub_counts(in.main[i].owned, gone)));
        }
        Ref allowance = host.num(g.allowance);
        // The larger of targets and allowance: with 1 creature target and an allowance of 2, two
        // answers stay.
        Ref keep = host.cmp(targets, allowance, kGT) ? targets : allowance;
        double excess_d = host.as_float(host.sub(host.num(in_deck), keep));
        // Written as a negated comparison so that a NaN also ends the group here.
        if (!(excess_d > 0)) continue;
        // Rounds up: 8 answers against 4.5 targets leave 3.5, so 4 copies are proposed.
        long long excess = (long long)std::ceil(excess_d);

        std::string noun = creature_group ? "removal" : "artifact and enchantment hate";
        // Quotes targets and not keep, so the number shown can be lower than the copies that stay.
        std::string reason = "More " + noun + " than " + host.text(targets) + " target" +
                             (host.cmp(targets, host.num(1), kEQ) ? "" : "s") + " needs";

        std::vector<size_t> order = held;
        // The comparator reads the Card cache directly, so mana value and facts must be loaded
        // before sorting.
        for (size_t i : order) {
            card_mv(i);
            answers_anything(i);
        }
        // Cuts the most expensive answers first, then those whose answers flag is unset, then by
        // name.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const Card &ca = cards[a], &cb = cards[b];
            if (ca.mv != cb.mv) return ca.mv > cb.mv;
            if (ca.tf->answers != cb.tf->answers) return ca.tf->answers < cb.tf->answers;
            return in.main[a].name < in.main[b].name;
        });
        for (size_t i : order) {
            if (excess <= 0) break;
            const MainRow& c = in.main[i];
            // Names already being cut when this group began are skipped, so they do not get a
            // second row.
            if (out_copies.count(c.name)) continue;
            long long take = std::min(c.owned, excess);
            if (take <= 0) continue;
            // cards[i].cat can be read directly because the loop that built held has already
            // called category(i).
            out_tier1.push_back(OutCand{i, take, cards[i].cat, Reason{kNone, reason}});
            excess -= take;
        }
    }
}

// When the deck has the named creature, withdraws cuts of its enablers and records their names so
// that shaving leaves them alone too.
void Engine::protect_enablers() {
    bool dreadnought = false;
    for (const auto& c : in.main)
        if (c.lower == "phyrexian dreadnought") dreadnought = true;
    if (!dreadnought) return;
    protected_enablers = kDreadnoughtEnablers;
    std::vector<OutCand> kept;
    for (auto& o : out_tier1)
        if (!protected_enablers.count(in.main[o.main].lower)) kept.push_back(std::move(o));
    out_tier1 = std::move(kept);
}

// At most half of the deck's copies of a category group go out.
void Engine::cap_category(const std::unordered_set<std::string>* set, const char* single) {
    auto in_group = [&](const Category& cat) -> bool {
        if (!cat.is_str) return false;
        return set ? set->count(cat.s) != 0 : cat.s == single;
    };
    long long held = 0;
    for (size_t i = 0; i < cards.size(); ++i)
        if (set ? cat_in(i, *set) : cat_is(i, single)) held = add_counts(held, in.main[i].owned);
    if (held == 0) return;
    // C++ division truncates toward zero, so a negative odd total needs one more subtracted: -3
    // gives -2.
    long long cap = held / 2 - (held < 0 && held % 2 != 0);  // floor division
    long long kept_cuts = 0;
    std::vector<OutCand> kept;
    for (auto& o : out_tier1) {
        if (!in_group(o.cat)) {
            kept.push_back(std::move(o));
            continue;
        }
        long long room = cap - kept_cuts;
        if (room <= 0) continue;
        o.count = std::min(o.count, room);
        kept_cuts = add_counts(kept_cuts, o.count);
        kept.push_back(std::move(o));
    }
    out_tier1 = std::move(kept);
}

// Balances both sides to the same number of copies and picks the plan's kind. Having nothing to
// bring in ends the plan before any shaving.
Plan Engine::finish() {
    Plan plan;
    long long in_total = 0, out_total = 0;
    for (auto& c : in_cands) in_total = add_counts(in_total, c.count);
    for (auto& o : out_tier1) out_total = add_counts(out_total, o.count);
    if (in_total == 0) {
        plan.kind = Plan::NoInCandidates;
        return plan;
    }
    long long deficit = sub_counts(in_total, out_total);
    if (deficit > 0) {
        shave_flex_slots(deficit);
        // Shaving may have found fewer cards than the deficit, so the total is counted again.
        out_total = 0;
        for (auto& o : out_tier1) out_total = add_counts(out_total, o.count);
    }
    host.sort_tags();
    if (out_total == 0) {
        plan.kind = Plan::NoBalancedPlan;
        // With nothing to cut, the board-ins are still returned, limited to kMaxInCards.
        plan.in = truncate(in_cands, std::min(in_total, kMaxInCards));
        return plan;
    }
    // The smallest of the three totals is used for both lists. With 9 in and 7 out, at most 7
    // copies move each way.
    long long shown = std::min({out_total, kMaxInCards, in_total});
    plan.kind = Plan::Available;
    plan.in = truncate(in_cands, shown);
    plan.out = truncate(out_tier1, shown);
    plan.notes = plan_notes();
    return plan;
}

// Too few OUT cards for the IN cards: up to _MAX_SHAVES single copies of
// the most flexible main-deck slots go out as well.
void Engine::shave_flex_slots(long long deficit) {
    // Must come before the signature queries below.
    host.load_signatures();
    std::unordered_set<std::string> already;
    for (auto& o : out_tier1) already.insert(name(o));
    Ref ac = prof.artifact_count, ec = prof.enchantment_count;
    // Stays kNone if either count is unknown, which switches off the target comparison for
    // noncreature removal.
    Ref nc_targets = (ac == kNone || ec == kNone) ? kNone : host.add(ac, ec);
    long long nc_held = 0;
    for (size_t i = 0; i < cards.size(); ++i)
        if (cat_is(i, "noncreature_removal")) nc_held = add_counts(nc_held, in.main[i].owned);
    bool sig_empty = host.signatures_empty();

    struct Flex {
        int tier;
        // Negated mana value, so an ascending sort puts expensive cards first.
        long long neg_mv;
        long long answers;
        size_t card;
    };
    std::vector<Flex> flex;
    for (size_t i = 0; i < cards.size(); ++i) {
        const MainRow& c = in.main[i];
        if (c.name.empty() || in_names.count(c.name) || already.count(c.name)) continue;
        if (protected_enablers.count(c.lower)) continue;
        if (c.land_flag || has_land_face(i)) continue;
        if (facts(i).blank_type_line) continue;
        // Shaving takes one copy, so a card held as a single copy is left alone to avoid removing
        // it entirely.
        if (c.owned <= 1) continue;
        if (std::optional<SbEntry> rec = host.main_entry(i)) {
            need(rec->good_vs_err);
            // The card's own entry says it is good against this opponent, so it stays; the same
            // goes for a confirmed colour hoser below.
            if (!matched_with_opp(rec->good_vs).empty()) continue;
            if (need(rec->has_hoses)) {
                std::optional<bool> p = plays(prof.colours, rec->hoses, true);
                if (p.has_value() && *p) continue;
            }
        }
        if (static_hate(i)) continue;
        const Category& cat = category(i);
        bool interaction = cat.is_str && kInteractionCategories.count(cat.s);
        if (interaction) {
            bool prime = false;
            for (const auto& p : prime_vs()) {
                if (cat.s != p.category) continue;
                for (const auto& t : p.tags)
                    if (prof.tags.count(t)) prime = true;
            }
            if (prime) continue;
        }
        // Keeps artifact and enchantment removal while targets are at least as many as copies
        // held: 3 copies against 3 targets stay.
        if (cat_is(i, "noncreature_removal") && nc_targets != kNone && host.cmp(nc_targets, host.num(nc_held), kGE))
            continue;
        bool is_body = is_creature(i);
        const std::string& tl = type_line(i);
        bool spell = tl.find("instant") != std::string::npos || tl.find("sorcery") != std::string::npos;
        // A signature card can be shaved only if it is a creature or an instant or sorcery in an
        // interaction category. When no signatures are known, only interaction cards are
        // considered.
        if (host.in_signatures(i)) {
            if (!(is_body || (interaction && spell))) continue;
        } else if (sig_empty && !interaction) {
            continue;
        }
        if (cat_in(i, kThreatCategories)) continue;
        // Four or more copies of a card outside the interaction categories mark it as too central
        // to shave.
        if (!interaction && c.owned > 3) continue;
        // Lower tiers go first: interaction, then other spells and permanents, then creatures. A
        // creature gets 2 even when its category is interaction.
        int tier = is_body ? 2 : (interaction ? 0 : 1);
        long long mv = card_mv(i);
        // LLONG_MIN has no positive counterpart, so it maps to LLONG_MAX instead of being negated.
        flex.push_back(Flex{tier, mv == LLONG_MIN ? LLONG_MAX : -mv, answers_anything(i), i});
    }
    std::stable_sort(flex.begin(), flex.end(), [&](const Flex& a, const Flex& b) {
        if (a.tier != b.tier) return a.tier < b.tier;
        if (a.neg_mv != b.neg_mv) return a.neg_mv < b.neg_mv;
        if (a.answers != b.answers) return a.answers < b.answers;
        return in.main[a.card].name < in.main[b.card].name;
    });
    long long taken = 0;
    for (auto& f : flex) {
        if (deficit <= 0 || taken >= kMaxShaves) break;
        // One copy per row, appended behind the earlier cuts, so truncate drops shaved cards
        // first. The category caps have already run and do not apply to them.
        out_tier1.push_back(OutCand{f.card, 1, category(f.card), Reason{kNone, kFlexReason}});
        ++taken;
        --deficit;
    }
}

// The plan's notes: a wish in the main deck and the cards kept for it (the
// binding adds the note on a profile borrowed from another format).
std::vector<std::string> Engine::plan_notes() {
    std::vector<std::string> notes;
    bool wish_text = false;
    // Stops at the first card with a wish phrase; cards without entry text are passed over.
    for (size_t i = 0; i < cards.size() && !wish_text; ++i) {
        std::optional<std::string> t = host.lower_entry_text(i);
        if (!t) continue;
        for (const char* p : kWishPhrases)
            if (t->find(p) != std::string::npos) wish_text = true;
    }
    if (wish_text) notes.emplace_back(kWishNote);
    if (!kept_for_wish.empty()) {
        std::string s = "Left in the sideboard for your wish to fetch: ";
        // Names at most the first three cards, in sideboard order.
        for (size_t i = 0; i < kept_for_wish.size() && i < 3; ++i) {
            if (i) s += ", ";
            s += kept_for_wish[i];
        }
        notes.push_back(s + ".");
    }
    return notes;
}

}  // namespace

// Uses a new Engine per call, so no cached facts or candidate lists carry over between plans.
Plan run(const Input& in, Host& host) {
    Engine e(in, host);
    return e.run();
}

}  // namespace swapguide::core

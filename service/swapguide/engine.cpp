// suggest_swapguide: the pre-match swap plan (sideboard cards IN, main-deck
// cards OUT, each with its reason) for one constructed matchup.
//
// Host services, tables, profiles, wish rules and reasons are looked up on
// the module object once per call, so a host or a test that rebinds one of
// them is honoured; card facts are called in C++ directly. Within a call
// every fact of a main-deck card is asked at most once.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cardfacts.hpp"
#include "engine_facts.hpp"
#include "swapguide.hpp"
#include "textutil.hpp"

namespace swapguide {

namespace {

using namespace nb::literals;

// ---- constants -------------------------------------------------------------

constexpr long long kMaxInCards = 8;
constexpr long long kMaxShaves = 4;
constexpr const char* kFlexReason = "Trim one \u2014 your most flexible slot";
constexpr const char* kWishNote =
    "Your main runs a wish effect, so part of your sideboard is a toolbox rather than a set "
    "of board-ins \u2014 those slots are worth more where they are.";
const char* const kWishPhrases[] = {"from outside the game", "from your sideboard",
                                    "you own from outside"};

// Each table below is written once: the module attribute of the same name
// is built from it at import, and the engine acts on the C++ form (rebinding
// the attribute does not change the plan; see ARCHITECTURE.md).
constexpr const char* kTempoTagList[] = {"must_race", "fast_combo", "slow_combo", "aggro"};  // _TEMPO_TAGS
constexpr const char* kThreatCategoryList[] = {"slow_finisher_5plus", "slow_threat_4plus", "midrange_threat",
                                               "threat_not_hardcast"};  // _THREAT_CATEGORIES
constexpr const char* kInteractionCategoryList[] = {  // _INTERACTION_CATEGORIES
    "counter_generic",     "counter_creature", "counter_noncreature", "creature_removal",
    "creature_removal_targeted", "noncreature_removal", "mass_removal", "burn_creature_only",
    "burn_lifegain",       "direct_damage",    "discard_disruption",  "combat_trick"};

template <size_t N>
std::unordered_set<std::string> set_from(const char* const (&items)[N]) {
    return std::unordered_set<std::string>(std::begin(items), std::end(items));
}
const std::unordered_set<std::string> kTempoTags = set_from(kTempoTagList);
const std::unordered_set<std::string> kThreatCategories = set_from(kThreatCategoryList);
const std::unordered_set<std::string> kInteractionCategories = set_from(kInteractionCategoryList);

struct PrimeVs {
    const char* category;
    std::vector<std::string> tags;
};
const std::vector<PrimeVs> kPrimeVs = {
    {"discard_disruption",
     {"combo", "fast_combo", "slow_combo", "control", "counter_heavy", "wishboard"}},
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

struct AnswerGroup {
    std::vector<const char*> fields;
    long long allowance;
    std::vector<std::string> categories;
};
// _ANSWER_TARGETS: an answer category, the profile counts its targets are
// summed from, and how many answers beyond the targets a deck may keep.
struct AnswerTarget {
    const char* category;
    std::vector<const char*> fields;
    long long allowance;
};
const std::vector<const char*> kCreatureFields = {"creature_count"};
const std::vector<const char*> kWideFields = {"creature_count", "artifact_count", "enchantment_count",
                                              "planeswalker_count"};
const std::vector<const char*> kNoncreatureFields = {"artifact_count", "enchantment_count"};
const std::vector<AnswerTarget> kAnswerTargets = {
    {"creature_removal", kCreatureFields, 2},       {"burn_creature_only", kCreatureFields, 2},
    {"mass_removal", kCreatureFields, 2},           {"creature_removal_targeted", kWideFields, 2},
    {"noncreature_removal", kNoncreatureFields, 0},
};

// The distinct values of _ANSWER_TARGETS in ascending order (as Python
// orders the (fields, allowance) tuples), with the categories that share
// each in the table's order.
std::vector<AnswerGroup> answer_groups() {
    using Names = std::vector<std::string_view>;
    auto names = [](const std::vector<const char*>& v) { return Names(v.begin(), v.end()); };
    std::vector<AnswerGroup> groups;
    for (const auto& t : kAnswerTargets) {
        auto same = [&](const AnswerGroup& g) { return names(g.fields) == names(t.fields) && g.allowance == t.allowance; };
        auto it = std::find_if(groups.begin(), groups.end(), same);
        if (it == groups.end()) it = groups.insert(groups.end(), AnswerGroup{t.fields, t.allowance, {}});
        it->categories.emplace_back(t.category);
    }
    auto key = [&](const AnswerGroup& g) { return std::make_pair(names(g.fields), g.allowance); };
    std::sort(groups.begin(), groups.end(), [&](const AnswerGroup& a, const AnswerGroup& b) { return key(a) < key(b); });
    return groups;
}
const std::vector<AnswerGroup> kAnswerGroups = answer_groups();

const std::unordered_set<std::string> kDreadnoughtEnablers = {"stifle", "trickbind",
                                                              "vision charm"};

// ---- interned keys -----------------------------------------------------------

struct Keys {
    PyObject *name, *count, *is_land, *is_basicland, *cat_id, *tags, *observed_colors,
        *permanent_colors, *colors, *colors_seen, *creature_count, *makes_tokens, *format,
        *good_vs, *hoses_colors, *hoses_permanents, *typical_count, *max_mv, *sweeper_damage,
        *reason, *text, *type_line, *search, *sub, *lower, *matched_tags, *match_count,
        *specific, *category, *available, *your_format, *opp_archetype, *opp_tags, *in_, *out,
        *notes, *empty_str;
};
Keys K{};

PyObject* intern(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (!o) throw nb::python_error();
    return o;  // kept for the process's life
}

void init_keys() {
    K.name = intern("name");
    K.count = intern("count");
    K.is_land = intern("is_land");
    K.is_basicland = intern("is_basicland");
    K.cat_id = intern("cat_id");
    K.tags = intern("tags");
    K.observed_colors = intern("observed_colors");
    K.permanent_colors = intern("permanent_colors");
    K.colors = intern("colors");
    K.colors_seen = intern("colors_seen");
    K.creature_count = intern("creature_count");
    K.makes_tokens = intern("makes_tokens");
    K.format = intern("format");
    K.good_vs = intern("good_vs");
    K.hoses_colors = intern("hoses_colors");
    K.hoses_permanents = intern("hoses_permanents");
    K.typical_count = intern("typical_count");
    K.max_mv = intern("max_mv");
    K.sweeper_damage = intern("sweeper_damage");
    K.reason = intern("reason");
    K.text = intern("text");
    K.type_line = intern("type_line");
    K.search = intern("search");
    K.sub = intern("sub");
    K.lower = intern("lower");
    K.matched_tags = intern("matched_tags");
    K.match_count = intern("match_count");
    K.specific = intern("specific");
    K.category = intern("category");
    K.available = intern("available");
    K.your_format = intern("your_format");
    K.opp_archetype = intern("opp_archetype");
    K.opp_tags = intern("opp_tags");
    K.in_ = intern("in");
    K.out = intern("out");
    K.notes = intern("notes");
    K.empty_str = intern("");
}

// ---- small helpers with the interpreter's semantics -------------------------

[[noreturn]] void raise_type(const char* what, nb::handle v) {
    svc::raise_type_error(what, "a str", v);
}

nb::object steal_or_throw(PyObject* o) {
    if (!o) throw nb::python_error();
    return nb::steal(o);
}

// mapping.get(key)
nb::object get(nb::handle m, nb::handle key) { return svc::mapping_get(m, key); }
nb::object get(nb::handle m, PyObject* key) { return get(m, nb::handle(key)); }

bool truthy(nb::handle h) { return svc::truthy(h); }

// `(v or "")` as UTF-8; a truthy value that is not a str raises TypeError.
std::string str_or_empty(nb::handle v, const char* what) {
    if (!truthy(v)) return {};
    auto s = svc::as_utf8(v);
    if (!s) raise_type(what, v);
    return *s;
}

nb::str mkstr(std::string_view s) { return nb::str(s.data(), s.size()); }

// `(row.get("name") or "").strip()`
std::string trimmed_name(nb::handle row) {
    return std::string(svc::py_strip(str_or_empty(get(row, K.name), "name")));
}

// `int(v or 0)`
long long int_or_zero(nb::handle v) {
    if (!truthy(v)) return 0;
    nb::object i = steal_or_throw(PyNumber_Long(v.ptr()));
    long long r = PyLong_AsLongLong(i.ptr());
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    return r;
}

// s.lower() for a str object.
nb::object lower_obj(nb::handle s, const char* what) {
    if (!PyUnicode_Check(s.ptr())) raise_type(what, s);
    return steal_or_throw(PyObject_CallMethodNoArgs(s.ptr(), K.lower));
}

bool re_search(nb::handle pattern, nb::handle text) {
    PyObject* r = PyObject_CallMethodOneArg(pattern.ptr(), K.search, text.ptr());
    if (!r) throw nb::python_error();
    bool hit = r != Py_None;
    Py_DECREF(r);
    return hit;
}

nb::object re_sub_empty(nb::handle pattern, nb::handle text) {
    PyObject* args[] = {pattern.ptr(), K.empty_str, text.ptr()};
    return steal_or_throw(PyObject_VectorcallMethod(
        K.sub, args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

using svc::compare;

nb::object py_int(long long v) { return steal_or_throw(PyLong_FromLongLong(v)); }

// Sums and differences of copy counts: a caller's count may be anything a
// long long holds, and going past its range raises as a single too-large
// count already does.
[[noreturn]] void raise_count_overflow() {
    svc::raise(PyExc_OverflowError, "copy counts too large");
}
long long add_counts(long long a, long long b) {
    if ((b > 0 && a > LLONG_MAX - b) || (b < 0 && a < LLONG_MIN - b)) raise_count_overflow();
    return a + b;
}
long long sub_counts(long long a, long long b) {
    if ((b < 0 && a > LLONG_MAX + b) || (b > 0 && a < LLONG_MIN + b)) raise_count_overflow();
    return a - b;
}



// ---- the module's other parts, looked up once per call -----------------------

struct Ops {
    nb::object archetype_profiles, pick_profile, with_derived, in_index, resolve_card,
        get_cached_meta, prefetch_async, sb_card_tags, main_card_categories, anti_fit_rules,
        wish_kinds, wishable, signature_cards, tag_reason_in, tag_reason_out,
        grave_payoff, sac_outlet, animator, to_the_face, conditional_answer, static_hate, self_shield;

    Ops() {
        archetype_profiles = mod_attr("_archetype_profiles");
        pick_profile = mod_attr("_pick_profile");
        with_derived = mod_attr("_with_derived");
        in_index = mod_attr("_in_index");
    }
    void load_rest() {
        resolve_card = mod_attr("resolve_card");
        get_cached_meta = mod_attr("get_cached_meta");
        prefetch_async = mod_attr("prefetch_async");
        sb_card_tags = mod_attr("_sb_card_tags");
        main_card_categories = mod_attr("_main_card_categories");
        anti_fit_rules = mod_attr("_anti_fit_rules");
        wish_kinds = mod_attr("wish_kinds");
        wishable = mod_attr("wishable");
        signature_cards = mod_attr("_signature_cards");
        tag_reason_in = mod_attr("_TAG_REASON_IN");
        tag_reason_out = mod_attr("_TAG_REASON_OUT");
        grave_payoff = mod_attr("_GRAVE_PAYOFF");
        sac_outlet = mod_attr("_SAC_OUTLET");
        animator = mod_attr("_ANIMATOR");
        to_the_face = mod_attr("_TO_THE_FACE");
        conditional_answer = mod_attr("_CONDITIONAL_ANSWER");
        static_hate = mod_attr("_STATIC_HATE");
        self_shield = mod_attr("_SELF_SHIELD");
    }
};

// ---- working rows --------------------------------------------------------------

// What the rules text says about a card, under its name, text and type
// line; kept across calls (plain C++ values only).
struct TextFacts {
    bool typed = false, creature = false, land_face = false, face = false, permanent = false;
    bool answers = true;
    std::string text, type_line;  // lower-cased
    // pattern results, asked on first need
    signed char grave = -1, animator = -1, sac = -1, hate = -1;
};

// Shared pointers: a call that another thread's call interrupts (inside the
// interpreter) keeps its cards' facts even if the table is cleared meanwhile.
std::unordered_map<std::string, std::shared_ptr<TextFacts>> g_text_facts;
constexpr size_t kTextFactsMax = 20000;
// The patterns whose answers g_text_facts holds (strong references).
PyObject* g_fact_patterns[7] = {};

// Drops every remembered pattern answer when a pattern was rebound.
void check_fact_patterns(std::initializer_list<nb::handle> pats) {
    bool same = true;
    int i = 0;
    for (nb::handle p : pats) same = same && g_fact_patterns[i++] == p.ptr();
    if (same && g_text_facts.size() < kTextFactsMax) return;
    g_text_facts.clear();
    i = 0;
    for (nb::handle p : pats) {
        Py_XDECREF(g_fact_patterns[i]);
        g_fact_patterns[i++] = nb::borrow(p).release().ptr();
    }
}

// One merged main-deck row with its facts, each asked at most once.
struct MainCard {
    nb::object row;
    std::string name8;
    nb::object name;  // trimmed, as a str
    nb::object lower;
    std::string lower8;
    long long owned = 0;
    bool land_flag = false;

    std::shared_ptr<TextFacts> tf;
    bool cat_done = false, mv_done = false;
    nb::object category;
    bool cat_is_str = false;
    std::string cat8;
    long long mv = 0;
};

struct InCand {
    nb::object name;
    std::string name8;
    long long count;
    long long match_count;
    int specific;
    std::vector<std::string> tags;
    nb::object reason;
};

struct OutCand {
    nb::object name;
    std::string name8;
    long long count;
    nb::object category;
    std::vector<std::string> tags;
    nb::object reason;
};

nb::dict plan_row(nb::handle name, long long count, nb::handle reason) {
    nb::dict d;
    PyDict_SetItem(d.ptr(), K.name, name.ptr());
    PyDict_SetItem(d.ptr(), K.count, py_int(count).ptr());
    PyDict_SetItem(d.ptr(), K.reason, reason.ptr());
    return d;
}

template <class Cand>
nb::list truncate_rows(const std::vector<Cand>& cands, long long target) {
    nb::list out;
    long long remaining = target;
    for (const auto& c : cands) {
        if (remaining <= 0) break;
        long long n = std::min(c.count, remaining);
        out.append(plan_row(c.name, n, c.reason));
        remaining -= n;
    }
    return out;
}

nb::dict make_empty(nb::handle reason, nb::handle opp_archetype, nb::handle your_format,
                    nb::handle opp_tags) {
    nb::dict d;
    PyDict_SetItem(d.ptr(), K.available, Py_False);
    PyDict_SetItem(d.ptr(), K.reason, reason.ptr());
    PyDict_SetItem(d.ptr(), K.your_format, your_format.ptr());
    PyDict_SetItem(d.ptr(), K.opp_archetype, opp_archetype.ptr());
    nb::object tags = (!opp_tags.is_none() && truthy(opp_tags)) ? nb::borrow(opp_tags)
                                                                 : nb::object(nb::list());
    PyDict_SetItem(d.ptr(), K.opp_tags, tags.ptr());
    PyDict_SetItem(d.ptr(), K.in_, nb::list().ptr());
    PyDict_SetItem(d.ptr(), K.out, nb::list().ptr());
    PyDict_SetItem(d.ptr(), K.notes, nb::list().ptr());
    return d;
}

// ---- the call ----------------------------------------------------------------

struct Engine {
    Ops ops;
    nb::object opp_archetype, your_format;
    nb::object profile;     // the call's copy
    nb::object opp_tag_set;  // set(profile["tags"])
    std::unordered_set<std::string> opp_tags;
    nb::object sb_tags_db, main_cats_db, anti_rules, oracle_meta;
    nb::list deck_main_list, deck_side_list;
    std::vector<MainCard> main;
    std::vector<InCand> in_cands;
    std::unordered_set<std::string> in_names;
    std::vector<OutCand> out_tier1;
    std::vector<nb::object> kept_for_wish;
    std::unordered_set<std::string> protected_enablers;

    bool opp_has(const char* t) const { return opp_tags.count(t) != 0; }

    // Tag strings of an iterable (good_vs, anti-fit rules); non-str tags never
    // meet an archetype tag.
    std::set<std::string> str_set(nb::handle v) {
        std::set<std::string> s;
        if (v.is_none() || !truthy(v)) return s;
        nb::object it = steal_or_throw(PyObject_GetIter(v.ptr()));
        while (PyObject* item = PyIter_Next(it.ptr())) {
            nb::object o = nb::steal(item);
            if (auto u = svc::as_utf8(o)) s.insert(*u);
        }
        if (PyErr_Occurred()) throw nb::python_error();
        return s;
    }

    std::vector<std::string> matched_with_opp(const std::set<std::string>& s) {
        std::vector<std::string> m;
        for (const auto& t : s)
            if (opp_tags.count(t)) m.push_back(t);
        return m;  // sorted, as the set is
    }

    // ---- facts of main-deck cards ----
    TextFacts& facts(MainCard& c) {
        if (c.tf) return *c.tf;
        nb::object e = entry(c);
        // Each part length-prefixed: no name, text or type line can run into
        // the next part and pass for another card's.
        auto put = [](std::string& k, std::string_view part) {
            k += std::to_string(part.size());
            k.push_back(':');
            k.append(part);
        };
        std::string key;
        bool keyable = true;
        nb::object text = nb::none(), tl = nb::none();
        put(key, c.name8);
        if (e.is_none()) {
            key.push_back('n');  // no entry
        } else {
            text = get(e, K.text);
            tl = get(e, K.type_line);
            for (nb::handle v : {nb::handle(text), nb::handle(tl)}) {
                if (!truthy(v)) {
                    key.push_back('e');  // missing or empty
                } else if (auto u = svc::as_utf8(v)) {
                    key.push_back('s');
                    put(key, *u);
                } else {
                    keyable = false;
                }
            }
        }
        if (keyable) {
            auto it = g_text_facts.find(key);
            if (it != g_text_facts.end()) return *(c.tf = it->second);
        }
        auto fp = std::make_shared<TextFacts>();
        TextFacts& f = *fp;
        if (!e.is_none()) {
            f.text = svc::py_lower(str_or_empty(text, "text"));
            f.type_line = svc::py_lower(str_or_empty(tl, "type_line"));
        }
        f.typed = swapguide::typed(c.row, oracle_meta);
        f.creature = swapguide::is_creature(c.row, oracle_meta);
        f.land_face = swapguide::has_land_face(c.row, oracle_meta);
        f.face = swapguide::goes_to_the_face(c.row, oracle_meta);
        f.permanent = swapguide::is_permanent(c.row, oracle_meta);
        f.answers = swapguide::answers_anything(c.row, oracle_meta) != 0;
        c.tf = fp;
        if (keyable) g_text_facts.emplace(std::move(key), std::move(fp));
        return *c.tf;
    }
    bool typed(MainCard& c) { return facts(c).typed; }
    bool is_creature(MainCard& c) { return facts(c).creature; }
    bool has_land_face(MainCard& c) { return facts(c).land_face; }
    bool goes_to_the_face(MainCard& c) { return facts(c).face; }
    bool is_permanent(MainCard& c) { return facts(c).permanent; }
    long long answers_anything(MainCard& c) { return facts(c).answers ? 1 : 0; }
    const std::string& text(MainCard& c) { return facts(c).text; }
    const std::string& type_line(MainCard& c) { return facts(c).type_line; }
    bool pattern_flag(MainCard& c, signed char TextFacts::*flag, nb::handle pattern) {
        TextFacts& f = facts(c);
        if (f.*flag < 0) f.*flag = re_search(pattern, mkstr(f.text)) ? 1 : 0;
        return f.*flag;
    }
    bool static_hate(MainCard& c) {
        TextFacts& f = facts(c);
        if (f.hate < 0) {
            std::string t = strip_parenthesised(f.text);
            nb::object cleaned = re_sub_empty(ops.self_shield, mkstr(t));
            f.hate = re_search(ops.static_hate, cleaned) ? 1 : 0;
        }
        return f.hate;
    }
    long long card_mv(MainCard& c) {
        if (!c.mv_done) {
            c.mv = swapguide::card_mv(c.row, oracle_meta);
            c.mv_done = true;
        }
        return c.mv;
    }
    const nb::object& category(MainCard& c) {
        if (!c.cat_done) {
            c.category = fast_category_of(c.name, main_cats_db, oracle_meta);
            if (auto u = svc::as_utf8(c.category)) {
                c.cat_is_str = true;
                c.cat8 = *u;
            }
            c.cat_done = true;
        }
        return c.category;
    }
    bool cat_in(MainCard& c, const std::unordered_set<std::string>& s) {
        category(c);
        return c.cat_is_str && s.count(c.cat8);
    }
    bool cat_is(MainCard& c, const char* s) {
        category(c);
        return c.cat_is_str && c.cat8 == s;
    }

    // The rules-text entry under the name, else under the lower-cased name.
    nb::object entry(MainCard& c) {
        nb::object e = get(oracle_meta, c.name);
        if (truthy(e)) return e;
        e = get(oracle_meta, c.lower);
        if (truthy(e)) return e;
        return nb::none();
    }
    // The text of the first tag the table has (what `_best_reason` picks),
    // else the side's fallback.
    nb::object best_reason(const std::vector<std::string>& tags, nb::handle table,
                           const char* fallback) {
        for (const auto& t : tags) {
            nb::str k = mkstr(t);
            int has = PySequence_Contains(table.ptr(), k.ptr());
            if (has < 0) throw nb::python_error();
            if (has) return steal_or_throw(PyObject_GetItem(table.ptr(), k.ptr()));
        }
        return tags.empty() ? nb::object(nb::borrow(K.empty_str)) : nb::object(nb::str(fallback));
    }

    nb::object run(nb::handle deck_main, nb::handle deck_side, nb::handle observed_cards);
    std::optional<nb::object> read_profile();
    std::vector<nb::object> read_observed(nb::handle observed_cards);
    void note_observed_colours(const std::vector<nb::object>& observed_infos);
    void read_opp_tags();
    void read_main_rows();
    void fetch_rules_text(const std::vector<nb::object>& observed_infos);
    bool recurs_from_graveyard();
    void in_candidates();
    void out_candidates(bool own_recur);
    void surplus_answers();
    void protect_enablers();
    void cap_category(const std::unordered_set<std::string>* set, const char* single);
    nb::object finish();
    void shave_flex_slots(long long deficit);
    nb::list plan_notes();
};

nb::object Engine::run(nb::handle deck_main, nb::handle deck_side, nb::handle observed_cards) {
    // one row per card
    deck_main_list = merge_rows(deck_main);
    deck_side_list = merge_rows(deck_side);
    if (auto empty = read_profile()) return *empty;
    std::vector<nb::object> observed_infos = read_observed(observed_cards);
    note_observed_colours(observed_infos);
    read_opp_tags();
    if (PyList_GET_SIZE(deck_side_list.ptr()) == 0)
        return make_empty(mkstr("no_sideboard"), opp_archetype, your_format,
                          steal_or_throw(PySequence_List(opp_tag_set.ptr())));
    // the curated tables
    sb_tags_db = ops.sb_card_tags();
    main_cats_db = ops.main_card_categories();
    anti_rules = ops.anti_fit_rules();
    read_main_rows();
    fetch_rules_text(observed_infos);

    bool own_recur = recurs_from_graveyard();
    in_candidates();
    out_candidates(own_recur);
    surplus_answers();
    protect_enablers();
    cap_category(&kThreatCategories, nullptr);
    cap_category(nullptr, "discard_disruption");
    return finish();
}

// The opponent's profile, copied (this call writes into it); the empty
// answer when there is none to plan against.
std::optional<nb::object> Engine::read_profile() {
    nb::object profiles = ops.archetype_profiles();
    nb::object picked = ops.pick_profile(profiles, opp_archetype, your_format);
    nb::object prof = ops.with_derived(picked, opp_archetype, your_format);
    nb::object tags;
    bool usable = !prof.is_none() && truthy(prof);
    if (usable) {
        tags = get(prof, K.tags);
        usable = truthy(tags);
    }
    if (!usable) {
        bool known = truthy(ops.in_index(opp_archetype, your_format));
        return make_empty(mkstr(known ? "no_profile" : "unknown_archetype"), opp_archetype,
                          your_format, nb::none());
    }
    profile = steal_or_throw(PyObject_CallOneArg((PyObject*)&PyDict_Type, prof.ptr()));
    ops.load_rest();
    check_fact_patterns({ops.grave_payoff, ops.animator, ops.sac_outlet, ops.to_the_face, ops.conditional_answer,
                         ops.static_hate, ops.self_shield});
    return std::nullopt;
}

// What the opponent has shown: the resolved cards (lands say nothing about
// colours).
std::vector<nb::object> Engine::read_observed(nb::handle observed_cards) {
    std::vector<nb::object> observed_infos;
    if (!observed_cards.is_none() && truthy(observed_cards)) {
        nb::object it = steal_or_throw(PyObject_GetIter(observed_cards.ptr()));
        while (PyObject* item = PyIter_Next(it.ptr())) {
            nb::object obs = nb::steal(item);
            nb::object cat_id = get(obs, K.cat_id);
            if (!truthy(cat_id)) cat_id = py_int(0);
            nb::object name = get(obs, K.name);
            if (!truthy(name)) name = nb::borrow(K.empty_str);
            nb::object info = ops.resolve_card(cat_id, name);
            if (!truthy(info)) info = nb::dict();
            if (!truthy(get(info, K.is_land))) observed_infos.push_back(info);
        }
        if (PyErr_Occurred()) throw nb::python_error();
    }
    return observed_infos;
}

// The colours of what the opponent has shown, from their rules text, as
// the profile's "observed_colors".
void Engine::note_observed_colours(const std::vector<nb::object>& observed_infos) {
    nb::object observed_meta;
    try {
        nb::list names;
        for (auto& info : observed_infos) {
            nb::object n = get(info, K.name);
            names.append(truthy(n) ? n : nb::borrow(K.empty_str));
        }
        observed_meta = ops.get_cached_meta(names);
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        observed_meta = nb::dict();
    }
    std::set<char> seen_colours;
    for (auto& info : observed_infos) {
        nb::object n = get(info, K.name);
        if (!truthy(n)) n = nb::borrow(K.empty_str);
        nb::object e = get(observed_meta, n);
        if (!truthy(e)) e = get(observed_meta, lower_obj(n, "name"));
        if (!truthy(e)) e = nb::dict();
        std::string cols = card_colours(info, e);
        for (char ch : cols)
            if (ch == 'W' || ch == 'U' || ch == 'B' || ch == 'R' || ch == 'G') seen_colours.insert(ch);
    }
    std::string oc(seen_colours.begin(), seen_colours.end());  // ascending
    if (PyObject_SetItem(profile.ptr(), K.observed_colors, mkstr(oc).ptr()) < 0)
        throw nb::python_error();
}

// The archetype's tags, as a set and as C++ strings.
void Engine::read_opp_tags() {
    opp_tag_set = steal_or_throw(PySet_New(get(profile, K.tags).ptr()));
    {
        nb::object it = steal_or_throw(PyObject_GetIter(opp_tag_set.ptr()));
        while (PyObject* item = PyIter_Next(it.ptr())) {
            nb::object o = nb::steal(item);
            if (auto u = svc::as_utf8(o)) opp_tags.insert(*u);
        }
        if (PyErr_Occurred()) throw nb::python_error();
    }
}

// The player's main-deck rows.
void Engine::read_main_rows() {
    main.reserve(PyList_GET_SIZE(deck_main_list.ptr()));
    for (nb::handle row : deck_main_list) {
        MainCard c;
        c.row = nb::borrow(row);
        c.name8 = trimmed_name(row);
        c.name = mkstr(c.name8);
        c.lower = lower_obj(c.name, "name");
        c.lower8 = *svc::as_utf8(c.lower);
        c.owned = int_or_zero(get(row, K.count));
        c.land_flag = truthy(get(row, K.is_land)) || truthy(get(row, K.is_basicland));
        main.push_back(std::move(c));
    }
}

// The rules text of every card in play, in one batch (the opponent's cards
// only warmed); none when the host's cache fails.
void Engine::fetch_rules_text(const std::vector<nb::object>& observed_infos) {
    try {
        nb::list all_names;
        for (auto& c : main) all_names.append(c.name);
        for (nb::handle row : deck_side_list) all_names.append(mkstr(trimmed_name(row)));
        nb::list warm = nb::borrow<nb::list>(steal_or_throw(PySequence_List(all_names.ptr())));
        for (auto& info : observed_infos) {
            nb::object n = get(info, K.name);
            warm.append(truthy(n) ? n : nb::borrow(K.empty_str));
        }
        ops.prefetch_async(warm);
        oracle_meta = ops.get_cached_meta(all_names);
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        oracle_meta = nb::dict();
    }
}

// Does the pilot's own deck recur things from the graveyard?
bool Engine::recurs_from_graveyard() {
    for (auto& c : main)
        if (pattern_flag(c, &TextFacts::grave, ops.grave_payoff)) return true;
    return false;
}

void Engine::in_candidates() {
    // A wish effect's text always says "... you own from outside the game";
    // without that phrase in the main deck there is nothing to ask.
    bool wish_text = false;
    for (auto& c : main)
        if (text(c).find("you own from outside the game") != std::string::npos) wish_text = true;
    nb::object wish = wish_text ? ops.wish_kinds(deck_main_list, oracle_meta) : nb::object(nb::set());
    bool any_wish = truthy(wish);
    bool racing = opp_has("must_race") || opp_has("fast_combo");
    bool removal_useless = opp_has("removal_useless");

    // sideboard cards whose entry meets the opponent
    for (nb::handle card : deck_side_list) {
        std::string name8 = trimmed_name(card);
        if (name8.empty()) continue;
        nb::str name = mkstr(name8);
        nb::object rec = fast_sb_entry(sb_tags_db, name, oracle_meta);
        if (!truthy(rec)) continue;
        std::vector<std::string> matched = matched_with_opp(str_set(get(rec, K.good_vs)));
        nb::object hoses = get(rec, K.hoses_colors);
        if (!truthy(hoses)) hoses = nb::borrow(K.empty_str);
        bool has_hoses = truthy(hoses);
        bool hoses_perm = truthy(get(rec, K.hoses_permanents));
        if (hoses_perm && removal_useless) continue;

        nb::object colour_prof = profile;
        if (hoses_perm) {
            nb::object pc = get(profile, K.permanent_colors);
            if (truthy(pc)) {
                nb::dict d;
                PyDict_SetItem(d.ptr(), K.colors, pc.ptr());
                PyDict_SetItem(d.ptr(), K.colors_seen, pc.ptr());
                colour_prof = d;
            }
        }
        bool colour_false = false, plays_it = false;
        if (has_hoses) {
            std::optional<bool> known = plays_colour(colour_prof, hoses, false);
            colour_false = known.has_value() && !*known;
            std::optional<bool> strict = plays_colour(colour_prof, hoses, true);
            plays_it = strict.has_value() && *strict;
        }
        if (colour_false) continue;
        if (matched.empty()) {
            if (!plays_it) continue;
            matched.push_back("hoser");
        }
        if (!can_reach(profile, rec)) continue;
        if (racing && swapguide::card_mv(card, oracle_meta) >= 5) continue;

        long long owned = int_or_zero(get(card, K.count));
        nb::object tc = get(rec, K.typical_count);
        long long typical = truthy(tc) ? int_or_zero(tc) : owned;
        long long recommended = std::min(owned, typical);
        if (any_wish && truthy(ops.wishable(card, wish, oracle_meta))) {
            recommended = std::min(recommended, sub_counts(owned, 1));
            if (recommended <= 0) {
                kept_for_wish.push_back(name);
                continue;
            }
        }
        if (recommended <= 0) continue;

        int specific = 0;
        if (plays_it)
            specific = 2;
        else if (!get(rec, K.max_mv).is_none() || !get(rec, K.sweeper_damage).is_none())
            specific = 1;
        nb::object reason = get(rec, K.reason);
        if (!truthy(reason)) reason = best_reason(matched, ops.tag_reason_in, "Good in this matchup");
        in_cands.push_back(InCand{name, name8, recommended, (long long)matched.size(), specific,
                                  std::move(matched), reason});
    }
    // most specific answers first
    std::stable_sort(in_cands.begin(), in_cands.end(), [](const InCand& a, const InCand& b) {
        if (a.specific != b.specific) return a.specific > b.specific;
        if (a.match_count != b.match_count) return a.match_count > b.match_count;
        if (a.count != b.count) return a.count > b.count;
        return a.name8 < b.name8;
    });
    for (auto& c : in_cands) in_names.insert(c.name8);
}

void Engine::out_candidates(bool own_recur) {
    for (auto& c : main) {
        if (c.name8.empty() || in_names.count(c.name8)) continue;
        if (c.land_flag || has_land_face(c)) continue;
        if (c.owned <= 0) continue;
        if (!typed(c)) continue;
        const nb::object& cat = category(c);
        if (!truthy(cat)) continue;
        std::vector<std::string> matched = matched_with_opp(str_set(get(anti_rules, cat)));

        // free tempo spells (an empty list stays empty whatever the cost)
        bool all_tempo = std::all_of(matched.begin(), matched.end(),
                                     [](const std::string& t) { return kTempoTags.count(t) != 0; });
        if (!matched.empty() && all_tempo && card_mv(c) == 0) matched.clear();
        // sweepers
        if (!matched.empty() && cat_is(c, "mass_removal")) {
            auto drop_control = [&] {
                matched.erase(std::remove(matched.begin(), matched.end(), "control"), matched.end());
            };
            if (goes_to_the_face(c)) drop_control();
            nb::object cc = get(profile, K.creature_count);
            if ((!cc.is_none() && compare(cc, py_int(12), Py_GE)) || opp_has("creature_heavy") ||
                opp_has("aggro") || opp_has("tribal"))
                drop_control();
            if (!matched.empty() && card_mv(c) == 0) matched.clear();
        }
        // cheap threats
        if (!matched.empty() && cat_in(c, kThreatCategories) && card_mv(c) <= 3) matched.clear();
        // graveyard enablers
        if (!matched.empty() && own_recur && cat_is(c, "discard_disruption") &&
            pattern_flag(c, &TextFacts::sac, ops.sac_outlet))
            matched.clear();
        // bodies
        if (!matched.empty() && !cat_in(c, kThreatCategories) && is_creature(c)) matched.clear();
        if (matched.empty()) continue;

        nb::object reason = best_reason(matched, ops.tag_reason_out, "Weak in this matchup");
        out_tier1.push_back(OutCand{c.name, c.name8, c.owned, cat, std::move(matched), reason});
    }
}

void Engine::surplus_answers() {
    bool animates = false;
    for (auto& c : main) {
        if (pattern_flag(c, &TextFacts::animator, ops.animator)) {
            animates = true;
            break;
        }
    }
    for (const auto& g : kAnswerGroups) {
        nb::object targets = py_int(0);
        bool skip = false;
        bool creature_group = false;
        for (const char* f : g.fields) {
            nb::object v = get(profile, nb::str(f));
            if (v.is_none()) {
                skip = true;
                break;
            }
            if (std::string_view(f) == "creature_count") creature_group = true;
            targets = steal_or_throw(PyNumber_Add(targets.ptr(), v.ptr()));
        }
        if (skip) continue;
        if (creature_group && truthy(get(profile, K.makes_tokens)) &&
            compare(targets, py_int(4), Py_LT))
            targets = py_int(4);

        std::vector<MainCard*> held;
        for (auto& c : main) {
            if (goes_to_the_face(c)) continue;
            if (animates && is_permanent(c)) continue;
            category(c);
            if (!c.cat_is_str ||
                std::find(g.categories.begin(), g.categories.end(), c.cat8) == g.categories.end())
                continue;
            if (in_names.count(c.name8)) continue;
            if (!typed(c)) continue;
            if (is_creature(c)) continue;
            held.push_back(&c);
        }
        // Copies already going out are no longer answers in the deck: only
        // the ones that stay count against what the opponent gives them.
        std::unordered_map<std::string, long long> out_copies;
        for (const auto& o : out_tier1) {
            long long& n = out_copies[o.name8];
            n = add_counts(n, o.count);
        }
        long long in_deck = 0;
        for (MainCard* c : held) {
            auto it = out_copies.find(c->name8);
            long long gone = it == out_copies.end() ? 0 : it->second;
            in_deck = add_counts(in_deck, std::max(0LL, sub_counts(c->owned, gone)));
        }
        nb::object allowance = py_int(g.allowance);
        nb::object keep = compare(targets, allowance, Py_GT) ? targets : allowance;
        nb::object excess_obj = steal_or_throw(PyNumber_Subtract(py_int(in_deck).ptr(), keep.ptr()));
        double excess_d = PyFloat_AsDouble(excess_obj.ptr());
        if (excess_d == -1.0 && PyErr_Occurred()) throw nb::python_error();
        if (!(excess_d > 0)) continue;
        long long excess = (long long)std::ceil(excess_d);

        std::string noun = creature_group ? "removal" : "artifact and enchantment hate";
        std::string reason8 = "More " + noun + " than " + svc::to_str(targets) + " target" +
                              (compare(targets, py_int(1), Py_EQ) ? "" : "s") + " needs";
        nb::str reason = mkstr(reason8);

        std::vector<MainCard*> order = held;
        for (MainCard* c : order) {
            card_mv(*c);
            answers_anything(*c);
        }
        std::stable_sort(order.begin(), order.end(), [](const MainCard* a, const MainCard* b) {
            if (a->mv != b->mv) return a->mv > b->mv;
            if (a->tf->answers != b->tf->answers) return a->tf->answers < b->tf->answers;
            return a->name8 < b->name8;
        });
        for (MainCard* c : order) {
            if (excess <= 0) break;
            if (out_copies.count(c->name8)) continue;
            long long take = std::min(c->owned, excess);
            if (take <= 0) continue;
            out_tier1.push_back(OutCand{c->name, c->name8, take, c->category, {}, reason});
            excess -= take;
        }
    }
}

void Engine::protect_enablers() {
    bool dreadnought = false;
    for (auto& c : main)
        if (c.lower8 == "phyrexian dreadnought") dreadnought = true;
    if (!dreadnought) return;
    protected_enablers = kDreadnoughtEnablers;
    std::vector<OutCand> kept;
    for (auto& o : out_tier1)
        if (!protected_enablers.count(svc::py_lower(o.name8))) kept.push_back(std::move(o));
    out_tier1 = std::move(kept);
}

// At most half of the deck's copies of a category group go out.
void Engine::cap_category(const std::unordered_set<std::string>* set, const char* single) {
    auto in_group = [&](const nb::object& cat) -> bool {
        auto u = svc::as_utf8(cat);
        if (!u) return false;
        return set ? set->count(*u) != 0 : *u == single;
    };
    long long held = 0;
    for (auto& c : main)
        if (set ? cat_in(c, *set) : cat_is(c, single)) held = add_counts(held, c.owned);
    if (held == 0) return;
    long long cap = held / 2 - (held < 0 && held % 2 != 0);  // floor division
    long long kept_cuts = 0;
    std::vector<OutCand> kept;
    for (auto& o : out_tier1) {
        if (!in_group(o.category)) {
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

nb::object Engine::finish() {
    long long in_total = 0, out_total = 0;
    for (auto& c : in_cands) in_total = add_counts(in_total, c.count);
    for (auto& o : out_tier1) out_total = add_counts(out_total, o.count);
    if (in_total == 0)
        return make_empty(mkstr("no_in_candidates"), opp_archetype, your_format,
                          steal_or_throw(PySequence_List(opp_tag_set.ptr())));

    long long deficit = sub_counts(in_total, out_total);
    if (deficit > 0) {
        shave_flex_slots(deficit);
        out_total = 0;
        for (auto& o : out_tier1) out_total = add_counts(out_total, o.count);
    }

    nb::object sorted_tags = steal_or_throw(PySequence_List(opp_tag_set.ptr()));
    if (PyList_Sort(sorted_tags.ptr()) < 0) throw nb::python_error();

    if (out_total == 0) {
        nb::dict res = make_empty(mkstr("no_balanced_plan"), opp_archetype, your_format, sorted_tags);
        PyDict_SetItem(res.ptr(), K.in_,
                       truncate_rows(in_cands, std::min(in_total, kMaxInCards)).ptr());
        return res;
    }

    long long shown = std::min({out_total, kMaxInCards, in_total});
    nb::list in_final = truncate_rows(in_cands, shown);
    nb::list out_final = truncate_rows(out_tier1, shown);

    nb::list notes = plan_notes();
    nb::dict res;
    PyDict_SetItem(res.ptr(), K.available, Py_True);
    PyDict_SetItem(res.ptr(), K.your_format, your_format.ptr());
    PyDict_SetItem(res.ptr(), K.opp_archetype, opp_archetype.ptr());
    PyDict_SetItem(res.ptr(), K.opp_tags, sorted_tags.ptr());
    PyDict_SetItem(res.ptr(), K.in_, in_final.ptr());
    PyDict_SetItem(res.ptr(), K.out, out_final.ptr());
    PyDict_SetItem(res.ptr(), K.notes, notes.ptr());
    return res;
}

// Too few OUT cards for the IN cards: up to _MAX_SHAVES single copies of
// the most flexible main-deck slots go out as well.
void Engine::shave_flex_slots(long long deficit) {
    nb::object signatures = ops.signature_cards(your_format);
    std::unordered_set<std::string> already;
    for (auto& o : out_tier1) already.insert(o.name8);
    nb::object ac = get(profile, nb::str("artifact_count"));
    nb::object ec = get(profile, nb::str("enchantment_count"));
    nb::object nc_targets = (ac.is_none() || ec.is_none())
                                ? nb::none()
                                : steal_or_throw(PyNumber_Add(ac.ptr(), ec.ptr()));
    long long nc_held = 0;
    for (auto& c : main)
        if (cat_is(c, "noncreature_removal")) nc_held = add_counts(nc_held, c.owned);
    bool sig_empty = !truthy(signatures);

    struct Flex {
        int tier;
        long long neg_mv;
        long long answers;
        MainCard* card;
    };
    std::vector<Flex> flex;
    for (auto& c : main) {
        if (c.name8.empty() || in_names.count(c.name8) || already.count(c.name8)) continue;
        if (protected_enablers.count(c.lower8)) continue;
        if (c.land_flag || has_land_face(c)) continue;
        if (svc::py_strip(type_line(c)).empty()) continue;
        if (c.owned <= 1) continue;
        nb::object rec = fast_sb_entry(sb_tags_db, c.name, oracle_meta);
        if (truthy(rec)) {
            if (!matched_with_opp(str_set(get(rec, K.good_vs))).empty()) continue;
            nb::object hoses = get(rec, K.hoses_colors);
            if (truthy(hoses)) {
                std::optional<bool> p = plays_colour(profile, hoses, true);
                if (p.has_value() && *p) continue;
            }
        }
        if (static_hate(c)) continue;
        category(c);
        bool interaction = c.cat_is_str && kInteractionCategories.count(c.cat8);
        if (interaction) {
            bool prime = false;
            for (const auto& p : kPrimeVs) {
                if (c.cat8 != p.category) continue;
                for (const auto& t : p.tags)
                    if (opp_tags.count(t)) prime = true;
            }
            if (prime) continue;
        }
        if (cat_is(c, "noncreature_removal") && !nc_targets.is_none() &&
            compare(nc_targets, py_int(nc_held), Py_GE))
            continue;
        bool is_body = is_creature(c);
        const std::string& tl = type_line(c);
        bool spell = tl.find("instant") != std::string::npos ||
                     tl.find("sorcery") != std::string::npos;
        int in_sig = PySequence_Contains(signatures.ptr(), c.lower.ptr());
        if (in_sig < 0) throw nb::python_error();
        if (in_sig) {
            if (!(is_body || (interaction && spell))) continue;
        } else if (sig_empty && !interaction) {
            continue;
        }
        if (cat_in(c, kThreatCategories)) continue;
        if (!interaction && c.owned > 3) continue;
        int tier = is_body ? 2 : (interaction ? 0 : 1);
        long long mv = card_mv(c);
        flex.push_back(Flex{tier, mv == LLONG_MIN ? LLONG_MAX : -mv, answers_anything(c), &c});
    }
    std::stable_sort(flex.begin(), flex.end(), [](const Flex& a, const Flex& b) {
        if (a.tier != b.tier) return a.tier < b.tier;
        if (a.neg_mv != b.neg_mv) return a.neg_mv < b.neg_mv;
        if (a.answers != b.answers) return a.answers < b.answers;
        return a.card->name8 < b.card->name8;
    });
    nb::str flex_reason = mkstr(kFlexReason);
    long long taken = 0;
    for (auto& f : flex) {
        if (deficit <= 0 || taken >= kMaxShaves) break;
        out_tier1.push_back(OutCand{f.card->name, f.card->name8, 1, category(*f.card), {}, flex_reason});
        ++taken;
        --deficit;
    }
}

// The plan's notes: a wish in the main deck, the cards kept for it, and a
// profile borrowed from another format.
nb::list Engine::plan_notes() {
    nb::list notes;
    bool wish_text = false;
    for (auto& c : main) {
        nb::object e = get(oracle_meta, c.lower);
        if (!truthy(e)) continue;
        std::string t = svc::py_lower(str_or_empty(get(e, K.text), "text"));
        for (const char* p : kWishPhrases)
            if (t.find(p) != std::string::npos) wish_text = true;
        if (wish_text) break;
    }
    if (wish_text) notes.append(mkstr(kWishNote));
    if (!kept_for_wish.empty()) {
        nb::list first;
        for (size_t i = 0; i < kept_for_wish.size() && i < 3; ++i) first.append(kept_for_wish[i]);
        nb::object joined = steal_or_throw(PyUnicode_Join(nb::str(", ").ptr(), first.ptr()));
        notes.append(steal_or_throw(PyUnicode_Concat(
            steal_or_throw(PyUnicode_Concat(nb::str("Left in the sideboard for your wish to fetch: ").ptr(),
                                            joined.ptr())).ptr(),
            nb::str(".").ptr())));
    }
    nb::object pf = get(profile, K.format);
    if (truthy(pf) && compare(pf, your_format, Py_NE)) {
        // Named, so the pieces outlive the loop (temporaries in a range-for
        // initializer are gone before the body runs).
        nb::object s = nb::str("Archetype profile is from ");
        nb::str mid("; recommendations should still apply for "), dot(".");
        for (nb::handle part : {nb::handle(pf), nb::handle(mid), nb::handle(your_format), nb::handle(dot)}) {
            s = steal_or_throw(PyUnicode_Concat(s.ptr(), part.ptr()));
        }
        notes.append(s);
    }
    return notes;
}

nb::object suggest_swapguide(nb::handle deck_main, nb::handle deck_side, nb::handle opp_archetype,
                             nb::handle your_format, nb::handle observed_cards) {
    Engine e;
    e.opp_archetype = nb::borrow(opp_archetype);
    e.your_format = nb::borrow(your_format);
    return e.run(deck_main, deck_side, observed_cards);
}

nb::object empty_fn(nb::handle reason, nb::handle opp_archetype, nb::handle your_format,
                    nb::handle opp_tags) {
    return make_empty(reason, opp_archetype, your_format, opp_tags);
}

// _truncate over Python candidate dictionaries.
nb::list truncate_fn(nb::handle candidates, nb::handle target_count) {
    nb::list out;
    nb::object remaining = nb::borrow(target_count);
    nb::object zero = py_int(0);
    nb::object it = steal_or_throw(PyObject_GetIter(candidates.ptr()));
    while (PyObject* item = PyIter_Next(it.ptr())) {
        nb::object cand = nb::steal(item);
        if (compare(remaining, zero, Py_LE)) break;
        nb::object count = steal_or_throw(PyObject_GetItem(cand.ptr(), K.count));
        nb::object n = compare(remaining, count, Py_LT) ? remaining : count;  // min()
        nb::object reason = get(cand, K.reason);
        if (reason.is_none()) {
            int has = PySequence_Contains(cand.ptr(), K.reason);
            if (has < 0) throw nb::python_error();
            if (!has) reason = nb::borrow(K.empty_str);
        }
        nb::object name = steal_or_throw(PyObject_GetItem(cand.ptr(), K.name));
        nb::dict row;
        PyDict_SetItem(row.ptr(), K.name, name.ptr());
        PyDict_SetItem(row.ptr(), K.count, n.ptr());
        PyDict_SetItem(row.ptr(), K.reason, reason.ptr());
        out.append(row);
        remaining = steal_or_throw(PyNumber_Subtract(remaining.ptr(), n.ptr()));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

template <size_t N>
nb::object frozenset_of(const char* const (&items)[N]) {
    nb::list l;
    for (const char* s : items) l.append(nb::str(s));
    return steal_or_throw(PyFrozenSet_New(l.ptr()));
}

nb::object set_of(const std::vector<std::string>& items) {
    nb::list l;
    for (const auto& s : items) l.append(mkstr(s));
    return steal_or_throw(PySet_New(l.ptr()));
}

}  // namespace

void init_engine(nb::module_& m) {
    init_keys();
    init_engine_facts(m);

    m.attr("_TEMPO_TAGS") = frozenset_of(kTempoTagList);
    m.attr("_THREAT_CATEGORIES") = set_of(std::vector<std::string>(std::begin(kThreatCategoryList),
                                                                   std::end(kThreatCategoryList)));
    m.attr("_GRAVE_PAYOFF") = svc::compile_re(
        "from (your|a) graveyard (on)?to the battlefield|return[^.]{0,60} from your "
        "graveyard|whenever[^.]{0,40} dies");
    m.attr("_SAC_OUTLET") = svc::compile_re("sacrifice a creature|sacrifice another");
    m.attr("_ANIMATOR") = svc::compile_re(
        "is a creature in addition|are creatures in addition|becomes? a creature|become "
        "creatures");
    {
        nb::dict at;
        for (const auto& t : kAnswerTargets) {
            nb::list fields;
            for (const char* f : t.fields) fields.append(nb::str(f));
            at[t.category] = nb::make_tuple(nb::tuple(fields), t.allowance);
        }
        m.attr("_ANSWER_TARGETS") = at;
    }
    m.attr("MAX_IN_CARDS") = kMaxInCards;
    m.attr("_MAX_SHAVES") = kMaxShaves;
    m.attr("FLEX_REASON") = nb::str(kFlexReason);
    m.attr("_INTERACTION_CATEGORIES") = frozenset_of(kInteractionCategoryList);
    {
        nb::dict pv;
        for (const auto& p : kPrimeVs) pv[p.category] = set_of(p.tags);
        m.attr("_PRIME_VS") = pv;
    }

    m.def("_empty", &empty_fn, "reason"_a, "opp_archetype"_a, "your_format"_a,
          "opp_tags"_a = nb::none());
    m.def("_truncate", &truncate_fn, "candidates"_a, "target_count"_a);
    m.def("suggest_swapguide", &suggest_swapguide, "deck_main"_a, "deck_side"_a,
          "opp_archetype"_a, "your_format"_a = "Modern", "observed_cards"_a = nb::none(),
          nb::sig("def suggest_swapguide(deck_main: list[dict[str, typing.Any]], "
                  "deck_side: list[dict[str, typing.Any]], opp_archetype: str, your_format: str = 'Modern', "
                  "observed_cards: list[dict[str, typing.Any]] | None = None) -> dict[str, typing.Any]"),
          "The pre-match sideboard plan for one constructed matchup.");
}

}  // namespace swapguide

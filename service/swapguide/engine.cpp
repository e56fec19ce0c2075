// suggest_swapguide: the pre-match swap plan (sideboard cards IN, main-deck
// cards OUT, each with its reason) for one constructed matchup.
//
// This file is the engine's edge: it reads the caller's values into the
// typed input of engine_core, answers the core's questions (host services,
// tables, profiles, wish rules and reasons, looked up on the module object
// once per call so a rebinding is honoured; card facts called in C++) and
// builds the answer. Within a call every fact of a main-deck card is asked
// at most once.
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
#include "engine_core.hpp"
#include "engine_facts.hpp"
#include "swapguide.hpp"
#include "textutil.hpp"

namespace swapguide {

namespace {

using namespace nb::literals;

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

using svc::intern;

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

using core::TextFacts;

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
//
// The binding: reads the caller's rows, the profile and the opponent's cards
// into the core's typed input (in the order the engine always read them),
// answers the core's questions through the host, and builds the answer.

using core::kNone;
using core::Ref;

struct Call final : core::Host {
    Ops ops;
    nb::object opp_archetype, your_format;
    nb::object profile;      // the call's copy
    nb::object opp_tag_set;  // set(profile["tags"])
    nb::object sorted_tags;
    nb::object sb_tags_db, main_cats_db, anti_rules, oracle_meta, wish, signatures;
    nb::list deck_main_list, deck_side_list;
    // per main-deck row: its trimmed name and lower-cased name
    std::vector<nb::object> main_names, main_lowers;
    std::vector<std::shared_ptr<TextFacts>> main_facts;
    std::vector<nb::object> side_names;
    std::vector<nb::object> values;         // what a Ref names
    std::vector<nb::python_error> errors;  // failures kept for the core
    core::Input in;

    Ref keep(nb::object v) {
        values.push_back(std::move(v));
        return (Ref)values.size() - 1;
    }
    // Runs `read`; an ordinary exception it raises is kept and named.
    template <class F>
    Ref defer(F&& read) {
        try {
            read();
            return kNone;
        } catch (nb::python_error& e) {
            if (!svc::is_ordinary(e)) throw;
            errors.push_back(e);
            return (Ref)errors.size() - 1;
        }
    }
    core::Flag flag(nb::handle v) {
        core::Flag f;
        f.err = defer([&] { f.v = truthy(v); });
        return f;
    }
    core::Letters letters(nb::handle v, const char* what) {
        core::Letters l;
        l.err = defer([&] { l.chars = upper_letters(v, what); });
        return l;
    }
    Ref number(nb::handle v) { return v.is_none() ? kNone : keep(nb::borrow(v)); }

    // Tag strings of an iterable (good_vs, anti-fit rules); non-str tags never
    // meet an archetype tag.
    static std::set<std::string> str_set(nb::handle v) {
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

    nb::object run(nb::handle deck_main, nb::handle deck_side, nb::handle observed_cards);
    std::optional<nb::object> read_profile();
    std::vector<nb::object> read_observed(nb::handle observed_cards);
    std::string note_observed_colours(const std::vector<nb::object>& observed_infos);
    void read_opp_tags();
    void read_main_rows();
    void fetch_rules_text(const std::vector<nb::object>& observed_infos);
    void read_profile_fields(const std::string& observed_colours);
    void read_side_rows();
    nb::object answer(const core::Plan& plan);
    nb::list rows(const std::vector<core::PlanRow>& rows);
    core::SbEntry sb_entry(nb::handle rec);

    // ---- the host ----
    [[noreturn]] void raise(Ref err) override { throw errors.at((size_t)err); }
    TextFacts& facts(size_t i) override;
    bool pattern(size_t i, core::Pattern p) override {
        TextFacts& f = *main_facts[i];
        signed char TextFacts::*flag = p == core::Pattern::Grave      ? &TextFacts::grave
                                       : p == core::Pattern::Animator ? &TextFacts::animator
                                                                      : &TextFacts::sac;
        nb::handle re = p == core::Pattern::Grave      ? ops.grave_payoff
                        : p == core::Pattern::Animator ? ops.animator
                                                       : ops.sac_outlet;
        if (f.*flag < 0) f.*flag = re_search(re, mkstr(f.text)) ? 1 : 0;
        return f.*flag;
    }
    bool static_hate(size_t i) override {
        TextFacts& f = *main_facts[i];
        if (f.hate < 0) {
            std::string t = strip_parenthesised(f.text);
            nb::object cleaned = re_sub_empty(ops.self_shield, mkstr(t));
            f.hate = re_search(ops.static_hate, cleaned) ? 1 : 0;
        }
        return f.hate;
    }
    long long main_mv(size_t i) override { return card_mv_named(main_names[i], oracle_meta); }
    long long side_mv(size_t j) override {
        return card_mv_named(side_names[j], oracle_meta);
    }
    core::Category category(size_t i) override {
        nb::object cat = fast_category_of(main_names[i], main_cats_db, oracle_meta);
        core::Category c;
        if (auto u = svc::as_utf8(cat)) {
            c.is_str = true;
            c.s = std::move(*u);
        }
        c.truthy = flag(cat);
        c.obj = keep(std::move(cat));
        return c;
    }
    std::set<std::string> anti_fit(const core::Category& c) override {
        return str_set(get(anti_rules, values[(size_t)c.obj]));
    }
    std::optional<core::SbEntry> side_entry(size_t j) override {
        nb::object rec = fast_sb_entry(sb_tags_db, side_names[j], oracle_meta);
        if (!truthy(rec)) return std::nullopt;
        return sb_entry(rec);
    }
    std::optional<core::SbEntry> main_entry(size_t i) override {
        nb::object rec = fast_sb_entry(sb_tags_db, main_names[i], oracle_meta);
        if (!truthy(rec)) return std::nullopt;
        return sb_entry(rec);
    }
    bool wish_kinds() override {
        wish = ops.wish_kinds(deck_main_list, oracle_meta);
        return truthy(wish);
    }
    bool wishable(size_t j) override {
        return truthy(ops.wishable(nb::handle(PyList_GET_ITEM(deck_side_list.ptr(), (Py_ssize_t)j)), wish,
                                   oracle_meta));
    }
    Ref tag_reason(bool in_side, const std::string& tag) override {
        nb::handle table = in_side ? ops.tag_reason_in : ops.tag_reason_out;
        nb::str k = mkstr(tag);
        int has = PySequence_Contains(table.ptr(), k.ptr());
        if (has < 0) throw nb::python_error();
        if (!has) return kNone;
        return keep(steal_or_throw(PyObject_GetItem(table.ptr(), k.ptr())));
    }
    void load_signatures() override { signatures = ops.signature_cards(your_format); }
    bool signatures_empty() override { return !truthy(signatures); }
    bool in_signatures(size_t i) override {
        int r = PySequence_Contains(signatures.ptr(), main_lowers[i].ptr());
        if (r < 0) throw nb::python_error();
        return r == 1;
    }
    std::optional<std::string> lower_entry_text(size_t i) override {
        nb::object e = get(oracle_meta, main_lowers[i]);
        if (!truthy(e)) return std::nullopt;
        return svc::py_lower(str_or_empty(get(e, K.text), "text"));
    }
    void sort_tags() override {
        sorted_tags = steal_or_throw(PySequence_List(opp_tag_set.ptr()));
        if (PyList_Sort(sorted_tags.ptr()) < 0) throw nb::python_error();
    }
    Ref num(long long v) override { return keep(py_int(v)); }
    Ref add(Ref a, Ref b) override {
        return keep(steal_or_throw(PyNumber_Add(values[(size_t)a].ptr(), values[(size_t)b].ptr())));
    }
    Ref sub(Ref a, Ref b) override {
        return keep(steal_or_throw(PyNumber_Subtract(values[(size_t)a].ptr(), values[(size_t)b].ptr())));
    }
    bool cmp(Ref a, Ref b, int op) override { return compare(values[(size_t)a], values[(size_t)b], op); }
    double as_float(Ref a) override {
        double d = PyFloat_AsDouble(values[(size_t)a].ptr());
        if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
        return d;
    }
    std::string text(Ref a) override { return svc::to_str(values[(size_t)a]); }
};

nb::object Call::run(nb::handle deck_main, nb::handle deck_side, nb::handle observed_cards) {
    // one row per card
    deck_main_list = merge_rows(deck_main);
    deck_side_list = merge_rows(deck_side);
    if (auto empty = read_profile()) return *empty;
    std::vector<nb::object> observed_infos = read_observed(observed_cards);
    std::string observed_colours = note_observed_colours(observed_infos);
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
    read_profile_fields(observed_colours);
    read_side_rows();
    core::Plan plan;
    try {
        plan = core::run(in, *this);
    } catch (const core::CountOverflow& e) {
        svc::raise(PyExc_OverflowError, e.what());
    }
    return answer(plan);
}

// The opponent's profile, copied (this call writes into it); the empty
// answer when there is none to plan against.
std::optional<nb::object> Call::read_profile() {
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
std::vector<nb::object> Call::read_observed(nb::handle observed_cards) {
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
// the profile's "observed_colors" (also returned).
std::string Call::note_observed_colours(const std::vector<nb::object>& observed_infos) {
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
    return oc;
}

// The archetype's tags, as a set and as C++ strings.
void Call::read_opp_tags() {
    opp_tag_set = steal_or_throw(PySet_New(get(profile, K.tags).ptr()));
    nb::object it = steal_or_throw(PyObject_GetIter(opp_tag_set.ptr()));
    while (PyObject* item = PyIter_Next(it.ptr())) {
        nb::object o = nb::steal(item);
        if (auto u = svc::as_utf8(o)) in.profile.tags.insert(*u);
    }
    if (PyErr_Occurred()) throw nb::python_error();
}

// The player's main-deck rows.
void Call::read_main_rows() {
    size_t n = (size_t)PyList_GET_SIZE(deck_main_list.ptr());
    in.main.reserve(n);
    main_facts.resize(n);
    for (nb::handle row : deck_main_list) {
        core::MainRow c;
        c.name = trimmed_name(row);
        nb::object name = mkstr(c.name);
        nb::object lower = lower_obj(name, "name");
        c.lower = *svc::as_utf8(lower);
        c.owned = int_or_zero(get(row, K.count));
        c.land_flag = truthy(get(row, K.is_land)) || truthy(get(row, K.is_basicland));
        main_names.push_back(std::move(name));
        main_lowers.push_back(std::move(lower));
        in.main.push_back(std::move(c));
    }
}

// The rules text of every card in play, in one batch (the opponent's cards
// only warmed); none when the host's cache fails.
void Call::fetch_rules_text(const std::vector<nb::object>& observed_infos) {
    for (nb::handle row : deck_side_list) side_names.push_back(mkstr(trimmed_name(row)));
    try {
        nb::list all_names;
        for (auto& n : main_names) all_names.append(n);
        for (auto& n : side_names) all_names.append(n);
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

// What the engine reads of the profile. A field that fails to read fails
// the call only where the engine uses it.
void Call::read_profile_fields(const std::string& observed_colours) {
    core::Profile& p = in.profile;
    for (char ch : observed_colours) p.colours.observed.chars.insert((char32_t)ch);
    p.colours.seen = letters(get(profile, K.colors_seen), "colors_seen");
    p.colours.hand = letters(get(profile, K.colors), "colors");
    nb::object pc = get(profile, K.permanent_colors);
    p.has_permanent_colours = flag(pc);
    if (p.has_permanent_colours.err == kNone && p.has_permanent_colours.v) {
        // a permanent hoser is judged on {"colors": pc, "colors_seen": pc}
        p.permanent.seen = letters(pc, "colors_seen");
        p.permanent.hand = letters(pc, "colors");
    }
    p.creature_count = number(get(profile, K.creature_count));
    p.artifact_count = number(get(profile, nb::str("artifact_count")));
    p.enchantment_count = number(get(profile, nb::str("enchantment_count")));
    p.planeswalker_count = number(get(profile, nb::str("planeswalker_count")));
    p.min_permanent_mv = number(get(profile, nb::str("min_permanent_mv")));
    p.min_creature_toughness = number(get(profile, nb::str("min_creature_toughness")));
    p.makes_tokens = flag(get(profile, K.makes_tokens));
}

// The player's sideboard rows (merged, so names are trimmed already).
void Call::read_side_rows() {
    size_t j = 0;
    for (nb::handle row : deck_side_list) {
        core::SideRow r;
        r.name = *svc::as_utf8(side_names[j++]);
        r.owned.err = defer([&] { r.owned.v = int_or_zero(get(row, K.count)); });
        in.side.push_back(std::move(r));
    }
}

// A sideboard table entry, every field the engine may read.
core::SbEntry Call::sb_entry(nb::handle rec) {
    core::SbEntry e;
    e.good_vs_err = defer([&] { e.good_vs = str_set(get(rec, K.good_vs)); });
    nb::object hoses;
    e.has_hoses.err = defer([&] {
        hoses = get(rec, K.hoses_colors);
        e.has_hoses.v = truthy(hoses);
    });
    if (e.has_hoses.v) e.hoses = letters(hoses, "colours");
    e.hoses_permanents.err = defer([&] { e.hoses_permanents.v = truthy(get(rec, K.hoses_permanents)); });
    e.max_mv_err = defer([&] { e.max_mv = number(get(rec, K.max_mv)); });
    e.sweeper_damage_err = defer([&] { e.sweeper_damage = number(get(rec, K.sweeper_damage)); });
    nb::object tc;
    e.has_typical.err = defer([&] {
        tc = get(rec, K.typical_count);
        e.has_typical.v = truthy(tc);
    });
    if (e.has_typical.v) e.typical.err = defer([&] { e.typical.v = int_or_zero(tc); });
    e.reason_err = defer([&] {
        nb::object r = get(rec, K.reason);
        if (truthy(r)) e.reason = keep(std::move(r));
    });
    return e;
}

TextFacts& Call::facts(size_t i) {
    if (main_facts[i]) return *main_facts[i];
    const std::string& name8 = in.main[i].name;
    // The rules-text entry under the name, else under the lower-cased name.
    nb::object e = get(oracle_meta, main_names[i]);
    if (!truthy(e)) {
        e = get(oracle_meta, main_lowers[i]);
        if (!truthy(e)) e = nb::none();
    }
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
    put(key, name8);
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
        if (it != g_text_facts.end()) return *(main_facts[i] = it->second);
    }
    auto fp = std::make_shared<TextFacts>();
    TextFacts& f = *fp;
    if (!e.is_none()) {
        f.text = svc::py_lower(str_or_empty(text, "text"));
        f.type_line = svc::py_lower(str_or_empty(tl, "type_line"));
    }
    f.blank_type_line = svc::py_strip(f.type_line).empty();
    f.typed = typed_of(e);
    f.creature = is_creature_of(e);
    f.land_face = has_land_face_of(e);
    f.face = goes_to_the_face_of(e);
    f.permanent = is_permanent_of(e);
    f.answers = answers_anything_of(e) != 0;
    main_facts[i] = fp;
    if (keyable) g_text_facts.emplace(std::move(key), std::move(fp));
    return *main_facts[i];
}

nb::list Call::rows(const std::vector<core::PlanRow>& plan_rows) {
    nb::list out;
    for (const auto& r : plan_rows) {
        nb::dict d;
        nb::object reason = r.reason.obj != kNone ? values[(size_t)r.reason.obj] : nb::object(mkstr(r.reason.text));
        PyDict_SetItem(d.ptr(), K.name, mkstr(r.name).ptr());
        PyDict_SetItem(d.ptr(), K.count, py_int(r.count).ptr());
        PyDict_SetItem(d.ptr(), K.reason, reason.ptr());
        out.append(d);
    }
    return out;
}

nb::object Call::answer(const core::Plan& plan) {
    using core::Plan;
    if (plan.kind == Plan::NoInCandidates)
        return make_empty(mkstr("no_in_candidates"), opp_archetype, your_format,
                          steal_or_throw(PySequence_List(opp_tag_set.ptr())));
    if (plan.kind == Plan::NoBalancedPlan) {
        nb::dict res = make_empty(mkstr("no_balanced_plan"), opp_archetype, your_format, sorted_tags);
        PyDict_SetItem(res.ptr(), K.in_, rows(plan.in).ptr());
        return res;
    }
    nb::list in_final = rows(plan.in);
    nb::list out_final = rows(plan.out);
    nb::list notes;
    for (const auto& n : plan.notes) notes.append(mkstr(n));
    // a profile borrowed from another format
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

nb::object suggest_swapguide(nb::handle deck_main, nb::handle deck_side, nb::handle opp_archetype,
                             nb::handle your_format, nb::handle observed_cards) {
    Call c;
    c.opp_archetype = nb::borrow(opp_archetype);
    c.your_format = nb::borrow(your_format);
    return c.run(deck_main, deck_side, observed_cards);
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

    m.attr("_TEMPO_TAGS") = frozenset_of(core::kTempoTagList);
    m.attr("_THREAT_CATEGORIES") = set_of(std::vector<std::string>(std::begin(core::kThreatCategoryList),
                                                                   std::end(core::kThreatCategoryList)));
    m.attr("_GRAVE_PAYOFF") = svc::compile_re(
        "from (your|a) graveyard (on)?to the battlefield|return[^.]{0,60} from your "
        "graveyard|whenever[^.]{0,40} dies");
    m.attr("_SAC_OUTLET") = svc::compile_re("sacrifice a creature|sacrifice another");
    m.attr("_ANIMATOR") = svc::compile_re(
        "is a creature in addition|are creatures in addition|becomes? a creature|become "
        "creatures");
    {
        nb::dict at;
        for (const auto& t : core::answer_targets()) {
            nb::list fields;
            for (const char* f : t.fields) fields.append(nb::str(f));
            at[t.category] = nb::make_tuple(nb::tuple(fields), t.allowance);
        }
        m.attr("_ANSWER_TARGETS") = at;
    }
    m.attr("MAX_IN_CARDS") = core::kMaxInCards;
    m.attr("_MAX_SHAVES") = core::kMaxShaves;
    m.attr("FLEX_REASON") = nb::str(core::kFlexReason);
    m.attr("_INTERACTION_CATEGORIES") = frozenset_of(core::kInteractionCategoryList);
    {
        nb::dict pv;
        for (const auto& p : core::prime_vs()) pv[p.category] = set_of(p.tags);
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

// Swap reasons: one short text per candidate, from the tags that made it one.
#include "reasons.hpp"

#include <utility>

namespace swapguide {

namespace {

using Row = std::pair<const char*, const char*>;

const Row kReasonIn[] = {
    {"artifact_heavy", "Hates their artifact base"},
    {"ramps_via_artifacts", "Stops their mana ramp"},
    {"enchantment_heavy", "Removes key enchantments"},
    {"graveyard_relevant", "Shuts off their graveyard"},
    {"wishboard", "Locks their tutor target"},
    {"walker_combo", "Names their key walker"},
    {"combo", "Disrupts their combo"},
    {"fast_combo", "Disrupts them before they go off"},
    {"slow_combo", "Wins the long game"},
    {"control", "Pressures control"},
    {"counter_heavy", "Slips past counters"},
    {"needs_uncounterable", "Uncounterable damage"},
    {"lifegain_strategy", "Punishes lifegain"},
    {"creature_heavy", "Answers their creatures"},
    {"aggro", "Stabilizes vs aggro"},
    {"must_race", "Race-friendly value"},
    {"tempo", "Trades tempo back"},
    {"mana_advantage", "Punishes greedy bases"},
    {"discard_heavy", "Survives discard"},
    {"instant_sorcery_heavy", "Hates spell-based plans"},
    {"value_engine", "Out-grinds them"},
    {"prison", "Breaks their lock"},
    {"ramp", "Attacks their mana"},
    {"midrange", "Wins the attrition game"},
    {"medium_clock", "Answers their curve"},
    {"creature_light", "Hits their few threats"},
    {"hoser", "They play the colour it answers"},
};

const Row kReasonOut[] = {
    {"no_creatures_early", "No targets early"},
    {"creatureless", "No creatures to kill"},
    {"lifegain_irrelevant", "Lifegain doesn't matter"},
    {"must_race", "Too slow vs their clock"},
    {"aggro", "Doesn't affect their board"},
    {"wishboard", "Counter rots vs tutors"},
    {"graveyard_relevant", "Discard helps their graveyard"},
    {"discard_heavy", "Discard rots vs discard"},
    {"counter_heavy", "Easily countered"},
    {"creature_heavy", "Counter misses their plan"},
    {"discard_useless", "Topdeck mode in late game"},
    {"counter_useless", "Can't counter their plan"},
    {"slow_combo", "Too slow for their combo"},
    {"fast_combo", "You're dead before it matters"},
    {"control", "Their board stays empty"},
    {"removal_useless", "Their creatures aren't the plan"},
};

template <size_t N>
nb::dict table_of(const Row (&rows)[N]) {
    nb::dict d;
    for (const Row& r : rows) d[r.first] = r.second;
    return d;
}

}  // namespace

nb::object tag_reason_in() { return mod_attr("_TAG_REASON_IN"); }
nb::object tag_reason_out() { return mod_attr("_TAG_REASON_OUT"); }

nb::object best_reason(nb::handle matched_tags, nb::handle reason_map, nb::handle fallback) {
    if (!svc::truthy(matched_tags)) return nb::str("");
    for (nb::handle tag : matched_tags)
        if (py::contains(reason_map, tag)) return reason_map[tag];
    return nb::borrow(fallback);
}

void init_reasons(nb::module_& m) {
    m.attr("_TAG_REASON_IN") = table_of(kReasonIn);
    m.attr("_TAG_REASON_OUT") = table_of(kReasonOut);
    m.def("_best_reason", &best_reason, nb::arg("matched_tags").none(), nb::arg("reason_map"),
          nb::arg("fallback").none() = "");
}

}  // namespace swapguide

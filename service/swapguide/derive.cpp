// Answer categories derived from rules text, for main-deck cards the hand
// table does not know. Only answers are derived; anything unclear is None,
// and an uncategorised card is never cut.
//
// Speed: most texts are decided by plain substring tests. A pattern runs
// only when the literals every one of its matches must contain are all in
// the text, so results stay those of the patterns themselves.
#include "derive.hpp"

#include <array>

#include "cardfacts.hpp"

namespace swapguide {

PyObject* g_answer_phrase = nullptr;

namespace {

PyObject* g_modal = nullptr;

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

bool any_of(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (contains(text, n)) return true;
    return false;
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

nb::object cat(const char* s) { return nb::str(s); }

}  // namespace

nb::object derive_category(nb::handle name, nb::handle meta) {
    nb::object entry = mget(meta, lower_str(name, "name"));
    if (entry.is_none() || !svc::truthy(entry)) return nb::none();
    const std::string t = lower_or_empty(mget(entry, key::text), "text");
    const std::string tl = lower_or_empty(mget(entry, key::type_line), "type_line");
    if (t.empty() || contains(tl, "land")) return nb::none();

    nb::object t_str;  // the lower-cased text as a str, made only for patterns
    auto text_obj = [&]() -> nb::handle {
        if (!t_str.is_valid()) t_str = make_str(t);
        return t_str;
    };

    // Every match of the modal pattern holds one of these.
    if (any_of(t, {"choose ", "spree", "escalate"}) &&
        !nb::handle(g_modal).attr("search")(text_obj()).is_none())
        return nb::none();
    if (contains(tl, "creature") || contains(tl, "planeswalker")) return nb::none();

    if (contains(t, "counter target")) {
        if (contains(t, "noncreature spell")) return cat("counter_noncreature");
        if (contains(t, "creature spell")) return cat("counter_creature");
        return cat("counter_generic");
    }
    if (any_of(t, {"each creature", "all creatures", "each other creature"}) &&
        any_of(t, {"destroy", "damage", "gets -", "get -", "sacrifices"}))
        return cat("mass_removal");

    unsigned hit = 0;
    // A match needs "destroy " or "exile ", then "target ", and adds only
    // nouns that occur in the text.
    bool noun_in_text = false;
    for (const auto& [noun, bit] : kNouns)
        if (contains(t, noun)) { noun_in_text = true; break; }
    if (noun_in_text && contains(t, "target ") && (contains(t, "destroy ") || contains(t, "exile "))) {
        nb::object phrases = nb::handle(g_answer_phrase).attr("findall")(text_obj());
        for (nb::handle g : phrases) {
            std::string phrase = text_or_empty(g, "group");
            if (contains(phrase, "you control") || contains(phrase, "you own")) continue;
            for (const auto& [noun, bit] : kNouns)
                if (contains(phrase, noun)) hit |= bit;
        }
    }
    if (hits_theirs(t, "target creature gets -") || hits_theirs(t, "damage to target creature")) hit |= kCreature;

    bool creature = hit & kCreature;
    bool broad = hit & (kPlaneswalker | kLand | kPermanent);
    bool noncreature = hit & (kArtifact | kEnchantment);
    if (creature || broad || noncreature) {
        if (noncreature && !broad && !creature) return cat("noncreature_removal");
        if (broad || noncreature) return cat("creature_removal_targeted");
        return cat("creature_removal");
    }
    if (any_of(t, {"target player discards", "target opponent discards", "each opponent discards",
                   "reveals their hand"}))
        return cat("discard_disruption");
    if (contains(t, "damage to any target") || contains(t, "damage to target player"))
        return cat(contains(t, "you gain") ? "burn_lifegain" : "direct_damage");
    return nb::none();
}

nb::object derive_skip() {
    nb::object cached = mod_attr("_DERIVE_SKIP");
    if (!cached.is_none()) return cached;
    nb::set names;
    for (auto n : kDeriveNever) names.add(make_str(n));
    try {
        nb::object data = mod_attr("load_curated")("sideboard_card_tags.json");
        nb::object meta = mget(data, nb::str("_meta"));
        if (svc::truthy(meta)) {
            nb::object skipped = mget(meta, nb::str("skipped_cards"));
            if (svc::truthy(skipped)) {
                for (nb::handle n : skipped) {
                    nb::object parts = n.attr("split")(" / ");
                    for (nb::handle part : parts) names.add(part.attr("strip")().attr("lower")());
                }
            }
        }
    } catch (nb::python_error& e) {
        // A broken tag file leaves the built-in names and what came before.
        if (!e.matches(PyExc_Exception)) throw;
    }
    nb::object frozen = nb::steal(PyFrozenSet_New(names.ptr()));
    if (!frozen.is_valid()) throw nb::python_error();
    nb::setattr(nb::handle(g_module), "_DERIVE_SKIP", frozen);
    return frozen;
}

void init_derive(nb::module_& m) {
    nb::object answer = svc::compile_re(R"re((?:destroy|exile) (?:up to \w+ )?(?:an)?(?:other )?target ([^.;]{0,70}))re");
    m.attr("_ANSWER_PHRASE") = answer;
    g_answer_phrase = answer.release().ptr();  // leaked: lives as long as the process
    nb::object modal = svc::compile_re(R"re(choose (one|two|three|up to)|spree|escalate)re");
    m.attr("_MODAL") = modal;
    g_modal = modal.release().ptr();

    nb::list never;
    for (auto n : kDeriveNever) never.append(make_str(n));
    nb::object frozen = nb::steal(PyFrozenSet_New(never.ptr()));
    if (!frozen.is_valid()) throw nb::python_error();
    m.attr("_DERIVE_NEVER") = frozen;
    m.attr("_DERIVE_SKIP") = nb::none();

    m.def("derive_category", [](nb::handle name, nb::handle meta) { return derive_category(name, meta); },
          nb::arg("name"), nb::arg("meta"));
    m.def("_derive_skip", []() { return derive_skip(); });
}

}  // namespace swapguide

// Answer categories derived from rules text, for main-deck cards the hand
// table does not know. Only answers are derived; anything unclear is None,
// and an uncategorised card is never cut.
//
// Speed: most texts are decided by plain substring tests. A pattern runs
// only when the literals every one of its matches must contain are all in
// the text, so results stay those of the patterns themselves.
#include "derive.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "cardfacts.hpp"
#include "textutil.hpp"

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
    std::array<size_t, L_COUNT> first{}, last{};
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
        next_.assign((size_t)nclass_, 0);
        out_.assign(1, 0);
        for (int l = 0; l < L_COUNT; ++l) {
            int st = 0;
            for (unsigned char c : kLits[l]) {
                int& nx = next_[(size_t)st * nclass_ + cls_[c]];
                if (!nx) {
                    nx = (int)out_.size();
                    out_.push_back(0);
                    next_.resize(next_.size() + nclass_, 0);
                }
                st = next_[(size_t)st * nclass_ + cls_[c]];
            }
            out_[st] |= bit(l);
        }
        // Breadth-first: failure links folded into a full transition table.
        std::vector<int> fail(out_.size(), 0), queue;
        for (int c = 0; c < nclass_; ++c)
            if (int s = next_[c]) queue.push_back(s);
        for (size_t qi = 0; qi < queue.size(); ++qi) {
            int s = queue[qi];
            out_[s] |= out_[fail[s]];
            for (int c = 0; c < nclass_; ++c) {
                int& t = next_[(size_t)s * nclass_ + c];
                int f = next_[(size_t)fail[s] * nclass_ + c];
                if (t) {
                    fail[t] = f;
                    queue.push_back(t);
                } else {
                    t = f;
                }
            }
        }
    }

    Found scan(std::string_view t) const {
        Found f;
        int st = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            st = next_[(size_t)st * nclass_ + cls_[(unsigned char)t[i]]];
            uint64_t o = out_[st];
            while (o) {
                int l = std::countr_zero(o);
                o &= o - 1;
                size_t start = i + 1 - kLits[l].size();
                if (!(f.mask & bit(l))) f.first[l] = start;
                f.last[l] = start;
                f.mask |= bit(l);
            }
        }
        return f;
    }

private:
    uint8_t cls_[256];
    int nclass_ = 0;
    std::vector<int> next_;
    std::vector<uint64_t> out_;
};

Scanner g_scanner;  // plain C++ data, built once at import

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
    const std::string t = lower_or_empty(mget(entry, key::text), "text");
    const std::string tl = lower_or_empty(mget(entry, key::type_line), "type_line");
    // Lands, modal cards, creatures and planeswalkers all give None, so
    // the cheap type-line tests go first.
    if (t.empty() || contains(tl, "land") || contains(tl, "creature") || contains(tl, "planeswalker"))
        return nb::none();

    const Found f = g_scanner.scan(t);
    nb::object t_str;  // the lower-cased text as a str, made only for patterns
    auto text_obj = [&]() -> nb::handle {
        if (!t_str.is_valid()) t_str = make_str(t);
        return t_str;
    };

    // The modal pattern's alternatives are exactly these literals.
    if (f.any(bit(L_CHOOSE_ONE) | bit(L_CHOOSE_TWO) | bit(L_CHOOSE_THREE) | bit(L_CHOOSE_UP_TO) |
              bit(L_SPREE) | bit(L_ESCALATE)) &&
        !nb::handle(g_modal).attr("search")(text_obj()).is_none())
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
        if (verb < f.last[L_TARGET_SP] && noun_last > f.first[L_TARGET_SP]) {
            nb::object phrases = nb::handle(g_answer_phrase).attr("findall")(text_obj());
            for (nb::handle g : phrases) {
                std::string phrase = text_or_empty(g, "group");
                if (contains(phrase, "you control") || contains(phrase, "you own")) continue;
                for (const auto& [noun, b] : kNouns)
                    if (contains(phrase, noun)) hit |= b;
            }
        }
    }
    if ((f.has(L_TARGET_CREATURE_GETS) && hits_theirs(t, kLits[L_TARGET_CREATURE_GETS])) ||
        (f.has(L_DAMAGE_TO_TARGET_CREATURE) && hits_theirs(t, kLits[L_DAMAGE_TO_TARGET_CREATURE])))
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
        if (!e.matches(PyExc_Exception)) throw;
    }
    nb::object frozen = nb::steal(PyFrozenSet_New(names.ptr()));
    if (!frozen.is_valid()) throw nb::python_error();
    nb::setattr(nb::handle(g_module), "_DERIVE_SKIP", frozen);
    return frozen;
}

void init_derive(nb::module_& m) {
    g_scanner.build();
    for (size_t i = 0; i < kCategories.size(); ++i) {
        g_categories[i] = PyUnicode_InternFromString(std::string(kCategories[i]).c_str());
        if (!g_categories[i]) throw nb::python_error();  // kept for the process's life
    }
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
          nb::arg("name").none(), nb::arg("meta").none());
    m.def("_derive_skip", []() { return derive_skip(); });
}

}  // namespace swapguide

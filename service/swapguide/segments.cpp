// Rules-text segment classifier. Each class is anchored on a verb, so a
// text that only names colours or card types yields nothing; one segment is
// one mode of a modal card, so a mode's colour gate stays in its mode.
#include "segments.hpp"

#include <array>

#include "cardfacts.hpp"
#include "derive.hpp"
#include "textutil.hpp"
#include "utf8.hpp"

namespace swapguide {

namespace {

struct Patterns {
    PyObject* color_word;
    PyObject* mv_cap;
    PyObject* if_its;
    std::array<std::pair<PyObject*, bool>, 5> hosers;
    std::array<PyObject*, 7> graveyard;
    PyObject* shuffle_in;
    PyObject* land_destroy;
    PyObject* land_nonbasic_is;
    PyObject* land_no_untap;
    PyObject* land_becomes;
    PyObject* sweep_damage;
    PyObject* sweep_damage_except;
    PyObject* sweep_minus;
    PyObject* sweep_static;
    PyObject* sweep_destroy;
    PyObject* sweep_destroy_except;
    PyObject* counter_ability;
    PyObject* counter_that_targets;
    PyObject* counter_creature;
    PyObject* counter_spell;
    PyObject* discard;
    PyObject* discard_look;
    PyObject* discard_reveal;
    PyObject* lifegain_cant;
    PyObject* lifegain_would;
};
Patterns P{};

PyObject* g_colors = nullptr;  // the _D_COLORS dict

nb::object search(PyObject* pattern, nb::handle s) { return nb::handle(pattern).attr("search")(s); }

std::string group_utf8(nb::handle m, int i) {
    nb::object g = m.attr("group")(i);
    return text_or_empty(g, "group");
}

nb::object group_int(nb::handle m, int i) {
    nb::object g = m.attr("group")(i);
    nb::object n = nb::steal(PyNumber_Long(g.ptr()));
    if (!n.is_valid()) throw nb::python_error();
    return n;
}

nb::dict record(const char* cls) {
    nb::dict d;
    d["class"] = cls;
    return d;
}

enum : unsigned {
    kCreature = 1, kPlaneswalker = 2, kArtifact = 4, kEnchantment = 8, kLand = 16, kPermanent = 32, kSpell = 64
};
constexpr std::array<std::pair<std::string_view, unsigned>, 7> kTargetNouns = {{{"creature", kCreature},
                                                                                {"planeswalker", kPlaneswalker},
                                                                                {"artifact", kArtifact},
                                                                                {"enchantment", kEnchantment},
                                                                                {"land", kLand},
                                                                                {"permanent", kPermanent},
                                                                                {"spell", kSpell}}};

}  // namespace

std::string d_colors_in(nb::handle seg) {
    std::string out;
    if (!PyUnicode_Check(seg.ptr())) {
        svc::raise_type_error("seg", "a str", seg);
    }
    nb::object it = nb::handle(P.color_word).attr("finditer")(seg);
    for (nb::handle m : it) {
        Py_ssize_t start = nb::cast<Py_ssize_t>(m.attr("start")());
        Py_ssize_t from = start >= 4 ? start - 4 : 0;
        nb::object before = nb::steal(PyUnicode_Substring(seg.ptr(), from, start));
        if (!before.is_valid()) throw nb::python_error();
        std::string b = text_or_empty(before, "text");
        if (svc::ends_with(b, "non-") || svc::ends_with(b, "non")) continue;
        nb::object letter = mget(nb::handle(g_colors), m.attr("group")(1));
        std::string l = text_or_empty(letter, "colour");
        if (!contains(out, l)) out += l;
    }
    return out;
}

nb::list d_classify(nb::handle seg_h, nb::handle /*tline*/) {
    nb::list out;
    nb::object seg = stripped_str(seg_h, "seg");
    std::string s = text_or_empty(seg, "seg");
    if (s.empty()) return out;
    bool have_hoser = false;
    const bool has_counter = contains(s, "counter target");

    // Colour gate: "... if it's blue".
    if (nb::object m = search(P.if_its, seg); !m.is_none()) {
        std::string cols = d_colors_in(m.attr("group")(1));
        if (!cols.empty() && (has_counter || contains(s, "destroy") || contains(s, "exile"))) {
            nb::dict r = record("colour_hoser");
            r["hoses"] = make_str(cols);
            r["perm"] = nb::bool_(!has_counter);
            out.append(r);
            have_hoser = true;
        }
    }
    // Colour words next to an answering verb.
    if (!have_hoser) {
        for (const auto& [pat, perm] : P.hosers) {
            nb::object m = search(pat, seg);
            if (m.is_none()) continue;
            std::string joined;
            for (nb::handle g : nb::tuple(m.attr("groups")())) {
                if (!svc::truthy(g)) continue;
                if (!joined.empty()) joined += " ";
                joined += text_or_empty(g, "group");
            }
            std::string cols = d_colors_in(make_str(joined));
            if (cols.empty()) continue;
            nb::dict r = record("colour_hoser");
            r["hoses"] = make_str(cols);
            r["perm"] = nb::bool_(perm);
            out.append(r);
            have_hoser = true;
            break;
        }
    }
    // Graveyard hate: only the first matching wording is judged.
    for (PyObject* pat : P.graveyard) {
        nb::object m = search(pat, seg);
        if (m.is_none()) continue;
        if (!contains(group_utf8(m, 0), "your graveyard")) out.append(record("graveyard_hate"));
        break;
    }
    // Artifact and enchantment answers.
    unsigned hit = 0;
    nb::object cap = nb::none();
    for (nb::handle g : nb::handle(g_answer_phrase).attr("findall")(seg)) {
        std::string phrase = text_or_empty(g, "group");
        if (contains(phrase, "you control") || contains(phrase, "you own")) continue;
        unsigned here = 0;
        for (const auto& [noun, bit] : kTargetNouns)
            if (contains(phrase, noun)) here |= bit;
        hit |= here;
        if (here) {
            nb::object m = search(P.mv_cap, g);
            if (!m.is_none()) cap = group_int(m, 1);
        }
    }
    if (!search(P.shuffle_in, seg).is_none()) hit |= kArtifact | kEnchantment;
    if (hit && (hit & ~(kArtifact | kEnchantment)) == 0) {
        nb::dict r = record("artifact_enchantment");
        nb::list nouns;
        if (hit & kArtifact) nouns.append("artifact");
        if (hit & kEnchantment) nouns.append("enchantment");
        r["nouns"] = nouns;
        r["max_mv"] = cap;
        out.append(r);
    }
    // Land hate, at most once.
    if (hit == kLand || (!search(P.land_destroy, seg).is_none() && !contains(s, "you control")) ||
        !search(P.land_nonbasic_is, seg).is_none() || !search(P.land_no_untap, seg).is_none() ||
        !search(P.land_becomes, seg).is_none())
        out.append(record("land_hate"));
    // Sweepers: each wording may add one.
    if (nb::object m = search(P.sweep_damage, seg); !m.is_none()) {
        if (search(P.sweep_damage_except, m.attr("group")(2)).is_none()) {
            nb::dict r = record("sweeper");
            r["damage"] = group_int(m, 1);
            out.append(r);
        }
    }
    if (nb::object m = search(P.sweep_minus, seg); !m.is_none() && !contains(s, "you control")) {
        nb::dict r = record("sweeper");
        r["damage"] = group_int(m, 2);
        out.append(r);
    }
    if (nb::object m = search(P.sweep_static, seg); !m.is_none()) {
        nb::dict r = record("sweeper");
        r["damage"] = group_int(m, 2);
        r["static"] = nb::bool_(true);
        out.append(r);
    }
    if (nb::object m = search(P.sweep_destroy, seg); !m.is_none()) {
        if (search(P.sweep_destroy_except, m.attr("group")(1)).is_none()) {
            nb::dict r = record("sweeper");
            r["damage"] = nb::none();
            out.append(r);
        }
    }
    // Counters, unless a colour gate already said what the counter hoses.
    if (has_counter && search(P.counter_ability, seg).is_none() &&
        search(P.counter_that_targets, seg).is_none() && !contains(s, "without paying its mana cost") &&
        !have_hoser) {
        size_t from = s.find("counter target");
        size_t dot = s.find('.', from);
        std::string tail = s.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        nb::str tail_str = make_str(tail);
        if (contains(tail, "noncreature spell") || (contains(tail, "instant spell") && contains(tail, "sorcery spell")))
            out.append(record("counter_noncreature"));
        else if (!search(P.counter_creature, tail_str).is_none())
            out.append(record("counter_creature"));
        else if (!search(P.counter_spell, tail_str).is_none() && !contains(tail, "mana value"))
            out.append(record("counter_generic"));
    }
    // Discard.
    if (!search(P.discard, seg).is_none() && !contains(s, "each player discards")) {
        out.append(record("discard"));
    } else {
        nb::object m = search(P.discard_look, seg);
        if (m.is_none()) m = search(P.discard_reveal, seg);
        if (!m.is_none()) {
            std::string kinds(svc::py_strip(group_utf8(m, 2)));
            if (kinds.empty() || kinds == "nonland") out.append(record("discard"));
        }
    }
    // Lifegain hate.
    if (!search(P.lifegain_cant, seg).is_none() || !search(P.lifegain_would, seg).is_none())
        out.append(record("lifegain_hate"));
    return out;
}

std::string prepare_text(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    bool pending_space = false;
    for (size_t i = 0; i < t.size();) {
        char32_t cp;
        size_t n = svc::utf8::decode(t, i, cp);
        if (svc::is_py_space(cp)) {
            pending_space = true;
        } else {
            if (pending_space && !out.empty()) out += ' ';
            pending_space = false;
            if (cp == 0x2014 || cp == 0x2013) out += '-';
            else out.append(t.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::vector<std::string> split_segments(const std::string& prepared) {
    static constexpr std::string_view kBullet = "\xE2\x80\xA2";
    std::vector<std::string> segs;
    if (prepared.find(kBullet) == std::string::npos) {
        segs.push_back(prepared);
        return segs;
    }
    size_t start = 0;
    while (true) {
        size_t pos = prepared.find(kBullet, start);
        std::string_view piece = std::string_view(prepared).substr(
            start, pos == std::string::npos ? std::string::npos : pos - start);
        std::string_view t = svc::py_strip(piece);
        if (!t.empty()) segs.emplace_back(t);
        if (pos == std::string::npos) break;
        start = pos + kBullet.size();
    }
    return segs;
}

namespace {

PyObject* keep(nb::module_& m, const char* attr, std::string_view pattern) {
    nb::object p = svc::compile_re(pattern);
    m.attr(attr) = p;
    return p.release().ptr();  // leaked: patterns live as long as the process
}

}  // namespace

void init_segments(nb::module_& m) {
    nb::dict colors;
    colors["white"] = "W";
    colors["blue"] = "U";
    colors["black"] = "B";
    colors["red"] = "R";
    colors["green"] = "G";
    m.attr("_D_COLORS") = colors;
    g_colors = colors.release().ptr();

    P.color_word = keep(m, "_D_COLOR_WORD", R"re(\b(white|blue|black|red|green)\b)re");
    P.mv_cap = keep(m, "_D_MV_CAP", R"re(with mana value (\d+) or less)re");
    P.if_its = keep(m, "_D_IF_ITS", R"re(if it's ([a-z ]{3,20}?)(?:[,.]|$))re");

    static constexpr std::array<std::pair<std::string_view, bool>, 5> kHosers = {{
        {R"re(counter target ([a-z, or]{3,30}) spell)re", false},
        {R"re((?:destroy|exile) (?:all |each |target )([a-z, or]{3,30}?) (?:permanent|creature|spell)s?)re", true},
        {R"re(damage to (?:each|target) ([a-z, or]{3,30}?) creature)re", true},
        {R"re(\b([a-z, or]{3,25}?) creatures? can't (?:attack|block))re", true},
        {R"re(\b([a-z, or]{3,25}?) spells? cost \{?\d)re", false},
    }};
    nb::list hosers;
    for (size_t i = 0; i < kHosers.size(); ++i) {
        nb::object p = svc::compile_re(kHosers[i].first);
        hosers.append(nb::make_tuple(p, nb::bool_(kHosers[i].second)));
        P.hosers[i] = {p.release().ptr(), kHosers[i].second};
    }
    m.attr("_D_HOSER_PATTERNS") = nb::tuple(hosers);

    static constexpr std::array<std::string_view, 7> kGraveyard = {
        R"re(exile [^.]{0,60}from (a|all|each|their|target player's|an opponent's|that player's|every) graveyards?)re",
        R"re(exile [^.]{0,45}from graveyards)re",
        R"re(exile (all cards from )?(all|each|target player's|each player's|each opponent's|any number of target players') graveyards?)re",
        R"re(graveyard[^.]{0,45}exile[^.]{0,25}instead)re",
        R"re(would (?:be put into|die|leave)[^.]{0,40}graveyard[^.]{0,30}exile)re",
        R"re(players can't cast spells from graveyards)re",
        R"re((?<!land )cards? in graveyards?( and libraries)? (?:can't|lose))re",
    };
    nb::list gy;
    for (size_t i = 0; i < kGraveyard.size(); ++i) {
        nb::object p = svc::compile_re(kGraveyard[i]);
        gy.append(p);
        P.graveyard[i] = p.release().ptr();
    }
    m.attr("_D_GRAVEYARD_PATTERNS") = nb::tuple(gy);

    P.shuffle_in = keep(m, "_D_SHUFFLE_IN", R"re(target artifact or enchantment[^.]{0,40}shuffles it into)re");
    P.land_destroy = keep(m, "_D_LAND_DESTROY", R"re(destroy target (?:nonbasic )?land\b)re");
    P.land_nonbasic_is = keep(m, "_D_NONBASIC_IS", R"re(nonbasic lands? (?:is|are) )re");
    P.land_no_untap = keep(m, "_D_NONBASIC_NO_UNTAP", R"re(nonbasic lands don't untap)re");
    P.land_becomes = keep(m, "_D_LAND_BECOMES", R"re(enchanted land is an? (?:island|plains|swamp|mountain|forest))re");
    P.sweep_damage = keep(m, "_D_SWEEP_DAMAGE", R"re(deals? (\d+) damage to each creature\b([^.]*))re");
    P.sweep_damage_except = keep(m, "_D_SWEEP_DAMAGE_EXCEPT",
                                 R"re(you control|flying|without|attacking|blocking|defender|named|with |that )re");
    P.sweep_minus = keep(m, "_D_SWEEP_MINUS", R"re((?:each|all) creatures? gets? -(\d+)/-(\d+))re");
    P.sweep_static = keep(m, "_D_SWEEP_STATIC", R"re(creatures your opponents control get -(\d+)/-(\d+))re");
    P.sweep_destroy = keep(m, "_D_SWEEP_DESTROY", R"re(destroy (?:all|each) creatures?\b([^.]*))re");
    P.sweep_destroy_except =
        keep(m, "_D_SWEEP_DESTROY_EXCEPT", R"re(you control|with |without|that |named|entered|token)re");
    P.counter_ability = keep(m, "_D_COUNTER_ABILITY", R"re(counter target (?:activated|triggered) ability)re");
    P.counter_that_targets = keep(m, "_D_COUNTER_THAT_TARGETS", R"re(counter target spell[^.]{0,60}that targets)re");
    P.counter_creature = keep(m, "_D_COUNTER_CREATURE", R"re(counter target creature spell)re");
    P.counter_spell = keep(m, "_D_COUNTER_SPELL", R"re(counter target spell\b)re");
    P.discard = keep(m, "_D_DISCARD", R"re((?:target (?:player|opponent)|each opponent) discards)re");
    P.discard_look = keep(
        m, "_D_DISCARD_LOOK",
        R"re(look at target (?:player|opponent)'s hand.{0,90}(?:exile|choose) (a|an|up to \w+)? ?([a-z, -]{0,30}?)cards?\b)re");
    P.discard_reveal = keep(m, "_D_DISCARD_REVEAL",
                            R"re(reveals their hand.{0,15}you choose (a|an|up to \w+)? ?([a-z, -]{0,30}?)cards?\b)re");
    P.lifegain_cant = keep(m, "_D_LIFEGAIN_CANT", R"re((?:players|opponents|your opponents) can't gain life)re");
    P.lifegain_would =
        keep(m, "_D_LIFEGAIN_WOULD", R"re(if (?:a player|an opponent) would gain life[^.]{0,60}(?:loses|instead|deals))re");

    m.def("_d_colors_in", [](nb::handle seg) { return make_str(d_colors_in(seg)); }, nb::arg("seg").none());
    m.def("_d_classify", [](nb::handle seg, nb::handle tline) { return d_classify(seg, tline); }, nb::arg("seg").none(),
          nb::arg("tline").none());
}

}  // namespace swapguide

// Roles of a card read from its rules text, type line and keywords (lower
// case, as the host gives them; nothing here lower-cases them).
//
// Every pattern is a module attribute run through the interpreter's `re`.
// A pattern is skipped only when a literal that each of its matches must
// contain is missing from the text, and only while the attribute is still
// the object compiled at import (a rebound pattern always runs).
#include <algorithm>
#include <array>

#include "gamecoach.hpp"
#include "utf8.hpp"

namespace gamecoach {

namespace {

// Turns a card's text, type line and keywords into a bit mask of roles and hands that to Python as
// a set of names. A classification first takes one snapshot of the module's patterns, then works
// out which permanent types the text answers, then runs numbered steps that OR in role bits, some
// of them reading bits set earlier. Cheap substring tests decide whether a regex has to run at
// all. Results are kept by content, in a process-wide map while the patterns are the ones bound at
// import and otherwise in the caller's own memo. init_roles must run first, because it fills the
// global pattern, name and role string tables that the rest reads.
enum Pat : int {
    P_SWEEP, P_EDICT, P_BIG_ONLY, P_LIFEGAIN, P_OWN_CLAUSE, P_PROTECTS, P_SMALL_COUNTER, P_ANY_ANSWER,
    P_ANSWER_PHRASE, P_CARD_REF, P_PERMANENT, P_DESTROY_ALL, P_BONUS_SPLIT, P_COUNT
};
// Indexed by Pat, so the order must follow the enum. The same names serve to bind the patterns in
// init_roles and to look them up again later.
constexpr std::array<const char*, P_COUNT> kPatNames = {
    "_SWEEP", "_EDICT", "_BIG_ONLY", "_LIFEGAIN", "_OWN_CLAUSE", "_PROTECTS", "_SMALL_COUNTER", "_ANY_ANSWER",
    "_ANSWER_PHRASE", "_CARD_REF_RE", "_PERMANENT_RE", "_DESTROY_ALL_RE", "_BONUS_SPLIT_RE"};
// Each non-null entry is a reference that is never released, so its address cannot be reused by
// another object and the identity test stays valid. An entry can be null when pattern_if finds a
// different pattern bound; that slot then never counts as original.
std::array<PyObject*, P_COUNT> g_orig{};      // the objects bound at import
std::array<PyObject*, P_COUNT> g_name_obj{};  // interned attribute names
std::array<PyObject*, 5> g_hose{};            // the five colour patterns of _hoses

// Position i names bit 1 << i of the mask, so the order must match the R_ constants. The five
// hoses_ names must also stay together, in the order of kColourWords, because classify shifts
// R_HOSES_W by the colour index.
constexpr std::array<const char*, 22> kRoleNames = {
    "removal_creature", "removal_big_only", "answers_planeswalker", "removal_artifact", "answers_artifact",
    "answers_enchantment", "counter", "counter_small", "bounce", "protection", "trick", "draw", "lifegain",
    "sweeper", "evasive", "blocker", "hoses_W", "hoses_U", "hoses_B", "hoses_R", "hoses_G", "colour_bonus"};
std::array<PyObject*, 22> g_role_str{};

// The module's current patterns, read once per classification.
struct Pats {
    // Owning references, so a pattern stays alive for the whole classification even if Python code
    // rebinds the attribute meanwhile.
    std::array<nb::object, P_COUNT> obj;
    std::array<bool, P_COUNT> orig{};
    Pats() {
        for (int i = 0; i < P_COUNT; ++i) {
            PyObject* v = PyObject_GetAttr(svc::this_module().ptr(), g_name_obj[i]);
            if (!v) throw nb::python_error();
            obj[i] = nb::steal(v);
            // Identity, not equality: an equal pattern compiled separately counts as rebound
            // unless `re` returns the very same object.
            orig[i] = v == g_orig[i];
        }
    }
    // Whether pattern `p` must run: it was rebound, or the literal test passed.
    bool run(int p, bool literal_hit) const { return !orig[p] || literal_hit; }
};

bool any_of(std::string_view t, std::initializer_list<std::string_view> ns) {
    for (auto n : ns)
        if (contains(t, n)) return true;
    return false;
}

// Byte offset of code point index `ci` (already within 0..len).
size_t byte_at(std::string_view s, bool ascii, Py_ssize_t ci) {
    // In ASCII text one code point is one byte, so the index needs only a clamp.
    if (ascii) return (size_t)std::min<Py_ssize_t>(ci, (Py_ssize_t)s.size());
    size_t b = 0;
    char32_t cp;
    // Walks from the start and adds up encoded lengths. In "• destroy", code point 2 is byte 4,
    // since the bullet takes three bytes and the blank one.
    for (Py_ssize_t k = 0; k < ci && b < s.size(); ++k) b += svc::utf8::decode(s, b, cp);
    return b;
}

// Gives a code point index, as Python counts. It has to go through byte_at before it is used on
// the UTF-8 text.
Py_ssize_t match_start(nb::handle m) {
    nb::object s = m.attr("start")();
    Py_ssize_t v = PyLong_AsSsize_t(s.ptr());
    // -1 is also what the conversion returns on failure, so only a pending exception tells the two
    // apart.
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

// The phrase at byte `pos` is the card's own effect: the sentence before it
// holds no activation or loyalty colon.
bool mode_ok_b(std::string_view t, size_t pos) {
    pos = std::min(pos, t.size());
    size_t start = 0;
    // At position 0 there is nothing before the phrase, and pos - 1 would wrap around to the
    // largest size_t.
    if (pos > 0) {
        // The search starts one byte before the phrase, so a period at pos itself does not count.
        // Only a period ends a sentence here; a line break does not.
        size_t dot = t.rfind('.', pos - 1);
        if (dot != std::string_view::npos) start = dot + 1;
    }
    // In "{t}: destroy target creature" the stretch before "destroy" is "{t}: ", so the phrase is
    // refused. In "{t}: add x. destroy target creature" it is a single blank, so the phrase
    // counts.
    return t.substr(start, pos - start).find(':') == std::string_view::npos;
}

// One good occurrence is enough: a phrase behind a colon does not rule out the same phrase later
// in the text, so the search goes on until one passes mode_ok_b.
bool main_mode_b(std::string_view t, std::string_view phrase) {
    size_t i = t.find(phrase);
    while (i != std::string_view::npos) {
        if (mode_ok_b(t, i)) return true;
        i = t.find(phrase, i + 1);
    }
    return false;
}

bool search(const nb::object& pat, nb::handle text) { return !pat.attr("search")(text).is_none(); }

// Bits local to this file, separate from the R_ role bits; classify translates between them.
enum Ans : unsigned { A_CREATURE = 1, A_ARTIFACT = 2, A_ENCHANTMENT = 4, A_PLANESWALKER = 8 };

// `t` and `tobj` must hold the same text, because offsets of matches found in `tobj` are applied
// to `t`. Bits from all accepted matches are combined.
unsigned answer_types(const Pats& P, std::string_view t, nb::handle tobj) {
    unsigned out = 0;
    const bool ascii = svc::is_ascii(t);
    if (P.run(P_ANSWER_PHRASE, contains(t, "target ") && any_of(t, {"destroy ", "exile "}))) {
        nb::object it = P.obj[P_ANSWER_PHRASE].attr("finditer")(tobj);
        for (nb::handle m : it) {
            if (!mode_ok_b(t, byte_at(t, ascii, match_start(m)))) continue;
            // Group 1 is what follows "target ", up to a period or semicolon and at most 70
            // characters, so later words of the same clause can be part of it.
            std::string noun = text_or_empty(m.attr("group")(1), "group");
            // A phrase aimed at the pilot's own permanents or at a graveyard does not answer
            // anything on the opposing board.
            if (contains(noun, "you control") || contains(noun, "graveyard")) continue;
            // match() is anchored at the start of the noun, so "artifact card in exile" is
            // skipped, while "creature and draw a card" goes on to the type tests.
            if (P.run(P_CARD_REF, contains(noun, "card")) &&
                !P.obj[P_CARD_REF].attr("match")(make_str(noun)).is_none())
                continue;
            // "noncreature" contains "creature", hence the second test: "noncreature artifact"
            // sets only the artifact bit. The next two lines work the same way.
            if (contains(noun, "creature") && !contains(noun, "noncreature")) out |= A_CREATURE;
            if (contains(noun, "artifact") && !contains(noun, "nonartifact")) out |= A_ARTIFACT;
            if (contains(noun, "enchantment") && !contains(noun, "nonenchantment")) out |= A_ENCHANTMENT;
            if (contains(noun, "planeswalker")) out |= A_PLANESWALKER;
            // "nonland permanent" sets all four bits and "noncreature permanent" all but the
            // creature bit. The pattern needs the whole word, which the literal test alone does
            // not ensure.
            if (P.run(P_PERMANENT, contains(noun, "permanent")) && search(P.obj[P_PERMANENT], make_str(noun))) {
                out |= A_ARTIFACT | A_ENCHANTMENT | A_PLANESWALKER;
                if (!contains(noun, "noncreature")) out |= A_CREATURE;
            }
        }
    }
    if (P.run(P_DESTROY_ALL, contains(t, "destroy all "))) {
        nb::object it = P.obj[P_DESTROY_ALL].attr("finditer")(tobj);
        for (nb::handle m : it) {
            if (!mode_ok_b(t, byte_at(t, ascii, match_start(m)))) continue;
            std::string g = text_or_empty(m.attr("group")(1), "group");
            // The group has four possible values under the import-time pattern. The last branch
            // takes "noncreature permanents" and "nonland permanents", and gives neither a
            // creature nor a planeswalker bit.
            if (g == "artifacts") out |= A_ARTIFACT;
            else if (g == "enchantments") out |= A_ENCHANTMENT;
            else out |= A_ARTIFACT | A_ENCHANTMENT;
        }
    }
    return out;
}

// The literals every match of the colour pattern of `word` must contain.
bool hose_literals(std::string_view t, std::string_view w) {
    if (!contains(t, w)) return false;
    std::string sw(w);
    // These mirror the alternatives in hose_pattern and must change with them, since hoses_i
    // trusts a miss here and skips the regex. A hit is only a hint: "non-blue spell" passes for
    // "blue" and is then rejected by the lookbehind.
    return any_of(t, {sw + " spell", sw + " permanent", "target " + sw, "protection from " + sw, "if it's " + sw});
}

// g_hose is not exposed as module attributes, so no rebinding check is needed before the literal
// test. `t` and `tobj` must again be the same text.
bool hoses_i(int i, std::string_view t, nb::handle tobj) {
    if (!hose_literals(t, kColourWords[i])) return false;
    return !nb::handle(g_hose[i]).attr("search")(tobj).is_none();
}

// The word goes in unescaped, so it must be plain letters to be matched literally. The word
// boundaries keep "red" from matching inside "sacred spell" or "target reduced".
std::string hose_pattern(std::string_view w) {
    std::string sw(w);
    return "(?<!non-)\\b" + sw + " (?:spell|permanent)|\\btarget " + sw + "\\b|protection from " + sw +
           "\\b|if it's " + sw;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What the lifegain pattern needs: "you gain " then "life", digits and
// " life", "x life" or "that much life"; or "gain"/"gains", a blank, digits
// or "x", and " life".
bool lifegain_literals(std::string_view t) {
    // 9 is the length of "you gain ". For "you gain 3 life" the rest is "3 life": one digit is
    // counted and " life" follows, so the test passes.
    for (size_t i = t.find("you gain "); i != std::string_view::npos; i = t.find("you gain ", i + 1)) {
        std::string_view r = t.substr(i + 9);
        if (svc::starts_with(r, "life") || svc::starts_with(r, "x life") || svc::starts_with(r, "that much life"))
            return true;
        size_t d = 0;
        while (d < r.size() && is_digit(r[d])) ++d;
        if (d && svc::starts_with(r.substr(d), " life")) return true;
    }
    // Reads backwards from each " life". In "gains 12 life" q moves from 8 to 6, byte 5 is the
    // blank, and the head before it is "gains".
    for (size_t p = t.find(" life"); p != std::string_view::npos; p = t.find(" life", p + 1)) {
        size_t q = p;
        if (q > 0 && t[q - 1] == 'x') {
            --q;
        } else {
            while (q > 0 && is_digit(t[q - 1])) --q;
            if (q == p) continue;
        }
        if (q == 0 || t[q - 1] != ' ') continue;
        std::string_view head = t.substr(0, q - 1);
        // Looser than the pattern on purpose of being a necessary test only: "again 3 life" and
        // "controller gains 3 life" both get through here, and the regex then decides.
        if (svc::ends_with(head, "gain") || svc::ends_with(head, "gains")) return true;
    }
    return false;
}

// The order of the steps matters: 7 reads the counter bit from 4, and 14 reads the colour bits
// from 13 and reuses the text that step prepared. The entry's text and text_obj must agree, as in
// answer_types.
uint32_t classify(const Entry& e) {
    const Pats P;
    const std::string& t = e.text;
    nb::handle tobj = e.text_obj;
    const bool ascii = svc::is_ascii(t);
    const bool is_instant = contains(e.type_line, "instant");
    const bool is_creature = contains(e.type_line, "creature");
    const unsigned types = answer_types(P, t, tobj);
    uint32_t roles = 0;

    // 1. Creature removal.
    bool kills = (types & A_CREATURE) || main_mode_b(t, "damage to target creature") ||
                 main_mode_b(t, "damage to any target") || main_mode_b(t, "damage divided") ||
                 main_mode_b(t, "fights") || main_mode_b(t, "fight ") ||
                 (contains(t, "until end of turn") && main_mode_b(t, "target creature gets -")) ||
                 (contains(t, "damage equal to") && contains(t, "target creature"));
    // Sacrifice effects are looked at only when nothing above already counted as a kill, which
    // saves a regex run.
    if (!kills && P.run(P_EDICT, contains(t, "sacrifices "))) {
        nb::object it = P.obj[P_EDICT].attr("finditer")(tobj);
        for (nb::handle m : it)
            if (mode_ok_b(t, byte_at(t, ascii, match_start(m)))) {
                kills = true;
                break;
            }
    }
    // A creature's kill text counts only if the text has "when" (which "whenever" also contains)
    // or the type line also says instant. This leaves out creatures that merely mention damage or
    // fighting without a trigger.
    if (kills && !(is_creature && !contains(t, "when") && !is_instant)) {
        roles |= R_REMOVAL_CREATURE;
        // Searches the whole text, not just the removal clause, so "power 4 or greater" anywhere
        // marks the removal as limited.
        if (P.run(P_BIG_ONLY, contains(t, "or greater")) && search(P.obj[P_BIG_ONLY], tobj))
            roles |= R_REMOVAL_BIG_ONLY;
    }
    // 2. Planeswalkers.
    if ((types & A_PLANESWALKER) || main_mode_b(t, "damage to any target") || contains(t, "or planeswalker"))
        roles |= R_ANSWERS_PLANESWALKER;
    // 3. Artifacts and enchantments.
    if (types & (A_ARTIFACT | A_ENCHANTMENT)) {
        // Set for either type, despite its name: an enchantment-only answer gets this bit plus
        // R_ANSWERS_ENCHANTMENT. The two bits after it keep the types apart.
        roles |= R_REMOVAL_ARTIFACT;
        if (types & A_ARTIFACT) roles |= R_ANSWERS_ARTIFACT;
        if (types & A_ENCHANTMENT) roles |= R_ANSWERS_ENCHANTMENT;
    }
    // 4. Counters.
    if (contains(t, "counter target")) roles |= R_COUNTER;
    // 5. Bounce.
    if ((contains(t, "return target") && contains(t, "to its owner's hand")) ||
        (contains(t, "return up to") && contains(t, "hand") && !contains(t, "graveyard")))
        roles |= R_BOUNCE;
    // 6. Protection and tricks (instants without cascade).
    if (!e.has_kw("cascade") && is_instant) {
        // Protection takes precedence over trick: an instant with "gets +1/+1 and gains hexproof"
        // becomes protection and not trick.
        if (P.run(P_PROTECTS, any_of(t, {"hexproof", "indestructible", "protection from", "phase out", "phases out"})) &&
            search(P.obj[P_PROTECTS], tobj))
            roles |= R_PROTECTION;
        else if (contains(t, "gets +") || contains(t, "get +"))
            roles |= R_TRICK;
    }
    // 7. Small counters.
    if ((roles & R_COUNTER) && P.run(P_SMALL_COUNTER, contains(t, "counter target spell with mana value ")) &&
        search(P.obj[P_SMALL_COUNTER], tobj))
        roles |= R_COUNTER_SMALL;
    // 8. Draw.
    if (contains(t, "draw two cards") || contains(t, "draw three cards") ||
        (contains(t, "draw a card") && !is_creature))
        roles |= R_DRAW;
    // 9. Lifegain.
    if (P.run(P_LIFEGAIN, lifegain_literals(t)) && search(P.obj[P_LIFEGAIN], tobj) &&
        !contains(t, "can't gain life"))
        roles |= R_LIFEGAIN;
    // 10. Sweepers: the first match only.
    if (P.run(P_SWEEP, any_of(t, {"destroy all ", "exile all ", "damage to each ", "get -", "gets -"}))) {
        // If the first match sits behind a colon the role is not given, even when a later match
        // would pass.
        nb::object m = P.obj[P_SWEEP].attr("search")(tobj);
        if (!m.is_none() && mode_ok_b(t, byte_at(t, ascii, match_start(m)))) roles |= R_SWEEPER;
    }
    // 11, 12. Evasion and blocking.
    if (is_creature) {
        if (e.has_kw("flying") || e.has_kw("menace") || e.has_kw("trample") || contains(t, "can't be blocked"))
            roles |= R_EVASIVE;
        // Independent of the evasion test, so a creature with flying and reach gets both roles.
        if (e.has_kw("defender") || e.has_kw("reach")) roles |= R_BLOCKER;
    }
    // 13. Colour hosing, on the text without the pilot's own clauses.
    nb::object own_obj;
    std::string own_s;
    // `own` and `own_h` always move together to the same text. They do not own it, which is why
    // own_obj and own_s are declared outside the block: step 14 still uses them.
    const std::string* own = &t;
    nb::handle own_h = tobj;
    // Removing the pilot's clauses only joins text at a period, so a colour
    // literal missing from the whole text is missing from every part of it.
    bool any_hose_word = false;
    for (int i = 0; i < 5; ++i) any_hose_word = any_hose_word || hose_literals(t, kColourWords[i]);
    if (any_hose_word) {
        if (P.run(P_OWN_CLAUSE, contains(t, "you cast") || contains(t, "you control"))) {
            // Drops every sentence with "you cast" or "you control". "blue spells you cast cost 1
            // less. destroy target blue permanent" keeps only its second sentence, so the discount
            // does not count as hosing but the removal does.
            own_obj = P.obj[P_OWN_CLAUSE].attr("sub")("", tobj);
            own_s = text_or_empty(own_obj, "text");
            own = &own_s;
            own_h = own_obj;
        }
        for (int i = 0; i < 5; ++i)
            if (hoses_i(i, *own, own_h)) roles |= R_HOSES_W << i;
    }
    // 14. Colour bonus: some clause answers something without naming a colour.
    if (roles & R_HOSES_ANY) {
        // Splits at bullets and at a period followed by white space. "destroy target blue
        // permanent. counter target spell" gives two pieces; the second answers something and
        // names no colour, so the card earns the bonus role.
        nb::object pieces = P.obj[P_BONUS_SPLIT].attr("split")(own_h);
        for (nb::handle piece : pieces) {
            std::string ps = text_or_empty(piece, "piece");
            if (!P.run(P_ANY_ANSWER, any_of(ps, {"counter target", "destroy target", "exile target", "damage to"})))
                continue;
            if (!search(P.obj[P_ANY_ANSWER], piece)) continue;
            bool named = false;
            // One named colour is enough to disqualify the piece, whichever colour it is.
            for (int i = 0; i < 5 && !named; ++i) named = hoses_i(i, ps, piece);
            if (!named) {
                roles |= R_COLOUR_BONUS;
                break;
            }
        }
    }
    return roles;
}

// Each part with its length in front, so no two entries share a key.
std::string memo_key(const Entry& e) {
    // Works on a sorted copy without duplicates, so entries that differ only in the order or
    // repetition of keywords share one result.
    std::vector<std::string> kws = e.keywords;
    std::sort(kws.begin(), kws.end());
    kws.erase(std::unique(kws.begin(), kws.end()), kws.end());
    std::string k;
    k.reserve(e.text.size() + e.type_line.size() + 48);
    auto part = [&k](const std::string& p) {
        // Text "ab" with type "c" gives "2:ab1:c", while "a" with "bc" gives "1:a2:bc"; plain
        // joining would make both "abc".
        k += std::to_string(p.size());
        k += ':';
        k += p;
    };
    part(e.text);
    part(e.type_line);
    for (auto& w : kws) part(w);
    return k;
}

// The process's memo of roles by key, and its bound.
std::unordered_map<std::string, uint32_t> g_shared_memo;
// Applies to the shared map only. A full map is emptied as a whole before the next insertion, so
// no usage order is tracked.
constexpr size_t kSharedMemoMax = 8192;

// True only when every pattern is still the import-time object. The shared memo depends on this:
// its key does not include the patterns, so results from rebound ones must not get in.
bool patterns_as_loaded() {
    for (int i = 0; i < P_COUNT; ++i) {
        // A null slot means pattern_if did not recognise the bound pattern, so sharing stays off
        // for as long as the slot is null.
        if (!g_orig[i]) return false;
        PyObject* v = PyObject_GetAttr(svc::this_module().ptr(), g_name_obj[i]);
        if (!v) throw nb::python_error();
        bool same = v == g_orig[i];
        Py_DECREF(v);
        if (!same) return false;
    }
    return true;
}

nb::object set_of_answer_types(unsigned a) {
    nb::set s;
    if (a & A_CREATURE) s.add("creature");
    if (a & A_ARTIFACT) s.add("artifact");
    if (a & A_ENCHANTMENT) s.add("enchantment");
    if (a & A_PLANESWALKER) s.add("planeswalker");
    return s;
}

// Python slicing of text[:i], as a byte length of the UTF-8.
size_t slice_end(std::string_view t, Py_ssize_t i) {
    bool ascii = svc::is_ascii(t);
    Py_ssize_t n = (Py_ssize_t)(ascii ? t.size() : svc::utf8::count_chars(t));
    // With five characters, -2 becomes 3, -9 becomes 0, and 9 is cut to 5 by the next line, as in
    // Python.
    if (i < 0) i = std::max<Py_ssize_t>(0, n + i);
    if (i > n) i = n;
    return byte_at(t, ascii, i);
}

}  // namespace

// An absent entry has no roles and is not stored. Without a memo the card is classified afresh on
// each call.
uint32_t roles_of_entry(const Entry& e, RoleMemo* memo) {
    if (!e.present) return 0;
    if (!memo) return classify(e);
    // A negative value means undecided. The check runs once and its answer is kept in the memo, so
    // patterns rebound after that do not change which map this memo uses.
    if (memo->shared < 0) memo->shared = patterns_as_loaded() ? 1 : 0;
    auto& by_key = memo->shared ? g_shared_memo : memo->by_key;
    std::string k = memo_key(e);
    auto it = by_key.find(k);
    if (it != by_key.end()) return it->second;
    // This can throw from Python code; nothing has been stored by then, so a failed classification
    // leaves no entry behind.
    uint32_t r = classify(e);
    if (memo->shared && by_key.size() >= kSharedMemoMax) by_key.clear();
    by_key.emplace(std::move(k), r);
    return r;
}

uint32_t roles_for(std::string_view name, nb::handle meta, RoleMemo* memo) {
    return roles_of_entry(read_entry(meta, lower(name)), memo);
}

// Returns a new set each time, so a caller may change it without touching the memo. The strings
// come from g_role_str and need init_roles to have run.
nb::object roles_to_set(uint32_t roles) {
    nb::object s = nb::steal(PySet_New(nullptr));
    if (!s.is_valid()) throw nb::python_error();
    for (size_t i = 0; i < kRoleNames.size(); ++i)
        if (roles & (1u << i)) svc::check(PySet_Add(s.ptr(), g_role_str[i]) == 0);
    return s;
}

// The source table follows the Pat order. _ANSWER_PHRASE must already be bound on the module when
// this is called, because its slot is read here and not created.
void init_roles(nb::module_& m) {
    const std::array<const char*, P_COUNT> src = {
        R"re((?:destroy|exile) all (?:other )?(?:\w+ (?:and|or) )?(?:creatures|nonland permanents)|damage to each (?:other )?creature(?! you control)|(?:each|all) (?:other )?creatures? gets? -)re",
        R"re((?:each opponent|each player|target player|target opponent|that player|defending player) sacrifices (?:a|an|one) (?:nontoken )?(?:attacking )?creature)re",
        R"re((?:mana value|power|toughness) \d+ or greater)re",
        R"re(\byou gain (?:\d+ |x |that much )?life|(?<!controller )\bgains? (?:\d+|x) life)re",
        R"re([^.]*\byou (?:cast|control)\b[^.]*\.?)re",
        R"re(hexproof|indestructible|protection from|phases? out)re",
        R"re(counter target spell with mana value [0-2](?: or less)?\b)re",
        R"re(counter target|destroy target|exile target|damage to)re",
        nullptr,  // _ANSWER_PHRASE: bound from the constructed guide
        R"re((?:\w+ )?cards?\b)re",
        R"re(\bpermanents?\b)re",
        R"re(destroy all (artifacts|enchantments|noncreature permanents|nonland permanents))re",
        R"re(•|\.\s)re"};
    for (int i = 0; i < P_COUNT; ++i) {
        g_name_obj[i] = PyUnicode_InternFromString(kPatNames[i]);
        if (!g_name_obj[i]) throw nb::python_error();
        if (src[i]) {
            nb::object p = svc::compile_re(src[i]);
            // The module takes its own reference before the next line hands this one to g_orig, so
            // rebinding the attribute later cannot free the original.
            m.attr(kPatNames[i]) = p;
            g_orig[i] = p.release().ptr();  // kept for the process's life, for the identity test
        } else {
            // The literal test for this pattern is valid only for this exact source and flags. If
            // either differs, the slot stays null and the bound pattern runs on every text.
            g_orig[i] = pattern_if(nb::getattr(m, kPatNames[i]),
                                   R"re((?:destroy|exile) (?:up to \w+ )?(?:an)?(?:other )?target ([^.;]{0,70}))re");
        }
    }
    for (int i = 0; i < 5; ++i) g_hose[i] = svc::compile_re(hose_pattern(kColourWords[i])).release().ptr();
    for (size_t i = 0; i < kRoleNames.size(); ++i) {
        g_role_str[i] = PyUnicode_InternFromString(kRoleNames[i]);
        if (!g_role_str[i]) throw nb::python_error();
    }

    nb::list words;
    for (int i = 0; i < 5; ++i) {
        char l[2] = {kColourLetters[i], 0};
        words.append(nb::make_tuple(nb::str(kColourWords[i]), nb::str(l)));
    }
    m.attr("_COLOUR_WORDS") = nb::tuple(words);
    nb::set inter;
    for (const char* r : {"removal_creature", "removal_artifact", "counter", "bounce", "trick", "protection", "sweeper"})
        inter.add(r);
    m.attr("_INTERACTION") = nb::steal(PyFrozenSet_New(inter.ptr()));

    m.def(
        "_roles_for",
        [](nb::handle name, nb::handle meta) {
            // A None name is read as empty. No memo is passed, so patterns rebound from Python
            // take effect at the next call.
            return roles_to_set(roles_for(text_or_empty(name, "name"), meta, nullptr));
        },
        nb::arg("name").none(), nb::arg("meta"), nb::sig("def _roles_for(name: str | None, meta: dict) -> set[str]"));
    m.def(
        "_interacts",
        [](nb::handle roles) {
            // Looked up when called, so a replaced _INTERACTION set is respected.
            nb::object inter = mod_attr("_INTERACTION");
            for (nb::handle r : roles) {
                int in = PySequence_Contains(inter.ptr(), r.ptr());
                svc::check(in >= 0);
                if (in) return true;
                // Colour hosing roles count as interaction by prefix, without being members of the
                // set.
                auto s = svc::as_utf8(r);
                if (s && svc::starts_with(*s, "hoses_")) return true;
            }
            return false;
        },
        nb::arg("roles"), nb::sig("def _interacts(roles: set[str]) -> bool"));
    // `i` is a Python index into the str; slice_end turns it into a byte offset and accepts
    // negative or oversized values.
    m.def(
        "_mode_ok",
        [](const std::string& text, Py_ssize_t i) { return mode_ok_b(text, slice_end(text, i)); },
        nb::arg("text"), nb::arg("i"));
    m.def(
        "_main_mode", [](const std::string& text, const std::string& phrase) { return main_mode_b(text, phrase); },
        nb::arg("text"), nb::arg("phrase"));
    m.def(
        "_answer_types",
        [](nb::str text) {
            const Pats P;
            return set_of_answer_types(answer_types(P, *svc::as_utf8(text), text));
        },
        nb::arg("text"), nb::sig("def _answer_types(text: str) -> set[str]"));
    m.def(
        "_hoses",
        [](const std::string& word, nb::str text) {
            // Runs the regex directly, without the literal test of hoses_i, and accepts words
            // other than the five colours.
            nb::object pat = svc::import_name("re", "compile")(make_str(hose_pattern(word)));
            return !pat.attr("search")(text).is_none();
        },
        nb::arg("word"), nb::arg("text"));
}

}  // namespace gamecoach

// One card scored against the opponent's census, with every signed
// adjustment behind the score; the summaries of an evidence list; and how
// many copies of a main-deck card a plan may take out.
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "gamecoach.hpp"

namespace gamecoach {

namespace {

// Indexed by Kind, as is kKinds below, so the order of the names there must follow the enum.
// init_evidence fills the slots, and kind_str can't be used before that.
std::array<PyObject*, 6> g_kind{};
constexpr std::array<const char*, 6> kKinds = {"role", "hedge", "unknown", "nudge", "curve", "plan"};
// These three are only compared with the module's current patterns. A null one equals no live
// object, so the literal shortcuts stay off and the regex itself runs.
PyObject* g_self_shield_orig = nullptr;
PyObject* g_static_hate_orig = nullptr;
PyObject* g_to_the_face_orig = nullptr;

bool any_of(std::string_view t, std::initializer_list<std::string_view> ns) {
    for (auto n : ns)
        if (contains(t, n)) return true;
    return false;
}

// Literals every match of the constructed guide's static-hate pattern holds
// (one per alternative, or shared by several).
bool static_hate_literals(std::string_view t) {
    // This may let through text that the pattern then refuses, but it must not stop text that the
    // pattern would match. "can't", for one, stands for the alternatives on gaining life,
    // searching, casting, countering and preventing damage. A new alternative in the pattern needs
    // its literal here.
    return any_of(t, {"more to cast", "can't", "nonbasic land", "destroy all lands", "graveyard",
                      "instead of putting", "the game", "storm (", "whenever an opponent draws"});
}

// A census number for a comparison: ints and floats only, as the
// interpreter's own comparison with a number would demand.
double num(nb::handle v, const char* key) {
    if (PyFloat_Check(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
    if (PyLong_Check(v.ptr())) {
        double d = PyLong_AsDouble(v.ptr());
        // -1.0 is also a valid result, so the pending error has to be checked as well. It is set
        // when an int is too large for a double.
        if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
        return d;
    }
    PyErr_Format(PyExc_TypeError, "census value '%s' must be a number, not %s", key, Py_TYPE(v.ptr())->tp_name);
    throw nb::python_error();
}

// The default stands in only for a missing key. A key that is present with None gives None, which
// num then refuses with a TypeError.
nb::object get_or(nb::handle m, const char* key, nb::handle dflt) {
    if (PyDict_Check(m.ptr())) {
        PyObject* v = PyDict_GetItemWithError(m.ptr(), key_str(key));
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) PyErr_Clear();  // read as missing, as PyDict_GetItemString does
        return nb::borrow(dflt);
    }
    return m.attr("get")(nb::handle(key_str(key)), dflt);
}

std::string str_of(nb::handle m, const char* key) { return py_str(item(m, key)); }

// Whether the text (lower case) is static hate once reminder text and the
// card's own self-protection are gone. While the three patterns are the
// ones bound at load, that is a function of the text, remembered.
std::unordered_map<std::string, bool> g_hate_memo;
constexpr size_t kHateMemoMax = 8192;

// The order of the steps matters: parentheses go first, then self-protection, and only then is the
// rest searched. A card whose text is "this spell can't be countered." would otherwise match on
// "can't be countered" and count as hate for protecting itself.
bool static_hate_uncached(const std::string& low) {
    std::string text;
    nb::object tobj = strip_parens(make_str(low), low, text);
    nb::object shield = mod_attr("_SELF_SHIELD");
    // Both self-protection phrases hold "countered".
    if (shield.ptr() != g_self_shield_orig || contains(text, "countered")) tobj = shield.attr("sub")("", tobj);
    nb::object hate = mod_attr("_STATIC_HATE");
    // `text` is the form from before the self-protection was cut, so the literal test may pass
    // where the search then finds nothing. When it fails under the original pattern, the search is
    // skipped.
    return (hate.ptr() != g_static_hate_orig || static_hate_literals(text)) && !hate.attr("search")(tobj).is_none();
}

// Whether the module's attribute `name` is `obj` (a missing one is not; the
// plain path then fails as it would).
bool attr_is(const char* name, PyObject* obj) {
    PyObject* v = nullptr;
    if (PyObject_GetOptionalAttr(svc::this_module().ptr(), key_str(name), &v) < 0) throw nb::python_error();
    // The reference is released before the comparison, which is fine because only the address is
    // used and the object isn't touched again.
    Py_XDECREF(v);
    return v && v == obj;
}

bool static_hate(const std::string& low) {
    // All three patterns must be the original ones. If one is rebound the memo is neither read nor
    // written, so answers made under different patterns never mix, and the old entries hold again
    // once the originals are back.
    bool memo = g_self_shield_orig && g_static_hate_orig && attr_is("_PAREN_RE", paren_re_at_load()) &&
                attr_is("_SELF_SHIELD", g_self_shield_orig) && attr_is("_STATIC_HATE", g_static_hate_orig);
    if (memo) {
        auto it = g_hate_memo.find(low);
        if (it != g_hate_memo.end()) return it->second;
    }
    bool hit = static_hate_uncached(low);
    if (memo) {
        if (g_hate_memo.size() >= kHateMemoMax) g_hate_memo.clear();
        g_hate_memo.emplace(low, hit);
    }
    return hit;
}

}  // namespace

nb::object kind_str(Kind k) { return nb::borrow(g_kind[k]); }

// Entries without text are kept, because their deltas are still part of the net that Python
// callers work out from the list. evidence_from_list is the way back.
nb::object evidence_to_list(const Evidence& ev) {
    nb::list out;
    for (const Item& it : ev) out.append(nb::make_tuple(flt(it.delta), make_str(it.text), kind_str(it.kind)));
    return out;
}

Evidence evidence_from_list(nb::handle ev) {
    Evidence out;
    for (nb::handle it : ev) {
        nb::object t = nb::steal(PySequence_Tuple(it.ptr()));
        if (!t.is_valid()) throw nb::python_error();
        if (PyTuple_GET_SIZE(t.ptr()) != 3) svc::raise(PyExc_ValueError, "an evidence item is (delta, text, kind)");
        double d = to_float(PyTuple_GET_ITEM(t.ptr(), 0));
        std::string text = text_or_empty(PyTuple_GET_ITEM(t.ptr(), 1), "text");
        auto kind = svc::as_utf8(PyTuple_GET_ITEM(t.ptr(), 2));
        Kind k = K_NUDGE;  // any kind other than "role" only counts in the net
        // A kind that isn't a string, or isn't in the table, stays a nudge, which keeps the item
        // out of the for and against lists.
        if (kind)
            for (size_t i = 0; i < kKinds.size(); ++i)
                if (*kind == kKinds[i]) k = (Kind)i;
        out.push_back({d, std::move(text), k});
    }
    return out;
}

double net(const Evidence& ev) {
    PySum s;
    for (const Item& it : ev) s.add(it.delta);
    return s.value();
}

// Texts of the positive role items, largest delta first; equal deltas keep the order in which they
// were added. Deltas of 0.03, 0.08 and -0.1 give the texts for 0.08 and then 0.03. Pointers are
// sorted, so no text is copied until it is chosen.
std::vector<std::string> ev_for(const Evidence& ev) {
    std::vector<const Item*> v;
    for (const Item& it : ev) v.push_back(&it);
    std::stable_sort(v.begin(), v.end(), [](const Item* a, const Item* b) { return -a->delta < -b->delta; });
    std::vector<std::string> out;
    for (const Item* it : v)
        if (it->delta > 0 && it->kind == K_ROLE && !it->text.empty()) out.push_back(it->text);
    return out;
}

std::vector<std::string> ev_against(const Evidence& ev) {
    std::vector<const Item*> v;
    for (const Item& it : ev) v.push_back(&it);
    std::stable_sort(v.begin(), v.end(), [](const Item* a, const Item* b) { return a->delta < b->delta; });
    std::vector<std::string> out;
    for (const Item* it : v)
        if (it->delta < 0 && it->kind == K_ROLE && !it->text.empty()) out.push_back(it->text);
    return out;
}

Scored matchup_evidence(nb::handle card, nb::handle archetype_obj, nb::handle census, nb::handle ratings_cards,
                        nb::handle meta, nb::handle base_wr, nb::handle role_obj, RoleMemo* memo) {
    // "\x01" equals none of the bucket or role names, so a value that isn't a string takes no
    // special branch instead of raising.
    const std::string archetype = svc::as_utf8(archetype_obj).value_or(std::string("\x01"));
    const std::string role = svc::as_utf8(role_obj).value_or(std::string("\x01"));
    const bool aggro = archetype == "aggro", control = archetype == "control", combo = archetype == "combo";

    Resolved r = resolve(card);
    const std::string& name = r.name;
    nb::object rating = get(ratings_cards, make_str(name));
    if (!svc::truthy(rating)) rating = nb::dict();
    double base;
    // A given base is used even when it is 0; only None falls back to the card's own win rate, and
    // then to 0.5 when that is missing or zero.
    if (!base_wr.is_none()) {
        base = to_float(base_wr);
    } else {
        nb::object g = get(rating, "gih_wr");
        base = svc::truthy(g) ? to_float(g) : 0.5;
    }
    Entry e = read_entry(meta, lower(name));
    const std::string txt = lower(e.text);
    nb::object txt_obj;  // made only for the face-damage pattern
    // effective_cmc needs the object and the bytes to be the same text, so the original object is
    // reused only when lowercasing changed nothing.
    const long long cmc = effective_cmc(r.cmc, txt, txt == e.text ? e.text_obj : nb::object(make_str(txt)));
    const bool is_creature = r.is_creature || contains(e.type_line, "creature");
    const uint32_t roles = roles_of_entry(e, memo);
    // True when at least one of the given bits is set, so a mask of two roles asks for either and
    // not for both.
    auto has = [&](uint32_t rl) { return (roles & rl) != 0; };

    Scored out;
    Evidence& ev = out.ev;
    auto add = [&](double d, std::string text = {}, Kind k = K_ROLE) { ev.push_back({d, std::move(text), k}); };

    nb::object n_creat_o = item(census, "creatures");
    const double n_creat = num(n_creat_o, "creatures");
    // Messages use Python's own form of the number, so an int count reads "5" and not "5.0".
    const std::string n_creat_s = py_str(n_creat_o);
    nb::object zero = nb::int_(0);
    // Only the permanent types that this card can answer are counted. Against 3 artifacts and 2
    // enchantments, a card that answers artifacts alone has 3 targets.
    nb::object n_art_o = has(R_ANSWERS_ARTIFACT) ? item(census, "artifacts") : zero;
    nb::object n_ench_o = has(R_ANSWERS_ENCHANTMENT) ? item(census, "enchantments") : zero;
    nb::object n_perm_o = nb::steal(PyNumber_Add(n_art_o.ptr(), n_ench_o.ptr()));
    if (!n_perm_o.is_valid()) throw nb::python_error();
    const double n_perm = num(n_perm_o, "artifacts");
    nb::object n_obs_o = get_or(census, "cards_observed", zero);
    const double n_obs = num(n_obs_o, "cards_observed");
    // From 9 observed cards on, a missing target is taken as a fact and costs 0.1 as a role item.
    // Below that it is a hedge and costs 0.05.
    const bool solid = n_obs >= 9;
    const bool listed = svc::truthy(get(census, "from_meta_list"));
    const std::string seen = listed ? "in their lists" : "seen";
    const uint32_t hosed = roles & R_HOSES_ANY;
    // A hoser without a colour bonus is judged by colour alone: the creature removal, permanent
    // removal and counterspell rules below all skip it.
    const bool pure = hosed && !has(R_COLOUR_BONUS);
    nb::object one = flt(1.0);
    // A census without `type_coverage` is read as fully typed, so its zero counts are believed.
    auto coverage = [&]() { return num(get_or(census, "type_coverage", one), "type_coverage"); };

    // A. Colour hosers.
    if (hosed) {
        nb::object seen_colors = get(census, "color_counts");
        if (!svc::truthy(seen_colors)) seen_colors = nb::dict();
        int top = -1;
        double top_n = 0;
        nb::object top_obj;
        for (int i = 0; i < 5; ++i) {
            // The shift relies on the five hoser bits being consecutive and in the order of
            // kColourLetters; kColourWords is read with the same index.
            if (!(hosed & (R_HOSES_W << i))) continue;
            char l[2] = {kColourLetters[i], 0};
            nb::object c = get_or(seen_colors, l, zero);
            double n = num(c, "color_counts");
            // A colour needs at least 2 cards before it counts as played. The strict comparison
            // means that in a tie the earlier letter stays. The original object is kept so that
            // the message can print an exact integer.
            if (n >= 2 && (top < 0 || n > top_n)) {
                top = i, top_n = n, top_obj = c;
            }
        }
        if (top >= 0) {
            // round(): an exact int of any size; an infinite count raises OverflowError.
            nb::object n_seen = nb::steal(PyLong_Check(top_obj.ptr()) ? PyNumber_Long(top_obj.ptr())
                                                                      : PyLong_FromDouble(std::nearbyint(top_n)));
            if (!n_seen.is_valid()) throw nb::python_error();
            std::string cname = kColourWords[top];
            add(0.08, "they're playing " + cname + ": " + py_str(n_seen) + " " + cname + " cards " + seen);
        } else if (solid && pure) {
            add(-0.08, listed ? "hoses a colour their lists don't play" : "hoses a colour they haven't shown");
        }
    }
    // B. Creature removal.
    if (has(R_REMOVAL_CREATURE) && !pure) {
        // Removal is still useful without creature targets if it is a creature itself, can hit a
        // player, answers a planeswalker they have, or has artifacts or enchantments to hit. The
        // tests run in that order and stop at the first that holds.
        bool live = is_creature;
        if (!live) {
            nb::object face = mod_attr("_TO_THE_FACE");
            // The pattern is six literal alternatives.
            if (face.ptr() != g_to_the_face_orig ||
                any_of(txt, {"each player", "any target", "to target player", "to that player", "to each opponent",
                             "to target opponent"})) {
                txt_obj = make_str(txt);
                live = !face.attr("search")(txt_obj).is_none();
            }
        }
        if (!live && has(R_ANSWERS_PLANESWALKER)) live = num(get_or(census, "planeswalkers", zero), "planeswalkers") > 0;
        // The permanent counts are used only when at least 60% of the cards have known types.
        if (!live && n_perm > 0) live = coverage() >= 0.6;
        if (n_creat <= 2) {
            // Deliberately empty: a live card gets neither the penalty for few targets nor the
            // bonus for many.
            if (live) {
            } else if (solid) {
                add(-0.1, "dead card: only " + n_creat_s + " creature(s) " + seen);
            } else {
                // Being a hedge, this lowers the score but appears in no against list, and
                // cut_allowance doesn't count it as a reason to cut.
                add(-0.05, "few targets so far (" + n_creat_s + " creature(s) in " + py_str(n_obs_o) + " cards)", K_HEDGE);
            }
        } else if (!has(R_REMOVAL_BIG_ONLY) && (aggro || num(item(census, "creature_ratio"), "creature_ratio") >= 0.55)) {
            // Needs more than 2 creatures, and either the aggro bucket or a creature ratio of at
            // least 0.55. Removal that hits only big creatures gets no bonus here.
            add(0.07, "live removal: " + n_creat_s + " creatures " + seen);
        }
        nb::object bombs = item(census, "bombs");
        if (svc::truthy(bombs) && n_creat > 2) {
            // Only the first bomb in the census is named, and the bonus is the same however many
            // there are.
            nb::object first = nb::steal(PySequence_GetItem(bombs.ptr(), 0));
            if (!first.is_valid()) throw nb::python_error();
            add(0.03, "answers " + text_or_empty(display_name(first), "display name"));
        }
    }
    // C. Artifact and enchantment removal.
    if (has(R_REMOVAL_ARTIFACT) && !pure) {
        // With fewer than 60% of the types known, a zero count may only mean that the types
        // weren't loaded. The small penalty has its own kind, so it isn't presented as a fact
        // about the matchup.
        if (coverage() < 0.6) {
            add(-0.03, "unknown targets: their permanent types aren't loaded", K_UNKNOWN);
        } else if (n_perm == 0) {
            // A card that can also remove or sweep creatures isn't dead while there are more than
            // 2 creatures, so it takes no penalty for lacking artifacts and enchantments.
            bool excused = has(R_REMOVAL_CREATURE | R_SWEEPER) && n_creat > 2;
            if (excused) {
            } else if (solid) {
                add(-0.1, "dead card: no matching artifact/enchantment targets");
            } else {
                add(-0.05, "no targets yet (" + py_str(n_obs_o) + " cards seen)", K_HEDGE);
            }
        } else {
            std::vector<std::string> kinds;
            // Equipment is named in place of the artifact count, not beside it, because the census
            // counts an equipment in both and the message would mention the same card twice. The
            // bonus still uses the full artifact count.
            if (has(R_ANSWERS_ARTIFACT) && svc::truthy(item(census, "equipment")))
                kinds.push_back(str_of(census, "equipment") + " equipment");
            else if (svc::truthy(n_art_o))
                kinds.push_back(str_of(census, "artifacts") + " artifact(s)");
            if (svc::truthy(n_ench_o)) kinds.push_back(str_of(census, "enchantments") + " enchantment(s)");
            std::string joined;
            for (size_t i = 0; i < kinds.size(); ++i) joined += (i ? ", " : "") + kinds[i];
            // Each target adds 0.02 up to 0.06: one target gives 0.07, two give 0.09, and three or
            // more give 0.11.
            add(0.05 + std::min(0.02 * n_perm, 0.06), "targets " + seen + ": " + joined);
        }
    }
    // D. Single roles.
    if (has(R_TRICK) && (control || combo)) add(-0.05, "tricks rot vs a deck that rarely blocks");
    if (has(R_PROTECTION) && num(get_or(census, "removal_seen", zero), "removal_seen") >= 3)
        add(0.04, "protects a threat: " + str_of(census, "removal_seen") + " removal spells " + seen);
    if (has(R_COUNTER) && !pure) {
        if (control) add(0.04, "counters their expensive spells");
        else if (combo) add(0.04, "counters the spells their combo needs");
        else if (aggro && !has(R_COUNTER_SMALL)) add(-0.04, "too slow vs their curve-out");
    }
    if (has(R_SWEEPER) && aggro) add(0.08, "sweeper vs a wide board");
    if (has(R_LIFEGAIN) && aggro) add(0.03, "buys time vs aggro");
    if (has(R_DRAW) && control) add(0.05, "card advantage wins the long game");
    // No fliers means something only if enough was seen and typed, hence the 6 cards and the 60%
    // coverage. As a nudge it moves the score but isn't listed as a reason for the card.
    if (has(R_EVASIVE) && num(item(census, "fliers"), "fliers") == 0 &&
        num(item(census, "cards_observed"), "cards_observed") >= 6 && coverage() >= 0.6)
        add(0.04, listed ? "no fliers in their lists" : "they showed no fliers", K_NUDGE);
    if (has(R_BLOCKER) && aggro) add(0.04, "cheap blocker vs aggro", K_NUDGE);
    // E. Curve by the bucket.
    if (aggro) {
        if (cmc <= 2) add(0.03, {}, K_CURVE);
        else if (cmc >= 5)
            add(-(0.04 + 0.02 * (double)(cmc - 5)), std::to_string(cmc) + "-drop comes down too late vs aggro", K_CURVE);
    } else if (control) {
        if (cmc >= 3 && cmc <= 5 && is_creature) add(0.05, "resilient threat vs control", K_CURVE);
        if (cmc <= 1 && is_creature && !has(R_EVASIVE)) add(-0.03, {}, K_CURVE);
    } else if (cmc >= 6) {
        // Buckets other than aggro and control share this branch, so for them the curve matters
        // only from six mana up.
        add(-0.02, {}, K_CURVE);
    }
    // F. The role call.
    if (role == "beatdown") {
        // Items without text move the score but give the reader nothing to see, and the plan kind
        // keeps this section out of the for and against lists. A role other than these two adds
        // nothing.
        if (cmc >= 6) add(-0.03, {}, K_PLAN);
        if (has(R_TRICK)) add(0.03, "tricks shine when you're attacking", K_PLAN);
    } else if (role == "defense") {
        if (has(R_REMOVAL_CREATURE) && n_creat > 2) add(0.03, {}, K_PLAN);
        if (has(R_DRAW)) add(0.02, {}, K_PLAN);
    }
    out.score = base + net(ev);
    return out;
}

// Returns 0, 1 or all copies. The checks run from firm rules to weaker evidence, and their order
// decides the result: static hate is kept even when a win rate exists, and a card with a win rate
// skips the tests that follow.
long long cut_allowance(const Resolved& r, nb::handle m, const Evidence& ev, long long copies, nb::handle signatures,
                        bool has_wr, RoleMemo* memo) {
    const std::string tline = lower(text_or_empty(get(m, "type_line"), "type_line"));
    nb::object raw_text = get(m, "text");
    const std::string low = lower(text_or_empty(raw_text, "text"));
    if (static_hate(low)) return 0;
    if (has_wr) return copies;
    // Without a type line or a win rate, nothing shows what the card is, so it stays in the deck.
    if (tline.empty()) return 0;
    if (r.is_creature || contains(tline, "creature")) return 0;
    const std::string lname = lower(r.name);
    // roles_for looks the card up in a metadata mapping by its lower-case name, so a mapping with
    // just this entry is built for it.
    nb::dict one;
    one[make_str(lname)] = m;
    if (!interacts(roles_for(r.name, one, memo))) return 0;
    int in = PySequence_Contains(signatures.ptr(), make_str(lname).ptr());
    svc::check(in >= 0);
    // A signature card may be taken out only if it is an instant or a sorcery; signature
    // permanents stay.
    if (in && !contains(tline, "instant") && !contains(tline, "sorcery")) return 0;
    bool any_against = false;
    double worst = 0;
    for (const Item& it : ev)
        if (it.delta < 0 && it.kind == K_ROLE) {
            // The first negative role item sets the value and later ones can only lower it, so
            // `worst` ends as the most negative delta.
            worst = any_against ? std::min(worst, it.delta) : it.delta;
            any_against = true;
        }
    // One bad point isn't enough: the evidence as a whole must be negative too. A card with only a
    // hedge against it has no negative role item and stays at 0.
    if (!any_against || net(ev) >= 0) return 0;
    // A role penalty of 0.08 or more frees all copies, as with a dead card at -0.1. A milder one,
    // such as -0.05 for a trick against control, frees a single copy.
    return worst <= -0.08 ? copies : 1;
}

namespace {

nb::object str_list(const std::vector<std::string>& v) {
    nb::list l;
    for (auto& s : v) l.append(make_str(s));
    return l;
}

}  // namespace

void init_evidence(nb::module_& m) {
    // Has to run after init_bindings, since the patterns read below must already be on the module.
    // The interned kind names are held for good, which is why kind_str can hand them out at any
    // time.
    for (size_t i = 0; i < kKinds.size(); ++i) {
        g_kind[i] = PyUnicode_InternFromString(kKinds[i]);
        if (!g_kind[i]) throw nb::python_error();
    }
    // The patterns bound at load, for the identity test before a literal pre-test
    // (kept alive for the process's life).
    g_self_shield_orig = pattern_if(nb::getattr(m, "_SELF_SHIELD"),
        R"re(this spell can't be countered\.?|if (that|this) spell is countered this way, exile it instead of putting it into its owner's graveyard\.?)re");
    // static_hate_literals was drawn from exactly this wording, so the two have to change
    // together.
    g_static_hate_orig = pattern_if(nb::getattr(m, "_STATIC_HATE"),
        R"re(more to cast|can't gain life|can't search|can't cast|nonbasic lands? (is|are)|destroy all lands|graveyard.{0,45}exile.{0,25}instead|instead of putting|can't be countered|damage can't be prevented|exile .{0,45}from (a|each|their|an opponent's) graveyard|exile .{0,35}from graveyards|from target player's graveyard|wins? the game|loses the game|storm \(|from (your|a) graveyard (on)?to the battlefield|for each creature card in your graveyard|whenever an opponent draws)re");
    g_to_the_face_orig = pattern_if(nb::getattr(m, "_TO_THE_FACE"),
        "each player|any target|to target player|to that player|to each opponent|to target opponent");

    auto evidence = [](nb::handle card, nb::handle archetype, nb::handle census, nb::handle ratings_cards,
                       nb::handle meta, nb::handle base_wr, nb::handle role) {
        return matchup_evidence(card, archetype, census, ratings_cards, meta, base_wr, role, nullptr);
    };
    m.def(
        "_matchup_evidence",
        [evidence](nb::handle card, nb::handle archetype, nb::handle census, nb::handle ratings_cards,
                   nb::handle meta, nb::handle base_wr, nb::handle role) {
            Scored s = evidence(card, archetype, census, ratings_cards, meta, base_wr, role);
            return nb::make_tuple(flt(s.score), evidence_to_list(s.ev));
        },
        nb::arg("card"), nb::arg("archetype"), nb::arg("census"), nb::arg("ratings_cards"), nb::arg("meta"),
        nb::arg("base_wr").none() = nb::none(), nb::arg("role") = "",
        nb::sig("def _matchup_evidence(card: dict, archetype: str, census: dict, ratings_cards: dict, meta: dict, "
                "base_wr: float | None = None, role: str = '') -> tuple[float, list[tuple[float, str, str]]]"));
    m.def(
        "_matchup_score",
        [evidence](nb::handle card, nb::handle archetype, nb::handle census, nb::handle ratings_cards,
                   nb::handle meta, nb::handle base_wr, nb::handle role) {
            Scored s = evidence(card, archetype, census, ratings_cards, meta, base_wr, role);
            nb::list texts;
            // Takes the texts of every kind, hedges and nudges included, and leaves out only the
            // items without text.
            for (const Item& it : s.ev)
                if (!it.text.empty()) texts.append(make_str(it.text));
            return nb::make_tuple(flt(s.score), texts);
        },
        nb::arg("card"), nb::arg("archetype"), nb::arg("census"), nb::arg("ratings_cards"), nb::arg("meta"),
        nb::arg("base_wr").none() = nb::none(), nb::arg("role") = "",
        nb::sig("def _matchup_score(card: dict, archetype: str, census: dict, ratings_cards: dict, meta: dict, "
                "base_wr: float | None = None, role: str = '') -> tuple[float, list[str]]"));
    m.def(
        "_net",
        [](nb::handle ev) {
            nb::list firsts;
            for (nb::handle it : ev) {
                nb::object d = nb::steal(PySequence_GetItem(it.ptr(), 0));
                if (!d.is_valid()) throw nb::python_error();
                firsts.append(d);
            }
            // The interpreter's own sum works on the deltas as they were passed in, so ints stay
            // ints and an empty list gives the int 0.
            return svc::import_name("builtins", "sum")(firsts);
        },
        nb::arg("evidence"), nb::sig("def _net(evidence: list[tuple[float, str, str]]) -> float"));
    m.def("_for", [](nb::handle ev) { return str_list(ev_for(evidence_from_list(ev))); }, nb::arg("evidence"),
          nb::sig("def _for(evidence: list[tuple[float, str, str]]) -> list[str]"));
    m.def("_against", [](nb::handle ev) { return str_list(ev_against(evidence_from_list(ev))); },
          nb::arg("evidence"), nb::sig("def _against(evidence: list[tuple[float, str, str]]) -> list[str]"));
    m.def(
        "_cut_allowance",
        [](nb::handle r, nb::handle mm, nb::handle ev, long long copies, nb::handle signatures, nb::handle has_wr) {
            // Only the name and the creature flag are filled in, because cut_allowance reads no
            // other field of the card.
            Resolved rc;
            rc.name = text_or_empty(item(r, "name"), "name");
            rc.is_creature = svc::truthy(item(r, "is_creature"));
            return cut_allowance(rc, mm, evidence_from_list(ev), copies, signatures, svc::truthy(has_wr), nullptr);
        },
        nb::arg("r"), nb::arg("m"), nb::arg("evidence"), nb::arg("copies"), nb::arg("signatures"), nb::arg("has_wr"),
        nb::sig("def _cut_allowance(r: dict, m: dict, evidence: list[tuple[float, str, str]], copies: int, "
                "signatures: set[str] | frozenset[str], has_wr: bool) -> int"));
}

}  // namespace gamecoach

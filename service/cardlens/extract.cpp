// The trait record of one card: what it provides (g), rewards (w, wt), its
// keywords and quality features, read from its normalised rules text.
//
// Speed: every rule is the module's `re` pattern, but a pattern is searched
// only when the literals that each of its alternatives must contain are in
// the text; otherwise it cannot match and the search is skipped.
#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include <nanobind/stl/string.h>

#include "cardlens.hpp"
#include "str_view.hpp"
#include "pyround.hpp"
#include "pyvalues.hpp"
#include "textutil.hpp"
#include "creature_plurals.hpp"
#include "tribe.hpp"

namespace cardlens {

namespace {

const std::string NUM = "(?:a|an|one|two|three|four|five|six|x|\\d+)";

// Provides rules.
Pattern P_CREATURE_TOKEN, P_ARTIFACT_TOKEN, P_COUNTER, P_LIFE, P_MILL, P_DISCARD_SELF, P_SURVEIL, P_DIES_VALUE,
    P_NONCOMBAT, P_EMPOWER, P_LOYALTY_GIVE, P_RAMP, P_LANDFALL_GIVE, P_TARGET_OWN;
// Inline patterns of the rules.
Pattern P_ANY_TOKEN, P_COUNTER_MANY, P_LIFE_REPEAT, P_MILL_OTHER, P_NONCOMBAT_OPP, P_EDICT, P_ETB, P_LANDCYCLING;
// Rewards.
Pattern P_SAC_OUTLET;
struct Want {
    const char* axis;
    double weight;
    Pattern pat;
};
std::array<Want, 14> WANTS = {{{"lifegain", 1.0, {}},
                               {"counters", 1.0, {}},
                               {"tokens", 1.0, {}},
                               {"sacrifice", 1.0, {}},
                               {"graveyard", 1.0, {}},
                               {"scry_surveil", 1.0, {}},
                               {"spells", 1.0, {}},
                               {"artifacts", 1.0, {}},
                               {"noncombat", 1.0, {}},
                               {"planeswalkers", 1.0, {}},
                               {"legendary", 0.6, {}},
                               {"equipment", 0.8, {}},
                               {"landfall", 0.8, {}},
                               {"discard", 0.8, {}}}};
// Quality features.
Pattern P_SWEEPER, P_DESTROY, P_EXILE, P_DAMAGE_RM, P_MINUS, P_FIGHT, P_BOUNCE, P_TAP_DOWN, P_COUNTER_SPELL,
    P_CONDITIONAL_RM, P_DRAW, P_LOOT, P_CANTRIP, P_RECUR_HAND, P_MODAL, P_DRAWBACK;

constexpr std::array<const char*, 17> kKwText = {
    "lifelink", "flash",  "ward",       "prowess",   "hexproof",     "indestructible", "can't be blocked",
    "flying",   "menace", "trample",    "deathtouch", "first strike", "double strike", "vigilance",
    "haste",    "reach",  "defender"};

int L_KW[17];
std::vector<int> L_DRAW_MANY;
int L_CREATE, L_LIFELINK, L_ENCHANT_CREATURE, L_BASE_00, L_BASE_11, L_YOU_CONTROL, L_YOU_CAST, L_EACH_OTHER;

// An interned key, looked up once per call site.
#define KEY(s) ([] { static PyObject* k_ = key(s); return k_; }())

// Results of a match object.
nb::object group(nb::handle m, int i) {
    PyObject* r = PyObject_CallMethod(m.ptr(), "group", "i", i);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}
Py_ssize_t span_at(nb::handle m, const char* which) {
    nb::object r = m.attr(which)();
    return PyLong_AsSsize_t(r.ptr());
}
nb::object finditer(const Pattern& p, const Txt& t) {
    if (!p.may_match(t)) return nb::object();
    PyObject* args[] = {t.s.ptr()};
    PyObject* r = PyObject_Vectorcall(p.finditer, args, 1, nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}
template <typename F>
void each_match(const Pattern& p, const Txt& t, F&& f) {
    nb::object it = finditer(p, t);
    if (!it.is_valid()) return;
    while (true) {
        PyObject* m = PyIter_Next(it.ptr());
        if (!m) {
            if (PyErr_Occurred()) throw nb::python_error();
            return;
        }
        if (!f(nb::steal(m))) return;
    }
}

// Whether the first two bytes of `w` begin a form of the plural table whose
// other form begins differently ("mouse", "mice").
bool odd_start(std::string_view w) {
    static const std::vector<std::string> odd = [] {
        std::vector<std::string> v;
        for (const auto& e : svc::kCreaturePlurals)
            if (e.singular.substr(0, 2) != e.plural.substr(0, 2)) {
                v.emplace_back(e.singular.substr(0, 2));
                v.emplace_back(e.plural.substr(0, 2));
            }
        return v;
    }();
    for (const auto& o : odd)
        if (w.substr(0, 2) == o) return true;
    return false;
}

// A word list or tuple indexed by the first two bytes of its words, kept
// for the few collections a host passes again and again. A list is only
// reused while it holds the very same str objects in the same order.
struct VocabIndex {
    PyObject* obj = nullptr;            // held
    std::vector<PyObject*> items;       // held
    std::vector<std::string> words;     // the words of 3 characters or more
    std::vector<int> heads = std::vector<int>(65536, -1);
    std::vector<int> next;
    std::vector<int> always;            // words that begin unlike another form
    ~VocabIndex() {
        Py_XDECREF(obj);
        for (PyObject* o : items) Py_DECREF(o);
    }
};

const VocabIndex* vocab_index(nb::handle coll) {
    static std::vector<std::unique_ptr<VocabIndex>>* cache = new std::vector<std::unique_ptr<VocabIndex>>();
    PyObject* o = coll.ptr();
    bool list = PyList_CheckExact(o), tuple = PyTuple_CheckExact(o);
    if (!list && !tuple) return nullptr;
    Py_ssize_t n = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
    PyObject** it = list ? ((PyListObject*)o)->ob_item : ((PyTupleObject*)o)->ob_item;
    for (auto& vi : *cache) {
        if (vi->obj != o || (Py_ssize_t)vi->items.size() != n) continue;
        bool same = true;
        for (Py_ssize_t i = 0; i < n && same; ++i) same = vi->items[(size_t)i] == it[i];
        if (same) return vi.get();
    }
    auto vi = std::make_unique<VocabIndex>();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = it[i];
        if (!PyUnicode_CheckExact(item)) return nullptr;  // read as it comes
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = it[i];
        Py_INCREF(item);
        vi->items.push_back(item);
        if (PyUnicode_GET_LENGTH(item) < 3) continue;
        std::string w = utf8_of(item, "creature type");
        int k = (int)vi->words.size();
        vi->words.push_back(w);
        vi->next.push_back(-1);
        if (odd_start(w)) {
            vi->always.push_back(k);
        } else {
            unsigned b = (unsigned char)w[0] << 8 | (unsigned char)w[1];
            vi->next[(size_t)k] = vi->heads[b];
            vi->heads[b] = k;
        }
    }
    Py_INCREF(o);
    vi->obj = o;
    if (cache->size() >= 4) cache->erase(cache->begin());
    cache->push_back(std::move(vi));
    return cache->back().get();
}

// A digit string captured by a pattern as a float, through int() as the
// interpreter would.
double captured_amount(nb::handle g) {
    nb::object v = nb::steal(PyLong_FromUnicodeObject(g.ptr(), 10));
    if (!v.is_valid()) throw nb::python_error();
    double d = PyLong_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return d;
}

bool str_is(nb::handle s, const char* lit) {
    return PyUnicode_Check(s.ptr()) && PyUnicode_CompareWithASCIIString(s.ptr(), lit) == 0;
}

void set_int(nb::handle d, PyObject* k, nb::handle v) {
    if (PyDict_SetItem(d.ptr(), k, v.ptr()) < 0) throw nb::python_error();
}
void set_one(nb::handle d, PyObject* k) {
    static PyObject* one = PyLong_FromLong(1);
    set_int(d, k, one);
}

nb::object get_or_empty(nb::handle mapping, const char* k) {
    nb::object v = svc::dict_get(mapping, k, nb::none());
    return v;
}

std::string norm_of(nb::handle text, nb::handle name) {
    std::string t, n;
    if (!text.is_none()) t = utf8_of(text, "text");
    if (!name.is_none()) n = utf8_of(name, "name");
    return normalize_utf8(t, n);
}

nb::dict extract(nb::handle name, nb::handle text, nb::handle types, nb::handle subtypes, nb::handle power,
                 nb::handle toughness, nb::handle flags, nb::handle /*cmc*/, nb::handle prepared,
                 nb::handle tribe_words) {
    // ---- 1. working values
    const std::string card = norm_of(text, name);
    bool has_prep = !prepared.is_none() && svc::truthy(prepared);
    std::string prep;
    if (has_prep) {
        nb::object pt = get_or_empty(prepared, "text"), pn = get_or_empty(prepared, "name");
        prep = norm_of(pt, pn);
    }
    const std::string comb = prep.empty() ? card : card + "\n" + prep;
    nb::str kstr = make_str(card);
    nb::str cstr = prep.empty() ? kstr : make_str(comb);
    const bool creature = has_letter(types, "C");
    const bool land = has_letter(types, "L");
    std::string first = card;
    {
        size_t cut = std::string::npos, from = 0;
        for (int i = 0; i < 3; ++i) {
            size_t nl = card.find('\n', from);
            if (nl == std::string::npos) {
                cut = std::string::npos;
                break;
            }
            cut = nl;
            from = nl + 1;
        }
        if (cut != std::string::npos) first = card.substr(0, cut);
    }
    nb::dict g, w, q;
    Scan scan;
    scan_literals(comb, scan);
    const Txt CT{comb, cstr, &scan, comb.size()};
    const Txt KT{card, kstr, &scan, card.size()};

    // ---- 2. keywords
    std::set<std::string> kws;
    if (!flags.is_none() && svc::truthy(flags)) {
        for (const auto& [tag, phrase] : kKwFlags) {
            int r = PySequence_Contains(flags.ptr(), key(tag));
            if (r < 0) throw nb::python_error();
            if (r) kws.insert(phrase);
        }
    }
    for (size_t i = 0; i < kKwText.size(); ++i)
        if (scan.has(L_KW[i], first.size()) && has_word(first, kKwText[i])) kws.insert(kKwText[i]);
    if (!creature) {
        std::set<std::string> keep;
        for (const char* k : {"flash", "ward", "hexproof", "indestructible"})
            if (kws.count(k)) keep.insert(k);
        kws.swap(keep);
    }

    // ---- 3. rewards
    for (const Want& row : WANTS)
        if (row.pat.found(CT)) add_weight(w, key(row.axis), row.weight);

    // ---- 4. tribal payoffs
    std::set<std::string> tribes;
    if (!tribe_words.is_none() && (CT.has(L_YOU_CONTROL) || CT.has(L_YOU_CAST) || CT.has(L_EACH_OTHER))) {
        std::vector<std::string> words;
        if (is_pattern(tribe_words)) {
            vocabulary_words(tribe_words, comb, cstr, words);
        } else if (const VocabIndex* vi = vocab_index(tribe_words)) {
            // Only words whose first two bytes occur in the text (or that
            // begin unlike another form of their type) are looked at.
            const Bigrams bg(comb);
            std::vector<uint8_t> seen(vi->words.size(), 0);
            auto consider = [&](int i) {
                if (seen[(size_t)i]) return;
                seen[(size_t)i] = 1;
                const std::string& wd = vi->words[(size_t)i];
                bool maybe = bg.may_hold(wd);
                if (!maybe)
                    if (auto p = svc::creature_plural(wd)) maybe = bg.may_hold(*p);
                if (!maybe)
                    if (auto s = svc::creature_singular(wd)) maybe = bg.may_hold(*s);
                if (maybe) words.push_back(wd);
            };
            for (int i : vi->always) consider(i);
            for (size_t p = 1; p < comb.size(); ++p) {
                unsigned b = (unsigned char)comb[p - 1] << 8 | (unsigned char)comb[p];
                for (int i = vi->heads[b]; i >= 0; i = vi->next[(size_t)i]) consider(i);
            }
        } else {
            // A word neither the text nor its plural or singular form can
            // hold is never searched for.
            const Bigrams bg(comb);
            for (nb::handle item : tribe_words) {
                if (!PyUnicode_Check(item.ptr())) utf8_of(item, "creature type");  // raises
                if (PyUnicode_GET_LENGTH(item.ptr()) < 3) continue;
                std::string keep;
                std::string_view wd = *svc::utf8_view(item, keep);
                // The forms of one type in the plural table begin alike,
                // but for the few first pairs listed in odd_starts.
                if (!bg.may_hold(wd.substr(0, 2)) && !odd_start(wd)) continue;
                bool maybe = bg.may_hold(wd);
                if (!maybe)
                    if (auto p = svc::creature_plural(wd)) maybe = bg.may_hold(*p);
                if (!maybe)
                    if (auto s = svc::creature_singular(wd)) maybe = bg.may_hold(*s);
                if (maybe) words.emplace_back(wd);
            }
        }
        for (const std::string& wd : words) {
            if (count_chars(wd) < 3) continue;
            std::string k = singular_key(wd);
            if (tribal_payoff(comb, cstr, k)) tribes.insert(k);
        }
    }

    // ---- 5. token count and power
    nb::object tok_n = nb::int_(0), tok_p = nb::int_(0);
    each_match(P_CREATURE_TOKEN, CT, [&](nb::object m) {
        nb::object n = count_of(group(m, 1));
        nb::object pw = nb::steal(PyLong_FromUnicodeObject(group(m, 2).ptr(), 10));
        if (!pw.is_valid()) throw nb::python_error();
        tok_n = nb::steal(PyNumber_Add(tok_n.ptr(), n.ptr()));
        if (!tok_n.is_valid()) throw nb::python_error();
        nb::object prod = nb::steal(PyNumber_Multiply(n.ptr(), pw.ptr()));
        if (!prod.is_valid()) throw nb::python_error();
        tok_p = nb::steal(PyNumber_Add(tok_p.ptr(), prod.ptr()));
        if (!tok_p.is_valid()) throw nb::python_error();
        return true;
    });
    if (svc::clamp_int(tok_n) == 0 && P_ANY_TOKEN.found(CT) && CT.has(L_CREATE)) tok_n = nb::int_(1);
    const long long tokens = svc::clamp_int(tok_n);

    // ---- 6. provides rules 1 to 8
    if (tokens >= 1) {
        add_weight(g, KEY("tokens"), tokens >= 2 ? 1.0 : 0.6);
        add_weight(g, KEY("sacrifice"), tokens >= 2 ? 0.6 : 0.4);
    }
    if (P_ARTIFACT_TOKEN.found(CT)) add_weight(g, KEY("artifacts"), 0.8);
    if (has_letter(types, "A")) add_weight(g, KEY("artifacts"), 1.0);
    if (P_COUNTER.found(CT))
        add_weight(g, KEY("counters"), P_COUNTER_MANY.found(CT) ? 1.0 : 0.7);
    if (P_LIFE.found(CT))
        add_weight(g, KEY("lifegain"), CT.has(L_LIFELINK) || P_LIFE_REPEAT.found(CT) ? 1.0 : 0.6);
    each_match(P_MILL, CT, [&](nb::object m) {
        Py_ssize_t s = span_at(m, "start");
        Py_ssize_t lo = s > 28 ? s - 28 : 0;
        nb::object hit = nb::handle(P_MILL_OTHER.search)(cstr, lo, s);
        if (!hit.is_none()) return true;
        add_weight(g, KEY("graveyard"), 0.8);
        return false;
    });
    if (P_DISCARD_SELF.found(CT)) {
        add_weight(g, KEY("graveyard"), 0.4);
        add_weight(g, KEY("discard"), 0.8);
    }
    {
        static PyObject* scry_trigger = PyUnicode_InternFromString("whenever you scry");
        static PyObject* surveil = PyUnicode_InternFromString("surveil");
        const Py_ssize_t card_len = PyUnicode_GET_LENGTH(kstr.ptr());
        each_match(P_SURVEIL, CT, [&](nb::object m) {
            Py_ssize_t s = span_at(m, "start"), e = span_at(m, "end");
            Py_ssize_t nl = s > 0 ? PyUnicode_FindChar(cstr.ptr(), '\n', 0, s, -1) : -1;
            if (nl == -2) throw nb::python_error();
            Py_ssize_t lo = nl >= 0 ? nl : 0;
            Py_ssize_t f = PyUnicode_Find(cstr.ptr(), scry_trigger, lo, e, 1);
            if (f == -2) throw nb::python_error();
            if (f >= 0) return true;
            add_weight(g, KEY("scry_surveil"), prep.empty() || s < card_len ? 1.0 : 0.6);
            nb::object whole = group(m, 0);
            int c = PyUnicode_Contains(whole.ptr(), surveil);
            if (c < 0) throw nb::python_error();
            if (c) add_weight(g, KEY("graveyard"), 0.4);
            return true;
        });
    }

    // ---- 7. the sacrifice outlet
    if (P_SAC_OUTLET.found(CT)) add_weight(w, KEY("sacrifice"), 0.8);

    // ---- 8. provides rules 9 to 17
    if (creature && P_DIES_VALUE.found(CT)) add_weight(g, KEY("sacrifice"), 0.7);
    if (P_NONCOMBAT.found(CT))
        add_weight(g, KEY("noncombat"), P_NONCOMBAT_OPP.found(CT) ? 1.0 : 0.6);
    {
        bool empower = P_EMPOWER.found(CT);
        if (empower || has_letter(types, "P")) {
            add_weight(g, KEY("planeswalkers"), 1.0);
            if (empower) add_weight(g, KEY("scry_surveil"), 0.4);
        } else if (P_LOYALTY_GIVE.found(CT)) {
            add_weight(g, KEY("planeswalkers"), 0.6);
        }
    }
    if (has_letter(types, "I") || has_letter(types, "S")) {
        add_weight(g, KEY("spells"), 1.0);
    } else if (!creature && (has_letter(types, "A") || has_letter(types, "E") || has_letter(types, "P")) && !land) {
        add_weight(g, KEY("spells"), 0.6);
    }
    if (has_prep) add_weight(g, KEY("spells"), 0.6);
    if (has_letter(types, "G")) add_weight(g, KEY("legendary"), 1.0);
    if (P_RAMP.found(CT) && !land) add_weight(g, KEY("ramp"), 1.0);
    if (P_LANDFALL_GIVE.found(CT)) add_weight(g, KEY("landfall"), 0.8);
    {
        bool equip = false;
        if (has_letter(types, "A") && !subtypes.is_none()) {
            for (nb::handle s : subtypes) {
                if (svc::py_lower(utf8_of(s, "subtype")) == "equipment") {
                    equip = true;
                    break;
                }
            }
        }
        if (!equip && has_letter(types, "E") && KT.has(L_ENCHANT_CREATURE)) equip = true;
        if (equip) add_weight(g, KEY("equipment"), 1.0);
        else if (!creature && !land && P_TARGET_OWN.found(KT)) add_weight(g, KEY("equipment"), 0.5);
    }

    // ---- 9. land filter
    if (land) {
        nb::dict kept;
        for (auto [k, v] : g)
            if (str_is(k, "ramp") || str_is(k, "landfall")) kept[k] = v;
        g = kept;
    }

    // ---- 10. quality features
    if (P_SWEEPER.found(CT)) set_one(q, KEY("sweeper"));
    {
        double r = (P_DESTROY.found(CT) || P_EXILE.found(CT)) ? 1.0 : 0.0;
        each_match(P_DAMAGE_RM, CT, [&](nb::object m) {
            nb::object g1 = group(m, 1);
            double amount = str_is(g1, "x") ? 3.0 : captured_amount(g1);
            r = std::max(r, std::min(1.0, amount / 4.0));
            return true;
        });
        nb::object mm = P_MINUS.search_in(CT);
        if (!mm.is_none()) {
            nb::object last;
            for (int i = 1; i <= 3; ++i) {
                nb::object gi = group(mm, i);
                if (!gi.is_none() && PyUnicode_GET_LENGTH(gi.ptr()) > 0) last = gi;
            }
            double value = !last.is_valid() ? 2.0 : str_is(last, "x") ? 3.0 : captured_amount(last);
            r = std::max(r, std::min(1.0, value / 4.0));
        }
        if (CT.has(L_BASE_00) || CT.has(L_BASE_11))
            r = std::max(r, 0.6);
        if (P_FIGHT.found(CT)) r = std::max(r, 0.6);
        if (P_BOUNCE.found(CT) || P_TAP_DOWN.found(CT)) r = std::max(r, 0.35);
        if (P_COUNTER_SPELL.found(CT)) r = std::max(r, 0.3);
        if (P_EDICT.found(CT)) r = std::max(r, 0.7);
        if (r != 0.0 && P_CONDITIONAL_RM.found(CT)) {
            set_one(q, KEY("cond"));
            r = r * 0.7;
        }
        if (r != 0.0) {
            nb::object v = nb::steal(PyFloat_FromDouble(svc::py_round(r, 2)));
            set_int(q, KEY("rm"), v);
        }
    }
    {
        long long d = 0;
        // A count of two or more needs one of these words right after
        // "draw(s) "; with none of them every match counts at most one,
        // d stays below two and the draws need not be read.
        bool many = false;
        for (int id : L_DRAW_MANY) many = many || CT.has(id);
        if (many) each_match(P_DRAW, CT, [&](nb::object m) {
            nb::object g1 = group(m, 1);
            long long c = 2;
            if (!g1.is_none() && PyUnicode_GET_LENGTH(g1.ptr()) > 0) c = svc::clamp_int(count_of(g1));
            d = std::max(d, c);
            return true;
        });
        bool loot = P_LOOT.found(CT);
        if (d >= 2 && !loot) set_int(q, KEY("draw"), nb::int_(std::min(d, 3LL)));
        else if (P_CANTRIP.found(CT) && !loot) set_one(q, KEY("cantrip"));
    }
    if (P_RECUR_HAND.found(CT)) set_one(q, KEY("recur"));
    if (tokens >= 1) {
        set_int(q, KEY("tok"), tok_n);
        set_int(q, KEY("tokp"), tok_p);
    }
    if (P_MODAL.found(CT)) set_one(q, KEY("modal"));
    if (P_DRAWBACK.found(KT) && !land) set_one(q, KEY("drawback"));
    if (P_ETB.found(KT) && creature) set_one(q, KEY("etb"));
    if (has_prep) set_one(q, KEY("prep"));
    if (P_LANDCYCLING.found(KT)) set_one(q, KEY("cycle"));

    // ---- 11. the record
    nb::dict rec;
    rec["t"] = types;
    if (!subtypes.is_none() && svc::truthy(subtypes)) {
        PyObject* l = PySequence_List(subtypes.ptr());
        if (!l) throw nb::python_error();
        rec["sub"] = nb::steal(l);
    }
    if (!power.is_none() && !toughness.is_none()) {
        nb::list pt;
        pt.append(power);
        pt.append(toughness);
        rec["pt"] = pt;
    }
    if (!kws.empty()) {
        nb::list kw;
        for (const auto& k : kws) kw.append(nb::handle(key(k.c_str())));
        rec["kw"] = kw;
    }
    if (PyDict_GET_SIZE(g.ptr())) rec["g"] = g;
    if (PyDict_GET_SIZE(w.ptr())) rec["w"] = w;
    if (!tribes.empty()) {
        nb::list wt;
        for (const auto& k : tribes) wt.append(make_str(k));
        rec["wt"] = wt;
    }
    if (PyDict_GET_SIZE(q.ptr())) rec["q"] = q;
    return rec;
}

}  // namespace

void init_extract(nb::module_& m) {
    // Provides.
    make_pattern(m, P_CREATURE_TOKEN, "_RE_CREATURE_TOKEN",
                 "create (" + NUM + ")(?: tapped)? (\\d+)/(\\d+) [a-z ,\\-]*?creature tokens?",
                 {{"create ", "creature token"}});
    make_pattern(m, P_ARTIFACT_TOKEN, "_RE_ARTIFACT_TOKEN",
                 "create (?:" + NUM +
                     ")(?: tapped)? [a-z0-9/ ,\\-]*?(?:artifact|heartwood|treasure|thopter|lotus|clue|food|map)[a-z "
                     "]*tokens?",
                 {{"create ", "token", "artifact"},
                  {"create ", "token", "heartwood"},
                  {"create ", "token", "treasure"},
                  {"create ", "token", "thopter"},
                  {"create ", "token", "lotus"},
                  {"create ", "token", "clue"},
                  {"create ", "token", "food"},
                  {"create ", "token", "map"}});
    make_pattern(m, P_COUNTER, "_RE_COUNTER",
                 "(?:put|puts) (?:" + NUM + "|x|an additional) \\+1/\\+1 counters? on|enters with (?:" + NUM +
                     "|x) \\+1/\\+1 counters?|\\bproliferate\\b|additional \\+1/\\+1 counter",
                 {{"+1/+1 counter"}, {"proliferate"}});
    make_pattern(m, P_LIFE, "_RE_LIFE", "\\bgains? (\\d+|x|that much) life|\\blifelink\\b",
                 {{"gain", " life"}, {"lifelink"}});
    make_pattern(m, P_MILL, "_RE_MILL",
                 "\\bmills? (" + NUM + ") cards?|\\bmill (" + NUM +
                     ")\\b|into your graveyard|search your library for a land card, put it into your graveyard",
                 {{"mill"}, {"into your graveyard"}});
    make_pattern(m, P_DISCARD_SELF, "_RE_DISCARD_SELF",
                 "(?:then )?discards? (?:a|one|two|three) cards?|draw (?:a card|two cards), then discard",
                 {{"discard"}});
    make_pattern(m, P_SURVEIL, "_RE_SURVEIL", "(?<!you )\\b(?:surveil|scry) (\\d+|x)", {{"surveil "}, {"scry "}});
    make_pattern(m, P_DIES_VALUE, "_RE_DIES_VALUE",
                 "when (?:~|this creature) dies|when (?:~|this creature) enters or dies|return (?:~|this card) from "
                 "your graveyard to the battlefield|return (?:~|this card) from your graveyard to your hand",
                 {{"when ~ dies"},
                  {"when this creature dies"},
                  {"enters or dies"},
                  {"return ~ from your graveyard to "},
                  {"return this card from your graveyard to "}});
    make_pattern(m, P_NONCOMBAT, "_RE_NONCOMBAT",
                 "deals? (\\d+|x) damage to (?:each opponent|target opponent|any target|target player|each "
                 "player|that player)|deals (?:\\d+|x) damage to (?:each|target) (?:creature|opponent) and each "
                 "opponent|deal 1 damage to each opponent|deals? that much damage",
                 {{"deal", "damage"}});
    make_pattern(m, P_EMPOWER, "_RE_EMPOWER", "empower jace (\\d+|x)", {{"empower jace "}});
    make_pattern(m, P_LOYALTY_GIVE, "_RE_LOYALTY_GIVE",
                 "put (?:a|one|two|three) loyalty counters?|put a loyalty counter", {{"loyalty counter"}});
    make_pattern(m, P_RAMP, "_RE_RAMP",
                 "\\{t\\}: add \\{|add one mana of any color|search your library for (?:a|up to \\w+) basic land "
                 "cards?,? put[a-z ,]*onto the battlefield|heartwood token|treasure token|lotus",
                 {{"{t}: add {"},
                  {"add one mana of any color"},
                  {"search your library for ", "basic land card"},
                  {"heartwood token"},
                  {"treasure token"},
                  {"lotus"}});
    make_pattern(m, P_LANDFALL_GIVE, "_RE_LANDFALL_GIVE",
                 "search your library for [a-z ]*land cards?[a-z ,]*onto the battlefield|you may play an additional "
                 "land|return target land card from your graveyard to the battlefield",
                 {{"search your library for ", "land card"},
                  {"you may play an additional land"},
                  {"return target land card from your graveyard to the battlefield"}});
    make_pattern(m, P_TARGET_OWN, "_RE_TARGET_OWN",
                 "target creature you control|up to one target creature you control|target creature gets "
                 "\\+|another target creature you control",
                 {{"target creature you control"}, {"target creature gets +"}});
    // Inline patterns of the rules, kept beside them.
    make_pattern(m, P_ANY_TOKEN, "_RE_ANY_CREATURE_TOKEN", "create [a-z0-9 ,/\\-]*creature tokens?|creature token",
                 {{"creature token"}});
    // Several +1/+1 counters at once ("each", "two", "three" or "x" right
    // before "+1"), not any "two" anywhere in the text.
    make_pattern(m, P_COUNTER_MANY, "_RE_COUNTER_MANY", "(?:each|two|three|x) \\+1", {{" +1"}});
    make_pattern(m, P_LIFE_REPEAT, "_RE_LIFE_REPEAT", "whenever[^\\n]*gain", {{"whenever", "gain"}});
    make_pattern(m, P_MILL_OTHER, "_RE_MILL_OTHER", "opponent|target player|each player|that player", {});
    make_pattern(m, P_NONCOMBAT_OPP, "_RE_NONCOMBAT_OPPONENT", "each opponent|target opponent|any target",
                 {{"each opponent"}, {"target opponent"}, {"any target"}});

    // Rewards.
    const char* want_text[14] = {
        "whenever you gain life|if you gained life this turn|amount of life you gained|you've gained life",
        "with (?:a|one or more) \\+1/\\+1 counters? on (?:it|them)|for each \\+1/\\+1 counter|(?:put|puts) one or "
        "more \\+1/\\+1 counters|that many plus one \\+1/\\+1 counters|(?:with|has) counters on",
        "creatures you control get \\+\\d|for each creature you control|creature tokens you control get|whenever "
        "(?:~ or )?another creature you control enters|whenever (?:~ or )?another creature or planeswalker you "
        "control enters|(?:three|four|five) or more creatures|\\bconvoke\\b|tap (?:two|three|four) untapped "
        "creatures|number of creatures you control",
        "whenever (?:a|another) (?:nontoken )?creature(?: or planeswalker)? you control dies|whenever another "
        "creature dies|whenever you sacrifice|if (?:two|three) or more creatures died this turn|three or more "
        "creatures died",
        "seven or more cards in your graveyard|\\bthreshold\\b|for each (?:creature |instant |sorcery )?card in "
        "your graveyard|cards in your graveyard|from their library this turn|number of cards in your graveyard",
        "whenever you scry or surveil|scried or surveilled",
        "\\bprowess\\b|whenever you cast (?:a|an|your first) noncreature spell|whenever you cast an instant or "
        "sorcery|instant and sorcery spells you (?:control|cast)|noncreature spells you cast cost|if you've cast a "
        "noncreature spell this turn|whenever you cast a prepare spell",
        "artifacts you control|for each artifact|sacrifice (?:an|another) artifact|number of artifacts|whenever "
        "you cast an artifact(?! or creature)(?! or a creature)|untapped artifacts|artifact tokens would be "
        "created|other artifacts you control",
        "dealt noncombat damage",
        "planeswalkers you control|loyalty abilit|loyalty counters on a planeswalker|behold a jace|jace "
        "planeswalker|if you control a planeswalker|planeswalker spells you cast|planeswalker types",
        "you control a legendary|legendary card from your graveyard|discard a legendary|legendary creatures? you "
        "control|target legendary creature|legendary spells? you cast",
        "equipment spell|equipped creature you control|spell that targets a creature you control",
        "\\blandfall\\b|whenever a land you control enters",
        "whenever (?:a player|you) discards?|when you discard this card"};
    const std::vector<std::vector<std::vector<const char*>>> want_pre = {
        {{"whenever you gain life"}, {"if you gained life this turn"}, {"amount of life you gained"},
         {"you've gained life"}},
        {{"+1/+1 counter"}, {"counters on"}},
        {{"creatures you control get +"}, {"for each creature you control"}, {"creature tokens you control get"},
         {"another creature", " enters"}, {" or more creatures"}, {"convoke"}, {" untapped creatures"},
         {"number of creatures you control"}},
        {{"you control dies"}, {"another creature dies"}, {"whenever you sacrifice"}, {"or more creatures died"}},
        {{"card in your graveyard"}, {"cards in your graveyard"}, {"threshold"}, {"from their library this turn"}},
        {{"whenever you scry or surveil"}, {"scried or surveilled"}},
        {{"prowess"}, {"whenever you cast "}, {"instant and sorcery spells you "},
         {"noncreature spells you cast cost"}, {"if you've cast a noncreature spell this turn"}},
        {{"artifacts you control"}, {"for each artifact"}, {"sacrifice an"}, {"number of artifacts"},
         {"whenever you cast an artifact"}, {"untapped artifacts"}, {"artifact tokens would be created"}},
        {{"dealt noncombat damage"}},
        {{"planeswalkers you control"}, {"loyalty abilit"}, {"loyalty counters on a planeswalker"},
         {"behold a jace"}, {"jace planeswalker"}, {"if you control a planeswalker"},
         {"planeswalker spells you cast"}, {"planeswalker types"}},
        {{"you control a legendary"}, {"legendary card from your graveyard"}, {"discard a legendary"},
         {"legendary creature"}, {"legendary spell"}},
        {{"equipment spell"}, {"equipped creature you control"}, {"spell that targets a creature you control"}},
        {{"landfall"}, {"whenever a land you control enters"}},
        {{"whenever a player discard"}, {"whenever you discard"}, {"when you discard this card"}}};
    nb::list wants;
    for (size_t i = 0; i < WANTS.size(); ++i) {
        make_pattern(m, WANTS[i].pat, nullptr, want_text[i], {});
        for (const auto& alt : want_pre[i]) {
            std::vector<std::string> lits(alt.begin(), alt.end());
            std::vector<int> ids;
            for (const auto& l : lits) ids.push_back(literal(l));
            WANTS[i].pat.pre.push_back(lits);
            WANTS[i].pat.pre_ids.push_back(ids);
        }
        wants.append(nb::make_tuple(WANTS[i].axis, WANTS[i].weight, nb::handle(WANTS[i].pat.re)));
    }
    m.attr("_WANTS") = wants;
    make_pattern(m, P_SAC_OUTLET, "_RE_SAC_OUTLET",
                 "sacrifice (?:another|a) (?:creature|permanent|nontoken creature)(?: or planeswalker)?(?: or pay "
                 "\\{\\d\\})?[:,]|sacrifice another creature or planeswalker|as an additional cost to cast this "
                 "spell, sacrifice a creature",
                 {{"sacrifice"}});

    // Quality features.
    make_pattern(m, P_SWEEPER, "_RE_SWEEPER",
                 "destroy all creatures|exile all creatures|damage to each creature|all creatures get -",
                 {{"destroy all creatures"}, {"exile all creatures"}, {"damage to each creature"}, {"all creatures get -"}});
    make_pattern(m, P_DESTROY, "_RE_DESTROY",
                 "destroy target (?:[a-z, ]*?)(creature|permanent|planeswalker)(?! you control)([a-z0-9 ,]*)",
                 {{"destroy target "}});
    make_pattern(m, P_EXILE, "_RE_EXILE",
                 "exile target (?:[a-z, ]*?)(creature|permanent|planeswalker|nonland permanent)(?! you control)(?! "
                 "card)([a-z0-9 ,]*)",
                 {{"exile target "}});
    make_pattern(m, P_DAMAGE_RM, "_RE_DAMAGE_RM",
                 "deals? (\\d+|x) damage to (?:any target|target creature|target (?:attacking|blocking)[a-z "
                 "]*creature|target creature or planeswalker[a-z ]*|target [a-z ]*creature[a-z ]*)",
                 {{"deal", " damage to "}});
    make_pattern(m, P_MINUS, "_RE_MINUS", "target creature gets -(\\d+|x)/-(\\d+|x)|gets -\\d+/-(\\d+) until end of turn",
                 {{"gets -"}});
    make_pattern(m, P_FIGHT, "_RE_FIGHT", "\\bfights?\\b|deals damage equal to its power to (?:target|that|another)",
                 {{"fight"}, {"deals damage equal to its power to "}});
    make_pattern(m, P_BOUNCE, "_RE_BOUNCE",
                 "return target (?:[a-z ]*?)(?:creature|nonland permanent|permanent)(?: an opponent controls)?(?: or "
                 "[a-z]+)? to its owner's hand|owner of up to one other target nonland permanent puts it on",
                 {{"return target ", " to its owner's hand"},
                  {"owner of up to one other target nonland permanent puts it on"}});
    make_pattern(m, P_TAP_DOWN, "_RE_TAP_DOWN",
                 "tap target creature|stun counter|doesn't untap during its controller|loses all abilities and "
                 "doesn't untap",
                 {{"tap target creature"},
                  {"stun counter"},
                  {"doesn't untap during its controller"},
                  {"loses all abilities and doesn't untap"}});
    make_pattern(m, P_COUNTER_SPELL, "_RE_COUNTER_SPELL", "counter target (?:[a-z ]*)spell",
                 {{"counter target ", "spell"}});
    make_pattern(m, P_CONDITIONAL_RM, "_RE_CONDITIONAL_RM",
                 "(?:that's|that is) (?:white|blue|black|red|green)|with (?:flying|power \\d+ or (?:less|greater)|"
                 "toughness \\d+ or greater|mana value \\d+ or (?:less|greater))|(?:attacking|blocking|tapped) "
                 "creature|creature that attacked",
                 {{"that's "}, {"that is "}, {"with "}, {"creature"}});
    make_pattern(m, P_DRAW, "_RE_DRAW", "\\bdraws? (a|one|two|three|four|x) cards?|draw cards equal to", {{"draw"}});
    make_pattern(m, P_LOOT, "_RE_LOOT",
                 "draw (?:a|one|two) cards?, then discard|discard (?:a|one) cards?[:,]? (?:then )?draw",
                 {{", then discard"}, {"discard a card"}, {"discard one card"}});
    make_pattern(m, P_CANTRIP, "_RE_CANTRIP", "draw a card", {{"draw a card"}});
    make_pattern(m, P_RECUR_HAND, "_RE_RECUR_HAND",
                 "return (?:target|up to one target|another target)[a-z ]*card[a-z ]* from your graveyard to "
                 "(?:your hand|the battlefield)",
                 {{"return ", " from your graveyard to "}});
    make_pattern(m, P_MODAL, "_RE_MODAL", "choose (?:one|two|one or both|one or more)", {{"choose "}});
    make_pattern(m, P_DRAWBACK, "_RE_DRAWBACK",
                 "can't block|doesn't untap during your untap step|at the beginning of the end step, "
                 "sacrifice|sacrifice this creature at|you lose \\d+ life|can't attack|enters tapped",
                 {{"can't block"},
                  {"doesn't untap during your untap step"},
                  {"at the beginning of the end step, sacrifice"},
                  {"sacrifice this creature at"},
                  {"you lose "},
                  {"can't attack"},
                  {"enters tapped"}});
    make_pattern(m, P_EDICT, "_RE_EDICT", "target opponent sacrifices|each opponent sacrifices",
                 {{"target opponent sacrifices"}, {"each opponent sacrifices"}});
    make_pattern(m, P_ETB, "_RE_ETB", "when (?:~|this creature) enters",
                 {{"when ~ enters"}, {"when this creature enters"}});
    make_pattern(m, P_LANDCYCLING, "_RE_LANDCYCLING", "basic landcycling", {{"basic landcycling"}});
    L_CREATE = literal("create");
    L_LIFELINK = literal("lifelink");
    L_ENCHANT_CREATURE = literal("enchant creature");
    L_BASE_00 = literal("base power and toughness 0/0");
    L_BASE_11 = literal("base power and toughness 1/1");
    // Every alternative of a tribal payoff pattern ends in "you control" or
    // "you cast", or starts "each other ".
    L_YOU_CONTROL = literal("you control");
    L_YOU_CAST = literal("you cast");
    L_EACH_OTHER = literal("each other ");
    for (size_t i = 0; i < kKwText.size(); ++i) L_KW[i] = literal(kKwText[i]);
    for (const char* w : {"two", "three", "four", "x"}) {
        L_DRAW_MANY.push_back(literal(std::string("draw ") + w + " card"));
        L_DRAW_MANY.push_back(literal(std::string("draws ") + w + " card"));
    }
    L_DRAW_MANY.push_back(literal("draw cards equal to"));
    build_literals();

    m.def(
        "extract",
        [](nb::handle name, nb::handle text, nb::handle types, nb::handle subtypes, nb::handle power,
           nb::handle toughness, nb::handle flags, nb::handle cmc, nb::handle prepared, nb::handle tribe_words) {
            return extract(name, text, types, subtypes, power, toughness, flags, cmc, prepared, tribe_words);
        },
        nb::arg("name").none(), nb::arg("text").none(), nb::kw_only(), nb::arg("types") = "",
        nb::arg("subtypes").none() = nb::tuple(), nb::arg("power").none() = nb::none(),
        nb::arg("toughness").none() = nb::none(), nb::arg("flags").none() = nb::tuple(), nb::arg("cmc").none() = 0,
        nb::arg("prepared").none() = nb::none(), nb::arg("tribe_words").none() = nb::tuple(),
        nb::sig("def extract(name: str, text: str | None, *, types: str = '', "
                "subtypes: collections.abc.Sequence[str] = (), power: float | None = None, "
                "toughness: float | None = None, flags: collections.abc.Collection[str] = (), cmc: int = 0, "
                "prepared: collections.abc.Mapping[str, object] | None = None, "
                "tribe_words: re.Pattern[str] | collections.abc.Iterable[str] = ()) -> dict[str, object]"),
        "The card's trait record: type letters, subtypes, power and toughness, keywords, what it provides (g) "
        "and rewards (w, wt), and its quality features (q).");
}

}  // namespace cardlens

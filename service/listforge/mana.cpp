// Castability against a built mana base (exact hypergeometric tails with
// their memo) and the mana base builder.
#include <algorithm>
#include <unordered_map>

#include "listforge.hpp"

using namespace nb::literals;

namespace listforge {

// Turns a failure code of the probability core into a Python exception. No case has a break, so
// the switch relies on svc::raise throwing: were it to return, control would fall into the next
// case and raise its message instead.
void raise_perr(lfcore::PErr e) {
    switch (e) {
        case lfcore::PErr::NegativeN: svc::raise(PyExc_ValueError, "n must be a non-negative integer");
        case lfcore::PErr::NegativeK: svc::raise(PyExc_ValueError, "k must be a non-negative integer");
        case lfcore::PErr::ZeroDivision: svc::raise(PyExc_ZeroDivisionError, "division by zero");
        case lfcore::PErr::TooLarge:
            svc::raise(PyExc_ValueError, "deck too large for an exact probability (counts beyond 2**53)");
        default: svc::raise(PyExc_RuntimeError, "castability failed");
    }
}

// The result goes through an out parameter that starts at 0 and is returned only after the status
// is Ok; any other status leaves through raise_perr, so a caller never receives the placeholder.
double p_at_least(long long m, long long k, long long n, long long deck) {
    double out = 0;
    lfcore::PErr e = lfcore::memo().get(m, k, n, deck, out);
    if (e != lfcore::PErr::Ok) raise_perr(e);
    return out;
}

// The unmemoised form, which works straight from the unit list. pip_list() is called before
// groups() because parse_card stores a pip error on the card and leaves the groups empty, so the
// groups alone can't tell a failed read from a card without pips.
double castability(Card* c, const std::vector<lfcore::Unit>& units, long long deck) {
    c->pip_list();
    double out = 0;
    lfcore::PErr e = lfcore::castability(c->groups(), c->cmc_int(), units, deck, out);
    if (e != lfcore::PErr::Ok) raise_perr(e);
    return out;
}

// Sums the quantities, so units of 9, 7 and 1 give a total of 17, and fills src_ with -1, a value
// that no count over non-negative quantities can take.
ManaBase::ManaBase(const std::vector<lfcore::Unit>& u) : units(u) {
    for (const lfcore::Unit& x : u) total += x.qty;
    for (auto& row : src_)
        for (long long& v : row) v = -1;
}

// The memoised form for a fixed mana base. It reduces the question to a short key of integers,
// looks that up in the model's table, and computes on a miss, so cards with equal needs against
// equal sources share one entry.
double castability(Model& md, Card* c, ManaBase& mb, long long deck) {
    c->pip_list();
    const auto& groups = c->groups();
    long long cmc = c->cmc_int();
    // The key array below has room for eight pip groups, three words apiece after the three
    // leading ones. A card with more groups would write past its end, so it takes the unmemoised
    // overload.
    if (groups.size() > 8) return castability(c, mb.units, deck);
    // What the queries depend on: the deck, the lands, the draws (by the
    // clamped mana value), and per pip group its need and sources.
    uint64_t key[3 + 3 * 8];
    size_t n = 0;
    key[n++] = (uint64_t)deck;
    key[n++] = (uint64_t)mb.total;
    // The clamp to 1..10 lets mana values 0 and 1 share an entry, and likewise 10 and 12. The key
    // must keep telling apart whatever castability_queries treats differently, or one card would
    // get another's answer.
    key[n++] = (uint64_t)std::max(1LL, std::min(cmc, 10LL));
    for (const lfcore::PipGroup& g : groups) {
        long long k_full = mb.sources(g.opts, false);
        key[n++] = (uint64_t)g.need;
        key[n++] = (uint64_t)k_full;
        // The second source count goes into the key only up to mana value 3. Above that the full
        // count is repeated, which keeps three words per group and lets bases that differ just in
        // that count share an entry.
        key[n++] = (uint64_t)(cmc <= 3 ? mb.sources(g.opts, true) : k_full);
    }
    // The key length n is part of the lookup: one group uses 6 words, two groups use 9.
    uint64_t h = lfcore::WordMemo::hash(key, n);
    if (const double* v = md.cast_values.find(h, key, n)) return *v;
    // md.cast_q is a buffer on the model that is refilled here and read by the next call, so
    // nothing that uses the same model may run between the two.
    lfcore::castability_queries(groups, cmc, mb.units, deck, md.cast_q);
    double out = 0;
    lfcore::PErr e = lfcore::castability_answer(md.cast_q, out);
    if (e != lfcore::PErr::Ok) raise_perr(e);
    // Reached only after an Ok status, so a failing key is never stored and fails again with the
    // same exception on its next query.
    md.cast_values.insert(h, key, n, out);
    return out;
}

namespace {

// The order is tied to the colour bits: entry i is the basic for bit i of a mask and for
// kWUBRG[i]. Reordering the names would give basics the wrong colour in source_units and
// build_mana_base.
const char* kBasics[5] = {"Plains", "Island", "Swamp", "Mountain", "Forest"};

// Exact, case-sensitive match; -1 tells source_units that a land isn't one of the five basics.
int basic_index(const std::string& name) {
    for (int i = 0; i < 5; ++i)
        if (name == kBasics[i]) return i;
    return -1;
}

// Folds an iterable of colour letters into a bit mask, so {"W", "G"} sets bits 0 and 4 and gives
// 17. Elements that aren't one-character text, or aren't colour letters, are skipped without an
// error, and an empty iterable gives 0.
uint8_t set_mask(nb::handle s) {
    uint8_t m = 0;
    nb::object it = nb::steal(PyObject_GetIter(s.ptr()));
    svc::check(it.is_valid());
    while (PyObject* x = PyIter_Next(it.ptr())) {
        nb::object xo = nb::steal(x);
        if (auto t = svc::as_utf8(xo); t && t->size() == 1) {
            int i = lfcore::color_bit_index((*t)[0]);
            if (i >= 0) m |= (uint8_t)(1u << i);
        }
    }
    // PyIter_Next returns null both at the end and on an error, so the error flag has to be
    // checked after the loop; otherwise a failing iterator would pass as a short one.
    if (PyErr_Occurred()) throw nb::python_error();
    return m;
}

// The inverse of set_mask: mask 17 becomes a new Python set of "W" and "G". PySet_Add takes its
// own reference, so the temporary strings can go at once.
nb::object letter_set(uint8_t m) {
    PyObject* s = PySet_New(nullptr);
    svc::check(s != nullptr);
    nb::object so = nb::steal(s);
    for (int i = 0; i < 5; ++i)
        if (m & (1u << i)) svc::check(PySet_Add(s, nb::str(std::string(1, lfcore::kWUBRG[i]).c_str()).ptr()) == 0);
    return so;
}

// Reads (colours, quantity[, tapped]) sequences, the shape units_list writes. A missing third
// element means untapped, and elements past the third are ignored.
std::vector<lfcore::Unit> parse_units(nb::handle seq) {
    std::vector<lfcore::Unit> out;
    nb::object it = nb::steal(PyObject_GetIter(seq.ptr()));
    svc::check(it.is_valid());
    while (PyObject* x = PyIter_Next(it.ptr())) {
        nb::object u = nb::steal(x);
        // The item pointers taken below are borrowed from this object, so it has to stay alive
        // until the unit is complete.
        nb::object fast = nb::steal(PySequence_Fast(x, "a source unit must be a sequence"));
        svc::check(fast.is_valid());
        Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
        if (n < 2) svc::raise(PyExc_IndexError, "a source unit needs colours and a quantity");
        lfcore::Unit unit{};
        unit.cols = set_mask(PySequence_Fast_GET_ITEM(fast.ptr(), 0));
        auto q = svc::as_int(PySequence_Fast_GET_ITEM(fast.ptr(), 1));
        if (!q) svc::raise(PyExc_TypeError, "a source unit's quantity must be an integer");
        // The bound of 2**40 keeps sums within 64 bits: it would take about 2**23 units at the
        // limit to overflow a total.
        if (*q > (1LL << 40) || *q < -(1LL << 40)) svc::raise(PyExc_OverflowError, "source quantity out of range");
        unit.qty = *q;
        unit.tapped = n > 2 && svc::truthy(PySequence_Fast_GET_ITEM(fast.ptr(), 2));
        out.push_back(unit);
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

nb::list units_list(const std::vector<lfcore::Unit>& units) {
    nb::list l;
    for (const auto& u : units) l.append(nb::make_tuple(letter_set(u.cols), u.qty, nb::bool_(u.tapped)));
    return l;
}

// Copies the mapping's items into a list first, so the loop walks a snapshot and not a live view.
// The mapping's order is kept, and it decides the order of the basics in source_units.
Lands parse_lands(nb::handle lands) {
    Lands out;
    nb::object items = nb::steal(PySequence_List(nb::object(lands.attr("items")()).ptr()));
    svc::check(items.is_valid());
    for (nb::handle kv : nb::list(items)) {
        auto [name_obj, cnt_obj] = unpack_pair(kv);
        auto name = svc::as_utf8(name_obj);
        auto cnt = svc::as_int(cnt_obj);
        if (!name) svc::raise(PyExc_TypeError, "land names must be text");
        if (!cnt) svc::raise(PyExc_TypeError, "land counts must be integers");
        out.emplace_back(*name, *cnt);
    }
    return out;
}

// A name that occurs twice in the list would keep its last count, so callers must merge duplicates
// first, as build_mana_base does.
nb::dict lands_dict(const Lands& l) {
    nb::dict d;
    for (auto& [n, c] : l) d[nb::str(n.data(), n.size())] = c;
    return d;
}

// The colour bits of each pip of a host pip list.
std::vector<std::pair<uint8_t, bool>> host_pips(nb::handle mana_cost, nb::handle colors) {
    // Used for cards that came without a pip list: the host function derives the pips from the
    // cost, or the colours, and the loop turns each pair into a colour mask and a flag.
    nb::object pips = mod_attr("pips_or_colors")(mana_cost, colors);
    std::vector<std::pair<uint8_t, bool>> out;
    nb::object it = nb::steal(PyObject_GetIter(pips.ptr()));
    svc::check(it.is_valid());
    while (PyObject* x = PyIter_Next(it.ptr())) {
        nb::object xo = nb::steal(x);
        nb::object fast = nb::steal(PySequence_Fast(x, "cannot unpack non-iterable pip"));
        svc::check(fast.is_valid());
        if (PySequence_Fast_GET_SIZE(fast.ptr()) != 2) svc::raise(PyExc_ValueError, "a pip must be a pair");
        out.emplace_back(set_mask(PySequence_Fast_GET_ITEM(fast.ptr(), 0)),
                         svc::truthy(PySequence_Fast_GET_ITEM(fast.ptr(), 1)));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

}  // namespace

// Expresses a mana base as source units: one unit per drafted land with its own colours and tapped
// state, then one unit per basic type for the copies that weren't drafted.
std::vector<lfcore::Unit> source_units(const Lands& lands, const std::vector<Card*>& used) {
    std::vector<lfcore::Unit> out;
    out.reserve(used.size() + lands.size());
    // Name errors are raised before any unit is built, because the basics loop below compares the
    // names of these cards.
    for (Card* c : used)
        if (c->e_name) c->e_name->raise();
    for (Card* c : used) out.push_back(lfcore::Unit{c->fix, 1, c->tapland});
    for (auto& [name, count] : lands) {
        int bi = basic_index(name);
        // Other names add nothing here, since drafted lands already have their units from the loop
        // above.
        if (bi < 0) continue;
        long long drafted = 0;  // drafted lands of the basic's name (a handful of lands)
        for (Card* c : used) drafted += c->name == name ? 1 : 0;
        // The dictionary's count includes drafted lands of the same name. With 8 Islands listed
        // and one drafted, the basics unit gets 7, so the drafted one isn't counted twice.
        long long q = count - drafted;
        if (q > 0) out.push_back(lfcore::Unit{(uint8_t)(1u << bi), q, false});
    }
    return out;
}

// Splits the land slots over the colours by weighted pips, sets aside fixed splash slots, lets
// drafted lands use up slots, and fills the rest with basics. The order of these steps matters,
// since each works on the targets the previous one left.
Lands build_mana_base(const std::string& combo, const std::vector<Card*>& main_picks, const std::string& splash_colors,
                      const std::vector<Card*>& drafted, long long lands_total, long long splash_sources) {
    uint8_t splash_set = 0;
    long long n_splash = 0;
    for (char c : splash_colors) {
        int i = lfcore::color_bit_index(c);
        if (i < 0) svc::raise(PyExc_KeyError, "splash colour must be one of WUBRG");
        // The bit is tested before it is set below, so a repeated splash letter is counted once
        // and reserves its sources once.
        if (!(splash_set & (1u << i))) ++n_splash;
        splash_set |= (uint8_t)(1u << i);
    }
    // Colour indexes, combo order, each once.
    struct Small {
        // Five slots are enough because the loop that fills them skips colours already in
        // main_mask, and there are five colour bits.
        int v[5];
        size_t n = 0;
        void push_back(int i) { v[n++] = i; }
        int* begin() { return v; }
        int* end() { return v + n; }
        size_t size() const { return n; }
        int operator[](size_t i) const { return v[i]; }
    } main_only;
    uint8_t main_mask = 0;
    for (char c : combo) {
        int i = lfcore::color_bit_index(c);
        if (i < 0) svc::raise(PyExc_KeyError, "colours must be letters of WUBRG");
        // A colour that is also a splash gets the fixed splash target and takes no part in the
        // proportional split.
        if (splash_set & (1u << i) || main_mask & (1u << i)) continue;
        main_mask |= (uint8_t)(1u << i);
        main_only.push_back(i);
    }
    // With 17 lands, 2 sources and one splash colour, 15 slots are left for the main colours.
    long long main_total = lands_total - splash_sources * n_splash;
    double pip_count[5] = {0, 0, 0, 0, 0};
    std::vector<std::pair<uint8_t, bool>> tmp;
    for (Card* p : main_picks) {
        const std::vector<std::pair<uint8_t, bool>>* pips;
        // tmp is declared outside the loop so that pips can point into it for the whole body.
        if (p->pips_missing) {
            nb::object mc = dget(p->src_dict(), LF_KEY("mana_cost"), nb::str(""));
            nb::object co = dget(p->src_dict(), LF_KEY("colors"), nb::str(""));
            tmp = host_pips(mc, co);
            pips = &tmp;
        } else {
            pips = &p->pip_list();
        }
        // Pips of cards with mana value 3 or less weigh double, which pulls lands towards the
        // colours needed early.
        double w = p->cmc_int() <= 3 ? 2.0 : 1.0;
        for (auto& [opts, gen] : *pips) {
            (void)gen;
            int payable[5];
            int np = 0;
            for (int i : main_only)
                if (opts & (1u << i)) payable[np++] = i;
            if (np == 0) continue;
            // A pip that several main colours can pay is shared equally: a W/U pip on a two-drop
            // adds 1.0 to each. Pips that no main colour can pay, such as pure splash pips, were
            // skipped above.
            for (int j = 0; j < np; ++j) pip_count[payable[j]] += w / np;
        }
    }
    double total_pips = 0;
    for (int i : main_only) total_pips += pip_count[i];
    // Without any countable pip the divisor becomes 1, which avoids 0/0 in the shares below.
    if (total_pips == 0) total_pips = 1;
    long long targets[5] = {0, 0, 0, 0, 0};
    double raw[5] = {0, 0, 0, 0, 0};
    long long sum = 0;
    for (int i : main_only) {
        raw[i] = (double)main_total * pip_count[i] / total_pips;
        // Largest-remainder rounding. For 17 slots and weights of 10 and 5, the shares are 11.33
        // and 5.67; truncation gives 11 and 5, and the one slot left goes to the larger fraction,
        // ending at 11 and 6.
        targets[i] = (long long)std::trunc(raw[i]);
        sum += targets[i];
    }
    long long diff = main_total - sum;
    Small fr = main_only;
    // The stable sort leaves equal fractions in combo order, so ties are settled by the order of
    // the letters.
    std::stable_sort(fr.begin(), fr.end(), [&](int a, int b) {
        return ord(raw[a] - (double)targets[a]) > ord(raw[b] - (double)targets[b]);
    });
    for (long long i = 0; i < diff && (size_t)i < fr.size(); ++i) targets[fr[(size_t)i]] += 1;
    for (int i = 0; i < 5; ++i)
        if (splash_set & (1u << i)) targets[i] = splash_sources;
    bool exhausted = false;
    for (Card* land : drafted) {
        if (exhausted) break;
        int best = -1;
        // The first pass looks for the largest open target among the colours this land produces,
        // the second among all colours, so a land that fits none still uses up a slot. The strict
        // comparison gives ties to the lower colour bit.
        for (int pass = 0; pass < 2 && best < 0; ++pass) {
            for (int i = 0; i < 5; ++i) {
                if (targets[i] <= 0) continue;
                if (pass == 0 && !(land->fix & (1u << i))) continue;
                if (best < 0 || targets[i] > targets[best]) best = i;
            }
        }
        // Targets only shrink in this loop, so once none is positive, no later land can find one
        // either.
        if (best < 0) {
            exhausted = true;
            break;
        }
        // A land uses one slot even if it makes two colours. With W and U both at 8, a first W/U
        // land lowers W to 7 and a second lowers U to 7.
        targets[best] -= 1;
    }
    Lands out;
    out.reserve(drafted.size() + combo.size());
    for (Card* land : drafted) {
        if (land->e_name) land->e_name->raise();
        bool found = false;
        // Counts are merged by name in order of first appearance, which becomes the order of the
        // returned dict.
        for (auto& kv : out)
            if (kv.first == land->name) {
                ++kv.second;
                found = true;
                break;
            }
        if (!found) out.emplace_back(land->name, 1);
    }
    // Basics are written for letters of combo only, so a splash colour must also appear in combo
    // to get its lands. The letters were validated by the earlier loop, so the index can't be
    // negative here.
    for (char c : combo) {
        int i = lfcore::color_bit_index(c);
        if (targets[i] <= 0) continue;
        const char* basic = kBasics[i];
        bool found = false;
        for (auto& kv : out)
            if (kv.first == basic) {
                // A drafted land that is itself named like the basic already has an entry, and the
                // basics are added to it.
                kv.second += targets[i];
                found = true;
                break;
            }
        if (!found) out.emplace_back(basic, targets[i]);
        // Python's dict update: a repeated letter adds its target again.
    }
    return out;
}

namespace {

// Holds no state: the entries live in lfcore::memo(), which p_at_least uses too, so Python and C++
// callers fill and hit the same table.
struct ProbabilityMemo {};

}  // namespace

void init_mana(nb::module_& m) {
    nb::class_<ProbabilityMemo>(m, "_ProbabilityMemo",
                                "Exact P(at least m of k sources in n of deck cards), memoised (8192 entries, "
                                "least recently used out first).")
        .def(
            "__call__",
            [](ProbabilityMemo&, long long mm, long long k, long long n, long long deck) {
                double out = 0;
                lfcore::PErr e;
                {
                    nb::gil_scoped_release unlocked;  // pure C++; the memo has its own lock
                    e = lfcore::memo().get(mm, k, n, deck, out);
                }
                // The exception is raised after the inner block has ended, because setting a
                // Python error needs the GIL back.
                if (e != lfcore::PErr::Ok) raise_perr(e);
                return out;
            },
            "m"_a, "k"_a, "n"_a, "deck"_a = 40)
        .def("cache_info", [](ProbabilityMemo&) {
            auto i = lfcore::memo().info();
            return nb::make_tuple(i.hits, i.misses, i.maxsize, i.currsize);
        }, "(hits, misses, maxsize, currsize) of the memo.")
        .def(
            "cached",
            [](ProbabilityMemo&, long long mm, long long k, long long n, long long deck) {
                return lfcore::memo().contains(mm, k, n, deck);
            },
            "m"_a, "k"_a, "n"_a, "deck"_a = 40, "Whether the memo holds this argument tuple.");
    m.attr("_p_at_least") = nb::cast(ProbabilityMemo{});

    m.def(
        "_sources_for",
        [](nb::handle colors, nb::handle units, bool untapped_only) {
            return lfcore::sources_for(set_mask(colors), parse_units(units), untapped_only);
        },
        "colors"_a, "source_units"_a, "untapped_only"_a = false,
        nb::sig("def _sources_for(colors: frozenset, source_units: list, untapped_only: bool = False) -> int"),
        "Lands of the units that can produce one of `colors`.");
    m.def(
        "_source_units",
        [](nb::handle lands, nb::handle used) {
            // The arena owns the cards behind the pointers, so it must live until the result has
            // been converted to Python objects.
            Arena a;
            return units_list(source_units(parse_lands(lands), a.list_of(used)));
        },
        "lands"_a, "used_lands"_a, nb::sig("def _source_units(lands: dict, used_lands: list[dict]) -> list"),
        "The mana base as (colours, quantity, tapped) units: drafted lands first, then basics.");
    m.def(
        "_castability",
        [](nb::handle card, nb::handle units, long long deck) {
            Arena a;
            return castability(a.of(card), parse_units(units), deck);
        },
        "card"_a, "source_units"_a, "deck"_a = 40,
        nb::sig("def _castability(card: dict, source_units: list, deck: int = 40) -> float"),
        "Share of the card's value the mana base delivers: 0.7 late plus 0.3 on curve.");
    m.def(
        "_k_for_splash",
        [](nb::handle cmc) -> nb::object {
            long long c = 0;
            // None and 0 both count as mana value 0. Other values go through Python's int(), so
            // 2.7 becomes 2 and numeric text is accepted.
            if (svc::truthy(cmc)) {
                nb::object iv = nb::borrow((PyObject*)&PyLong_Type)(cmc);
                auto v = svc::as_int(iv);
                if (!v) svc::raise(PyExc_OverflowError, "mana value out of range");
                c = *v;
            }
            int k = lfcore::k_for_splash(c);
            // A result of 0 stands for no sufficient number of sources and becomes None.
            if (k == 0) return nb::none();
            return nb::int_(k);
        },
        "cmc"_a.none(), nb::sig("def _k_for_splash(cmc: object) -> int | None"),
        "Fewest splash sources (2 to 4) for one off-colour pip, or None.");
    m.def(
        "_build_mana_base",
        [](const std::string& combo, nb::handle main_picks, const std::string& splash_colors, nb::handle drafted,
           long long lands_total, long long splash_sources) {
            Arena a;
            std::vector<Card*> mp = a.list_of(main_picks);
            std::vector<Card*> dl;
            if (!drafted.is_none()) dl = a.list_of(drafted);
            // These limits keep lands_total - splash_sources * n_splash far inside 64 bits: with
            // at most five splash colours the product stays within 5 * 2**30.
            if (lands_total > (1LL << 40) || lands_total < -(1LL << 40) || splash_sources > (1LL << 30) ||
                splash_sources < -(1LL << 30))
                svc::raise(PyExc_OverflowError, "land counts out of range");
            return lands_dict(build_mana_base(combo, mp, splash_colors, dl, lands_total, splash_sources));
        },
        "combo"_a, "main_picks"_a, "splash_colors"_a = "", "drafted_lands"_a = nb::none(), "lands_total"_a = 17,
        "splash_sources"_a = 2,
        nb::sig("def _build_mana_base(combo: str, main_picks: list[dict], splash_colors: str = '', "
                "drafted_lands: list[dict] | None = None, lands_total: int = 17, splash_sources: int = 2) -> dict"),
        "Land name to count: drafted lands first, then basics by colour targets.");
}

// Exposed for the other files.
nb::object units_to_list(const std::vector<lfcore::Unit>& u) { return units_list(u); }
nb::dict lands_to_dict(const Lands& l) { return lands_dict(l); }
Lands lands_from(nb::handle d) { return parse_lands(d); }
std::vector<lfcore::Unit> units_from(nb::handle seq) { return parse_units(seq); }

}  // namespace listforge

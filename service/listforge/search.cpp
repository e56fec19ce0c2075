// Splash variants, de-duplication and refinement, the candidate search of
// suggest_deck, its explanation and result, display rows and deck text.
#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "listforge.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace listforge {

// Suggests a 40-card deck from a drafted pool and describes it. For every colour combination,
// suggest_deck gathers the castable cards, assembles a base deck for each viable profile and adds
// splash variants of it. Complete decks pass through dedupe, the leading three through refine, and
// all through dedupe again, after which explain turns the winner into the result dict. Candidates
// travel as raw pointers while a store vector owns them, and cards come from one Arena per call,
// so both must last until the result is built. Depending on the step, cards are matched by
// identity or by name.
nb::dict splash_dict(Splash& s);
std::unique_ptr<Candidate> parse_candidate(Arena& a, nb::handle d);
std::shared_ptr<Splash> parse_splash(Arena& a, nb::handle s);
Profile profile_named(const std::string& name);
nb::dict lands_to_dict(const Lands& l);

namespace {

// The length is passed along with the bytes, so the text does not end at an embedded NUL.
nb::list str_list(const std::vector<std::string>& v) {
    nb::list l;
    for (auto& s : v) l.append(nb::str(s.data(), s.size()));
    return l;
}

nb::object empty_list() { return nb::list(); }

// Builds a Python set of one-letter strings, so "WU" becomes {"W", "U"}. PySet_Add takes its own
// reference, which lets the temporary string go at the end of each step.
nb::object combo_set(const std::string& combo) {
    PyObject* s = PySet_New(nullptr);
    svc::check(s != nullptr);
    nb::object so = nb::steal(s);
    for (char c : combo) svc::check(PySet_Add(s, nb::str(std::string(1, c).c_str()).ptr()) == 0);
    return so;
}

// castable_in(pips, colours) as a bool: asked for every card under every
// colour combination, so the call goes straight to the interpreter.
bool host_castable(nb::handle fn, nb::handle pips, nb::handle colours) {
    // The argument array only borrows its two references; the handles passed in keep them alive
    // for the call. The result is a new reference, or null with a Python exception set, which the
    // next line rethrows.
    PyObject* args[2] = {pips.ptr(), colours.ptr()};
    nb::object r = nb::steal(PyObject_Vectorcall(fn.ptr(), args, 2, nullptr));
    if (!r.is_valid()) throw nb::python_error();
    return svc::truthy(r);
}

// A card with absent, None or empty pips is given a fresh empty list, so host_castable receives a
// sequence in those cases too.
nb::object pips_obj(Card* c) {
    nb::object p = dget(c->src_dict(), LF_KEY("pips"));
    if (!svc::truthy(p)) return empty_list();
    return p;
}

}  // namespace

// ---------------------------------------------------------------- splash

bool splash_qualifies(const Card* c, double p75) {
    // Four stars pass on their own, whatever the win rate. Below that a card must reach p75 and
    // also have role 1 or 2, or be rare or mythic, so a common with another role fails even at the
    // top of the pool.
    if (c->stars >= 4.0) return true;
    if (ord(c->agg()) < ord(p75)) return false;
    if (c->role == 1 || c->role == 2) return true;
    return c->rare_or_mythic;
}

// Groups the pool's spare cards by the colour they would add to the combination. Colours appear in
// the order they are first met and cards in pool order; splash_variant does its own ranking.
std::vector<std::pair<char, std::vector<Card*>>> splash_candidates(const std::string& combo,
                                                                   const std::vector<Card*>& main_picks,
                                                                   const std::vector<Card*>& all_cards, double p75) {
    std::vector<std::pair<char, std::vector<Card*>>> out;
    uint8_t main_set = mask_of(combo);
    NameCounts main_names, seen;
    for (Card* c : main_picks) ++main_names.at(c);
    nb::object cset = combo_set(combo);
    nb::object castable_in = mod_attr("castable_in");
    for (Card* c : all_cards) {
        // Copies are told apart by counting names: with two copies in the main deck and three in
        // the pool, the first two met are skipped and the third is considered.
        long long s = ++seen.at(c);
        if (s <= main_names.get(c)) continue;
        nb::object pips = pips_obj(c);
        // A card the main colours can already cast needs no splash.
        if (host_castable(castable_in, pips, cset)) continue;
        int n_off = 0;
        uint8_t off = 0;
        for (auto& [opts, gen] : c->pip_list()) {
            // Generic pips and pips with at least one option in the main colours cost nothing
            // extra. What remains is counted, and off keeps the colour options of the last such
            // pip.
            if (gen || (opts & main_set)) continue;
            ++n_off;
            off = opts;
        }
        // Exactly one off-colour pip is allowed. Two are rejected even when both are the same
        // colour, since each counts separately.
        if (n_off != 1) continue;
        if (!splash_qualifies(c, p75)) continue;
        // A source count of zero from k_for_splash means the card is not splashed at this mana
        // value.
        if (lfcore::k_for_splash(c->cmc_int()) == 0) continue;
        // An off-colour pip with two colour options has two bits set, so its card is filed under
        // both colours and can lead to two variants.
        for (int i = 0; i < 5; ++i) {
            if (!(off & (1u << i))) continue;
            char col = lfcore::kWUBRG[i];
            // A linear search is enough, as the list holds at most five colours.
            auto f = std::find_if(out.begin(), out.end(), [&](auto& kv) { return kv.first == col; });
            if (f == out.end()) out.push_back({col, {c}});
            else f->second.push_back(c);
        }
    }
    return out;
}

// Swaps up to two splash cards, strongest first, for the weakest cards of the base deck and
// assembles the result again with a splash attached. Returns null when no swap pays or when none
// of the splash cards survives assembly. The base candidate is left unchanged, since the work is
// done on a copy of its picks.
std::unique_ptr<Candidate> splash_variant(Arena& a, Model& md, const std::string& combo,
                                          const std::string& profile_name, const Profile& prof, Candidate& build,
                                          const std::vector<Card*>& cands_in, const std::string& color,
                                          std::shared_ptr<Playable> playable, const std::vector<Card*>& pool_lands,
                                          long long pool_size) {
    std::vector<Card*> cands = cands_in;
    // Both results are discarded here. Calling them ahead of the sort means that anything they
    // throw comes out now and not from inside the comparator.
    for (Card* c : cands) {
        c->agg();
        c->need_rank();
    }
    // Highest aggregate first, then name, then cid, so that cards with equal values do not depend
    // on the order of the pool.
    stable_sort_small(cands.begin(), cands.end(), [](const Card* x, const Card* y) {
        double ax = ord(x->agg()), ay = ord(y->agg());
        if (ax != ay) return ax > ay;
        if (x->name != y->name) return x->name < y->name;
        return x->cid < y->cid;
    });
    std::vector<Card*> sim = build.picks;
    std::vector<Card*> used;
    // Holds the splash copies by address. It keeps the second swap from dropping the first splash
    // card, and later shows whether assembly kept any of them.
    PtrSet used_ids;
    int k_req = 0;
    for (size_t ci = 0; ci < cands.size() && ci < 2; ++ci) {
        Card* cand = cands[ci];
        std::vector<Card*> droppable;
        for (Card* c : sim)
            if (!used_ids.count(c)) droppable.push_back(c);
        if (droppable.empty()) break;
        // The comparison below reads aggregates and names, so a stored name error is raised before
        // any name is used.
        for (Card* c : droppable) {
            c->agg();
            if (c->e_name) c->e_name->raise();
        }
        Card* worst = droppable[0];
        // Finds the lowest aggregate; on a tie the alphabetically first name goes, which makes the
        // choice independent of the order of the picks.
        for (Card* c : droppable) {
            double wc = ord(c->agg()), ww = ord(worst->agg());
            if (wc < ww || (wc == ww && c->name < worst->name)) worst = c;
        }
        // Stops outright instead of trying the next candidate: candidates come in falling order
        // and the weakest card left can only get stronger, so a later one would fail as well. An
        // equal aggregate is not enough for a swap.
        if (!(ord(cand->agg()) > ord(worst->agg()))) break;
        int k = lfcore::k_for_splash(cand->cmc_int());
        remove_identity(sim, worst);
        Card* cp;
        // The deck receives a copy, not the pool's card. The copy has its own address for
        // used_ids, and giving it an aggregate leaves the original as it was.
        if (PyDict_Contains(cand->dict().ptr(), LF_KEY("wr_aggregate")) == 1) {
            cp = copy_card(a, cand, {});
        } else {
            // Without an aggregate of its own the card takes its plain win rate as one. The dict
            // entry and the two fields are set together because Python code reads the dict and the
            // C++ code reads the fields.
            cp = copy_card(a, cand, {{LF_KEY("wr_aggregate"), dget(cand->dict(), LF_KEY("wr"))}});
            cp->has_wr_agg = !cand->e_wr;
            cp->wr_agg = cand->wr;
        }
        sim.push_back(cp);
        used.push_back(cp);
        used_ids.insert(cp);
        // One mana base serves both splash cards, so the larger demand counts: cards asking for 3
        // and 4 sources give 4.
        if (k > k_req) k_req = k;
    }
    if (used.empty()) return nullptr;
    auto sp = std::make_shared<Splash>();
    sp->color = color;
    sp->cards = used;
    sp->sources = k_req;
    auto v = assemble(md, combo, profile_name, prof, sim, std::move(playable), build.build_notes, pool_lands, sp,
                      pool_size);
    // A variant whose splash cards the interaction floor swapped out again
    // is the base deck on a worse mana base, not a splash.
    bool any = false;
    for (Card* c : v->picks)
        if (used_ids.count(c)) any = true;
    if (!any) return nullptr;
    return v;
}

// ---------------------------------------------------------------- dedupe, refine

using Signature = std::pair<std::vector<std::pair<std::string, long long>>, Lands>;

// Describes a deck by name counts and lands, both in name order. The map sorts the cards and the
// sort below does the lands, so two decks listed in different orders give equal signatures.
Signature signature(const Candidate& c) {
    Signature s;
    std::map<std::string, long long> names;
    for (Card* p : c.picks) {
        if (p->e_name) p->e_name->raise();
        ++names[p->name];
    }
    s.first.assign(names.begin(), names.end());
    s.second = c.lands;
    std::stable_sort(s.second.begin(), s.second.end(), [](auto& x, auto& y) { return x.first < y.first; });
    return s;
}

// The count must match exactly; decks of 39 and of 41 cards are both left out.
bool is_complete(const Candidate& c) { return c.total_cards() == 40; }

// The same deck identity by name numbers (one arena numbers every name of
// a call): equal exactly when the signatures are. Built in buffers reused
// across the candidates, with a hash to pass over most unequal ones.
struct SigBuf {
    // Works as a scratch table indexed by name number. It grows to the largest number met and is
    // not shrunk between builds.
    std::vector<long long> counts;  // by name number; zero between builds
    std::vector<int> ids;
    std::vector<std::pair<int, long long>> cards;
    std::vector<const std::pair<std::string, long long>*> lands;
    uint64_t hash = 0;

    void build(const Candidate& c) {
        ids.clear();
        cards.clear();
        lands.clear();
        for (Card* p : c.picks) {
            if (p->e_name) p->e_name->raise();
            size_t id = (size_t)p->name_id;
            if (id >= counts.size()) counts.resize(id + 1, 0);
            // The old count is tested before the increment, so each name number enters ids once
            // however many copies there are. Picks A, B, A give ids {A, B} with counts 2 and 1.
            if (counts[id]++ == 0) ids.push_back((int)id);
        }
        // The hash depends on the order in which words are mixed in, so the numbers are sorted
        // first; otherwise the same deck in another order would hash differently.
        std::sort(ids.begin(), ids.end());
        uint64_t h = 0x243F6A8885A308D3ull;
        auto mix = [&h](uint64_t w) {
            h = (h ^ w) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
        };
        for (int id : ids) {
            long long n = counts[(size_t)id];
            // Only the entries this deck touched are reset, which restores the all-zero state for
            // the next build without sweeping the whole table.
            counts[(size_t)id] = 0;
            cards.emplace_back(id, n);
            mix((uint64_t)id);
            mix((uint64_t)n);
        }
        // These are pointers into the candidate's own lands, valid only while that candidate and
        // its land list stay unchanged. dedupe copies the pairs before it keeps them.
        for (const auto& kv : c.lands) lands.push_back(&kv);
        // Compares the pairs pointed to, by name and then count, and not the addresses, which
        // would vary between equal decks.
        std::sort(lands.begin(), lands.end(), [](auto* x, auto* y) { return *x < *y; });
        for (const auto* kv : lands) {
            mix(std::hash<std::string>{}(kv->first));
            mix((uint64_t)kv->second);
        }
        hash = h;
    }
};

// A deck that dedupe has kept, with its own copy of the signature, because SigBuf is overwritten
// by the next build.
struct HeldSig {
    uint64_t hash;
    std::vector<std::pair<int, long long>> cards;
    Lands lands;
    Candidate* cand;
    // Different hashes prove different decks and end the test early. Equal hashes prove nothing,
    // so cards and lands are then compared in full.
    bool same(const SigBuf& b) const {
        if (hash != b.hash || cards != b.cards || lands.size() != b.lands.size()) return false;
        for (size_t i = 0; i < lands.size(); ++i)
            if (lands[i] != *b.lands[i]) return false;
        return true;
    }
};

// Keeps one candidate for each distinct deck and returns them best first. The result holds the
// same pointers as the input, so ownership stays with the caller; an empty input gives an empty
// result.
std::vector<Candidate*> dedupe(const std::vector<Candidate*>& cands) {
    std::vector<HeldSig> held;
    SigBuf buf;
    for (Candidate* c : cands) {
        buf.build(*c);
        HeldSig* match = nullptr;
        for (HeldSig& h : held)
            if (h.same(buf)) {
                match = &h;
                break;
            }
        if (!match) {
            Lands lands;
            lands.reserve(buf.lands.size());
            for (const auto* kv : buf.lands) lands.push_back(*kv);
            held.push_back({buf.hash, buf.cards, std::move(lands), c});
            continue;
        }
        // A reference to the held pointer, so a better duplicate takes over the existing entry and
        // its signature, which is identical, stays in place.
        Candidate*& h = match->cand;
        double d = c->score - h->score;
        // Scores within 1e-12 count as equal, and then the shorter combination wins: the same 40
        // cards reached as "WUB" and as "WU" are kept as "WU".
        if (d > 1e-12 || (std::fabs(d) <= 1e-12 && c->combo.size() < h->combo.size())) h = c;
    }
    std::vector<Candidate*> out;
    for (auto& kv : held) out.push_back(kv.cand);
    // Equal scores put fewer colours first and then go alphabetically, so the ranking does not
    // hinge on the order in which combinations were tried.
    std::stable_sort(out.begin(), out.end(), [](const Candidate* x, const Candidate* y) {
        double sx = ord(x->score), sy = ord(y->score);
        if (sx != sy) return sx > sy;
        if (x->combo.size() != y->combo.size()) return x->combo.size() < y->combo.size();
        return x->combo < y->combo;
    });
    return out;
}

// Refinement: returns `cand` itself or a new candidate owned by `store`.
Candidate* refine(Model& md, Candidate* cand, const std::vector<Card*>& pool_lands,
                  std::vector<std::unique_ptr<Candidate>>& store) {
    // A splash deck is returned as it is. The trials below are assembled with no splash, so
    // refining one would lose its splash record and the sources that go with it.
    if (cand->splash) return cand;
    Candidate* best = cand;
    std::shared_ptr<Playable> playable = cand->playable;
    // Each round tries at most 6 by 6 swaps and adopts the best one. The second round starts from
    // the first round's winner, so the final deck differs from cand by at most two chosen swaps,
    // apart from what assemble changes itself.
    for (int round = 0; round < 2; ++round) {
        const std::vector<Card*> main = best->picks;
        // Each main card's value in this deck, by identity (the last
        // value of a card listed twice, as a dict keeps it).
        std::vector<std::pair<const Card*, double>> dvs;
        {
            Ctx ctx;
            md.score_context(ctx, main);
            // A card's value here is its own win rate plus the model's adjustment for this
            // particular main deck, so a card that the rest of the deck supports is less likely to
            // be cut.
            for (Card* c : main) dvs.emplace_back(c, c->wr_checked() + md.delta(c, ctx, c->payoff_scale()));
        }
        // Sorted by address only to allow the binary search below. Stability matters, as it keeps
        // a card listed twice in its original order.
        stable_sort_small(dvs.begin(), dvs.end(), [](auto& x, auto& y) { return x.first < y.first; });
        auto dv_of = [&dvs](const Card* c) {
            // upper_bound lands just past the last entry for the card, so one step back gives its
            // latest value. With entries for A, B, B, C a search for B stops at C and steps back
            // to the second B. A card outside the main deck would get a wrong entry or step before
            // the beginning.
            auto it = std::upper_bound(dvs.begin(), dvs.end(), c, [](const Card* k, auto& e) { return k < e.first; });
            return (--it)->second;  // c is a main card: present
        };
        std::vector<Card*> outs = main;
        // Raises stored name errors before the comparator reads names to break ties.
        for (Card* c : outs)
            if (c->e_name) c->e_name->raise();
        stable_sort_small(outs.begin(), outs.end(), [&](const Card* x, const Card* y) {
            double a = ord(dv_of(x)), b = ord(dv_of(y));
            if (a != b) return a < b;
            return x->name < y->name;
        });
        // Weakest first after the sort, so these are the six cards with the lowest value in the
        // deck.
        if (outs.size() > 6) outs.resize(6);
        // Membership goes by address, so another copy of a card already in the main deck can still
        // be offered as a replacement.
        PtrSet in_main(main.begin(), main.end());
        // Ranks a copy, because the playable list is shared with the other candidates of the same
        // combination.
        std::vector<Card*> ranked = playable->cards;
        sort_rank(ranked);
        std::vector<Card*> ins;
        for (Card* c : ranked) {
            if (in_main.count(c)) continue;
            ins.push_back(c);
            if (ins.size() == 6) break;
        }
        Candidate* improved = nullptr;
        // The profile is either a built-in one or, for other names, held in pn. pn has to be
        // declared outside the branch, since prof points to it for the rest of the round.
        const Profile* prof = builtin_profile(best->profile);
        Profile pn;
        if (!prof) {
            pn = profile_named(best->profile);
            prof = &pn;
        }
        for (Card* o : outs) {
            for (Card* i : ins) {
                // Trading a creature for a non-creature or the reverse needs a margin of 0.04. An
                // incoming 0.60 against an outgoing 0.57 is not even assembled, while 0.60 against
                // 0.55 is tried. Swaps of the same kind go straight to the trial.
                if (o->is_creature != i->is_creature && i->val() - dv_of(o) < 0.04) continue;
                // Each trial starts from the round's original main deck and not from the best
                // trial so far, so swaps within a round do not add up.
                std::vector<Card*> trial_main = main;
                remove_identity(trial_main, o);
                trial_main.push_back(i);
                auto trial = assemble(md, best->base_combo, best->profile, *prof, trial_main, playable,
                                      best->build_notes, pool_lands, nullptr, (long long)playable->cards.size());
                // Assembly can end at a size other than 40, and such a deck must not win on score.
                if (!is_complete(*trial)) continue;
                // The bar rises with each success, so the last trial stored is the best of the
                // round. The 1e-9 margin keeps rounding noise from counting as an improvement.
                double ref = improved ? improved->score : best->score;
                if (trial->score - ref > 1e-9) {
                    store.push_back(std::move(trial));
                    // Beaten trials stay in the store as well. Growing the vector moves only the
                    // unique_ptr objects, so raw pointers to the candidates remain valid.
                    improved = store.back().get();
                }
            }
        }
        if (!improved) break;
        // A freshly assembled deck lacks the pool figures that explain prints, so they are carried
        // over from cand. A handle that was not set becomes None, which leaves no invalid object
        // behind.
        improved->has_pool_keys = true;
        improved->pool_cheap = cand->pool_cheap.is_valid() ? cand->pool_cheap : nb::none();
        improved->pool_top = cand->pool_top.is_valid() ? cand->pool_top : nb::none();
        improved->had_splash_option = cand->had_splash_option.is_valid() ? cand->had_splash_option : nb::none();
        best = improved;
    }
    return best;
}

// ---------------------------------------------------------------- display rows

namespace {

struct RowKey {
    // 0 for creatures, 1 for other spells and 2 for lands, which is also the order of the display.
    int cls;
    double a;   // mana value, -stars or -count
    double b;   // -wr (creatures, spells)
    std::string name;  // lower-cased (lands)
};

// Orders by class first and then by a, in which larger-is-better values are stored negated. Lands
// break ties by name and the other classes by b: at mana value 2, a win rate of 0.58 (b = -0.58)
// comes before 0.55.
bool row_less(const RowKey& x, const RowKey& y) {
    if (x.cls != y.cls) return x.cls < y.cls;
    if (ord(x.a) != ord(y.a)) return ord(x.a) < ord(y.a);
    if (x.cls == 2) return x.name < y.name;
    return ord(x.b) < ord(y.b);
}

// None, zero and empty values count as 0. Other integers and floats are converted, and anything
// else raises TypeError.
double num_or0(nb::handle v) {
    if (!svc::truthy(v)) return 0.0;
    if (PyFloat_Check(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
    if (PyLong_Check(v.ptr())) {
        double d = PyLong_AsDouble(v.ptr());
        // PyLong_AsDouble returns -1.0 both for a real -1 and on failure, so the pending exception
        // decides which it was.
        if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
        return d;
    }
    svc::raise(PyExc_TypeError, "a sort value must be a number");
}

}  // namespace

// Collapses cards of the same name into one display row with a count. The first copy fixes the
// place in the count order and the last copy supplies the other fields.
nb::list aggregate_by_name(nb::handle picks) {
    std::vector<nb::object> names;  // first-appearance order
    std::unordered_map<std::string, std::pair<long long, nb::object>> by;
    std::vector<std::string> keys;
    for (nb::handle c : nb::iter(picks)) {
        nb::object name = item_of(c, LF_KEY("name"));
        // Keyed by repr so that names of different types stay apart: the text '1' and the number 1
        // give different keys.
        std::string k = svc::to_str(nb::repr(name));
        auto it = by.find(k);
        if (it == by.end()) {
            by.emplace(k, std::make_pair(1LL, nb::borrow(c)));
            keys.push_back(k);
            names.push_back(name);
        } else {
            ++it->second.first;
            // A later copy replaces the one held, so the row's cid, win rate and other fields are
            // those of the last copy in picks.
            it->second.second = nb::borrow(c);
        }
    }
    // Counter.most_common: by count, highest first, ties in first-seen order.
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return by[keys[x]].first > by[keys[y]].first; });
    std::vector<std::pair<RowKey, nb::dict>> rows;
    for (size_t i : order) {
        auto& [count, c] = by[keys[i]];
        nb::object info = dget(c, LF_KEY("info"));
        // Cards without info get an empty dict, so both type flags below come out false and the
        // card is shown among the other spells.
        if (!svc::truthy(info)) info = nb::dict();
        nb::dict r = presized_dict(14);
        put(r, LF_KEY("cid"), item_of(c, LF_KEY("cid")));
        put(r, LF_KEY("name"), names[i]);
        put(r, LF_KEY("count"), nb::int_(count));
        put(r, LF_KEY("wr"), item_of(c, LF_KEY("wr")));
        put(r, LF_KEY("wr_estimated"), nb::bool_(svc::truthy(dget(c, LF_KEY("wr_estimated"), nb::bool_(false)))));
        nb::object vs = dget(c, LF_KEY("value_src"));
        put(r, LF_KEY("value_src"), svc::truthy(vs) ? vs : nb::object(nb::str("wr")));
        put(r, LF_KEY("stars"), item_of(c, LF_KEY("stars")));
        put(r, LF_KEY("rarity"), dget(c, LF_KEY("rarity")));
        put(r, LF_KEY("colors"), item_of(c, LF_KEY("colors")));
        put(r, LF_KEY("mana_cost"), item_of(c, LF_KEY("mana_cost")));
        put(r, LF_KEY("cmc"), item_of(c, LF_KEY("cmc")));
        bool cre = svc::truthy(dget(info, LF_KEY("is_creature")));
        bool land = svc::truthy(dget(info, LF_KEY("is_land")));
        put(r, LF_KEY("is_creature"), nb::bool_(cre));
        put(r, LF_KEY("is_land"), nb::bool_(land));
        RowKey k{};
        // The land test comes first, so a card that is both a land and a creature is listed with
        // the lands.
        if (land) {
            k.cls = 2;
            // The negated count puts lands with more copies first, for example 9 (-9) before 8
            // (-8); the lower-cased name settles ties.
            k.a = -(double)count;
            auto s = svc::as_utf8(names[i]);
            if (!s) svc::raise(PyExc_TypeError, "card name must be text");
            k.name = svc::py_lower(*s);
        } else if (cre) {
            k.cls = 0;
            nb::object cmc = r[nb::handle(LF_KEY("cmc"))];
            double m = 0;
            if (svc::truthy(cmc)) {
                // Truncates as Python's int() does, so a mana value of 2.5 sorts together with 2.
                nb::object iv = nb::borrow((PyObject*)&PyLong_Type)(cmc);
                m = num_or0(iv);
            }
            k.a = m;
            k.b = -num_or0(r[nb::handle(LF_KEY("wr"))]);
        } else {
            k.cls = 1;
            // Other spells sort by stars and then win rate, both highest first; their mana value
            // plays no part.
            k.a = -num_or0(r[nb::handle(LF_KEY("stars"))]);
            k.b = -num_or0(r[nb::handle(LF_KEY("wr"))]);
        }
        rows.emplace_back(std::move(k), std::move(r));
    }
    // Stable, so rows with equal keys stay in count order: of two spells with the same stars and
    // win rate, the one with more copies comes first.
    std::stable_sort(rows.begin(), rows.end(), [](auto& x, auto& y) { return row_less(x.first, y.first); });
    nb::list out;
    for (auto& kv : rows) out.append(kv.second);
    return out;
}

// Returns an empty string unless the combination is text of exactly two characters and has themes
// listed for it. explain leaves the line out when it is empty.
nb::str theme_line(nb::handle combo, nb::handle set_themes) {
    auto cs = svc::as_utf8(combo);
    if (!svc::truthy(set_themes) || !cs || PyObject_Length(combo.ptr()) != 2) return nb::str("");
    nb::object themes = set_themes.attr("get")(combo);
    if (!svc::truthy(themes)) return nb::str("");
    // Takes at most the first two entries in the order given; no ranking is done here.
    nb::object first = nb::steal(PySequence_GetSlice(themes.ptr(), 0, 2));
    svc::check(first.is_valid());
    nb::object ds = mod_attr("DS");
    std::vector<std::string> labels;
    for (nb::handle th : nb::iter(first)) {
        nb::object fast = nb::steal(PySequence_Fast(th.ptr(), "cannot unpack non-iterable theme"));
        svc::check(fast.is_valid());
        Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
        // Follows Python's unpacking of a pair, including its ValueError for a wrong length. Only
        // the first element is used, as the axis to label.
        if (n != 2) {
            PyErr_Format(PyExc_ValueError, n < 2 ? "not enough values to unpack (expected 2, got %zd)"
                                                 : "too many values to unpack (expected 2)",
                         n);
            throw nb::python_error();
        }
        nb::object label = ds.attr("axis_label")(nb::handle(PySequence_Fast_GET_ITEM(fast.ptr(), 0)));
        labels.push_back(svc::to_str(label));
    }
    if (labels.empty()) return nb::str("");
    std::string s = *cs + " theme in this set: ";
    for (size_t i = 0; i < labels.size(); ++i) s += (i ? ", " : "") + labels[i];
    return nb::str(s.data(), s.size());
}

// Writes one line per card, such as "2 Shock", joined by newlines with none at the end. A None or
// empty suggestion gives an empty string.
nb::str format_deck_text(nb::handle sug) {
    if (!svc::truthy(sug)) return nb::str("");
    std::vector<std::string> lines;
    auto rows_sorted = [&](nb::handle rows) {
        std::vector<std::pair<std::string, std::string>> v;
        for (nb::handle r : nb::iter(rows)) {
            nb::object name = r["name"];
            std::string line = svc::to_str(r["count"]) + " " + svc::to_str(name);
            // Lower-cased by Python's own str.lower, so letters outside ASCII are folded too. The
            // key only sorts; the line keeps the original spelling.
            std::string key = svc::to_str(name.attr("lower")());
            v.emplace_back(std::move(key), std::move(line));
        }
        std::stable_sort(v.begin(), v.end(), [](auto& x, auto& y) { return x.first < y.first; });
        for (auto& kv : v) lines.push_back(kv.second);
    };
    rows_sorted(sug["main"]);
    nb::object lands = sug["lands"];
    nb::object items = nb::steal(PySequence_List(nb::object(lands.attr("items")()).ptr()));
    svc::check(items.is_valid());
    // Lands keep the order of their dict, unlike the main deck and the sideboard, which are sorted
    // by name.
    for (nb::handle kv : nb::list(items)) {
        auto [name, count] = unpack_pair(kv);
        lines.push_back(svc::to_str(count) + " " + svc::to_str(name));
    }
    nb::object side = dget(sug, LF_KEY("side"));
    if (svc::truthy(side)) {
        // The blank line and the heading are written only when there are sideboard rows, so a deck
        // without any ends after its lands.
        lines.push_back("");
        lines.push_back("Sideboard");
        rows_sorted(side);
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\n";
        out += lines[i];
    }
    return nb::str(out.data(), out.size());
}

// ---------------------------------------------------------------- result

namespace {

// Goes through Python's format(), so specs such as ".0%" and "g" round and print as they do in
// Python.
std::string pyformat(nb::handle v, const char* spec) {
    nb::object s = nb::steal(PyObject_Format(v.ptr(), nb::str(spec).ptr()));
    svc::check(s.is_valid());
    return svc::to_str(s);
}

// Builds the result dict for the chosen deck: display rows, reasons, sideboard and counts. It
// expects pool_cheap, pool_top and had_splash_option to be set already, which suggest_deck does
// for its candidates and refine carries over.
nb::dict explain(Model& md, Candidate& best, std::optional<std::pair<Candidate*, long long>> runner,
                 const std::vector<Card*>& cards, const std::vector<Card*>& pool_lands, nb::handle set_themes) {
    const std::vector<Card*>& main_picks = best.picks;
    std::vector<std::string> notes = best.notes;
    // The splash as the returned deck has it: only splash cards that are
    // still in the main deck.
    nb::object splash_info = nb::none();
    std::vector<Card*> splash_cards;
    if (best.splash) {
        // Works by identity, since the splash list and the picks refer to the same copies made in
        // splash_variant.
        PtrSet in(main_picks.begin(), main_picks.end());
        for (Card* c : best.splash->cards)
            if (in.count(c)) splash_cards.push_back(c);
        if (!splash_cards.empty()) {
            nb::dict si;
            si["color"] = nb::str(best.splash->color.c_str());
            nb::list cl;
            for (Card* c : splash_cards) {
                nb::dict e;
                e["name"] = c->dict()["name"];
                e["wr"] = c->dict()["wr"];
                cl.append(e);
            }
            si["cards"] = cl;
            si["sources"] = best.splash->sources;
            splash_info = si;
        }
    }
    if (!best.used_lands.empty()) {
        size_t n = best.used_lands.size();
        notes.push_back(std::to_string(n) + " drafted land" + (n == 1 ? "" : "s") + " in the mana base");
    }
    nb::list main_list = aggregate_by_name(to_list(main_picks));
    const Profile* prof = builtin_profile(best.profile);
    Profile pn;
    if (!prof) {
        pn = profile_named(best.profile);
        prof = &pn;
    }
    std::vector<std::string> why;
    why.push_back(std::to_string(prof->lands) + " lands \u2014 " + best.profile + " build (" +
                  svc::to_str(best.pool_cheap) + " playables at 2 CMC or less, " + svc::to_str(best.pool_top) +
                  " at 5+)");
    if (!splash_info.is_none()) {
        long long k = best.splash->sources;
        long long mx = 0;
        std::string names;
        for (size_t i = 0; i < splash_cards.size(); ++i) {
            mx = std::max(mx, splash_cards[i]->cmc_int());
            names += (i ? ", " : "") + splash_cards[i]->name;
        }
        // Judged one turn after the dearest splash card's mana value, capped at turn 8. By turn t
        // a player on the play has seen 7 + (t - 1) = 6 + t cards: mana value 3 gives turn 4 and
        // 10 cards, and mana value 9 gives turn 8 and 14 cards.
        long long t = std::min(8LL, mx + 1);
        double p = p_at_least(1, k, 6 + t);
        why.push_back("splashing " + best.splash->color + " for " + names + ": " + std::to_string(k) +
                      " sources (~" + pyformat(nb::float_(p), ".0%") + " castable by turn " + std::to_string(t) +
                      ")");
    } else if (svc::truthy(best.had_splash_option)) {
        // had_splash_option is true when a splash variant was built for this base deck, including
        // one that was then left out for not having 40 cards.
        why.push_back("no splash: the two-color build scored higher");
    } else {
        why.push_back("no splash: no card cleared the impact gate");
    }
    if (runner) {
        Candidate* rv = runner->first;
        std::string pct;
        // The gap is relative to the winner: scores of 0.50 and 0.45 give (1 - 0.9) * 100, printed
        // as 10. With a winning score of zero or below the ratio would be meaningless or a
        // division by zero, so 0 is printed.
        if (best.score > 0) pct = pyformat(nb::float_((1 - rv->score / best.score) * 100), ".0f");
        else pct = "0";
        why.push_back(best.base_combo + " over " + rv->base_combo + ": " + std::to_string(runner->second) +
                      " different cards, " + pct + "% lower score");
    }
    nb::object plan = md.ds.attr("plan_summary")(to_list(main_picks));
    nb::str theme = theme_line(nb::str(best.base_combo.c_str()), set_themes);
    if (PyUnicode_GET_LENGTH(theme.ptr()) > 0) why.push_back(svc::to_str(theme));
    {
        // Only the first two plan entries become reasons, each with at most three card names,
        // while the result carries the whole plan.
        nb::object first = nb::steal(PySequence_GetSlice(plan.ptr(), 0, 2));
        svc::check(first.is_valid());
        for (nb::handle p : nb::iter(first)) {
            nb::object payoffs = p["payoffs"];
            // Decides between "payoff" and "payoffs", using Python equality so that 1.0 also reads
            // as one.
            bool one = svc::compare(payoffs, nb::int_(1), Py_EQ);
            nb::object names = nb::steal(PySequence_GetSlice(nb::object(p["names"]).ptr(), 0, 3));
            svc::check(names.is_valid());
            std::string joined;
            bool firstn = true;
            for (nb::handle n : nb::iter(names)) {
                auto s = svc::as_utf8(n);
                if (!s) svc::raise(PyExc_TypeError, "sequence item: expected str instance");
                joined += (firstn ? "" : ", ") + *s;
                firstn = false;
            }
            why.push_back("synergy: " + svc::to_str(p["label"]) + " \u2014 " + pyformat(p["sources"], "g") +
                          " sources for " + svc::to_str(payoffs) + " payoff" + (one ? "" : "s") + " (" + joined +
                          ")");
        }
    }
    // Sideboard: spells beyond the main deck's copies by name, then drafted
    // lands the mana base does not use (by identity: no copy is lost).
    NameCounts main_counts, seen;
    // Counted by name because a splash card in the main deck is a copy at another address than the
    // pool's card; by identity it would show up in the sideboard as well.
    for (Card* c : main_picks) ++main_counts.at(c);
    std::vector<Card*> side;
    for (Card* c : cards) {
        long long s = ++seen.at(c);
        if (s <= main_counts.get(c)) continue;
        side.push_back(c);
    }
    PtrSet used(best.used_lands.begin(), best.used_lands.end());
    for (Card* l : pool_lands)
        if (!used.count(l)) side.push_back(l);
    nb::list side_list = aggregate_by_name(to_list(side));
    long long interaction = 0, creatures = 0;
    for (Card* c : main_picks) {
        interaction += is_interaction(c) ? 1 : 0;
        creatures += c->is_creature ? 1 : 0;
    }
    nb::object ctx = md.context(main_picks);
    // Adds role and synergy to the rows in place, since main_list holds the dicts themselves. The
    // rows were made from main_picks, so the search finds a card for every row; the first one with
    // the name speaks for all its copies.
    for (nb::handle row : main_list) {
        Card* c = nullptr;
        nb::object rname = row["name"];
        for (Card* x : main_picks) {
            bool eq = svc::compare(x->dict()["name"], rname, Py_EQ);
            if (eq) {
                c = x;
                break;
            }
        }
        nb::object adj = md.adjust(c, ctx, c->payoff_scale());
        nb::object notes_c = adj[1];
        row["role"] = md.ds.attr("role_label")(c->dict());
        row["synergy"] = md.ds.attr("synergy_note")(notes_c);
    }
    long long n_wr = 0, n_ata = 0;
    for (Card* c : main_picks) {
        // A card without a value source counts as rated by win rate, as it does in the display
        // rows.
        nb::object vs = dget(c->dict(), LF_KEY("value_src"), nb::str("wr"));
        auto s = svc::as_utf8(vs);
        if (s && *s == "wr") ++n_wr;
        else if (s && *s == "ata") ++n_ata;
    }
    // An empty deck is treated as one card. With zero the thresholds would be zero too, and a deck
    // with no ratings would pass as "ratings".
    double n_main = main_picks.empty() ? 1 : (double)main_picks.size();
    // With 23 main-deck cards, "ratings" needs at least 18.4, so 19 cards valued by win rate.
    // "partial" needs 11.5, so 12 cards from either source.
    const char* assessment = (double)n_wr >= 0.8 * n_main                ? "ratings"
                             : (double)(n_wr + n_ata) >= 0.5 * n_main ? "partial"
                                                                        : "estimated";
    bool arch = false;
    // One card with an archetype win rate is enough to mark the deck as archetype aware.
    for (Card* c : main_picks) arch = arch || c->has_wr_arch;

    long long main_count = 0, side_count = 0, lands_count = 0;
    for (nb::handle r : main_list) main_count += nb::cast<long long>(r["count"]);
    // Drafted lands that the mana base leaves out are part of side_list and so count here, not in
    // lands_count.
    for (nb::handle r : side_list) side_count += nb::cast<long long>(r["count"]);
    for (auto& kv : best.lands) lands_count += kv.second;
    nb::dict d;
    d["colors"] = nb::str(best.combo.c_str());
    d["main"] = main_list;
    d["lands"] = lands_to_dict(best.lands);
    d["side"] = side_list;
    d["main_count"] = main_count;
    d["lands_count"] = lands_count;
    d["side_count"] = side_count;
    d["score"] = best.score;
    d["curve"] = curve_dict(curve_of(main_picks));
    d["creature_count"] = creatures;
    d["interaction_count"] = interaction;
    d["profile"] = nb::str(best.profile.c_str());
    d["why"] = str_list(why);
    d["notes"] = str_list(notes);
    d["archetype_aware"] = nb::bool_(arch);
    d["splash"] = splash_info;
    d["plan"] = plan;
    d["assessment"] = assessment;
    return d;
}

}  // namespace

// Returns None with fewer than 20 spells or when no candidate reaches exactly 40 cards. Otherwise
// it searches the combinations, refines the leaders and hands the winner and a runner-up to
// explain.
nb::object suggest_deck(nb::handle picks, nb::handle ratings, nb::handle archetype_ratings, nb::handle traits,
                        nb::handle set_themes) {
    nb::object ratings_cards = nb::dict();
    if (svc::truthy(ratings)) {
        nb::object rc = dget(ratings, LF_KEY("cards"));
        if (svc::truthy(rc)) ratings_cards = rc;
    }
    auto [spells, lands] = resolve_picks(picks, ratings_cards, traits);
    // This also guarantees that agg below is not empty, which the percentile index relies on.
    if (PyList_GET_SIZE(spells.ptr()) < 20) return nb::none();
    // An empty dict stands in for missing archetype ratings, so the get call inside the loop works
    // either way.
    nb::object arch = svc::truthy(archetype_ratings) ? nb::borrow(archetype_ratings) : nb::object(nb::dict());
    // Declared before the store, so it is destroyed after it: the candidates go first and the
    // cards they point to last.
    Arena a;
    Model md = current_model();
    std::vector<Card*> cards = a.list_of(spells);
    std::vector<Card*> pool_lands = a.list_of(lands);
    std::vector<double> agg;
    for (Card* c : cards) agg.push_back(c->agg());
    std::stable_sort(agg.begin(), agg.end(), [](double x, double y) { return ord(x) < ord(y); });
    // The index is truncated without interpolation: 45 spells give 44 * 0.75 = 33, and 20 spells
    // give 14.25, so 14. The threshold covers the whole pool and is the same for every
    // combination.
    double p75 = agg[(size_t)((double)(agg.size() - 1) * 0.75)];

    std::vector<std::unique_ptr<Candidate>> store;
    std::vector<Candidate*> candidates;
    nb::object castable_in = mod_attr("castable_in");
    nb::object combos = mod_attr("_COLOR_COMBOS");
    for (nb::handle combo_o : nb::iter(combos)) {
        auto cs = svc::as_utf8(combo_o);
        if (!cs) svc::raise(PyExc_TypeError, "colour combinations must be text");
        const std::string combo = *cs;
        nb::object cset = combo_set(combo);
        std::vector<Card*> playable_c;
        for (Card* c : cards) {
            nb::object pips = c->dict()[nb::handle(LF_KEY("pips"))];
            if (host_castable(castable_in, pips, cset)) playable_c.push_back(c);
        }
        // A combination with fewer than 18 castable spells is dropped before any of the costlier
        // scoring is done.
        if (playable_c.size() < 18) continue;
        nb::object entry = arch.attr("get")(combo_o);
        // The local variable hides the function of the same name even within its own initializer,
        // so the listforge:: qualifier is required. Archetype rescoring runs first and its output
        // is what contextualize receives.
        std::vector<Card*> rescored_cards = contextualize(a, md, listforge::rescored_cards(a, playable_c, entry));
        // One list is shared by all candidates of this combination; refine later draws its
        // replacement cards from it.
        auto playable = std::make_shared<Playable>();
        playable->cards = rescored_cards;
        Viable vp = viable_profiles(rescored_cards);
        long long pool_size = (long long)rescored_cards.size();
        for (const std::string& pname : vp.names) {
            const Profile* prof = builtin_profile(pname);
            MainBuild build = build_main_smart(rescored_cards, *prof);
            if (build.picks.empty()) continue;
            auto base = assemble(md, combo, pname, *prof, build.picks, playable, build.notes, pool_lands, nullptr,
                                 pool_size);
            std::vector<std::unique_ptr<Candidate>> variants;
            // Moving the unique_ptr into variants does not move the candidate, so this pointer
            // stays valid while splash variants are added.
            Candidate* basep = base.get();
            variants.push_back(std::move(base));
            // Splash cards are looked for in the whole pool, since playable_c already excludes
            // what the main colours cannot cast.
            auto by_color = splash_candidates(combo, build.picks, cards, p75);
            for (auto& [col, cl] : by_color) {
                auto v = splash_variant(a, md, combo, pname, *prof, *basep, cl, std::string(1, col), playable,
                                        pool_lands, pool_size);
                if (v) variants.push_back(std::move(v));
            }
            // Taken before the completeness filter, so the base deck also records that a splash
            // was tried.
            bool had = variants.size() > 1;
            for (auto& v : variants) {
                if (!is_complete(*v)) continue;
                v->has_pool_keys = true;
                v->pool_cheap = nb::int_(vp.cheap);
                v->pool_top = nb::int_(vp.top);
                v->had_splash_option = nb::bool_(had);
                // The raw pointer has to be taken before the move on the next line, which leaves v
                // empty.
                candidates.push_back(v.get());
                store.push_back(std::move(v));
            }
        }
    }
    if (candidates.empty()) return nb::none();
    // Duplicates are removed and the rest sorted first, so that the three refinements below go to
    // three different decks, the best ones.
    candidates = dedupe(candidates);
    std::vector<Candidate*> next;
    for (size_t i = 0; i < candidates.size() && i < 3; ++i) next.push_back(refine(md, candidates[i], pool_lands, store));
    for (size_t i = 3; i < candidates.size(); ++i) next.push_back(candidates[i]);
    // Refinement can turn two candidates into the same deck and can change their order, so the
    // list is cleared of duplicates and sorted again before the first is taken as the winner.
    candidates = dedupe(next);
    Candidate* best = candidates[0];
    NameCounts win;
    for (Card* c : best->picks) ++win.at(c);
    std::optional<std::pair<Candidate*, long long>> runner;
    for (Candidate* c : candidates) {
        // The runner-up has to come from another base combination; a different build in the same
        // colours is not offered as an alternative.
        if (c->base_combo == best->base_combo) continue;
        NameCounts cnt;
        std::vector<const Card*> firsts;
        // The old count is tested, so each name is listed once, at its first copy.
        for (Card* p : c->picks)
            if (cnt.at(p)++ == 0) firsts.push_back(p);
        long long diff = 0;
        for (const Card* p : firsts) {
            long long k = cnt.get(p), w = win.get(p);
            // Counts the copies this deck has beyond the winner's: three of a card against one
            // adds 2, and one against three adds nothing.
            if (k > w) diff += k - w;
        }
        // Decks with fewer than four different cards are too close to the winner to be named as
        // the alternative.
        if (diff < 4) continue;
        // The comparison is strict, so of two equal scores the earlier candidate stays.
        if (!runner || c->score > runner->first->score) runner = std::make_pair(c, diff);
    }
    return explain(md, *best, runner, cards, pool_lands, set_themes);
}

// Registers suggest_deck, format_deck_text and the separate steps with the Python module.
// Functions that declare an Arena parse their dicts into it for that one call, so they hand back
// Python objects or plain values, not pointers to cards.
void init_search(nb::module_& m) {
    m.def(
        "_wr_agg",
        [](nb::handle c) {
            Arena a;
            return a.of(c)->agg();
        },
        "c"_a, nb::sig("def _wr_agg(c: dict) -> float"), "The card's aggregate-scale win rate.");
    m.def(
        "_splash_qualifies",
        [](nb::handle c, double p75) {
            Arena a;
            return splash_qualifies(a.of(c), p75);
        },
        "c"_a, "pool_p75"_a, nb::sig("def _splash_qualifies(c: dict, pool_p75: float) -> bool"),
        "The impact gate: four stars, or a top-quartile removal spell, rare or mythic.");
    m.def(
        "_splash_candidates",
        [](const std::string& combo, nb::handle main_picks, nb::handle all_cards, double p75) {
            Arena a;
            auto r = splash_candidates(combo, a.list_of(main_picks), a.list_of(all_cards), p75);
            nb::dict d;
            for (auto& [col, cl] : r) d[nb::str(std::string(1, col).c_str())] = to_list(cl);
            return d;
        },
        "combo"_a, "main_picks"_a, "all_cards"_a, "pool_p75"_a,
        nb::sig("def _splash_candidates(combo: str, main_picks: list[dict], all_cards: list[dict], "
                "pool_p75: float) -> dict[str, list[dict]]"),
        "Off-colour cards worth a splash, by the colour they would add.");
    m.def(
        "_splash_variant",
        [](const std::string& combo, const std::string& profile_name, nb::handle build, nb::handle cands,
           const std::string& splash_color, nb::handle playable, nb::handle pool_lands,
           long long pool_size) -> nb::object {
            Arena a;
            Model md = current_model();
            Profile pr = profile_named(profile_name);
            auto b = parse_candidate(a, build);
            auto pl = std::make_shared<Playable>();
            pl->cards = a.list_of(playable);
            pl->list = nb::borrow(playable);
            auto v = splash_variant(a, md, combo, profile_name, pr, *b, a.list_of(cands), splash_color, pl,
                                    a.list_of(pool_lands), pool_size);
            if (!v) return nb::none();
            return candidate_dict(*v);
        },
        "combo"_a, "profile_name"_a, "build"_a, "cands"_a, "splash_color"_a, "playable"_a, "pool_lands"_a,
        "pool_size"_a,
        nb::sig("def _splash_variant(combo: str, profile_name: str, build: dict, cands: list[dict], "
                "splash_color: str, playable: list[dict], pool_lands: list[dict], pool_size: int) -> dict | None"),
        "The base build with up to two splash cards swapped in and the mana base re-cut.");
    m.def(
        "_is_complete",
        [](nb::handle v) {
            Py_ssize_t n = PyObject_Length(nb::object(v["picks"]).ptr());
            if (n < 0) throw nb::python_error();
            // Adds up with Python arithmetic directly on the dict, without parsing a candidate, so
            // land counts may be any values that Python can add to an integer.
            nb::object total = nb::int_(n);
            for (nb::handle x : nb::iter(nb::object(v["lands"]).attr("values")())) {
                total = nb::steal(PyNumber_Add(total.ptr(), x.ptr()));
                svc::check(total.is_valid());
            }
            bool r = svc::compare(total, nb::int_(40), Py_EQ);
            return r == 1;
        },
        "v"_a, nb::sig("def _is_complete(v: dict) -> bool"), "Whether the candidate holds exactly 40 cards.");
    m.def(
        "_signature",
        [](nb::handle v) {
            Arena a;
            auto c = parse_candidate(a, v);
            Signature s = signature(*c);
            nb::list cards, lands;
            for (auto& [n, k] : s.first) cards.append(nb::make_tuple(nb::str(n.data(), n.size()), k));
            for (auto& [n, k] : s.second) lands.append(nb::make_tuple(nb::str(n.data(), n.size()), k));
            // Nested tuples and not lists, so that the signature can be hashed and used as a dict
            // key in Python.
            return nb::make_tuple(nb::tuple(cards), nb::tuple(lands));
        },
        "v"_a, nb::sig("def _signature(v: dict) -> tuple"), "The deck by its card and land counts.");
    m.def(
        "_dedupe",
        [](nb::handle cands) {
            Arena a;
            // Owns the parsed candidates while v and dedupe work with raw pointers to them.
            std::vector<std::unique_ptr<Candidate>> own;
            std::vector<Candidate*> v;
            for (nb::handle c : nb::iter(cands)) {
                own.push_back(parse_candidate(a, c));
                v.push_back(own.back().get());
            }
            nb::list out;
            for (Candidate* c : dedupe(v)) out.append(c->src);
            return out;
        },
        "cands"_a, nb::sig("def _dedupe(cands: list[dict]) -> list[dict]"),
        "One candidate per distinct deck, best first.");
    m.def(
        "_refine",
        [](nb::handle cand, nb::handle pool_lands) {
            Arena a;
            Model md = current_model();
            auto c = parse_candidate(a, cand);
            std::vector<std::unique_ptr<Candidate>> store;
            Candidate* r = refine(md, c.get(), a.list_of(pool_lands), store);
            // The same pointer back means that no swap helped, and the caller then receives its
            // own dict instead of a rebuilt one.
            if (r == c.get()) return nb::borrow<nb::dict>(cand);
            return candidate_dict(*r);
        },
        "cand"_a, "pool_lands"_a, nb::sig("def _refine(cand: dict, pool_lands: list[dict]) -> dict"),
        "Up to two single-card swaps that raise the candidate's score.");
    m.def(
        "_theme_line", [](nb::handle combo, nb::handle set_themes) { return theme_line(combo, set_themes); },
        "combo"_a, "set_themes"_a.none(), nb::sig("def _theme_line(combo: str, set_themes: dict | None) -> str"),
        "The pair's two strongest themes in the set, as one explanation line.");
    m.def(
        "_aggregate_by_name", [](nb::handle picks) { return aggregate_by_name(picks); }, "picks"_a,
        nb::sig("def _aggregate_by_name(picks: list[dict]) -> list[dict]"),
        "One display row per card name with its count: creatures, other spells, lands.");
    // None is accepted for all arguments but picks. For ratings and archetype_ratings it has the
    // same effect as an empty dict.
    m.def(
        "suggest_deck",
        [](nb::handle picks, nb::handle ratings, nb::handle archetype_ratings, nb::handle traits,
           nb::handle set_themes) { return suggest_deck(picks, ratings, archetype_ratings, traits, set_themes); },
        "picks"_a, "ratings"_a.none(), "archetype_ratings"_a.none() = nb::none(), "traits"_a.none() = nb::none(),
        "set_themes"_a.none() = nb::none(),
        nb::sig("def suggest_deck(picks: list[int], ratings: dict | None, archetype_ratings: dict[str, dict] | None "
                "= None, traits: dict | None = None, set_themes: dict | None = None) -> dict | None"),
        "A suggested 40-card deck from the picked catalogue ids, or None without enough data.");
    m.def(
        "format_deck_text", [](nb::handle s) { return format_deck_text(s); }, "suggestion"_a.none(),
        nb::sig("def format_deck_text(suggestion: dict) -> str"),
        "The suggestion as deck text for MTGO's import: main deck, lands, then a Sideboard block.");
    m.def(
        "_assembly_count", []() { return counters().assemblies; },
        "Candidates assembled on this thread so far (for the benchmark).");
}

}  // namespace listforge

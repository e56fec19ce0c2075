// service.listforge: limited deck construction from draft picks.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "castability_core.hpp"
#include "modattr.hpp"
#include "pyinterop.hpp"
#include "pyvalues.hpp"

namespace listforge {

using svc::mod_attr;

// An interned str for a literal key, made once per use site (the record
// fields are read thousands of times per suggestion).
#define LF_KEY(lit)                                                             \
    ([]() -> PyObject* {                                                        \
        static PyObject* const k_ = PyUnicode_InternFromString(lit);            \
        if (!k_) throw nb::python_error();                                      \
        return k_;                                                              \
    }())

// mapping.get(key, default_) for an interned key.
inline nb::object dget(nb::handle m, PyObject* key, nb::handle default_ = nb::none()) {
    return svc::mapping_get(m, nb::handle(key), default_);
}

// A new dict with room for n keys (records and rows of a dozen and more
// fields are then built without growing).
inline nb::dict presized_dict(Py_ssize_t n) {
#if PY_VERSION_HEX < 0x030E0000
    PyObject* d = _PyDict_NewPresized(n);
#else
    (void)n;
    PyObject* d = PyDict_New();
#endif
    if (!d) throw nb::python_error();
    return nb::steal<nb::dict>(d);
}

// d[key] = v for a dict the builder made.
inline void put(nb::handle d, PyObject* key, nb::handle v) {
    if (PyDict_SetItem(d.ptr(), key, v.ptr()) != 0) throw nb::python_error();
}

// m[key] as the interpreter reads it (KeyError when an exact dict lacks it).
inline nb::object item_of(nb::handle m, PyObject* key) {
    if (PyDict_CheckExact(m.ptr())) {
        PyObject* v = PyDict_GetItemWithError(m.ptr(), key);
        if (v) return nb::borrow(v);
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
        throw nb::python_error();
    }
    PyObject* v = PyObject_GetItem(m.ptr(), key);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

void init_bindings(nb::module_& m);   // standard and host bindings, DS, constants, profiles
void init_pool(nb::module_& m);       // pick resolution, rescoring, ranking, pool context
void init_build(nb::module_& m);      // curve, slot filler, build profiles
void init_mana(nb::module_& m);       // castability, mana base
void init_candidate(nb::module_& m);  // interaction floor, score, assembly
void init_search(nb::module_& m);     // splash, de-duplication, refinement, result, text, suggest_deck

// ---------------------------------------------------------------- records

// A deferred error for a field that an operation may never read: raised
// only when it is.
struct FieldErr {
    std::shared_ptr<nb::python_error> err;
    [[noreturn]] void raise() const { throw nb::python_error(*err); }
};
FieldErr capture_error();                      // the pending Python error
FieldErr make_error(PyObject* type, const std::string& text);

// One PoolCard: the caller's dict (identity) and the fields the builder
// reads, parsed once.
struct Card {
    // A field the builder sets on its copy of a record: `val`, or the float
    // `d` when `val` is not set.
    struct Set {
        PyObject* key;  // interned
        nb::object val;
        double d = 0;
    };
    // The record as a dict: the caller's own, or for the builder's copies a
    // shallow copy of `base`'s dict with `sets` applied, made when first
    // needed (most copies are only ever read through their typed fields).
    nb::handle dict() const;
    // A dict holding this record's fields that no copy sets (name, cid,
    // pips, traits, info, ...): the nearest one already made.
    nb::handle src_dict() const {
        const Card* c = this;
        while (!c->obj_.is_valid()) c = c->base;
        return c->obj_;
    }
    mutable nb::object obj_;
    const Card* base = nullptr;
    std::vector<Set> sets;
    std::string name;
    int name_id = -1;  // the arena's number for this name (copies share it)
    long long cid = 0;
    double wr = 0;
    bool has_v = false;
    double v = 0;
    bool has_wr_arch = false;
    bool has_wr_agg = false;
    double wr_agg = 0;
    double cmc = 0;
    long long cmc_i = 0;  // int(cmc or 0)
    bool is_creature = false, is_land = false;
    int role = 0;  // 1 removal, 2 sweeper, 3 trick, 0 anything else
    double iwd = 0;
    double stars = 0;  // 0 when none
    bool rare_or_mythic = false;
    // The parsed pips, shared by the builder's copies of the record.
    struct PipData {
        std::vector<std::pair<uint8_t, bool>> pips;  // (colour bits, generic)
        std::vector<lfcore::PipGroup> groups;
    };
    std::shared_ptr<const PipData> pd;
    bool pips_missing = false;  // None or absent
    const std::vector<lfcore::PipGroup>& groups() const { return pd->groups; }
    uint8_t fix = 0;  // fix_colors bits
    bool tapland = false;
    // The card model's prepared snapshot of the card's traits (shared by
    // the builder's copies, which hold the same traits and info objects).
    std::shared_ptr<void> prep;
    signed char prep_state = 0;  // 0 not tried, 1 prepared, -1 not preparable
    // Deferred errors.
    std::optional<FieldErr> e_name, e_cid, e_wr, e_cmc, e_pips, e_iwd;

    double val() const {  // the ranking value
        if (has_v) return v;
        if (e_wr) e_wr->raise();
        return wr;
    }
    double wr_checked() const {
        if (e_wr) e_wr->raise();
        return wr;
    }
    double agg() const { return has_wr_agg ? wr_agg : wr_checked(); }
    void need_rank() const {
        if (e_name) e_name->raise();
        if (e_cid) e_cid->raise();
    }
    long long cmc_int() const {
        if (e_cmc) e_cmc->raise();
        return cmc_i;
    }
    const std::vector<std::pair<uint8_t, bool>>& pip_list() const {
        if (e_pips) e_pips->raise();
        return pd->pips;
    }
    double payoff_scale() const { return has_wr_arch ? 0.5 : 1.0; }
};

// Cards in blocks of 64: one allocation per block rather than per card, and
// a card's address stays put as the store grows.
class CardStore {
public:
    Card& emplace_back() {
        if (n_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Card[]>(kBlock));
        Card& c = blocks_[n_ / kBlock][n_ % kBlock];
        ++n_;
        return c;
    }
    Card& emplace_back(Card&& c) { return emplace_back() = std::move(c); }
    void pop_back() {  // the last card, back to a blank one
        --n_;
        blocks_[n_ / kBlock][n_ % kBlock] = Card();
    }

private:
    static constexpr size_t kBlock = 64;
    std::vector<std::unique_ptr<Card[]>> blocks_;
    size_t n_ = 0;
};

// Owns every Card of one call; the same dict always maps to the same Card.
class Arena {
public:
    Card* of(nb::handle d);
    Card* adopt(nb::object d);  // a new dict made by the builder
    Card* insert(Card&& c);     // a typed copy made by the builder
    std::vector<Card*> list_of(nb::handle seq);
    size_t name_count() const { return names_.size(); }

private:
    CardStore store_;
    std::unordered_map<PyObject*, Card*> by_obj_;
    std::unordered_map<std::string, int> names_;
    void number(Card& c);
};

void parse_card(Card& c);

// Copies per name, by the arena's name numbers.
struct NameCounts {
    std::vector<long long> v;
    long long& at(const Card* c) {
        if (c->e_name) c->e_name->raise();
        if ((size_t)c->name_id >= v.size()) v.resize((size_t)c->name_id + 1, 0);
        return v[(size_t)c->name_id];
    }
    long long get(const Card* c) const {
        return (c->name_id >= 0 && (size_t)c->name_id < v.size()) ? v[(size_t)c->name_id] : 0;
    }
};

// A set of cards by identity for the few dozen cards of a deck: a sorted
// vector (no node per card).
class PtrSet {
public:
    PtrSet() = default;
    template <class It>
    PtrSet(It first, It last) : v_(first, last) {
        std::sort(v_.begin(), v_.end());
        v_.erase(std::unique(v_.begin(), v_.end()), v_.end());
    }
    bool count(const Card* c) const { return std::binary_search(v_.begin(), v_.end(), c); }
    void insert(const Card* c) {
        auto it = std::lower_bound(v_.begin(), v_.end(), c);
        if (it == v_.end() || *it != c) v_.insert(it, c);
    }

private:
    std::vector<const Card*> v_;
};

// std::stable_sort's order without its buffer for the deck-sized ranges
// sorted thousands of times per suggestion: a binary insertion sort (equal
// elements keep their order), std::stable_sort for longer ranges.
template <class It, class Less>
void stable_sort_small(It first, It last, Less less) {
    if (last - first > 128) {
        std::stable_sort(first, last, less);
        return;
    }
    for (It i = first; i != last; ++i) {
        It pos = std::upper_bound(first, i, *i, less);
        if (pos != i) std::rotate(pos, i, i + 1);
    }
}

// Sorting keys, total orders even for NaN values (a NaN sorts as the
// lowest value).
inline double ord(double x) { return std::isnan(x) ? -INFINITY : x; }
bool rank_less(const Card* a, const Card* b);        // best first
bool rank_worst_less(const Card* a, const Card* b);  // worst first
void sort_rank(std::vector<Card*>& v);
void sort_rank_worst(std::vector<Card*>& v);
bool remove_identity(std::vector<Card*>& seq, Card* item);  // false when absent

nb::list to_list(const std::vector<Card*>& v);

std::pair<nb::list, nb::list> resolve_picks(nb::handle picks, nb::handle ratings_cards, nb::handle traits);
// Rescored copies; with an arena, their typed Cards are registered too.
nb::object rescored(nb::handle cards, nb::handle archetype_data);
// The same copies as typed Cards of the arena (their dicts made when needed).
std::vector<Card*> rescored_cards(Arena& a, const std::vector<Card*>& cards, nb::handle archetype_data);

// A shallow copy of c's record with `kv` set, as a new Card (typed fields
// copied; callers update what they set).
Card* copy_card(Arena& a, Card* c, std::initializer_list<Card::Set> kv);

// ---------------------------------------------------------------- card model

#if __has_include("cardworth_capi.h")
#include "cardworth_capi.h"
#define LISTFORGE_HAVE_CARDWORTH_CAPI 1
#else
struct CardworthCAPI;
#endif

// A context for scoring candidates: a prepared one (no Python object) when
// the fast path holds for all its cards, else the Python context. `cards`
// must outlive it (a card outside them may need the Python context).
struct Ctx {
    nb::object py;
    void* prep = nullptr;
    const CardworthCAPI* api = nullptr;
    const std::vector<Card*>* cards = nullptr;
    Ctx() = default;
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;
    ~Ctx();
};

// The card model behind the alias DS. When DS is service.cardworth itself
// and its context and adjust are its own, the per-candidate calls go
// through its C-level entry point (prepared cards and contexts where the
// cards allow); otherwise through the Python attributes.
struct Model {
    nb::object ds;
    const CardworthCAPI* api = nullptr;
    // Operations are looked up on DS when first needed in a call, so a
    // missing one fails only the call that needs it.
    nb::object context_fn, adjust_fn;
    nb::object half, one;  // the two payoff scales as floats
    std::vector<void*> scratch;
    // Castability values of this call by the probability queries they ask
    // (the value is a pure function of them): the refinement trials and
    // splash variants of one pool ask the same ones again and again.
    lfcore::WordMemo cast_values;
    std::vector<lfcore::PMemo::Query> cast_q;
    // The expected curve of each profile scored in this call.
    struct CurveTarget {
        std::vector<std::pair<long long, long long>> curve;
        long long total;
        std::vector<std::pair<long long, long long>> expected;
    };
    std::vector<CurveTarget> curve_targets;
    const std::vector<std::pair<long long, long long>>& expected_curve(
        const std::vector<std::pair<long long, long long>>& curve, long long total);
    explicit Model(nb::object d) : ds(std::move(d)) {}
    nb::object context(const std::vector<Card*>& cards);
    nb::object adjust(Card* c, nb::handle ctx, double scale);
    double adjust_delta(Card* c, nb::handle ctx, double scale);
    // The scoring pair: same deltas as context + adjust_delta.
    void score_context(Ctx& out, const std::vector<Card*>& cards);
    double delta(Card* c, Ctx& ctx, double scale);

private:
    bool prepared(Card* c);
};
Model current_model();

// ---------------------------------------------------------------- profiles

struct Profile {
    std::string name;
    long long lands;
    std::vector<std::pair<long long, long long>> curve;  // bucket, weight
    long long creatures;
    bool has_max_tap = false;
    long long max_tap = 0;
};
const Profile* builtin_profile(const std::string& name);
Profile parse_profile(nb::handle d, bool need_max_tap);
// One entry of a mapping's items() as `k, v = kv` unpacks it (the
// interpreter's TypeError and ValueError for anything but two values).
std::pair<nb::object, nb::object> unpack_pair(nb::handle kv);

// ---------------------------------------------------------------- building

using Curve = std::array<long long, 6>;  // buckets 1..6
int bucket_of(const Card* c);
Curve curve_of(const std::vector<Card*>& picks);
nb::dict curve_dict(const Curve& c);
std::vector<std::pair<long long, long long>> scale_curve(const std::vector<std::pair<long long, long long>>& target,
                                                         long long total);

struct MainBuild {
    std::vector<Card*> picks;
    Curve curve{};
    long long creature_count = 0;
    std::vector<std::string> notes;
};
MainBuild build_main_smart(const std::vector<Card*>& playable, const Profile& p);

struct Viable {
    std::vector<std::string> names;
    long long cheap = 0, top = 0;
};
Viable viable_profiles(const std::vector<Card*>& playable);

std::vector<Card*> contextualize(Arena& a, Model& md, const std::vector<Card*>& playable);

// ---------------------------------------------------------------- mana

using Lands = std::vector<std::pair<std::string, long long>>;
Lands build_mana_base(const std::string& combo, const std::vector<Card*>& main_picks, const std::string& splash_colors,
                      const std::vector<Card*>& drafted, long long lands_total, long long splash_sources);
std::vector<lfcore::Unit> source_units(const Lands& lands, const std::vector<Card*>& used);
double castability(Card* c, const std::vector<lfcore::Unit>& units, long long deck = 40);
// A mana base as castability reads it for every card of one deck: its land
// count and, per colour set asked for, its sources (all, untapped).
struct ManaBase {
    explicit ManaBase(const std::vector<lfcore::Unit>& u);
    const std::vector<lfcore::Unit>& units;
    long long total = 0;
    long long sources(uint8_t opts, bool untapped) {
        if (opts > 31) return lfcore::sources_for(opts, units, untapped);
        long long& v = src_[untapped ? 1 : 0][opts];
        if (v < 0) v = lfcore::sources_for(opts, units, untapped);
        return v;
    }

private:
    long long src_[2][32];
};
double castability(Model& md, Card* c, ManaBase& mb, long long deck = 40);
[[noreturn]] void raise_perr(lfcore::PErr e);
double p_at_least(long long m, long long k, long long n, long long deck = 40);
std::string canonicalize(const std::string& combo);
uint8_t mask_of(const std::string& letters);

// ---------------------------------------------------------------- candidates

bool is_interaction(const Card* c);
std::pair<std::vector<Card*>, std::vector<std::string>> enforce_interaction_floor(
    const std::vector<Card*>& picks, const std::vector<Card*>& all_cards, bool& same);

struct Splash {
    std::string color;
    std::vector<Card*> cards;
    long long sources = 2;
    nb::object obj;  // the caller's record, when it came from one
};

struct Playable {
    std::vector<Card*> cards;
    nb::object list;  // the Python list handed out as `playable`
    nb::object get();
};

struct Candidate {
    nb::object src;  // the dict this came from, or the one built for it
    bool score_neg1 = false;
    double score = 0;
    std::string combo, base_combo, profile;
    std::vector<Card*> picks;
    std::shared_ptr<Playable> playable;
    std::vector<std::string> notes, build_notes;
    std::vector<Card*> used_lands;
    Lands lands;
    std::vector<lfcore::Unit> units;
    Curve curve{};
    long long creature_count = 0;
    std::shared_ptr<Splash> splash;
    bool has_pool_keys = false;
    nb::object pool_cheap, pool_top, had_splash_option;
    long long total_cards() const;
};

double score_candidate(Model& md, const std::vector<Card*>& picks, const Curve& curve, long long creature_count,
                       const Profile& profile, long long pool_size, const std::vector<lfcore::Unit>& units,
                       bool& neg1);
std::unique_ptr<Candidate> assemble(Model& md, const std::string& combo, const std::string& profile_name,
                                    const Profile& prof, const std::vector<Card*>& picks,
                                    std::shared_ptr<Playable> playable, const std::vector<std::string>& notes,
                                    const std::vector<Card*>& pool_lands, std::shared_ptr<Splash> splash,
                                    long long pool_size);
nb::dict candidate_dict(Candidate& c);

struct Counters {  // work done by one suggestion, for the benchmark
    unsigned long long assemblies = 0;
};
Counters& counters();

}  // namespace listforge

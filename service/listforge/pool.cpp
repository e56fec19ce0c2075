// Pool cards: reading the caller's records, pick resolution down the quality
// ladder, archetype rescoring, ranking keys and the pool context step.
#include <algorithm>

#include "listforge.hpp"
#include "pyerrors.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace listforge {

// Takes the pending Python error off the interpreter and stores it, so an error must be set when
// this is called. The shared pointer lets copies of a card carry the same stored error.
FieldErr capture_error() {
    FieldErr f;
    f.err = std::make_shared<nb::python_error>();
    return f;
}

// Builds an exception without throwing it: the error is set and captured at once, so none is
// pending on return.
FieldErr make_error(PyObject* type, const std::string& text) {
    PyErr_SetString(type, text.c_str());
    return capture_error();
}

namespace {

// mapping.get(key) for an object key.
nb::object getk(nb::handle mapping, nb::handle key) { return svc::mapping_get(mapping, key); }

// A dict value, absent as nullptr (borrowed).
PyObject* item(nb::handle d, PyObject* key) {
    if (PyDict_Check(d.ptr())) {
        // PyDict_GetItem suppresses errors during the lookup, so nullptr is not a reason to check
        // for a pending exception.
        PyObject* v = PyDict_GetItem(d.ptr(), key);
        return v;
    }
    return nullptr;
}

// Accepts floats and ints, including bool, which is an int subclass in Python. Any other type
// returns false and leaves out unchanged, so callers keep their default.
bool number_of(PyObject* o, double& out) {
    if (PyFloat_Check(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyLong_Check(o)) {
        out = PyLong_AsDouble(o);
        // -1.0 is also a valid result, so the error flag decides. An int too large for a double
        // throws here at once and isn't stored on the card.
        if (out == -1.0 && PyErr_Occurred()) throw nb::python_error();
        return true;
    }
    return false;
}

FieldErr type_err(const char* what, PyObject* o) {
    return make_error(PyExc_TypeError,
                      std::string(what) + " must be a number, not " + Py_TYPE(o)->tp_name);
}

// Accepts both forms of pip options: the text "WU" is read letter by letter, while other iterables
// contribute their one-letter elements. Both give mask 3, and unknown letters are ignored.
uint8_t letters_mask(nb::handle opts) {
    uint8_t m = 0;
    if (PyUnicode_Check(opts.ptr())) {
        auto s = svc::as_utf8(opts);
        for (char c : *s) {
            int i = lfcore::color_bit_index(c);
            if (i >= 0) m |= (uint8_t)(1u << i);
        }
        return m;
    }
    nb::object it = nb::steal(PyObject_GetIter(opts.ptr()));
    svc::check(it.is_valid());
    while (PyObject* x = PyIter_Next(it.ptr())) {
        nb::object xo = nb::steal(x);
        auto s = svc::as_utf8(xo);
        if (s && s->size() == 1) {
            int i = lfcore::color_bit_index((*s)[0]);
            if (i >= 0) m |= (uint8_t)(1u << i);
        }
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return m;
}

}  // namespace

// Reads a card's dict once into typed fields. A missing or mistyped field is mostly stored as an
// error on the card and not thrown, so a card with a bad field can still be used where that field
// isn't needed.
void parse_card(Card& c) {
    nb::handle d = c.obj_;
    if (!PyDict_Check(d.ptr())) svc::raise(PyExc_TypeError, "a pool card must be a dict");
    // Each field is held while it is read: its own methods (truth, get) may
    // change the card and drop it from there.
    nb::object held;
    // The returned pointer is valid until the next call of field, which replaces the held
    // reference; nothing below may keep o across two reads.
    auto field = [&](PyObject* key) {
        held = nb::borrow(item(d, key));
        return held.ptr();
    };
    PyObject* o;
    if (!(o = field(LF_KEY("name")))) c.e_name = make_error(PyExc_KeyError, "name");
    else if (auto s = svc::as_utf8(o)) c.name = *s;
    else c.e_name = make_error(PyExc_TypeError, "card name must be text");
    if (!(o = field(LF_KEY("cid")))) c.e_cid = make_error(PyExc_KeyError, "cid");
    else if (auto v = svc::as_int(o)) c.cid = *v;
    else c.e_cid = make_error(PyExc_TypeError, "cid must be an integer");
    o = field(LF_KEY("v"));
    if (o && o != Py_None) {
        if (number_of(o, c.v)) c.has_v = true;
        else c.e_wr = type_err("v", o);
    }
    if (!c.e_wr) {
        if (!(o = field(LF_KEY("wr")))) c.e_wr = make_error(PyExc_KeyError, "wr");
        else if (!number_of(o, c.wr)) c.e_wr = type_err("wr", o);
    }
    o = field(LF_KEY("wr_archetype"));
    // Only the presence of an archetype value is recorded; its number isn't needed, since
    // rescoring writes the same value into wr.
    c.has_wr_arch = o && o != Py_None;
    o = field(LF_KEY("wr_aggregate"));
    if (o && o != Py_None) {
        if (number_of(o, c.wr_agg)) c.has_wr_agg = true;
        else c.e_wr = type_err("wr_aggregate", o);
    }
    o = field(LF_KEY("cmc"));
    // A missing, None or zero cmc leaves the defaults in place and is no error.
    if (o && svc::truthy(o)) {
        if (PyFloat_Check(o)) {
            double x = PyFloat_AS_DOUBLE(o);
            // Casting NaN, infinity or a value outside the integer range to long long is undefined
            // in C++, so these are caught first. NaN becomes a ValueError and the others an
            // OverflowError, the types Python's int() uses for NaN and infinity.
            if (!std::isfinite(x) || std::fabs(x) > 9e15) {
                c.e_cmc = make_error(std::isnan(x) ? PyExc_ValueError : PyExc_OverflowError,
                                     "cannot convert float cmc to integer");
            } else {
                // Both forms are kept: a cmc of 2.5 gives cmc 2.5 and cmc_i 2.
                c.cmc = x;
                c.cmc_i = (long long)std::trunc(x);
            }
        } else if (auto v = svc::as_int(o)) {
            c.cmc = (double)*v;
            c.cmc_i = *v;
        } else {
            c.e_cmc = type_err("cmc", o);
        }
    }
    o = field(LF_KEY("info"));
    if (o && svc::truthy(o)) {
        nb::handle info(o);
        c.is_creature = svc::truthy(dget(info, LF_KEY("is_creature")));
        c.is_land = svc::truthy(dget(info, LF_KEY("is_land")));
        nb::object role = dget(info, LF_KEY("role"));
        // Roles become small codes so that later code needn't compare text. A role that isn't one
        // of the three words leaves the default.
        if (auto r = svc::as_utf8(role)) {
            if (*r == "removal") c.role = 1;
            else if (*r == "sweeper") c.role = 2;
            else if (*r == "trick") c.role = 3;
        }
    }
    o = field(LF_KEY("iwd"));
    // A mistyped iwd is stored as an error, whereas mistyped stars two lines below simply count as
    // 0.
    if (o && svc::truthy(o) && !number_of(o, c.iwd)) c.e_iwd = type_err("iwd", o);
    o = field(LF_KEY("stars"));
    if (o && svc::truthy(o) && !number_of(o, c.stars)) c.stars = 0;
    o = field(LF_KEY("rarity"));
    if (o && PyUnicode_Check(o)) {
        std::string r = svc::py_lower(*svc::as_utf8(o));
        c.rare_or_mythic = (r == "rare" || r == "mythic");
    }
    // The pip data sits behind a shared pointer, so copying a card shares its pips and groups and
    // doesn't duplicate the vectors.
    auto pd = std::make_shared<Card::PipData>();
    o = field(LF_KEY("pips"));
    // No pip list is different from an empty one: pips_missing makes build_mana_base derive the
    // pips from the cost, while an empty list means there are none.
    if (!o || o == Py_None) {
        c.pips_missing = true;
    } else if (svc::truthy(o)) {
        try {
            nb::object it = nb::steal(PyObject_GetIter(o));
            svc::check(it.is_valid());
            while (PyObject* p = PyIter_Next(it.ptr())) {
                nb::object po = nb::steal(p);
                nb::object fast = nb::steal(PySequence_Fast(p, "cannot unpack non-iterable pip"));
                svc::check(fast.is_valid());
                Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
                if (n != 2) {
                    // The messages follow those of Python's own two-value unpacking. The count is
                    // passed in both cases, but only the first format uses it.
                    PyErr_Format(PyExc_ValueError, n < 2 ? "not enough values to unpack (expected 2, got %zd)"
                                                         : "too many values to unpack (expected 2)",
                                 n);
                    throw nb::python_error();
                }
                nb::handle opts = PySequence_Fast_GET_ITEM(fast.ptr(), 0);
                nb::handle gen = PySequence_Fast_GET_ITEM(fast.ptr(), 1);
                pd->pips.emplace_back(letters_mask(opts), svc::truthy(gen));
            }
            if (PyErr_Occurred()) throw nb::python_error();
        } catch (nb::python_error& e) {
            // Only what `except Exception` would catch waits for a read:
            // an interrupt while reading the pips goes on at once.
            if (!svc::is_ordinary(e)) throw;
            // The caught error is put back on the interpreter so that capture_error can take it.
            // The pips read before the failure are dropped, so no partial list is ever visible.
            e.restore();
            c.e_pips = capture_error();
            pd->pips.clear();
        }
    }
    // Grouping must come before pd is moved into the card below, and it also runs for missing or
    // failed pips, which then have no groups.
    lfcore::group_pips(pd->pips, pd->groups);
    c.pd = std::move(pd);
    o = field(LF_KEY("fix_colors"));
    if (o && PyUnicode_Check(o)) {
        const std::string letters = *svc::as_utf8(o);  // the loop must not walk a destroyed temporary
        for (char ch : letters) {
            // Lower-case ASCII letters are raised by hand, 'w' (119) to 'W' (87). Separators and
            // other characters have no colour bit and are skipped.
            char u = (ch >= 'a' && ch <= 'z') ? (char)(ch - 32) : ch;
            int i = lfcore::color_bit_index(u);
            if (i >= 0) c.fix |= (uint8_t)(1u << i);
        }
    }
    o = field(LF_KEY("tapland"));
    c.tapland = o && svc::truthy(o);
}

// Gives one Card per dict object: the same dict passed twice yields the same pointer and is parsed
// once. Later changes to the dict are therefore not seen within the same arena.
Card* Arena::of(nb::handle d) {
    auto it = by_obj_.find(d.ptr());
    if (it != by_obj_.end()) return it->second;
    Card& c = store_.emplace_back();
    // The card holds a reference to its dict, which keeps the address used as map key from being
    // reused by another object while the entry exists.
    c.obj_ = nb::borrow(d);
    try {
        parse_card(c);
    } catch (...) {
        // The unfinished card is removed before the exception goes on. It is still the last
        // element, since parse_card adds nothing to the store, and by_obj_ doesn't know it yet.
        store_.pop_back();
        throw;
    }
    by_obj_[d.ptr()] = &c;
    number(c);
    return &c;
}

// Gives equal names the same small number, counted from 0 in order of first appearance. A card
// whose name couldn't be read gets none.
void Arena::number(Card& c) {
    if (c.e_name) return;
    auto it = names_.find(c.name);
    if (it == names_.end()) it = names_.emplace(c.name, (int)names_.size()).first;
    c.name_id = it->second;
}

Card* Arena::adopt(nb::object d) { return of(d); }

// Takes over a card built elsewhere, usually a copy. One without a dict of its own isn't entered
// in by_obj_, and a copy keeps the name_id of its source, so it needn't be numbered again.
Card* Arena::insert(Card&& c) {
    Card& s = store_.emplace_back(std::move(c));
    if (s.obj_.is_valid()) by_obj_[s.obj_.ptr()] = &s;
    if (s.name_id < 0) number(s);
    return &s;
}

// Keeps order and repeats: a dict that occurs twice gives the same Card pointer twice.
std::vector<Card*> Arena::list_of(nb::handle seq) {
    std::vector<Card*> out;
    nb::object it = nb::steal(PyObject_GetIter(seq.ptr()));
    svc::check(it.is_valid());
    while (PyObject* x = PyIter_Next(it.ptr())) {
        nb::object xo = nb::steal(x);
        out.push_back(of(xo));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

// Builds a copied card's dict when it is first asked for: the base's dict, built the same way if
// needed, is copied and the changed keys are applied on top. The result is kept, so typed fields
// changed after that don't reach it.
nb::handle Card::dict() const {
    if (!obj_.is_valid()) {
        // A shallow copy: nested values such as info and traits are the same objects in the source
        // and the copy.
        PyObject* nd = PyDict_Copy(base->dict().ptr());
        svc::check(nd != nullptr);
        nb::object d = nb::steal(nd);
        for (const Set& st : sets) {
            // An entry without an object carries its value as a plain double, so the Python float
            // is created only if the dict is really built.
            nb::object v = st.val.is_valid() ? st.val : nb::steal(PyFloat_FromDouble(st.d));
            svc::check(v.is_valid() && PyDict_SetItem(nd, st.key, v.ptr()) == 0);
        }
        obj_ = std::move(d);
    }
    return obj_;
}

Card* copy_card(Arena& a, Card* c, std::initializer_list<Card::Set> kv) {
    // Typed fields are those of the source; callers update what they set.
    Card tmp = *c;
    // Clearing obj_ is what makes dict() build a new one; without it the copy would return the
    // source's dict and the entries in kv would be lost. The base is a raw pointer, so the source
    // must live as long as the copy.
    tmp.obj_ = nb::object();
    tmp.base = c;
    tmp.sets.assign(kv.begin(), kv.end());
    return a.insert(std::move(tmp));
}

// Best first: higher value, then name, then cid, both ascending.
bool rank_less(const Card* a, const Card* b) {
    double va = ord(a->val()), vb = ord(b->val());
    a->need_rank();
    b->need_rank();
    if (va != vb) return va > vb;
    if (a->name != b->name) return a->name < b->name;
    return a->cid < b->cid;
}

// Not the reverse of rank_less: the value order flips, but ties are still broken by ascending name
// and cid. Two cards of equal value named A and B come out as A, B in both orders.
bool rank_worst_less(const Card* a, const Card* b) {
    double va = ord(a->val()), vb = ord(b->val());
    a->need_rank();
    b->need_rank();
    if (va != vb) return va < vb;
    if (a->name != b->name) return a->name < b->name;
    return a->cid < b->cid;
}

namespace {
// Keys are checked before sorting so a comparator never throws mid-sort.
void check_keys(const std::vector<Card*>& v) {
    for (const Card* c : v) {
        c->val();
        c->need_rank();
    }
}
}  // namespace

void sort_rank(std::vector<Card*>& v) {
    check_keys(v);
    stable_sort_small(v.begin(), v.end(), rank_less);
}

void sort_rank_worst(std::vector<Card*>& v) {
    check_keys(v);
    stable_sort_small(v.begin(), v.end(), rank_worst_less);
}

// Removes one element at most, by pointer if possible, and reports whether it found one. Two equal
// but separate copies are thus told apart as long as the exact card is in the list.
bool remove_identity(std::vector<Card*>& seq, Card* item) {
    for (size_t i = 0; i < seq.size(); ++i) {
        if (seq[i] == item) {
            seq.erase(seq.begin() + (long)i);
            return true;
        }
    }
    // The fallback compares by Python equality, which builds the dicts of copied cards, so it
    // costs far more than the pointer pass.
    for (size_t i = 0; i < seq.size(); ++i) {
        bool r = svc::compare(seq[i]->dict(), item->dict(), Py_EQ);
        if (r) {
            seq.erase(seq.begin() + (long)i);
            return true;
        }
    }
    return false;
}

nb::list to_list(const std::vector<Card*>& v) {
    PyObject* l = PyList_New((Py_ssize_t)v.size());
    svc::check(l != nullptr);
    for (size_t i = 0; i < v.size(); ++i) {
        PyObject* o = v[i]->dict().ptr();
        // PyList_SET_ITEM takes over a reference while dict() only lends one, hence the extra
        // count.
        Py_INCREF(o);
        PyList_SET_ITEM(l, (Py_ssize_t)i, o);
    }
    return nb::steal<nb::list>(l);
}

// ---------------------------------------------------------------- card model

Model current_model() {
    // Wraps the current DS object and, when its C table is usable, attaches it as md.api. The
    // other ways out return a model without api, which works through Python calls.
    Model md(mod_attr("DS"));
#ifdef LISTFORGE_HAVE_CARDWORTH_CAPI
    PyObject* cap = PyObject_GetAttrString(md.ds.ptr(), "_capi");
    if (!cap) {
        nb::python_error e;  // no entry point: the Python calls serve
        if (!svc::is_ordinary(e)) throw e;
        return md;
    }
    nb::object capo = nb::steal(cap);
    if (!PyCapsule_IsValid(cap, CARDWORTH_CAPI_NAME)) return md;
    auto* api = (const CardworthCAPI*)PyCapsule_GetPointer(cap, CARDWORTH_CAPI_NAME);
    // The version must match exactly, while the size may be larger than the struct known here, so
    // a table with fields appended at the end is still accepted.
    if (!api || api->version != CARDWORTH_CAPI_VERSION || api->size < sizeof(CardworthCAPI)) {
        PyErr_Clear();
        return md;
    }
    // Rebound operations are honoured: only the module's own take the fast path.
    nb::object ctx = md.ds.attr("context"), adj = md.ds.attr("adjust");
    // Both operations must be the originals. If just one was replaced, the model uses Python calls
    // for both, so a context and the adjustments made with it come from the same route.
    if (ctx.ptr() == api->py_context && adj.ptr() == api->py_adjust) md.api = api;
#endif
    return md;
}

nb::object Model::context(const std::vector<Card*>& cards) {
#ifdef LISTFORGE_HAVE_CARDWORTH_CAPI
    if (api) {
        PyObject* r = api->context(to_list(cards).ptr());
        if (!r) throw nb::python_error();
        return nb::steal(r);
    }
#endif
    // Looked up once per model and then reused, so rebinding DS.context takes effect with the next
    // current_model().
    if (!context_fn.is_valid()) context_fn = ds.attr("context");
    return context_fn(to_list(cards));
}

// Returns a (delta, notes) pair on both routes: the C route builds the tuple itself, the Python
// route passes on what adjust returns.
nb::object Model::adjust(Card* c, nb::handle ctx, double scale) {
#ifdef LISTFORGE_HAVE_CARDWORTH_CAPI
    if (api) {
        double d = 0;
        PyObject* notes = nullptr;
        if (api->adjust(c->dict().ptr(), ctx.ptr(), scale, &d, &notes) != 0) throw nb::python_error();
        return nb::make_tuple(nb::float_(d), nb::steal(notes));
    }
#endif
    // The function and the floats for the two payoff scales are made on first use and reused,
    // since this runs once per card. The exact comparisons below are sound because 0.5 and 1.0 are
    // represented exactly.
    if (!adjust_fn.is_valid()) {
        adjust_fn = ds.attr("adjust");
        half = nb::float_(0.5);
        one = nb::float_(1.0);
    }
    if (scale == 0.5) return adjust_fn(c->dict(), ctx, half);
    if (scale == 1.0) return adjust_fn(c->dict(), ctx, one);
    return adjust_fn(c->dict(), ctx, nb::float_(scale));
}

double Model::adjust_delta(Card* c, nb::handle ctx, double scale) {
#ifdef LISTFORGE_HAVE_CARDWORTH_CAPI
    if (api) {
        double d = 0;
        // The null pointer in place of notes shows that the caller wants the number alone.
        if (api->adjust(c->dict().ptr(), ctx.ptr(), scale, &d, nullptr) != 0) throw nb::python_error();
        return d;
    }
#endif
    nb::object r = adjust(c, ctx, scale);
    nb::object d;
    // A plain tuple is read directly; any other result goes through normal Python indexing, so a
    // replaced adjust may return a list or another sequence.
    if (PyTuple_CheckExact(r.ptr()) && PyTuple_GET_SIZE(r.ptr()) >= 1) d = nb::borrow(PyTuple_GET_ITEM(r.ptr(), 0));
    else d = r[0];
    double x = 0;
    if (PyFloat_Check(d.ptr())) return PyFloat_AS_DOUBLE(d.ptr());
    if (PyLong_Check(d.ptr())) {
        x = PyLong_AsDouble(d.ptr());
        if (x == -1.0 && PyErr_Occurred()) throw nb::python_error();
        return x;
    }
    svc::raise(PyExc_TypeError, "synergy delta must be a number");
}

Ctx::~Ctx() {
#ifdef LISTFORGE_HAVE_CARDWORTH_CAPI
    // prep belongs to this object and is released through the table that made it. score_context
    // sets api together with prep, so api is valid whenever prep is. Two Ctx objects must not
    // share one prep, or it would be released twice.
    if (prep) api->context_release(prep);
#endif
}

// Makes sure a card has a snapshot for the C route and says whether it may be used. prep_state is
// 0 before the first try, 1 when ready and -1 after a failure, so a card is tried once. Callers
// must have checked that api is set.
bool Model::prepared(Card* c) {
#ifdef LISTFORGE_HAVE_CARDWORTH_CAPI
    if (c->prep_state == 0 && c->base) {
        // A copy reads the same traits and info objects as its source: one
        // snapshot serves the whole line of copies.
        Card* b = const_cast<Card*>(c->base);
        // Recursion walks down the chain of copies to the card without a base. Afterwards the
        // state is 1 or -1, so the block below is skipped for the copy.
        prepared(b);
        c->prep = b->prep;
        c->prep_state = b->prep_state;
    }
    if (c->prep_state == 0) {
        void* p = api->card_prepare(c->src_dict().ptr());
        if (p) {
            const CardworthCAPI* a = api;
            // The deleter captures the table pointer and not the model, so a card may release its
            // snapshot after the model is gone.
            c->prep = std::shared_ptr<void>(p, [a](void* q) { a->card_release(q); });
            c->prep_state = 1;
        } else {
            // Not preparable (odd traits): this card's calls take the
            // unprepared path, which raises what the Python call would.
            if (PyErr_Occurred()) {
                nb::python_error e;
                if (!svc::is_ordinary(e)) throw e;
            }
            c->prep_state = -1;
        }
    }
    return c->prep_state == 1;
#else
    (void)c;
    return false;
#endif
}

// Scores a group of cards as the context for later delta() calls, and leaves either a prepared
// handle or a Python object in out.
void Model::score_context(Ctx& out, const std::vector<Card*>& cards) {
    // Only the address is kept, because delta() may need the cards again. The vector must outlive
    // the Ctx and stay unchanged.
    out.cards = &cards;
#ifdef LISTFORGE_HAVE_CARDWORTH_CAPI
    if (api) {
        scratch.clear();
        bool all = true;
        for (Card* c : cards) {
            // One card without a snapshot sends the whole group to the Python call at the end,
            // since the prepared context needs a snapshot of every card.
            if (!prepared(c)) {
                all = false;
                break;
            }
            scratch.push_back(c->prep.get());
        }
        if (all) {
            void* p = api->context_prepared(scratch.data(), scratch.size());
            if (!p) throw nb::python_error();
            out.prep = p;
            out.api = api;
            return;
        }
    }
#endif
    out.py = context(cards);
}

double Model::delta(Card* c, Ctx& ctx, double scale) {
#ifdef LISTFORGE_HAVE_CARDWORTH_CAPI
    // Three routes: a prepared card against a prepared context, an unprepared card against a
    // Python context, and the Python context alone when nothing was prepared.
    if (ctx.prep) {
        if (prepared(c)) return api->adjust_prepared(c->prep.get(), ctx.prep, scale);
        // A card that can't be prepared needs the context in Python form. It is built from the
        // remembered cards at the first such card and reused for the next ones.
        if (!ctx.py.is_valid()) ctx.py = context(*ctx.cards);
    }
#endif
    return adjust_delta(c, ctx.py, scale);
}

// ---------------------------------------------------------------- pool context

std::vector<Card*> contextualize(Arena& a, Model& md, const std::vector<Card*>& playable) {
    // Sorting and cutting happen on a copy, so the result below keeps the order of playable.
    std::vector<Card*> proxy = playable;
    for (Card* c : proxy) {
        // The two calls bring up bad values, names and ids before the sort, so the comparator can
        // read the fields directly.
        c->wr_checked();
        c->need_rank();
    }
    // Ranks by the raw wr and not by val(), so a v from an earlier run doesn't influence which
    // cards form the context.
    stable_sort_small(proxy.begin(), proxy.end(), [](const Card* x, const Card* y) {
        double va = ord(x->wr), vb = ord(y->wr);
        if (va != vb) return va > vb;
        if (x->name != y->name) return x->name < y->name;
        return x->cid < y->cid;
    });
    // Cards beyond the best 26 don't shape the context but are still scored against it below.
    if (proxy.size() > 26) proxy.resize(26);
    Ctx ctx;
    md.score_context(ctx, proxy);
    std::vector<Card*> out;
    out.reserve(playable.size());
    for (Card* c : playable) {
        double delta = md.delta(c, ctx, c->payoff_scale());
        // Built on wr and not on an existing v, so running this again replaces the adjustment and
        // doesn't add it twice. A wr of 56 with a delta of 1.5 gives 57.5.
        double v = c->wr + delta;
        Card* cp = copy_card(a, c, {{LF_KEY("v"), nb::object(), v}});
        cp->has_v = true;
        // The typed fields have to be set along with the dict entry: ranking reads v from here,
        // while Python reads the key from the dict built later.
        cp->v = v;
        out.push_back(cp);
    }
    return out;
}

// ---------------------------------------------------------------- resolution

namespace {

// Knows the four upper-case letters; anything else, including the empty text used when no rarity
// was found, becomes None.
nb::object rarity_word(nb::handle letter) {
    auto s = svc::as_utf8(letter);
    if (!s) return nb::none();
    if (*s == "C") return nb::str("common");
    if (*s == "U") return nb::str("uncommon");
    if (*s == "R") return nb::str("rare");
    if (*s == "M") return nb::str("mythic");
    return nb::none();
}

// Any falsy value, None included, becomes empty text, so callers can rely on a string.
nb::object upper_or_empty(nb::object v) {
    if (!svc::truthy(v)) return nb::str("");
    return v.attr("upper")();
}

}  // namespace

// Turns picked ids into records, split into spells and lands. The value comes from a ladder:
// measured win rate, blended with a prior where the sample size is known, then a prior from pick
// position, then a prior from the card's traits.
std::pair<nb::list, nb::list> resolve_picks(nb::handle picks, nb::handle ratings_cards, nb::handle traits_in) {
    nb::list spells, lands;
    nb::object traits = svc::truthy(traits_in) ? nb::borrow(traits_in) : nb::object(nb::dict());
    nb::object ds = mod_attr("DS");
    nb::object rows = nb::steal(PySequence_List(nb::object(ratings_cards.attr("values")()).ptr()));
    svc::check(rows.is_valid());
    // Computed once over the whole ratings table and used for each pick. A result of None switches
    // the pick-position step off.
    nb::object ata_st = ds.attr("ata_stats")(rows);
    // Each operation is looked up on DS when first needed in the call.
    nb::object f_rarity, f_text, f_ata, f_blend;
    auto op = [&](nb::object& f, const char* name) -> nb::object& {
        if (!f.is_valid()) f = ds.attr(name);
        return f;
    };
    nb::object lookup = mod_attr("lookup_local");
    nb::object pips_fn = mod_attr("pips_or_colors");
    nb::object empty_str = nb::str("");

    nb::object it = nb::steal(PyObject_GetIter(picks.ptr()));
    svc::check(it.is_valid());
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object pick = nb::steal(raw);
        nb::object cid = nb::steal(PyNumber_Long(pick.ptr()));  // int(pick)
        if (!cid.is_valid()) throw nb::python_error();
        nb::object info = lookup(cid);
        if (!svc::truthy(info)) info = nb::dict();
        nb::object name = dget(info, LF_KEY("name"));
        // An id without a known name is left out silently, so the two lists together can be
        // shorter than picks.
        if (!svc::truthy(name)) continue;
        nb::object rating = getk(ratings_cards, name);
        if (!svc::truthy(rating)) rating = nb::dict();
        nb::object tr = getk(traits, name);
        nb::object colors = upper_or_empty(dget(info, LF_KEY("colors")));
        nb::object mana_cost = dget(info, LF_KEY("mana_cost"), empty_str);
        // The rating's rarity is asked first, then the one in info, and empty text stands for
        // neither.
        nb::object rarity_l = op(f_rarity, "rarity_letter")(dget(rating, LF_KEY("rarity")));
        if (!svc::truthy(rarity_l)) {
            rarity_l = dget(info, LF_KEY("rarity"));
            if (!svc::truthy(rarity_l)) rarity_l = empty_str;
        }
        nb::object pips = pips_fn(mana_cost, colors);
        // Gold: plain one-colour pips of at least two colours.
        uint8_t seen = 0;
        {
            nb::object pit = nb::steal(PyObject_GetIter(pips.ptr()));
            svc::check(pit.is_valid());
            std::vector<nb::object> singles;
            bool gold = false;
            while (PyObject* p = PyIter_Next(pit.ptr())) {
                nb::object po = nb::steal(p);
                nb::object fast = nb::steal(PySequence_Fast(p, "cannot unpack non-iterable pip"));
                svc::check(fast.is_valid());
                if (PySequence_Fast_GET_SIZE(fast.ptr()) != 2)
                    svc::raise(PyExc_ValueError, "a pip must be a pair");
                nb::handle opts = PySequence_Fast_GET_ITEM(fast.ptr(), 0);
                nb::handle gen = PySequence_Fast_GET_ITEM(fast.ptr(), 1);
                if (svc::truthy(gen)) continue;
                Py_ssize_t n = PyObject_Length(opts.ptr());
                if (n < 0) throw nb::python_error();
                // A pip with several options doesn't count towards gold. Pips {W} and {U} make a
                // card gold; a single {W, U} pip or two {W} pips don't.
                if (n != 1) continue;
                nb::object one = nb::steal(PyObject_GetIter(opts.ptr()));
                svc::check(one.is_valid());
                nb::object letter = nb::steal(PyIter_Next(one.ptr()));
                // A null item without an error means the options yielded nothing although their
                // length was 1, so the pip is skipped.
                if (!letter.is_valid()) {
                    if (PyErr_Occurred()) throw nb::python_error();
                    continue;
                }
                bool dup = false;
                for (auto& s : singles) {
                    // Letters are compared with Python equality, and a repeated one isn't stored,
                    // so singles counts distinct colours.
                    bool r = svc::compare(s, letter, Py_EQ);
                    if (r) dup = true;
                }
                if (!dup) singles.push_back(letter);
            }
            if (PyErr_Occurred()) throw nb::python_error();
            gold = singles.size() >= 2;
            seen = gold ? 1 : 0;
        }
        nb::object cmc = dget(info, LF_KEY("cmc"), nb::int_(0));
        nb::object prior = op(f_text, "text_prior")(tr, rarity_l, cmc, nb::bool_(seen != 0));
        nb::object ata = dget(rating, LF_KEY("ata"));
        bool has_ata = false;
        // The pick position counts only if it is a real number above 0 and statistics exist; the
        // prior from traits is then replaced by the one from position.
        if ((PyLong_Check(ata.ptr()) || PyFloat_Check(ata.ptr())) && !ata_st.is_none()) {
            bool r = svc::compare(ata, nb::int_(0), Py_GT);
            has_ata = r == 1;
        }
        if (has_ata) prior = op(f_ata, "ata_prior")(ata, ata_st);
        nb::object gih = dget(rating, LF_KEY("gih_wr"));
        nb::object wr;
        const char* src;
        // A win rate of 0 or None counts as no data and falls to the next step of the ladder.
        if (svc::truthy(gih)) {
            nb::object n = dget(rating, LF_KEY("n_gih"));
            if (n.is_none()) {
                nb::object ng = dget(rating, LF_KEY("n_games"));
                if (!ng.is_none()) {
                    // Without a count of games in hand, 55% of the games played stands in for it:
                    // 1000 games give about 550.
                    PyObject* prod = PyNumber_Multiply(nb::float_(0.55).ptr(), ng.ptr());
                    svc::check(prod != nullptr);
                    n = nb::steal(prod);
                }
            }
            // With no sample size at all there is no weight for the blend, so the measured rate is
            // used as it is.
            wr = n.is_none() ? gih : nb::object(op(f_blend, "blend")(gih, n, prior));
            src = "wr";
        } else if (has_ata) {
            wr = prior;
            src = "ata";
        } else {
            wr = prior;
            src = "est";
        }
        nb::object rarity = dget(rating, LF_KEY("rarity"));
        if (!svc::truthy(rarity)) rarity = rarity_word(rarity_l);
        nb::object iwd = dget(rating, LF_KEY("iwd"));
        if (!svc::truthy(iwd)) iwd = nb::int_(0);

        // Sixteen fits the largest record: 14 common keys plus the two that lands add.
        nb::dict rec = presized_dict(16);
        put(rec, LF_KEY("cid"), cid);
        put(rec, LF_KEY("name"), name);
        put(rec, LF_KEY("info"), info);
        put(rec, LF_KEY("wr"), wr);
        // Marks both prior-based sources, "ata" and "est", as estimates.
        put(rec, LF_KEY("wr_estimated"), nb::bool_(std::string(src) != "wr"));
        put(rec, LF_KEY("value_src"), nb::str(src));
        put(rec, LF_KEY("iwd"), iwd);
        put(rec, LF_KEY("stars"), dget(rating, LF_KEY("stars")));
        put(rec, LF_KEY("rarity"), rarity);
        put(rec, LF_KEY("colors"), colors);
        put(rec, LF_KEY("cmc"), cmc);
        put(rec, LF_KEY("mana_cost"), mana_cost);
        put(rec, LF_KEY("pips"), pips);
        put(rec, LF_KEY("traits"), tr);
        if (svc::truthy(dget(info, LF_KEY("is_land")))) {
            // A land's own colours come first and land_colors fills in when they are empty.
            // parse_card reads the resulting text as the land's fix mask.
            nb::object fc = dget(info, LF_KEY("colors"));
            if (!svc::truthy(fc)) fc = dget(info, LF_KEY("land_colors"));
            put(rec, LF_KEY("fix_colors"), upper_or_empty(fc));
            // A land that enters tapped under a condition is treated as a tapped land too.
            rec[nb::handle(LF_KEY("tapland"))] = nb::bool_(svc::truthy(dget(info, LF_KEY("tapland"))) ||
                                       svc::truthy(dget(info, LF_KEY("tapcond"))));
            lands.append(rec);
        } else {
            spells.append(rec);
        }
    }
    if (PyErr_Occurred()) throw nb::python_error();
    // The function registered in init_pool, so the order is name, then cid, whatever the order of
    // the picks.
    nb::object key = mod_attr("_name_cid_key");
    spells.attr("sort")("key"_a = key);
    lands.attr("sort")("key"_a = key);
    return {spells, lands};
}

// The dict version of rescoring; rescored_cards does the same on typed cards, and a change to one
// must be made in the other. Without archetype data it returns the very object passed in and not a
// copy.
nb::object rescored(nb::handle cards, nb::handle archetype_data) {
    if (!svc::truthy(archetype_data)) return nb::borrow(cards);
    nb::object arch_cards = dget(archetype_data, LF_KEY("cards"));
    if (!svc::truthy(arch_cards)) arch_cards = nb::dict();
    nb::list out;
    nb::object zero = nb::int_(0), fifty = nb::int_(50);
    nb::object it = nb::steal(PyObject_GetIter(cards.ptr()));
    svc::check(it.is_valid());
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object c = nb::steal(raw);
        nb::object arch = getk(arch_cards, c["name"]);
        if (!svc::truthy(arch)) arch = nb::dict();
        nb::object arch_wr = dget(arch, LF_KEY("gih_wr"));
        nb::object arch_n = dget(arch, LF_KEY("n_games"));
        if (!svc::truthy(arch_n)) arch_n = zero;
        // The old value is read before it may be overwritten and is kept as wr_aggregate below.
        nb::object wr = c["wr"];
        PyObject* nd = PyDict_Copy(c.ptr());
        svc::check(nd != nullptr);
        nb::object d = nb::steal(nd);
        bool take = false;
        if (!arch_wr.is_none()) {
            // The threshold is inclusive: 50 games take the archetype's rate, 49 keep the old one.
            // A missing count was set to 0 above and so never qualifies.
            bool r = svc::compare(arch_n, fifty, Py_GE);
            take = r == 1;
        }
        if (take) {
            d["wr"] = arch_wr;
            d["wr_estimated"] = nb::bool_(false);
            d["value_src"] = "wr";
            d["wr_archetype"] = arch_wr;
        } else {
            // An explicit None also clears a value left by an earlier rescoring, which
            // _payoff_scale would otherwise read as 0.5.
            d["wr_archetype"] = nb::none();
        }
        d["wr_aggregate"] = wr;
        // The count is recorded even when it was too small for the rate to be used.
        d["n_games_archetype"] = arch_n;
        out.append(d);
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

std::vector<Card*> rescored_cards(Arena& a, const std::vector<Card*>& cards, nb::handle archetype_data) {
    // Returns the same pointers, so callers that go on to change cards would change the originals
    // here.
    if (!svc::truthy(archetype_data)) return cards;
    nb::object arch_cards = dget(archetype_data, LF_KEY("cards"));
    if (!svc::truthy(arch_cards)) arch_cards = nb::dict();
    std::vector<Card*> out;
    out.reserve(cards.size());
    nb::object zero = nb::int_(0), fifty = nb::int_(50);
    nb::object no = nb::bool_(false), src_wr = nb::borrow(LF_KEY("wr")), none = nb::none();
    for (Card* src : cards) {
        // The reads (and their errors) of rescored(), in its order.
        nb::handle c = src->dict();
        nb::object arch = getk(arch_cards, item_of(c, LF_KEY("name")));
        if (!svc::truthy(arch)) arch = nb::dict();
        nb::object arch_wr = dget(arch, LF_KEY("gih_wr"));
        nb::object arch_n = dget(arch, LF_KEY("n_games"));
        if (!svc::truthy(arch_n)) arch_n = zero;
        nb::object wr = item_of(c, LF_KEY("wr"));
        bool take = false;
        if (!arch_wr.is_none()) {
            bool r = svc::compare(arch_n, fifty, Py_GE);
            take = r == 1;
        }
        // Typed copy of the source, with the fields that changed.
        Card tmp = *src;
        tmp.obj_ = nb::object();
        tmp.base = src;
        // The source's own changes must go, because they arrive through the base's dict. Room for
        // six entries covers the longest case, four for a taken rate plus the two common ones.
        tmp.sets.clear();
        tmp.sets.reserve(6);
        if (take) {
            tmp.sets.push_back({LF_KEY("wr"), arch_wr});
            tmp.sets.push_back({LF_KEY("wr_estimated"), no});
            tmp.sets.push_back({LF_KEY("value_src"), src_wr});
            tmp.sets.push_back({LF_KEY("wr_archetype"), arch_wr});
        } else {
            tmp.sets.push_back({LF_KEY("wr_archetype"), none});
        }
        tmp.sets.push_back({LF_KEY("wr_aggregate"), wr});
        tmp.sets.push_back({LF_KEY("n_games_archetype"), arch_n});
        tmp.has_wr_arch = take;
        tmp.has_wr_agg = true;
        // The typed fields mirror the entries above. An existing v isn't touched, so it would
        // still outrank the new wr until contextualize computes it again.
        tmp.wr_agg = src->wr;
        if (src->e_wr) tmp.e_wr = src->e_wr;
        if (take) {
            double x = 0;
            if (number_of(arch_wr.ptr(), x)) {
                tmp.wr = x;
                // The new number makes an error about the old wr obsolete, but the error is
                // cleared only on a card without a v of its own.
                if (!tmp.has_v) tmp.e_wr.reset();
            } else {
                // Stored and not thrown, as in parse_card, so the failure appears when the value
                // is read.
                tmp.e_wr = type_err("wr", arch_wr.ptr());
            }
        }
        out.push_back(a.insert(std::move(tmp)));
    }
    return out;
}

void init_pool(nb::module_& m) {
    m.def(
        "_name_cid_key", [](nb::handle c) { return nb::make_tuple(c["name"], c["cid"]); }, "c"_a,
        nb::sig("def _name_cid_key(c: dict) -> tuple"), "Sort key of resolved cards: name, then catalogue id.");
    m.def(
        "_resolve_picks",
        [](nb::handle picks, nb::handle ratings_cards, nb::handle traits) {
            auto [s, l] = resolve_picks(picks, ratings_cards, traits);
            return nb::make_tuple(s, l);
        },
        "picks"_a, "ratings_cards"_a, "traits"_a = nb::none(),
        nb::sig("def _resolve_picks(picks: list[int], ratings_cards: dict, traits: dict | None = None) "
                "-> tuple[list[dict], list[dict]]"),
        "The picked catalogue ids as pool cards: (spells, lands), each sorted by name and id.");
    m.def(
        "_rescored_for_archetype", [](nb::handle cards, nb::handle data) { return rescored(cards, data); },
        "cards"_a, "archetype_data"_a.none(),
        nb::sig("def _rescored_for_archetype(cards: list[dict], archetype_data: dict | None) -> list[dict]"),
        "Copies of `cards` valued on one colour pair's table where it has 50 games of a card.");
    m.def(
        "_val",
        [](nb::handle c) {
            Arena a;
            return a.of(c)->val();
        },
        "c"_a, nb::sig("def _val(c: dict) -> float"), "The ranking value: the context value when set, else wr.");
    m.def(
        "_rank",
        [](nb::handle c) {
            nb::object v = dget(c, LF_KEY("v"));
            // Tested for None and not for truth, so a context value of 0 is still used. The sign
            // is flipped below so that an ascending Python sort puts the best card first, with
            // name and cid still ascending.
            if (v.is_none()) v = c["wr"];
            return nb::make_tuple(nb::steal(PyNumber_Negative(v.ptr())), c["name"], c["cid"]);
        },
        "c"_a, nb::sig("def _rank(c: dict) -> tuple"), "Best-first sort key.");
    m.def(
        "_rank_worst",
        [](nb::handle c) {
            nb::object v = dget(c, LF_KEY("v"));
            if (v.is_none()) v = c["wr"];
            return nb::make_tuple(v, c["name"], c["cid"]);
        },
        "c"_a, nb::sig("def _rank_worst(c: dict) -> tuple"), "Worst-first sort key.");
    m.def(
        "_remove_identity",
        [](nb::list seq, nb::handle item) {
            Py_ssize_t n = PyList_GET_SIZE(seq.ptr());
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (PyList_GET_ITEM(seq.ptr(), i) == item.ptr()) {
                    // Deleting shifts the later items, so the loop ends right here and the n taken
                    // at the start is never used again.
                    svc::check(PySequence_DelItem(seq.ptr(), i) == 0);
                    return;
                }
            }
            // list.remove raises ValueError when nothing is equal, whereas the C++ remove_identity
            // returns false.
            seq.attr("remove")(item);
        },
        "seq"_a, "item"_a, nb::sig("def _remove_identity(seq: list, item: dict) -> None"),
        "Removes `item` itself from `seq` (else the first equal element).");
    m.def(
        "_payoff_scale",
        [](nb::handle c) {
            nb::object w = dget(c, LF_KEY("wr_archetype"));
            return w.is_none() ? 1.0 : 0.5;
        },
        "c"_a, nb::sig("def _payoff_scale(c: dict) -> float"),
        "0.5 for a card valued on an archetype table, else 1.0.");
    m.def(
        "_contextualize",
        [](nb::handle playable) {
            Arena a;
            // Fetched anew in each call, so a DS whose operations were replaced between calls is
            // respected.
            Model md = current_model();
            // The list takes its own references to the dicts, which therefore outlive the arena
            // that ends with this call.
            return to_list(contextualize(a, md, a.list_of(playable)));
        },
        "playable"_a, nb::sig("def _contextualize(playable: list[dict]) -> list[dict]"),
        "Copies of the cards with their context value `v` against the pool's best 26.");
}

}  // namespace listforge

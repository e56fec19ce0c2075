// The synergy model: what a card list provides and rewards (context), and
// one card's win-rate change inside it (adjust), with the notes that make
// it up; plus the C-level entry point of both for deck construction.
//
// adjust runs per candidate deck thousands of times: it reads the card's
// record and the context's two mappings in place, keeps numbers as C
// doubles (ints only where the plain expression would keep an int), and
// builds no Python object the result does not hold.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <nanobind/stl/string.h>

#include "cardworth.hpp"
#include "cardworth_capi.h"

namespace cardworth {

double blend_d(double wr, double n, double prior);
double ata_prior_d(double ata, double mean, double sd);

namespace {

// A tau is the support at which the curve 1 - exp(-x/tau) reaches about 63 percent; a larger one
// means the axis needs more cards to fill up.
constexpr double TAU_TRIBE = 5.0;
// The support at which a payoff is neutral: below it the payoff costs win rate, above it the
// payoff gains.
constexpr double REF_SUPPORT = 4.0;
constexpr double PAYOFF_MAX = 0.03;
constexpr double ENABLER_MAX = 0.01;
// Limits of one card's summed change, applied after all payoffs and enablers. They are not
// symmetric, so a card can lose slightly more than it can gain.
constexpr double CARD_CAP_UP = 0.03;
constexpr double CARD_CAP_DOWN = 0.035;

// Through a pointer, so no constant is folded with another exp than the
// interpreter's math.exp.
double (*volatile g_exp)(double) = static_cast<double (*)(double)>(::exp);

PyObject* g_tau = nullptr;       // _TAU
PyObject* g_ref = nullptr;       // _REF_BY_AXIS
PyObject* g_tribe_keys = nullptr;  // subtype str -> "tribe:" + lower
PyObject *K_TRAITS, *K_INFO, *K_G, *K_W, *K_T, *K_SUB, *K_WT, *K_IS_CREATURE, *K_C, *K_SUPPLY, *K_DEMAND,
    *K_PAYOFF, *K_ENABLER, *K_TRIBE;
PyObject* g_py_context = nullptr;
PyObject* g_py_adjust = nullptr;

// Owns one reference: the constructor takes it over without an increment and the destructor gives
// it back. Copying is disabled because two owners would release it twice; the move empties its
// source, which lets a vector grow.
struct Ref {
    PyObject* o = nullptr;
    Ref() = default;
    explicit Ref(PyObject* p) : o(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& r) noexcept : o(r.o) { r.o = nullptr; }
    ~Ref() { Py_XDECREF(o); }
};

// One axis weight: key and value as the record holds them (owned).
struct Entry {
    // The references are counted by the Axes that holds the entry, not by Entry itself, so copying
    // one changes no count. The hash is kept so that later lookups need not compute it again.
    PyObject* key;
    PyObject* val;
    Py_hash_t hash;
};

// Axis -> weight in insertion order; a card has a handful, kept inline.
struct Axes {
    // Entries 0 to 11 live in the array and entry 12 is more[0]. Array places at n and beyond are
    // uninitialised, so n bounds all walks.
    static constexpr size_t kInline = 12;
    Entry inl[kInline];
    std::vector<Entry> more;
    size_t n = 0;
    Axes() = default;
    Axes(const Axes&) = delete;
    Axes& operator=(const Axes&) = delete;
    ~Axes() {
        for (size_t i = 0; i < n; ++i) {
            Py_DECREF(at(i).key);
            Py_DECREF(at(i).val);
        }
    }
    Entry& at(size_t i) { return i < kInline ? inl[i] : more[i - kInline]; }
    const Entry& at(size_t i) const { return i < kInline ? inl[i] : more[i - kInline]; }
    size_t size() const { return n; }
    // Index of `k` (dict-key equality), or -1.
    Py_ssize_t find(PyObject* k, Py_hash_t h) const {
        // Identity is tried over all entries first because it costs no comparison and axis names
        // are mostly interned. Only then are entries with the same hash compared, which for
        // unusual key types can run Python code.
        for (size_t i = 0; i < n; ++i)
            if (at(i).key == k) return (Py_ssize_t)i;
        for (size_t i = 0; i < n; ++i) {
            const Entry& e = at(i);
            if (e.hash != h) continue;
            bool eq = svc::compare(e.key, k, Py_EQ);
            if (eq) return (Py_ssize_t)i;
        }
        return -1;
    }
    // d[k] = v: a new key goes last, a present one keeps its place.
    void set(PyObject* k, PyObject* v) {
        Py_hash_t h = PyObject_Hash(k);
        if (h == -1) throw nb::python_error();
        Py_ssize_t i = find(k, h);
        // The new value is secured before the old one is released, which also holds when both are
        // the same object.
        Py_INCREF(v);
        if (i >= 0) {
            // Py_SETREF stores the new value before dropping the old one, so code run by the old
            // value's release never sees a dead pointer.
            Py_SETREF(at((size_t)i).val, v);
            return;
        }
        Py_INCREF(k);
        if (n < kInline) inl[n] = Entry{k, v, h};
        else more.push_back(Entry{k, v, h});
        ++n;
    }
};


// The (key, value) pairs of a mapping, in order, as a snapshot.
void items_into(nb::handle m, Axes& out) {
    // Only an exact dict is walked directly; a subclass may override items(), so it takes the
    // general path at the end.
    if (PyDict_CheckExact(m.ptr())) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        // Exact str keys compare without running Python code, so the dict
        // cannot change under the walk; other keys are walked on a copy.
        bool plain = true;
        while (PyDict_Next(m.ptr(), &pos, &k, &v))
            if (!PyUnicode_CheckExact(k)) {
                plain = false;
                break;
            }
        pos = 0;
        // The empty target matters too: keys already in it might be of a type whose comparison
        // runs Python code during the walk.
        if (plain && out.size() == 0) {
            while (PyDict_Next(m.ptr(), &pos, &k, &v)) out.set(k, v);
            return;
        }
        pos = 0;
        // The copy owns its references, so keys and values survive even if a comparison inside set
        // changes the dict.
        std::vector<std::pair<PyObject*, PyObject*>> snap;
        while (PyDict_Next(m.ptr(), &pos, &k, &v)) {
            Py_INCREF(k);
            Py_INCREF(v);
            snap.emplace_back(k, v);
        }
        size_t i = 0;
        try {
            for (; i < snap.size(); ++i) {
                out.set(snap[i].first, snap[i].second);
                Py_DECREF(snap[i].first);
                Py_DECREF(snap[i].second);
            }
        } catch (...) {
            // When set throws at index i, the pair i has not been released yet, so cleaning up
            // starts at i and not after it.
            for (; i < snap.size(); ++i) {
                Py_DECREF(snap[i].first);
                Py_DECREF(snap[i].second);
            }
            throw;
        }
        return;
    }
    nb::object its = m.attr("items")();
    for (nb::handle kv : its) {
        nb::object k = kv[0], v = kv[1];
        out.set(k.ptr(), v.ptr());
    }
}

// Subtype string -> tribal key, remembered per string object (both held).
struct TribeSlot {
    PyObject* sub = nullptr;
    PyObject* key = nullptr;
};
// A direct-mapped cache in front of g_tribe_keys, indexed by the string's address without its low
// four bits. Addresses 0x1000 and 0x2000 both fall into slot 0, so the later one evicts the
// earlier, which costs only a dict lookup next time.
TribeSlot g_tribe_slots[256];

// "tribe:" + s.lower(), interned and cached per subtype string.
nb::object tribe_key_slow(nb::handle s);
nb::object tribe_key(nb::handle s) {
    if (!PyUnicode_CheckExact(s.ptr())) return tribe_key_slow(s);
    TribeSlot& slot = g_tribe_slots[((uintptr_t)s.ptr() >> 4) & 255];
    // Comparing addresses is enough because the slot holds a reference to the string: while it is
    // remembered, no other object can have its address.
    if (slot.sub == s.ptr()) return nb::borrow(slot.key);
    nb::object k = tribe_key_slow(s);
    // The new references are taken before the old ones are dropped, and the slot changes only
    // after tribe_key_slow has succeeded.
    Py_INCREF(s.ptr());
    Py_INCREF(k.ptr());
    Py_XDECREF(slot.sub);
    Py_XDECREF(slot.key);
    slot.sub = s.ptr();
    slot.key = k.ptr();
    return k;
}

// The second cache level, keyed by the text instead of the address. Subclasses of str bypass it,
// since their hash, equality or lower() may be overridden.
nb::object tribe_key_slow(nb::handle s) {
    if (PyUnicode_CheckExact(s.ptr())) {
        PyObject* k = nullptr;
        // Returns 1 with a new reference, 0 when missing and -1 on error, so a hit is stolen and
        // not borrowed.
        int r = PyDict_GetItemRef(g_tribe_keys, s.ptr(), &k);
        if (r < 0) throw nb::python_error();
        if (r) return nb::steal(k);
    }
    nb::object low = s.attr("lower")();
    PyObject* kp = PyUnicode_Concat(K_TRIBE, low.ptr());
    if (!kp) throw nb::python_error();
    // Interning may swap kp for an existing equal string, so ownership passes to key only
    // afterwards. "Elf" and "elf" thus share one "tribe:elf" object, and the identity tests in
    // Axes, Sums and PSums hit.
    PyUnicode_InternInPlace(&kp);
    nb::object key = nb::steal(kp);
    if (PyUnicode_CheckExact(s.ptr())) {
        // Creature types are a few hundred words; junk only costs rebuilds.
        if (PyDict_GET_SIZE(g_tribe_keys) > 4096) PyDict_Clear(g_tribe_keys);
        if (PyDict_SetItem(g_tribe_keys, s.ptr(), key.ptr()) < 0) throw nb::python_error();
    }
    return key;
}

// Returns a borrowed reference to one shared 1.0, the weight of a tribal axis; Axes::set takes its
// own reference.
PyObject* one() {
    static PyObject* v = PyFloat_FromDouble(1.0);
    return v;
}

bool contains_c(nb::handle t) {
    if (!is_set(t)) return false;
    int r = PySequence_Contains(t.ptr(), K_C);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// _gives / _wants of a card into `g` / `w` (either may be null).
bool key_is(PyObject* k, const char* lit, Py_ssize_t len) {
    // Valid for ASCII strings only: they store one byte per character, so the character length is
    // also the length for memcmp. walk_traits checks this before calling.
    return PyUnicode_GET_LENGTH(k) == len && memcmp(PyUnicode_DATA(k), lit, (size_t)len) == 0;
}

// The record's g, w, t, sub and wt in one walk over an exact dict whose keys
// are all exact ASCII str (what .get would find); false for anything else.
bool walk_traits(nb::handle traits, nb::object out[5]) {
    // The results go to out as g, w, t, sub, wt, and read_card uses these positions. Missing
    // fields become None. On false, out is untouched and the caller reads each field through
    // mapping_get.
    if (!PyDict_CheckExact(traits.ptr())) return false;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    PyObject* found[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    while (PyDict_Next(traits.ptr(), &pos, &k, &v)) {
        // A single key of another kind ends the walk, even one that is not wanted here, because it
        // might compare equal to a wanted name through its own code.
        if (!PyUnicode_CheckExact(k) || !PyUnicode_IS_ASCII(k)) return false;
        switch (PyUnicode_GET_LENGTH(k)) {
            case 1:
                if (key_is(k, "g", 1)) found[0] = v;
                else if (key_is(k, "w", 1)) found[1] = v;
                else if (key_is(k, "t", 1)) found[2] = v;
                break;
            case 2:
                if (key_is(k, "wt", 2)) found[4] = v;
                break;
            case 3:
                if (key_is(k, "sub", 3)) found[3] = v;
                break;
            default:
                break;
        }
    }
    // The pointers found are borrowed from the dict; nothing in the walk runs Python code, so they
    // are still good when turned into owned references here.
    for (int i = 0; i < 5; ++i) out[i] = nb::borrow(found[i] ? found[i] : Py_None);
    return true;
}

// Fills the axes a card provides and those it rewards; all consumers below, plain and prepared,
// read cards through it. A card without traits leaves both empty.
void read_card(nb::handle card, Axes* g, Axes* w) {
    nb::object traits = svc::mapping_get(card, K_TRAITS);
    if (!is_set(traits)) return;
    nb::object parts[5];
    if (!walk_traits(traits, parts)) {
        parts[0] = svc::mapping_get(traits, K_G);
        parts[1] = svc::mapping_get(traits, K_W);
        parts[2] = svc::mapping_get(traits, K_T);
        parts[3] = svc::mapping_get(traits, K_SUB);
        parts[4] = svc::mapping_get(traits, K_WT);
    }
    if (g) {
        nb::object& gm = parts[0];
        // The explicit weights go in before the tribes. A tribal axis already listed there is
        // overwritten with 1.0 but keeps its place, and a repeated subtype still counts once.
        if (is_set(gm)) items_into(gm, *g);
        nb::object info = svc::mapping_get(card, K_INFO);
        bool creature = is_set(info) && is_set(svc::mapping_get(info, K_IS_CREATURE));
        // The flag in info is asked first; the type field is only the fallback. A noncreature
        // provides no tribes even if it has subtypes.
        if (!creature) creature = contains_c(parts[2]);
        if (creature) {
            nb::object& sub = parts[3];
            if (is_set(sub))
                for (nb::handle s : sub) g->set(tribe_key(s).ptr(), one());
        }
    }
    if (w) {
        nb::object& wm = parts[1];
        if (is_set(wm)) items_into(wm, *w);
        // Rewarded types count for any card, so a noncreature can want a tribe.
        nb::object& wt = parts[4];
        if (is_set(wt))
            for (nb::handle s : wt) w->set(tribe_key(s).ptr(), one());
    }
}

nb::dict to_dict(const Axes& a) {
    nb::dict d;
    for (size_t i = 0; i < a.size(); ++i)
        if (PyDict_SetItem(d.ptr(), a.at(i).key, a.at(i).val) < 0) throw nb::python_error();
    return d;
}

// Accepts whatever float() takes apart from strings, such as an int. Since -1.0 is also a valid
// weight, the error flag decides whether the conversion failed.
double as_double(PyObject* v) {
    if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v);
    double d = PyFloat_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return d;
}

// Running sums per axis, in the order axes first occur.
struct Sums {
    // Three parallel arrays that share one index and grow together. Lookup is a linear scan, by
    // identity first and then by hash and equality, as in Axes::find.
    std::vector<Ref> keys;
    std::vector<Py_hash_t> hashes;
    std::vector<double> sums;
    void add(PyObject* k, Py_hash_t h, PyObject* v) {
        double w = as_double(v);
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i].o == k) {
                sums[i] = sums[i] + w;
                return;
            }
        for (size_t i = 0; i < keys.size(); ++i) {
            if (hashes[i] != h) continue;
            bool eq = svc::compare(keys[i].o, k, Py_EQ);
            if (eq) {
                sums[i] = sums[i] + w;
                return;
            }
        }
        Py_INCREF(k);
        keys.emplace_back(k);
        hashes.push_back(h);
        // Starting from 0.0 gives what get(k, 0.0) + v gives in Python; a first weight of -0.0 is
        // stored as 0.0.
        sums.push_back(0.0 + w);
    }
    nb::dict dict() const {
        nb::dict d;
        for (size_t i = 0; i < keys.size(); ++i) {
            nb::object v = nb::steal(PyFloat_FromDouble(sums[i]));
            if (PyDict_SetItem(d.ptr(), keys[i].o, v.ptr()) < 0) throw nb::python_error();
        }
        return d;
    }
};

// mapping.get(k, 0.0) as a borrowed value or null when missing.
PyObject* lookup(nb::handle m, PyObject* k, nb::object& keep) {
    // The default is recognised by identity, which keeps a missing key apart from a stored None or
    // 0. The pointer returned is borrowed and lives only as long as keep.
    static PyObject* missing = PyTuple_New(0);
    keep = svc::mapping_get(m, k, missing);
    return keep.ptr() == missing ? nullptr : keep.ptr();
}

// a - b with a or b missing read as 0.0: the double value, and the object
// when the plain expression keeps something other than a float (int - int).
struct Diff {
    double d;
    nb::object obj;
};
Diff minus(PyObject* a, PyObject* b) {
    // The usual case, floats or missing values, is done in C doubles and leaves obj empty.
    if ((!a || PyFloat_CheckExact(a)) && (!b || PyFloat_CheckExact(b)))
        return {(a ? PyFloat_AS_DOUBLE(a) : 0.0) - (b ? PyFloat_AS_DOUBLE(b) : 0.0), nb::object()};
    static PyObject* zero = PyFloat_FromDouble(0.0);
    // With int 3 and int 1 the result is the int 2, kept in obj so that the note shows 2 and not
    // 2.0. With one side missing, its 0.0 makes an int difference a float.
    nb::object r = nb::steal(PyNumber_Subtract(a ? a : zero, b ? b : zero));
    if (!r.is_valid()) throw nb::python_error();
    if (PyFloat_CheckExact(r.ptr())) return {PyFloat_AS_DOUBLE(r.ptr()), nb::object()};
    return {as_double(r.ptr()), r};
}

// Rises from 0 towards 1: sat(4, 4) is about 0.632. Zero, negative and NaN inputs all give 0,
// since the comparison fails for them.
double sat(double x, double tau) {
    double y = x > 0.0 ? x : 0.0;
    return 1.0 - g_exp(-y / tau);
}

// Raises the same kind of error as calling startswith on a key that is not a str. Tribal axes get
// 5.0, listed ones their table value, and others, such as "ramp", 4.0.
double tau_of(PyObject* axis) {
    if (!PyUnicode_Check(axis)) {
        PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute 'startswith'", Py_TYPE(axis)->tp_name);
        throw nb::python_error();
    }
    Py_ssize_t m = PyUnicode_Tailmatch(axis, K_TRIBE, 0, PY_SSIZE_T_MAX, -1);
    if (m < 0) throw nb::python_error();
    if (m) return TAU_TRIBE;
    PyObject* t = PyDict_GetItemWithError(g_tau, axis);
    if (!t && PyErr_Occurred()) throw nb::python_error();
    // Reads the value without a type check, so the table must hold float objects.
    return t ? PyFloat_AS_DOUBLE(t) : 4.0;
}

// Only "spells" has an entry, 7.0; the other axes use 4.0.
double ref_of(PyObject* axis) {
    PyObject* r = PyDict_GetItemWithError(g_ref, axis);
    if (!r && PyErr_Occurred()) throw nb::python_error();
    return r ? PyFloat_AS_DOUBLE(r) : REF_SUPPORT;
}

// tau and _sat(ref, tau) of an axis, remembered per axis object (held, so
// its address is not reused while remembered).
struct Scale {
    PyObject* axis = nullptr;
    double tau = 0, sat_ref = 0;
};
// Direct-mapped by address like the tribe slots. A remembered axis is not computed again, so later
// edits of _TAU or _REF_BY_AXIS reach only axes that are not in a slot.
Scale g_scales[128];
void axis_scales(PyObject* axis, double& tau, double& sat_ref) {
    Scale& s = g_scales[((uintptr_t)axis >> 4) & 127];
    if (s.axis == axis) {
        tau = s.tau;
        sat_ref = s.sat_ref;
        return;
    }
    // Both values are computed before the slot is touched, so an exception leaves the old entry
    // whole.
    tau = tau_of(axis);
    sat_ref = sat(ref_of(axis), tau);
    Py_INCREF(axis);
    Py_XDECREF(s.axis);
    s.axis = axis;
    s.tau = tau;
    s.sat_ref = sat_ref;
}

// Builds (kind, axis, amount, support) and returns a new reference. PyTuple_SET_ITEM takes over
// the reference it is given, hence the increments for kind and axis.
PyObject* note(PyObject* kind, PyObject* axis, double amount, const Diff& support) {
    PyObject* t = PyTuple_New(4);
    if (!t) throw nb::python_error();
    Py_INCREF(kind);
    PyTuple_SET_ITEM(t, 0, kind);
    Py_INCREF(axis);
    PyTuple_SET_ITEM(t, 1, axis);
    PyObject* a = PyFloat_FromDouble(amount);
    PyObject* s = support.obj.is_valid() ? support.obj.inc_ref().ptr() : PyFloat_FromDouble(support.d);
    if (!a || !s) {
        Py_XDECREF(a);
        Py_XDECREF(s);
        // Releasing the tuple also releases kind and axis, which it already owns; its two empty
        // places are skipped.
        Py_DECREF(t);
        throw nb::python_error();
    }
    PyTuple_SET_ITEM(t, 2, a);
    PyTuple_SET_ITEM(t, 3, s);
    return t;
}

// The core of adjust. `scale_obj` (when not null) is converted only once a
// payoff needs it, as the plain expression would.
double adjust_core(nb::handle card, nb::handle ctx, PyObject* scale_obj, double scale, nb::list* notes) {
    // Payoffs compare the deck's supply with a reference, and enablers look at what the deck still
    // demands. The card's own share is subtracted on both sides, so ctx has to include the card
    // itself; otherwise support and need come out too low.
    Axes g, w;
    read_card(card, &g, &w);
    nb::object supply = nb::steal(PyObject_GetItem(ctx.ptr(), K_SUPPLY));
    if (!supply.is_valid()) throw nb::python_error();
    nb::object demand = nb::steal(PyObject_GetItem(ctx.ptr(), K_DEMAND));
    if (!demand.is_valid()) throw nb::python_error();
    double total = 0.0;
    bool have_scale = scale_obj == nullptr;
    for (size_t wi0 = 0; wi0 < w.size(); ++wi0) {
        const Entry& e = w.at(wi0);
        PyObject* axis = e.key;
        double tau, sat_ref;
        axis_scales(axis, tau, sat_ref);
        nb::object keep;
        PyObject* sv = lookup(supply, axis, keep);
        Py_ssize_t gi = g.find(axis, e.hash);
        // A card does not support itself: with a tribal supply of 6.0 of which the card gives 1.0,
        // the support is 5.0.
        Diff support = minus(sv, gi >= 0 ? g.at((size_t)gi).val : nullptr);
        if (!have_scale) {
            scale = as_double(scale_obj);
            have_scale = true;
        }
        // Continuing with support 5.0, scale 1 and weight 1: sat(5, 5) is 0.632 and sat(4, 5) is
        // 0.551, so the amount is 0.03 * 0.081, about 0.0024. With no support it would be about
        // -0.0165.
        double amount = PAYOFF_MAX * scale * as_double(e.val) * (sat(support.d, tau) - sat_ref);
        total = total + amount;
        // Every payoff gets a note, also a negative one; synergy_note does its own filtering.
        // PyList_Append takes its own reference, so n is released on both paths.
        if (notes) {
            PyObject* n = note(K_PAYOFF, axis, amount, support);
            if (PyList_Append(notes->ptr(), n) < 0) {
                Py_DECREF(n);
                throw nb::python_error();
            }
            Py_DECREF(n);
        }
    }
    for (size_t gi0 = 0; gi0 < g.size(); ++gi0) {
        const Entry& e = g.at(gi0);
        PyObject* axis = e.key;
        nb::object keep;
        PyObject* dv = lookup(demand, axis, keep);
        Py_ssize_t wi = w.find(axis, e.hash);
        // The card's own want is removed, so a card that both gives and wants an axis is not paid
        // for feeding itself.
        Diff need = minus(dv, wi >= 0 ? w.at((size_t)wi).val : nullptr);
        // An object here means the difference is not a float, and it is compared in its own type
        // instead of through the converted double.
        if (need.obj.is_valid()) {
            static PyObject* zero = PyLong_FromLong(0);
            bool le = svc::compare(need.obj, zero, Py_LE);
            if (le) continue;
        } else if (need.d <= 0) {
            continue;
        }
        // Never negative for a positive weight, since need is above 0 here. A need of 3.0 and
        // weight 1 give 0.01 * 0.865, about 0.0086.
        double amount = ENABLER_MAX * as_double(e.val) * sat(need.d, 1.5);
        total = total + amount;
        if (notes) {
            PyObject* n = note(K_ENABLER, axis, amount, need);
            if (PyList_Append(notes->ptr(), n) < 0) {
                Py_DECREF(n);
                throw nb::python_error();
            }
            Py_DECREF(n);
        }
    }
    // Only the total is capped. The notes keep their uncapped amounts, so their sum can differ
    // from the total: 0.05 becomes 0.03 and -0.05 becomes -0.035.
    total = std::min(CARD_CAP_UP, total);
    total = std::max(-CARD_CAP_DOWN, total);
    return total;
}

// The 0.0 is a placeholder: because the scale object is given, adjust_core replaces it before the
// first payoff uses it.
nb::tuple adjust(nb::handle card, nb::handle ctx, nb::handle payoff_scale) {
    nb::list notes;
    double total = adjust_core(card, ctx, payoff_scale.ptr(), 0.0, &notes);
    return nb::make_tuple(total, notes);
}

// ---- the C-level entry point ----------------------------------------------

PyObject* capi_context(PyObject* cards) {
    // C callers cannot handle C++ exceptions, so failure is reported by the null result. On
    // success the caller owns the returned dict.
    try {
        return context_of(nb::handle(cards)).release().ptr();
    } catch (...) {
        svc::set_error_from_current();
    }
    return nullptr;
}

// Returns 0 on success and -1 on failure; delta and notes are written only after the computation
// has succeeded. A null notes pointer skips building the list, otherwise the caller owns it.
int capi_adjust(PyObject* card, PyObject* ctx, double payoff_scale, double* delta, PyObject** notes) {
    try {
        if (notes) {
            nb::list l;
            double t = adjust_core(nb::handle(card), nb::handle(ctx), nullptr, payoff_scale, &l);
            *delta = t;
            *notes = l.release().ptr();
        } else {
            *delta = adjust_core(nb::handle(card), nb::handle(ctx), nullptr, payoff_scale, nullptr);
        }
        return 0;
    } catch (...) {
        svc::set_error_from_current();
    }
    return -1;
}

// ---- prepared cards and contexts ------------------------------------------

struct PAxis {
    // One axis of a card with everything that does not depend on the deck worked out beforehand,
    // so that the adjustment needs no Python object.
    PyObject* key;  // owned
    Py_hash_t hash;
    double w;
    double other;    // the card's own weight of this axis on the other side (0.0 when none)
    // Filled for wanted axes only; enablers use a fixed tau of 1.5 and leave both at 0.
    double tau, sat_ref;
};

// Owns one reference per key in both lists, so it must be deleted while the caller may touch
// Python reference counts, and be passed by pointer, not copied.
struct PCard {
    std::vector<PAxis> g, w;
    ~PCard() {
        for (auto& a : g) Py_DECREF(a.key);
        for (auto& a : w) Py_DECREF(a.key);
    }
};

// Axis sums with an open-addressing index by hash.
struct PSums {
    // No reference is taken, so the prepared cards must outlive a context built from them.
    std::vector<PyObject*> keys;  // borrowed from the prepared cards
    std::vector<Py_hash_t> hashes;
    std::vector<double> sums;
    // The table size is a power of two, so "& mask" wraps a hash or a probe into range. Storing
    // index + 1 leaves 0 free to mark an empty slot.
    std::vector<int> slots;  // index + 1, 0 empty
    size_t mask = 0;
    int slot_of(PyObject* k, Py_hash_t h) const {
        if (slots.empty()) return -1;
        // Linear probing that stops at the first empty slot. It ends because add keeps at least
        // half of the slots empty.
        for (size_t i = (size_t)h & mask;; i = (i + 1) & mask) {
            int s = slots[i];
            if (!s) return -1;
            size_t j = (size_t)(s - 1);
            if (keys[j] == k) return (int)j;
            // Restricted to exact str keys with equal hashes, so the comparison cannot run Python
            // code.
            if (hashes[j] == h && PyUnicode_CheckExact(keys[j]) && PyUnicode_CheckExact(k) &&
                PyUnicode_Compare(keys[j], k) == 0)
                return (int)j;
        }
    }
    // Room for `n` distinct axes without growing.
    void reserve(size_t n) {
        keys.reserve(n);
        hashes.reserve(n);
        sums.reserve(n);
        // The smallest power of two from 16 up that is at least 2n: for n = 20 it goes 16, 32, 64.
        // Clearing the slots drops the index, so this has to be called before the first add.
        size_t cap = 16;
        while (cap < n * 2) cap *= 2;
        slots.assign(cap, 0);
        mask = cap - 1;
    }
    void add(PyObject* k, Py_hash_t h, double w) {
        int j = slot_of(k, h);
        if (j >= 0) {
            sums[(size_t)j] = sums[(size_t)j] + w;
            return;
        }
        keys.push_back(k);
        hashes.push_back(h);
        sums.push_back(0.0 + w);
        // The new key is already in the arrays here. With 16 slots the ninth key triggers growth
        // (18 > 16), and the new size is 64, the first power of two not below 36.
        if (keys.size() * 2 > slots.size()) {
            size_t cap = 16;
            while (cap < keys.size() * 4) cap *= 2;
            slots.assign(cap, 0);
            mask = cap - 1;
            // Slot positions depend on the mask, so all keys are placed again; this includes the
            // new one, which is why the other branch is skipped.
            for (size_t i = 0; i < keys.size(); ++i) {
                size_t p = (size_t)hashes[i] & mask;
                while (slots[p]) p = (p + 1) & mask;
                slots[p] = (int)i + 1;
            }
        } else {
            size_t p = (size_t)h & mask;
            while (slots[p]) p = (p + 1) & mask;
            // The size after the push is the new key's index plus one, just what a slot stores.
            slots[p] = (int)keys.size();
        }
    }
    double get(PyObject* k, Py_hash_t h) const {
        int j = slot_of(k, h);
        return j >= 0 ? sums[(size_t)j] : 0.0;
    }
};

struct PCtx {
    PSums supply, demand;
};

// Reads the card once and stores its weights as doubles. The result belongs to the caller, who
// gives it back with capi_card_release; null means failure.
void* capi_card_prepare(PyObject* card) {
    try {
        Axes g, w;
        read_card(nb::handle(card), &g, &w);
        // Only plain str axes keep the prepared path exact: their equality
        // never runs Python code.
        auto* pc = new PCard();
        // Keys already moved into pc hold references, so deleting it here releases exactly those
        // before the error goes on.
        try {
            for (size_t i = 0; i < w.size(); ++i) {
                const Entry& e = w.at(i);
                if (!PyUnicode_CheckExact(e.key)) {
                    PyErr_SetString(PyExc_TypeError, "prepared cards need str axes");
                    throw nb::python_error();
                }
                double tau, sat_ref;
                axis_scales(e.key, tau, sat_ref);
                Py_ssize_t gi = g.find(e.key, e.hash);
                // The fifth and sixth values are the scale pair; the fourth is what the card
                // itself gives on this axis, later subtracted from the supply.
                PAxis a{e.key, e.hash, as_double(e.val), gi >= 0 ? as_double(g.at((size_t)gi).val) : 0.0, tau,
                        sat_ref};
                Py_INCREF(e.key);
                pc->w.push_back(a);
            }
            for (size_t i = 0; i < g.size(); ++i) {
                const Entry& e = g.at(i);
                if (!PyUnicode_CheckExact(e.key)) {
                    PyErr_SetString(PyExc_TypeError, "prepared cards need str axes");
                    throw nb::python_error();
                }
                Py_ssize_t wi = w.find(e.key, e.hash);
                // Here the fourth value is what the card itself wants, later subtracted from the
                // demand.
                PAxis a{e.key, e.hash, as_double(e.val), wi >= 0 ? as_double(w.at((size_t)wi).val) : 0.0, 0, 0};
                Py_INCREF(e.key);
                pc->g.push_back(a);
            }
        } catch (...) {
            delete pc;
            throw;
        }
        return pc;
    } catch (...) {
        svc::set_error_from_current();
    }
    return nullptr;
}

void capi_card_release(void* card) { delete static_cast<PCard*>(card); }

// Takes one pointer per copy, so a card played twice is passed twice and counted twice.
void* capi_context_prepared(void* const* cards, size_t n) {
    try {
        auto ctx = std::make_unique<PCtx>();
        // These count entries including repeats, an upper bound on the distinct axes, so the
        // tables never have to grow in the second pass.
        size_t ng = 0, nw = 0;
        for (size_t i = 0; i < n; ++i) {
            const PCard* c = static_cast<const PCard*>(cards[i]);
            ng += c->g.size();
            nw += c->w.size();
        }
        ctx->supply.reserve(ng);
        ctx->demand.reserve(nw);
        for (size_t i = 0; i < n; ++i) {
            const PCard* c = static_cast<const PCard*>(cards[i]);
            for (const PAxis& a : c->g) ctx->supply.add(a.key, a.hash, a.w);
            for (const PAxis& a : c->w) ctx->demand.add(a.key, a.hash, a.w);
        }
        return ctx.release();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    return nullptr;
}

void capi_context_release(void* ctx) { delete static_cast<PCtx*>(ctx); }

// The same calculation as adjust_core, with the same order of operations so that the doubles
// agree, but without notes or Python objects. The context must include the card, as there.
double capi_adjust_prepared(const void* card_p, const void* ctx_p, double scale) {
    const PCard& c = *static_cast<const PCard*>(card_p);
    const PCtx& ctx = *static_cast<const PCtx*>(ctx_p);
    double total = 0.0;
    for (const PAxis& a : c.w) {
        // An axis missing from the context reads as 0.0.
        double support = ctx.supply.get(a.key, a.hash) - a.other;
        double amount = PAYOFF_MAX * scale * a.w * (sat(support, a.tau) - a.sat_ref);
        total = total + amount;
    }
    for (const PAxis& a : c.g) {
        double need = ctx.demand.get(a.key, a.hash) - a.other;
        if (need <= 0) continue;
        double amount = ENABLER_MAX * a.w * sat(need, 1.5);
        total = total + amount;
    }
    total = std::min(CARD_CAP_UP, total);
    total = std::max(-CARD_CAP_DOWN, total);
    return total;
}

// Filled by position, so the order must follow the fields of CardworthCAPI. The two nulls are
// py_context and py_adjust, which init_synergy sets once the Python functions exist.
CardworthCAPI g_capi = {CARDWORTH_CAPI_VERSION, (unsigned)sizeof(CardworthCAPI), capi_context, capi_adjust,
                        blend_d, ata_prior_d, nullptr, nullptr, capi_card_prepare, capi_card_release,
                        capi_context_prepared, capi_context_release, capi_adjust_prepared};

}  // namespace

// The null tells read_card to skip the other side, including its tribal keys.
nb::dict gives_dict(nb::handle card) {
    Axes g;
    read_card(card, &g, nullptr);
    return to_dict(g);
}

nb::dict wants_dict(nb::handle card) {
    Axes w;
    read_card(card, nullptr, &w);
    return to_dict(w);
}

// Walks the cards once, so a one-shot iterator works here. An empty list gives two empty mappings;
// axes appear in the order in which the cards first mention them.
nb::dict context_of(nb::handle cards) {
    Sums supply, demand;
    for (nb::handle card : cards) {
        Axes g, w;
        read_card(card, &g, &w);
        for (size_t i = 0; i < g.size(); ++i) supply.add(g.at(i).key, g.at(i).hash, g.at(i).val);
        for (size_t i = 0; i < w.size(); ++i) demand.add(w.at(i).key, w.at(i).hash, w.at(i).val);
    }
    nb::dict ctx;
    ctx[nb::handle(K_SUPPLY)] = supply.dict();
    ctx[nb::handle(K_DEMAND)] = demand.dict();
    return ctx;
}

// Has to run before any other function of the module: the key strings and tables it sets are used
// without null checks.
void init_synergy(nb::module_& m) {
    K_TRAITS = istr("traits");
    K_INFO = istr("info");
    K_G = istr("g");
    K_W = istr("w");
    K_T = istr("t");
    K_SUB = istr("sub");
    K_WT = istr("wt");
    K_IS_CREATURE = istr("is_creature");
    K_C = istr("C");
    K_SUPPLY = istr("supply");
    K_DEMAND = istr("demand");
    K_PAYOFF = istr("payoff");
    K_ENABLER = istr("enabler");
    K_TRIBE = istr("tribe:");
    g_tribe_keys = PyDict_New();

    nb::dict tau;
    for (auto [k, v] : std::initializer_list<std::pair<const char*, double>>{
             {"spells", 6.0}, {"tokens", 4.0}, {"counters", 4.0}, {"lifegain", 4.0}, {"sacrifice", 4.0},
             {"graveyard", 4.0}, {"scry_surveil", 4.0}, {"artifacts", 4.0}, {"noncombat", 4.0},
             {"planeswalkers", 3.0}, {"legendary", 4.0}, {"equipment", 3.0}, {"landfall", 3.0}, {"discard", 3.0}})
        tau[nb::handle(istr(k))] = v;
    m.attr("_TAU") = tau;
    // The module attribute and the C pointer share one dict; the extra reference keeps it alive if
    // the attribute is rebound.
    g_tau = tau.inc_ref().ptr();
    m.attr("_TAU_TRIBE") = TAU_TRIBE;
    m.attr("_REF_SUPPORT") = REF_SUPPORT;
    nb::dict ref;
    ref[nb::handle(istr("spells"))] = 7.0;
    m.attr("_REF_BY_AXIS") = ref;
    g_ref = ref.inc_ref().ptr();
    m.attr("PAYOFF_MAX") = PAYOFF_MAX;
    m.attr("ENABLER_MAX") = ENABLER_MAX;
    m.attr("CARD_CAP_UP") = CARD_CAP_UP;
    m.attr("CARD_CAP_DOWN") = CARD_CAP_DOWN;

    m.def("_gives", &gives_dict, nb::arg("card"),
          nb::sig("def _gives(card: collections.abc.Mapping[str, object]) -> dict[str, float]"),
          "What the card provides per axis, its creature types as tribal axes.");
    m.def("_wants", &wants_dict, nb::arg("card"),
          nb::sig("def _wants(card: collections.abc.Mapping[str, object]) -> dict[str, float]"),
          "What the card rewards per axis, its rewarded creature types as tribal axes.");
    m.def("context", &context_of, nb::arg("cards"),
          nb::sig("def context(cards: collections.abc.Iterable[collections.abc.Mapping[str, object]]) -> "
                  "dict[str, dict[str, float]]"),
          "Supply and demand per axis of a card list (one entry per copy).");
    m.def(
        "_sat",
        [](nb::handle x, nb::handle tau) {
            // x > 0.0 with the interpreter's comparison; then plain doubles.
            static PyObject* zero = PyFloat_FromDouble(0.0);
            // For x that is negative, zero or NaN the comparison is false and the result is 0.0,
            // as in sat.
            bool gt = svc::compare(x, zero, Py_GT);
            double y = gt ? as_double(x.ptr()) : 0.0;
            return 1.0 - g_exp(-y / as_double(tau.ptr()));
        },
        nb::arg("x"), nb::arg("tau"), nb::sig("def _sat(x: float, tau: float) -> float"),
        "1 - exp(-x/tau) for x > 0, else 0.0.");
    m.def("adjust", &adjust, nb::arg("card"), nb::arg("ctx"), nb::arg("payoff_scale") = 1.0,
          nb::sig("def adjust(card: collections.abc.Mapping[str, object], ctx: collections.abc.Mapping[str, "
                  "collections.abc.Mapping[str, float]], payoff_scale: float = 1.0) -> "
                  "tuple[float, list[tuple[str, str, float, float]]]"),
          "The card's synergy change of win rate in a deck of context ctx (capped), and its notes.");
    g_py_context = nb::getattr(m, "context").ptr();
    g_py_adjust = nb::getattr(m, "adjust").ptr();
    // Set before the capsule is published, so whoever obtains the table finds both pointers
    // filled.
    g_capi.py_context = g_py_context;
    g_capi.py_adjust = g_py_adjust;
    // The capsule points at a static table, so it needs no destructor. Users must ask for it by
    // the same name, which PyCapsule_GetPointer checks.
    m.attr("_capi") = nb::steal(PyCapsule_New(&g_capi, CARDWORTH_CAPI_NAME, nullptr));
}

}  // namespace cardworth

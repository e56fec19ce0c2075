// Sets of card keys and the observation step of the live estimator.
#include <algorithm>
#include <cstring>
#include <functional>

#include "keys_core.hpp"

#include "identcore.hpp"

namespace identcore {

namespace {

// FNV-1a: keys are short, tables small; collisions only cost a compare.
size_t hash_key(std::string_view s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // The tables index with the low bits only, so higher bits are folded into them.
    return (size_t)(h ^ (h >> 29));
}

}  // namespace

// Probes slot by slot from the hash position. The loop ends because insert keeps at least half of
// the slots empty. A table without keys may have no slots at all, hence the early return.
int KeyTable::find(std::string_view key) const {
    if (keys_.empty()) return -1;
    size_t h = hash_key(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
        int at = slots_[i];
        if (at < 0) return -1;
        if (hashes_[at] == h && keys_[at] == key) return at;
    }
}

int KeyTable::insert(std::string_view key) {
    // Keeps the table at most half full: with 16 slots the eighth key still fits, and the ninth
    // doubles the table to 32. An insertion can move the stored keys, so references obtained from
    // key() do not survive it.
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    size_t h = hash_key(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
        int at = slots_[i];
        if (at < 0) {
            slots_[i] = (int)keys_.size();
            keys_.emplace_back(key);
            hashes_.push_back(h);
            return slots_[i];
        }
        if (hashes_[at] == h && keys_[at] == key) return at;
    }
}

void KeyTable::grow() {
    // The slot count stays a power of two, which the mask depends on. Only slots are rebuilt, from
    // the stored hashes; the key indices handed out earlier stay valid.
    size_t n = slots_.empty() ? 16 : slots_.size() * 2;
    slots_.assign(n, -1);
    mask_ = n - 1;
    for (size_t at = 0; at < keys_.size(); ++at) {
        size_t i = hashes_[at] & mask_;
        while (slots_[i] >= 0) i = (i + 1) & mask_;
        slots_[i] = (int)at;
    }
}

// Records which key lengths occur for each first letter. The table must be complete by now, since
// a key inserted later could be turned away by the filter. For example, "forest" sets bit 6 of
// entry 6, as 'f' & 31 is 6.
KeyProbe::KeyProbe(const KeyTable& t) : table_(t) {
    for (const Key& key : t.keys())
        if (!key.empty()) lengths_[(unsigned char)key[0] & 31] |= uint64_t(1) << (key.size() & 63);
}

int KeyProbe::find(PyObject* name) {
    if (name == Py_None) return kEmpty;
    if (PyUnicode_Check(name) && PyUnicode_IS_ASCII(name)) {
        const char* s = (const char*)PyUnicode_DATA(name);
        size_t b = 0, e = (size_t)PyUnicode_GET_LENGTH(name);
        while (b < e && ascii_space((unsigned char)s[b])) ++b;
        while (e > b && ascii_space((unsigned char)s[e - 1])) --e;
        if (b == e) return kEmpty;
        // A name with a slash takes the slower path below, where card_key_into works out its key.
        if (!std::memchr(s + b, '/', e - b)) {
            unsigned char c0 = (unsigned char)s[b];
            if (c0 >= 'A' && c0 <= 'Z') c0 = (unsigned char)(c0 - 'A' + 'a');
            // Relies on the key of such a name having the length and first letter of the trimmed
            // text. Lengths 6 and 70 share a bit, but a false match only costs a lookup.
            if (!((lengths_[c0 & 31] >> ((e - b) & 63)) & 1)) return -1;
            ascii_key(s + b, e - b, buf_);
            return table_.find(buf_);
        }
    }
    if (PyUnicode_Check(name)) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(name, &n);
        if (p) {
            std::string text(p, (size_t)n);
            auto it = slow_.find(text);
            if (it != slow_.end()) return it->second;
            card_key_into(name, buf_);
            int at = buf_.empty() ? kEmpty : table_.find(buf_);
            // Misses and empty keys are stored as well, so a repeated name is not keyed again
            // whatever its result.
            slow_.emplace(std::move(text), at);
            return at;
        }
        PyErr_Clear();  // lone surrogates: keyed below without the memo
    }
    card_key_into(name, buf_);
    if (buf_.empty()) return kEmpty;
    return table_.find(buf_);
}

int Members::probe(PyObject* name, Key& buf) {
    if (!py_.is_valid()) {
        if (!probe_) probe_ = std::make_unique<KeyProbe>(table_);
        int at = probe_->find(name);
        // An empty key can itself be a member, so it is looked up like the others instead of being
        // reported as absent.
        return at == KeyProbe::kEmpty ? table_.find(std::string_view()) : at;
    }
    card_key_into(name, buf);
    return index_of(buf);
}

Members Members::of(nb::handle container) {
    PyObject* c = container.ptr();
    // Only exact sets and frozensets are copied into a table, because a subclass may answer `in`
    // differently. The copy does not follow later changes to the set.
    if (PyAnySet_CheckExact(c)) {
        KeyTable t;
        bool all_str = true;
        Key buf;
        nb::object it = nb::steal(PyObject_GetIter(c));
        if (!it.is_valid()) throw nb::python_error();
        while (PyObject* item = PyIter_Next(it.ptr())) {
            nb::object hold = nb::steal(item);
            // A single element that is not an exact str drops the partial table, and the container
            // itself is asked instead.
            if (!PyUnicode_CheckExact(item)) {
                all_str = false;
                break;
            }
            Py_ssize_t n = 0;
            const char* p = PyUnicode_AsUTF8AndSize(item, &n);
            if (!p) {
                all_str = false;  // lone surrogates: let the set answer
                PyErr_Clear();
                break;
            }
            t.insert(std::string_view(p, (size_t)n));
        }
        // PyIter_Next returns null both at the end and on an error, so the pending exception
        // decides.
        if (PyErr_Occurred()) throw nb::python_error();
        if (all_str) return Members(std::move(t));
    }
    Members m;
    m.py_ = nb::borrow(container);
    return m;
}

// A table built from a set answers at once. Otherwise the container is asked, and both answers are
// remembered: members get the next index in the order they are first asked for, and absent keys go
// to absent_.
int Members::index_of(const Key& key) {
    int at = table_.find(key);
    if (at >= 0 || !py_.is_valid()) return at;
    if (absent_.find(key) >= 0) return -1;
    int r = PySequence_Contains(py_.ptr(), key_to_py(key).ptr());
    if (r < 0) throw nb::python_error();
    if (r) return table_.insert(key);
    absent_.insert(key);
    return -1;
}

std::vector<Key> basics_keys() {
    nb::object b = mod_attr("BASICS");
    if (!PyAnySet_Check(b.ptr())) {
        svc::raise_type_error("BASICS", "a set", b);
    }
    std::vector<Key> out;
    Key buf;
    each_item(b, [&](PyObject* item) {
        // Elements that are not strings are passed over here; evidence_sets still adds them to the
        // land set it returns.
        if (!PyUnicode_Check(item)) return;
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(item, &n);
        if (!p) throw nb::python_error();
        out.emplace_back(p, (size_t)n);
    });
    return out;
}

Evidence observe(nb::handle names, nb::handle lands, bool skip_empty) {
    std::vector<Key> basics = basics_keys();
    Evidence ev;
    std::vector<Key> obs;
    KeyTable seen;
    Key buf;
    each_item(names, [&](PyObject* name) {
        if (skip_empty) {
            // This tests the raw name, so a name made only of blanks is not skipped and still goes
            // through keying. Lands get no such test.
            if (name == Py_None) return;
            if (PyUnicode_Check(name)) {
                if (PyUnicode_GET_LENGTH(name) == 0) return;
            } else if (!svc::truthy(name)) {
                return;
            }
        }
        card_key_into(name, buf);
        if (seen.find(buf) < 0) {
            seen.insert(buf);
            obs.push_back(buf);
        }
    });
    each_item(lands, [&](PyObject* name) {
        card_key_into(name, buf);
        ev.land.insert(buf);
    });
    // Basics count as lands and are removed from the observed keys below, so they never serve as
    // evidence for an archetype.
    for (const Key& b : basics) ev.land.insert(b);
    // Sorting before insertion is what makes index order equal key order in ev.obs.
    std::sort(obs.begin(), obs.end());
    for (const Key& key : obs)
        if (std::find(basics.begin(), basics.end(), key) == basics.end()) ev.obs.insert(key);
    return ev;
}

nb::tuple evidence_sets(const Evidence& ev) {
    nb::object obs = nb::steal(PySet_New(nullptr));
    nb::object land = nb::steal(PySet_New(nullptr));
    if (!obs.is_valid() || !land.is_valid()) throw nb::python_error();
    for (const Key& key : ev.obs.keys()) svc::check(PySet_Add(obs.ptr(), key_to_py(key).ptr()) == 0);
    for (const Key& key : ev.land.keys()) svc::check(PySet_Add(land.ptr(), key_to_py(key).ptr()) == 0);
    // The module's BASICS itself joins the land keys, whatever it holds.
    nb::object basics = mod_attr("BASICS");
    // The operator's result is what gets returned, since an in-place operation may hand back a
    // different object from its left operand.
    nb::object joined = nb::steal(PyNumber_InPlaceOr(land.ptr(), basics.ptr()));
    if (!joined.is_valid()) throw nb::python_error();
    return nb::make_tuple(obs, joined);
}

// Exact floats and ints take short paths, and other truthy values go through Python's float(),
// which also parses numeric strings. A NaN passes through unchanged and can reach the scores.
double float_or_zero(PyObject* v) {
    if (PyFloat_CheckExact(v)) {
        double d = PyFloat_AS_DOUBLE(v);
        return d == 0.0 ? 0.0 : d;  // `-0.0 or 0.0` is 0.0
    }
    if (v == Py_None) return 0.0;
    if (!svc::truthy(v)) return 0.0;
    if (PyLong_CheckExact(v)) {
        double d = PyLong_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
        return d;
    }
    nb::object f = nb::steal(PyNumber_Float(v));
    if (!f.is_valid()) throw nb::python_error();
    return PyFloat_AS_DOUBLE(f.ptr());
}

nb::object family_of(nb::handle entry) {
    nb::object fam = map_get(entry, k.family, nb::none(), "archetype");
    if (svc::truthy(fam)) return fam;
    // An archetype without a family forms its own, under its name. If that is missing too, the
    // lookup's exception is passed on.
    nb::object name = nb::steal(PyObject_GetItem(entry.ptr(), k.name));
    if (!name.is_valid()) throw nb::python_error();
    return name;
}

nb::object RankRow::matched_list() {
    // Built once and kept, so later calls return the same list object.
    if (!matched.is_valid()) {
        nb::list out;
        for (const Key& key : keys) out.append(key_to_py(key));
        matched = out;
    }
    return matched;
}

size_t RankRow::matched_len() const {
    // Counts the keys directly when no Python list exists yet, which avoids building one just for
    // its length.
    if (!matched.is_valid()) return keys.size();
    Py_ssize_t n = PyObject_Size(matched.ptr());
    if (n < 0) throw nb::python_error();
    return (size_t)n;
}

}  // namespace identcore

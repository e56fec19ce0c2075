// Snapshots of row members: references taken under the store lock, read
// into plain views afterwards.
#include "pairledger.hpp"

namespace pairledger {

PyObject* member(PyObject* row, PyObject* key) {
    if (PyDict_Check(row)) {
        PyObject* v = PyDict_GetItemWithError(row, key);
        if (!v && PyErr_Occurred()) throw nb::python_error();
        return Py_XNewRef(v);
    }
    // Another mapping: its get(), as the rows are read elsewhere.
    if (!PyObject_HasAttrString(row, "get")) return nullptr;
    PyObject* v = PyObject_CallMethod(row, "get", "O", key);
    if (!v) throw nb::python_error();
    return v;
}

Val read_val(PyObject* o, std::deque<std::string>& keep) {
    Val v;
    if (!o) return v;
    if (o == Py_None) {
        v.kind = VK::None;
    } else if (PyUnicode_Check(o)) {
        v.kind = VK::Str;
        v.s = *text_of(o, keep);
        v.truthy = !v.s.empty();
    } else if (PyBool_Check(o)) {
        v.kind = VK::Bool;
        v.i = o == Py_True;
        v.truthy = v.i != 0;
    } else if (PyLong_Check(o)) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (x == -1 && PyErr_Occurred()) throw nb::python_error();
        if (overflow) {
            v.kind = VK::Big;
            v.i = overflow;
            v.truthy = true;
        } else {
            v.kind = VK::Int;
            v.i = x;
            v.truthy = x != 0;
        }
    } else if (PyFloat_Check(o)) {
        v.kind = VK::Float;
        v.f = PyFloat_AS_DOUBLE(o);
        v.truthy = v.f != 0.0;
    } else {
        v.kind = VK::Other;
        int t = PyObject_IsTrue(o);
        if (t < 0) throw nb::python_error();
        v.truthy = t == 1;
    }
    return v;
}

namespace {

PyObject* field_key(int f) {
    const Keys& k = K();
    PyObject* keys[RF_COUNT] = {k.date,   k.match_uuid,   k.your_archetype, k.your_format, k.opp_archetype,
                                k.result, k.match_result, k.deck_name,      k.game_index};
    return keys[f];
}

int field_of(PyObject* key) {
    for (int f = 0; f < RF_COUNT; ++f)
        if (field_key(f) == key) return f;
    return -1;
}

void fill_fields(PyObject* row, RowFields& rf) {
    std::deque<std::string> keep;
    std::pair<size_t, size_t> spans[RF_COUNT] = {};
    for (int f = 0; f < RF_COUNT; ++f) {
        nb::object v = nb::steal(member(row, field_key(f)));
        rf.vals[f] = read_val(v.ptr(), keep);
        if (rf.vals[f].kind == VK::Str) {
            spans[f] = {rf.text.size(), rf.vals[f].s.size()};
            rf.text.append(rf.vals[f].s);
        }
        keep.clear();
    }
    for (int f = 0; f < RF_COUNT; ++f)
        if (rf.vals[f].kind == VK::Str) rf.vals[f].s = std::string_view(rf.text).substr(spans[f].first, spans[f].second);
}

}  // namespace

Snap::Snap(PyObject* rows, std::initializer_list<PyObject*> fields, int limited_field, Store* store)
    : nf_(fields.size()) {
    nb::object seq = nb::steal(PySequence_Fast(rows, "rows must be a list"));
    if (!seq.is_valid()) throw nb::python_error();
    n_ = (size_t)PySequence_Fast_GET_SIZE(seq.ptr());
    vals_.resize(n_ * nf_);
    std::vector<std::pair<size_t, size_t>> spans(n_ * nf_, {0, 0});
    std::deque<std::string> keep;
    text_.reserve(n_ * nf_ * 16);
    nb::object fn;
    bool native = true;
    if (limited_field >= 0) {
        limited_.assign(n_, 0);
        native = limited_native();
        if (!native) fn = mod_attr("is_limited_format");
    }
    std::vector<int> slots;
    bool cached = store && !store->cache->off.load();
    for (PyObject* key : fields) {
        slots.push_back(field_of(key));
        if (slots.back() < 0) cached = false;
    }
    TextCache* tc = cached ? store->cache.get() : nullptr;
    std::vector<PyObject*> ptrs(n_);
    for (size_t r = 0; r < n_; ++r) ptrs[r] = PySequence_Fast_GET_ITEM(seq.ptr(), (Py_ssize_t)r);

    auto put = [&](size_t r, size_t f, const Val& val) {
        Val& out = vals_[r * nf_ + f];
        out = val;
        if (val.kind == VK::Str) {
            spans[r * nf_ + f] = {text_.size(), val.s.size()};
            text_.append(val.s);
        }
        if ((int)f == limited_field && native) limited_[r] = val.kind == VK::Str && limited_label(val.s);
    };

    std::vector<size_t> misses;
    if (tc) {
        ++tc->snap_no;
        // Rows already seen are copied from the cache. The GIL stays held:
        // given up here, it would have to be won back with the store lock
        // held, and every writer would queue behind that wait.
        for (size_t r = 0; r < n_; ++r) {
            PyObject* row = ptrs[r];
            auto it = Py_TYPE(row) == &PyDict_Type ? tc->fields.find(row) : tc->fields.end();
            if (it == tc->fields.end()) {
                misses.push_back(r);
                continue;
            }
            it->second.seen = tc->snap_no;
            for (size_t f = 0; f < nf_; ++f) put(r, f, it->second.vals[slots[f]]);
        }
    } else {
        misses.resize(n_);
        for (size_t r = 0; r < n_; ++r) misses[r] = r;
    }
    for (size_t r : misses) {
        PyObject* row = ptrs[r];
        if (tc && PyDict_CheckExact(row)) {
            RowFields fresh;
            fill_fields(row, fresh);
            Py_INCREF(row);
            auto it = tc->fields.emplace(row, std::move(fresh)).first;
            // Short texts move with their string: point the views again.
            RowFields& e = it->second;
            size_t off = 0;
            for (int f = 0; f < RF_COUNT; ++f)
                if (e.vals[f].kind == VK::Str) {
                    e.vals[f].s = std::string_view(e.text).substr(off, e.vals[f].s.size());
                    off += e.vals[f].s.size();
                }
            e.seen = tc->snap_no;
            for (size_t f = 0; f < nf_; ++f) put(r, f, e.vals[slots[f]]);
            continue;
        }
        size_t f = 0;
        for (PyObject* key : fields) {
            nb::object v = nb::steal(member(row, key));
            put(r, f, read_val(v.ptr(), keep));
            keep.clear();
            ++f;
        }
    }
    if (limited_field >= 0 && !native) {
        PyObject* key = *(fields.begin() + limited_field);
        for (size_t r = 0; r < n_; ++r) {
            nb::object v = nb::steal(member(ptrs[r], key));
            limited_[r] = svc::truthy(fn(v.is_valid() ? nb::handle(v) : nb::none()));
        }
    }
    for (size_t i = 0; i < vals_.size(); ++i)
        if (vals_[i].kind == VK::Str) vals_[i].s = std::string_view(text_).substr(spans[i].first, spans[i].second);
    // Rows no longer in the store leave the cache now and then.
    if (tc && tc->fields.size() > n_ + 256) {
        for (auto it = tc->fields.begin(); it != tc->fields.end();) {
            if (it->second.seen == tc->snap_no) {
                ++it;
                continue;
            }
            PyObject* k = it->first;
            it = tc->fields.erase(it);
            Py_DECREF(k);
        }
    }
}

}  // namespace pairledger

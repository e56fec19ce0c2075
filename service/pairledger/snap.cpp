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
        v.truthy = svc::truthy(o);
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
    : nf_(fields.size()), limited_field_(limited_field) {
    nb::object seq = nb::steal(PySequence_Fast(rows, "rows must be a list"));
    if (!seq.is_valid()) throw nb::python_error();
    n_ = (size_t)PySequence_Fast_GET_SIZE(seq.ptr());
    nb::object fn;
    if (limited_field >= 0) {
        native_ = limited_native();
        if (!native_) fn = mod_attr("is_limited_format");
    }
    bool cached = store && !store->cache->off.load() && rows == store->games.ptr();
    for (PyObject* key : fields) {
        slots_.push_back(field_of(key));
        if (slots_.back() < 0) cached = false;
    }
    // The store's own rows: their members as read since they last changed,
    // shared (the caller holds the store lock, and is quick about it: the
    // GIL stays held, and only rows changed since the last snapshot are
    // read here).
    std::vector<size_t> misses;
    if (cached && sync_keys(*store) && store->cache->keys.size() == n_) {
        auto& keys = store->cache->keys;
        held_.resize(n_);
        for (size_t r = 0; r < n_; ++r) {
            RowKey& key = keys[r];
            if (!key.fields && Py_TYPE(key.row) == &PyDict_Type) {
                auto fresh = std::make_shared<RowFields>();
                fill_fields(key.row, *fresh);
                key.fields = std::move(fresh);
            }
            if (key.fields)
                held_[r] = key.fields;
            else
                misses.push_back(r);
        }
    } else {
        misses.resize(n_);
        for (size_t r = 0; r < n_; ++r) misses[r] = r;
    }
    if (!misses.empty()) {
        vals_.resize(n_ * nf_);
        std::vector<std::pair<size_t, size_t>> spans(n_ * nf_, {0, 0});
        std::deque<std::string> keep;
        for (size_t r : misses) {
            PyObject* row = PySequence_Fast_GET_ITEM(seq.ptr(), (Py_ssize_t)r);
            size_t f = 0;
            for (PyObject* key : fields) {
                nb::object v = nb::steal(member(row, key));
                Val val = read_val(v.ptr(), keep);
                if (val.kind == VK::Str) {
                    spans[r * nf_ + f] = {text_.size(), val.s.size()};
                    text_.append(val.s);
                }
                vals_[r * nf_ + f] = val;
                keep.clear();
                ++f;
            }
        }
        for (size_t i = 0; i < vals_.size(); ++i)
            if (vals_[i].kind == VK::Str) vals_[i].s = std::string_view(text_).substr(spans[i].first, spans[i].second);
    }
    if (limited_field >= 0 && !native_) {
        limited_.assign(n_, 0);
        PyObject* key = *(fields.begin() + limited_field);
        for (size_t r = 0; r < n_; ++r) {
            nb::object v = nb::steal(member(PySequence_Fast_GET_ITEM(seq.ptr(), (Py_ssize_t)r), key));
            limited_[r] = svc::truthy(fn(v.is_valid() ? nb::handle(v) : nb::none()));
        }
    }
}

}  // namespace pairledger

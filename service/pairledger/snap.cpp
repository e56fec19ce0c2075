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

Snap::Snap(PyObject* rows, std::initializer_list<PyObject*> fields) : nf_(fields.size()) {
    PyObject* seq = PySequence_Fast(rows, "rows must be a list");
    if (!seq) throw nb::python_error();
    n_ = (size_t)PySequence_Fast_GET_SIZE(seq);
    refs_.assign(n_ * nf_, nullptr);
    try {
        for (size_t r = 0; r < n_; ++r) {
            PyObject* row = PySequence_Fast_GET_ITEM(seq, (Py_ssize_t)r);
            size_t f = 0;
            for (PyObject* key : fields) refs_[r * nf_ + f++] = member(row, key);
        }
    } catch (...) {
        Py_DECREF(seq);
        for (PyObject* o : refs_) Py_XDECREF(o);
        refs_.clear();
        throw;
    }
    Py_DECREF(seq);
}

Snap::~Snap() {
    for (PyObject* o : refs_) Py_XDECREF(o);
}

void Snap::read() {
    vals_.resize(refs_.size());
    for (size_t i = 0; i < refs_.size(); ++i) vals_[i] = read_val(refs_[i], keep_);
}

}  // namespace pairledger

// The bytes of a bytes-like argument read in place: a per-call copy of a
// caller's buffer makes every call cost the whole buffer, and a reader that
// calls once per record over a growing log goes quadratic.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>
#include <utility>

namespace svc {

// bytes, bytearray and memoryview, as `as_bytes` accepts them. bytes are
// read through their own storage (immutable, kept alive by a reference);
// a bytearray or a C-contiguous memoryview is held as an exported buffer,
// so the caller's object cannot be resized while it is read; any other
// memoryview is copied once, as bytes(view) would.
class BytesView {
public:
    BytesView() = default;
    BytesView(const BytesView&) = delete;
    BytesView& operator=(const BytesView&) = delete;
    BytesView(BytesView&& o) noexcept : owner_(std::move(o.owner_)), buf_(o.buf_), held_(o.held_), view_(o.view_) {
        o.held_ = false;
    }
    ~BytesView() {
        if (held_) PyBuffer_Release(&buf_);
    }

    // False (and nothing held) when `h` is not bytes-like; raises what the
    // buffer protocol raises.
    bool open(nanobind::handle h) {
        PyObject* o = h.ptr();
        if (PyBytes_Check(o)) {
            owner_ = nanobind::borrow(h);
            view_ = std::string_view(PyBytes_AS_STRING(o), (size_t)PyBytes_GET_SIZE(o));
            return true;
        }
        if (PyByteArray_Check(o) || PyMemoryView_Check(o)) {
            if (PyMemoryView_Check(o) && !PyBuffer_IsContiguous(PyMemoryView_GET_BUFFER(o), 'C')) {
                owner_ = nanobind::steal(PyObject_Bytes(o));
                if (!owner_.is_valid()) throw nanobind::python_error();
                view_ = std::string_view(PyBytes_AS_STRING(owner_.ptr()), (size_t)PyBytes_GET_SIZE(owner_.ptr()));
                return true;
            }
            if (PyObject_GetBuffer(o, &buf_, PyBUF_SIMPLE) < 0) throw nanobind::python_error();
            held_ = true;
            view_ = std::string_view(static_cast<const char*>(buf_.buf), (size_t)buf_.len);
            return true;
        }
        return false;
    }

    std::string_view view() const { return view_; }

private:
    nanobind::object owner_;
    Py_buffer buf_{};
    bool held_ = false;
    std::string_view view_;
};

}  // namespace svc

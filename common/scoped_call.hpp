// A call into the interpreter made when a scope ends, however it ends: the
// closing of a file descriptor (`os.close(fd)`), of a socket or a file object
// (`f.close()`), the removal of a temporary file. Files opened through a
// rebindable `os` are closed this way instead of by hand on each path.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

namespace svc {

namespace nb = nanobind;

// Calls `fn(arg)` (or `fn()`) at most once. run() makes the call now and
// raises what it raises (the path where the work succeeded); the destructor
// makes it when it is still due and drops its failure, so the error that
// unwound the scope is the one that propagates. release() hands the
// resource on: the call is then never made here.
class ScopedCall {
public:
    explicit ScopedCall(nb::object fn) : fn_(std::move(fn)) {}
    ScopedCall(nb::object fn, nb::object arg) : fn_(std::move(fn)), arg_(std::move(arg)), with_arg_(true) {}
    ScopedCall(const ScopedCall&) = delete;
    ScopedCall& operator=(const ScopedCall&) = delete;

    ~ScopedCall() {
        if (!due_) return;
        try {
            call();
        } catch (...) {
        }
    }

    void run() {
        if (!due_) return;
        due_ = false;
        call();
    }

    void release() noexcept { due_ = false; }

private:
    void call() {
        due_ = false;
        if (with_arg_) fn_(arg_);
        else fn_();
    }

    nb::object fn_;
    nb::object arg_;
    bool with_arg_ = false;
    bool due_ = true;
};

}  // namespace svc

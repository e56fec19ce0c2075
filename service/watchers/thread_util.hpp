// Helpers of the two watcher threads: the Thread subclasses they are, and
// the small pieces of interpreter plumbing both poll loops share.
#pragma once

#include <atomic>
#include <exception>
#include <string>

#include "watchers.hpp"

namespace watchers {

// A class `name` derived from threading.Thread whose methods are the
// nanobind functions in `ns` (made with nb::is_method(), so they bind to
// the instance like Python functions do). Set as module attribute `name`.
inline nb::object make_thread_class(nb::module_& m, const char* name, nb::dict ns) {
    ns["__module__"] = "service.watchers";
    ns["__qualname__"] = name;
    nb::object base = m.attr("threading").attr("Thread");
    nb::handle type_type((PyObject*)&PyType_Type);
    nb::object cls = type_type(name, nb::make_tuple(base), ns);
    m.attr(name) = cls;
    return cls;
}

template <typename F, typename... Extra>
inline void add_method(nb::dict& ns, const char* name, F&& f, const Extra&... extra) {
    ns[name] = nb::cpp_function(std::forward<F>(f), nb::is_method(), nb::name(name), extra...);
}

// A builtin (open, int, ...), looked up in the running interpreter.
inline nb::object builtin(const char* name) {
    PyObject* b = PyEval_GetBuiltins();  // borrowed
    PyObject* v = b ? PyDict_GetItemString(b, name) : nullptr;
    if (!v) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw nb::python_error();
    }
    return nb::borrow(v);
}

// self.queue.put(event): how both watchers hand an event to the host.
inline void put(nb::handle self, nb::handle event) { self.attr("queue").attr("put")(event); }

// int(text), raising what int() raises.
inline nb::object py_int(nb::handle text) {
    PyObject* v = PyNumber_Long(text.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

// Whether `obj` holds no attribute `name` of its own (in its instance
// dictionary), so the class's attribute is what it uses; false when it
// holds one or its dictionary cannot be read.
inline bool lacks_own_attr(nb::handle obj, const char* name) {
    if (Py_TYPE(obj.ptr())->tp_dictoffset == 0) return true;
    PyObject* d = PyObject_GenericGetDict(obj.ptr(), nullptr);
    if (!d) {
        PyErr_Clear();
        return false;
    }
    PyObject* own = nullptr;
    int r = PyDict_Check(d) ? PyDict_GetItemStringRef(d, name, &own) : -1;
    Py_XDECREF(own);
    Py_DECREF(d);
    if (r < 0) {
        PyErr_Clear();
        return false;
    }
    return r == 0;
}

inline bool is_os_error(const nb::python_error& e) { return e.matches(PyExc_OSError); }
using svc::is_ordinary;

inline std::string error_text(const nb::python_error& e) {
    try {
        return svc::to_str(e.value());
    } catch (nb::python_error&) {
        return "<unprintable error>";
    }
}

// time.time() through the module's `time` binding (tests replace it).
inline double wall_now() { return nb::cast<double>(nb::float_(mod_attr("time").attr("time")())); }

inline void sleep_poll_interval() { mod_attr("time").attr("sleep")(mod_attr("POLL_INTERVAL")); }

// Runs `body`; an ordinary error (Python's or C++'s) is reported through
// `report` with its text, anything else propagates.
template <typename Body, typename Report>
inline void guarded(Body&& body, Report&& report) {
    try {
        body();
    } catch (nb::python_error& e) {
        if (!is_ordinary(e)) throw;
        report(error_text(e));
    } catch (std::exception& e) {
        report(std::string(e.what()));
    }
}

// Set once, at interpreter exit: the poll loops end after their current
// pass. A daemon thread still inside the extension when the interpreter
// finalises is torn down mid-call, which kills the process, so the
// watchers are stopped and joined before that happens.
inline std::atomic<bool>& stopping() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Registers a running poll loop in the module's `_live_watchers` for as
// long as it runs.
class LiveLoop {
public:
    explicit LiveLoop(nb::handle self) : self_(self) { mod_attr("_live_watchers").attr("append")(self); }
    ~LiveLoop() {
        try {
            nb::object live = mod_attr("_live_watchers");
            if (PySequence_Contains(live.ptr(), self_.ptr()) == 1) live.attr("remove")(self_);
            PyErr_Clear();
        } catch (nb::python_error&) {
        }
    }
    LiveLoop(const LiveLoop&) = delete;
    LiveLoop& operator=(const LiveLoop&) = delete;

private:
    nb::handle self_;
};

// The poll loop of both threads: a pass, then the poll interval's sleep,
// until the interpreter exits.
template <typename Pass>
inline void run_loop(nb::handle self, Pass&& pass) {
    LiveLoop live(self);
    while (!stopping()) {
        pass();
        if (stopping()) break;
        sleep_poll_interval();
    }
}

}  // namespace watchers

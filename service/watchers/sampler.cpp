// TournamentSampler: copies the lines around a joined tournament's state
// into a sample file, so the shapes of played-tournament lines get recorded.
// Sampling is a convenience: it never raises, never prints, and switches
// itself off for good on the first write error.
#include "scanner_fast.hpp"
#include "watchers.hpp"

namespace watchers {
namespace {

constexpr const char* kSampleName = "tournament_samples.log";


// tournament_samples.log in the host's configuration directory; the bare
// file name when that directory cannot be had.
nb::object default_sample_path() {
    try {
        nb::object dir = svc::import_name("service.paths", "_user_config_dir")();
        nb::object p = mod_attr("os").attr("path").attr("join")(dir, kSampleName);
        if (PyUnicode_Check(p.ptr())) return p;
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
    } catch (const std::exception&) {
    }
    return nb::str(kSampleName);
}

struct TournamentSampler {
    nb::str path;
    long long tail_left = 0;
    bool disabled = false;

    explicit TournamentSampler(nb::str p) : path(std::move(p)) {}

    // Class constants are read through the instance so a subclass or a
    // test may change them.
    static nb::object constant(nb::handle self, const char* name) { return nb::getattr(self, name); }

    void feed(nb::handle self, nb::handle line) {
        if (disabled || !PyUnicode_Check(line.ptr())) return;
        try {
            if (str_contains(line, "Tournament") && str_contains(line, "Joined") &&
                !str_contains(line, "NotJoined")) {
                auto n = svc::as_int(constant(self, "TAIL_LINES"));
                tail_left = n ? *n : 0;
                nb::object armed = nb::steal(PyUnicode_Concat(nb::str(">>> ").ptr(), line.ptr()));
                if (!armed.is_valid()) throw nb::python_error();
                write(self, armed);
                return;
            }
            if (tail_left > 0) {
                --tail_left;
                write(self, line);
            }
        } catch (nb::python_error& e) {
            if (!svc::is_ordinary(e)) throw;
        } catch (const std::exception&) {
        }
    }

    void write(nb::handle self, nb::handle line) {
        if (!PyUnicode_Check(line.ptr())) return;
        try {
            nb::object os = mod_attr("os");
            nb::object size = nb::none();
            try {
                size = os.attr("path").attr("getsize")(path);
            } catch (nb::python_error& e) {
                // Not there yet (or unreadable): the append below decides.
                if (!e.matches(PyExc_OSError)) throw;
            }
            if (!size.is_none()) {
                if (svc::compare(size, constant(self, "MAX_BYTES"), Py_GT)) {
                    disabled = true;
                    return;
                }
            }
            nb::object text = line.attr("rstrip")("\r\n");
            text = nb::steal(PyUnicode_Concat(text.ptr(), nb::str("\n").ptr()));
            if (!text.is_valid()) throw nb::python_error();

            nb::object open = svc::import_name("builtins", "open");
            nb::object f = open(path, "a", nb::arg("encoding") = "utf-8", nb::arg("errors") = "replace");
            svc::with_closing(f, [&] { f.attr("write")(text); });
        } catch (nb::python_error& e) {
            if (!svc::is_ordinary(e)) throw;
            disabled = true;
        } catch (const std::exception&) {
            disabled = true;
        }
    }
};

}  // namespace

bool is_native_sampler(nb::handle obj) {
    return Py_TYPE(obj.ptr()) == (PyTypeObject*)nb::type<TournamentSampler>().ptr() && nb::inst_ready(obj) &&
           feeds_natively(obj);
}

bool sampler_feed_trivial(nb::handle sampler, bool arms) {
    TournamentSampler* s = nb::inst_ptr<TournamentSampler>(sampler);
    return s->disabled || (!arms && s->tail_left <= 0);
}

void init_sampler(nb::module_& m) {
    auto cls = nb::class_<TournamentSampler>(m, "TournamentSampler", nb::dynamic_attr());
    cls.def(
           "__init__",
           [](TournamentSampler* self, nb::handle path) {
               nb::object p = nb::borrow(path);
               if (!PyUnicode_Check(p.ptr())) {
                   // Path-like objects are accepted as os.fspath() gives them.
                   p = mod_attr("os").attr("fspath")(p);
                   if (!PyUnicode_Check(p.ptr()))
                       throw nb::type_error("path must be a str or a str path-like object");
               }
               if (PyUnicode_GetLength(p.ptr()) == 0) p = default_sample_path();
               new (self) TournamentSampler(nb::borrow<nb::str>(p));
           },
           nb::arg("path") = "", nb::sig("def __init__(self, path: str | os.PathLike[str] = '') -> None"))
        .def("feed", [](TournamentSampler& s, nb::handle line) { s.feed(nb::find(&s), line); },
             nb::arg("line").none(), nb::sig("def feed(self, line: str) -> None"))
        .def("_write", [](TournamentSampler& s, nb::handle line) { s.write(nb::find(&s), line); },
             nb::arg("line").none())
        .def_rw("_path", &TournamentSampler::path)
        .def_rw("_tail_left", &TournamentSampler::tail_left)
        .def_rw("_disabled", &TournamentSampler::disabled);
    cls.attr("MAX_BYTES") = 2000000;
    cls.attr("TAIL_LINES") = 25;
}

}  // namespace watchers

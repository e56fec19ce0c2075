// The backend's per-format archetype index: constants, the authentication
// hook, where the index is cached on disk and the fetch with its cache.
#include <climits>
#include <string>
#include <string_view>

#include "archetype_thresholds.hpp"
#include "fieldintel.hpp"
#include "scoped_call.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace fieldintel {

namespace {

constexpr const char* kDefaultBackend = "https://api.pellucor.app";
constexpr size_t kMaxFormatLen = 64;

// A format text goes into a URL path and a file name: only letters, digits,
// blanks, hyphens and parentheses (every format label the client knows,
// "Limited (CUBE)" included) are safe as both.
bool safe_format(std::string_view f) {
    if (f.empty() || f.size() > kMaxFormatLen) return false;
    for (char c : f) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == ' ' || c == '-' || c == '(' || c == ')';
        if (!ok) return false;
    }
    return true;
}

bool is_known_format(nb::handle f) {
    nb::object known = mod_attr("KNOWN_FORMATS");
    int r = PySequence_Contains(known.ptr(), f.ptr());
    svc::check(r >= 0);
    return r == 1;
}

nb::object env_get(const char* name) {
    return mod_attr("os").attr("environ").attr("get")(name, "");
}

// Path of the cache (or override) file of a format already known to be safe.
nb::object cache_path_of(nb::handle f, std::string_view f_utf8) {
    nb::object os = mod_attr("os");
    nb::object path = os.attr("path");
    nb::object dir = env_get("PELLUCOR_STRATEGY_INDEX_DIR");
    if (svc::truthy(dir) && is_known_format(f)) {
        std::string name = std::string(f_utf8) + ".json";
        return path.attr("join")(path.attr("abspath")(dir), name);
    }
    std::string name = "meta_index_" + svc::ascii_lower(f_utf8) + ".json";
    return path.attr("join")(mod_attr("_user_config_dir")(), name);
}

// `fmt` with surrounding blanks removed and title-cased, as str does it;
// nullopt for anything that is not a usable, safe format name.
std::optional<std::string> normalise_format(nb::handle fmt) {
    if (fmt.is_none() || !PyUnicode_Check(fmt.ptr())) return std::nullopt;
    nb::object norm = nb::borrow(fmt).attr("strip")().attr("title")();
    auto text = svc::as_utf8(norm);
    if (!text || !safe_format(*text)) return std::nullopt;
    return text;
}

// An integer flag of the (rebindable) os module; the interpreter's
// TypeError or OverflowError for anything else.
int os_flag(nb::handle os, const char* name) {
    nb::object v = nb::steal(PyNumber_Index(nb::object(os.attr(name)).ptr()));
    if (!v.is_valid()) throw nb::python_error();
    long r = PyLong_AsLong(v.ptr());
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    if (r < INT_MIN || r > INT_MAX) svc::raise(PyExc_OverflowError, "os flag out of range");
    return (int)r;
}

int o_binary(nb::handle os) {
    return nb::hasattr(os, "O_BINARY") ? os_flag(os, "O_BINARY") : 0;
}

// The whole file at `path` as strict UTF-8 JSON; raises on any failure.
nb::object read_json_file(nb::handle path) {
    nb::object os = mod_attr("os");
    int flags = os_flag(os, "O_RDONLY") | o_binary(os);
    nb::object fd = os.attr("open")(path, flags);
    svc::ScopedCall close_fd(os.attr("close"), fd);
    std::string raw;
    nb::object read = os.attr("read");
    for (;;) {
        auto chunk = svc::as_bytes(read(fd, 1 << 20));
        if (!chunk || chunk->empty()) break;
        raw += *chunk;
    }
    close_fd.run();
    PyObject* text = PyUnicode_DecodeUTF8(raw.data(), (Py_ssize_t)raw.size(), "strict");
    if (!text) throw nb::python_error();
    return mod_attr("json").attr("loads")(nb::steal(text));
}

double now_seconds();

// A temporary file of a cache write older than this was left by a writer
// that died (a live writer finishes in well under a second).
constexpr double kStaleTmpSeconds = 60.0;

// Whether `name` is "<base>.<pid>-<tid>.tmp", the temporary name of a write
// of the cache file `own_base` or of any other format's cache file.
bool is_cache_tmp_name(std::string_view name, std::string_view own_base) {
    if (!svc::ends_with(name, ".tmp")) return false;
    std::string_view stem = name.substr(0, name.size() - 4);
    size_t dash = stem.rfind('-');
    if (dash == std::string_view::npos || !svc::all_ascii_digits(stem.substr(dash + 1))) return false;
    stem = stem.substr(0, dash);
    size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos || !svc::all_ascii_digits(stem.substr(dot + 1))) return false;
    std::string_view base = stem.substr(0, dot);
    return base == own_base || (svc::starts_with(base, "meta_index_") && svc::ends_with(base, ".json"));
}

// Removes the temporary files that writers killed mid-write left beside
// the cache. A live writer's file is younger than a minute and stays.
// Nothing here may stop the write itself: every failure is ignored.
void remove_stale_tmps(nb::handle os, nb::handle target, std::string_view own_tmp) {
    svc::swallow_ordinary([&] {
        nb::object path = os.attr("path");
        nb::object dir = path.attr("dirname")(target);
        if (!svc::truthy(dir)) dir = os.attr("curdir");
        std::string base = svc::to_str(path.attr("basename")(target));
        double now = now_seconds();
        for (nb::handle entry : os.attr("listdir")(dir)) {
            auto name = svc::as_utf8(entry);
            if (!name || *name == own_tmp || !is_cache_tmp_name(*name, base)) continue;
            svc::swallow_ordinary([&] {
                nb::object full = path.attr("join")(dir, entry);
                nb::object st = os.attr("lstat")(full);
                auto mode = svc::as_int(st.attr("st_mode"));
                double mtime = PyFloat_AsDouble(nb::object(st.attr("st_mtime")).ptr());
                if (mtime == -1.0 && PyErr_Occurred()) throw nb::python_error();
                // Regular files only: never follow or remove a link planted there.
                if (!mode || (*mode & 0170000) != 0100000) return;
                if (now - mtime > kStaleTmpSeconds) os.attr("remove")(full);
            });
        }
    });
}

// Writes the cache through a sibling temporary file and an atomic replace,
// so a crash or a full disk never leaves a truncated cache behind, and
// clears what killed writers left. Raises on failure, after removing the
// temporary file.
void write_cache_file(nb::handle path, double fetched_at, nb::handle index) {
    nb::dict doc;
    doc["_fetched_at"] = nb::float_(fetched_at);
    doc["index"] = index;
    nb::object text = mod_attr("json").attr("dumps")(doc, "ensure_ascii"_a = false);
    nb::object data = text.attr("encode")("utf-8");
    auto bytes = svc::as_bytes(data);
    if (!bytes) svc::raise(PyExc_TypeError, "encoded cache is not bytes");

    nb::object os = mod_attr("os");
    nb::object target = os.attr("fspath")(path);
    if (!PyUnicode_Check(target.ptr())) svc::raise(PyExc_TypeError, "cache path is not text");
    std::string tmp_name = svc::to_str(target) + "." + svc::to_str(os.attr("getpid")()) + "-" +
                           std::to_string((unsigned long long)PyThread_get_thread_ident()) + ".tmp";
    nb::str tmp(tmp_name.data(), tmp_name.size());
    remove_stale_tmps(os, target, svc::to_str(os.attr("path").attr("basename")(tmp)));
    int flags = os_flag(os, "O_WRONLY") | os_flag(os, "O_CREAT") | os_flag(os, "O_TRUNC") | o_binary(os);
    nb::object fd = os.attr("open")(tmp, flags, 0666);
    // On failure the descriptor is closed first, then the file removed.
    svc::ScopedCall remove_tmp(os.attr("remove"), tmp);
    svc::ScopedCall close_fd(os.attr("close"), fd);
    size_t off = 0;
    nb::object write = os.attr("write");
    while (off < bytes->size()) {
        nb::bytes part(bytes->data() + off, bytes->size() - off);
        auto n = svc::as_int(write(fd, part));
        if (!n || *n <= 0) svc::raise(PyExc_OSError, "short write to the index cache");
        off += (size_t)*n;
    }
    os.attr("fsync")(fd);
    close_fd.run();
    os.attr("replace")(tmp, target);
    remove_tmp.release();
}

// A token as a header value, or "" when it cannot be one: not a string, or
// with control characters or non-ASCII, which would make the request fail
// with the token in the error text.
std::string usable_token(nb::handle tok) {
    if (!svc::truthy(tok)) return "";
    auto text = svc::as_utf8(tok);
    if (!text) return "";
    for (unsigned char c : *text)
        if (c < 0x21 || c > 0x7e) return "";
    return *text;
}

std::string auth_token_impl() {
    nb::object mgr = mod_attr("_auth_mgr");
    if (mgr.is_none()) return "";
    try {
        return usable_token(mgr.attr("get_token")());
    } catch (nb::python_error& e) {
        if (svc::is_ordinary(e)) return "";
        throw;
    }
}

nb::object configure_auth(nb::handle auth_mgr) {
    nb::setattr(svc::this_module(), "_auth_mgr", auth_mgr);
    return nb::none();
}

nb::str auth_token() {
    std::string t = auth_token_impl();
    return nb::str(t.data(), t.size());
}

nb::object cache_path(nb::handle fmt) {
    auto f = svc::as_utf8(fmt);
    if (!f) {
        svc::raise_type_error("format", "str", fmt);
    }
    if (!safe_format(*f)) return nb::none();
    return cache_path_of(fmt, *f);
}

nb::object cached_index_revision(nb::handle fmt) {
    auto f = svc::as_utf8(fmt);
    if (!f || !safe_format(*f)) return nb::none();
    nb::object path = mod_attr("_cache_path")(fmt);
    nb::object st;
    try {
        // fspath first: stat would take an int for an open descriptor.
        nb::object os = mod_attr("os");
        st = os.attr("stat")(os.attr("fspath")(path));
    } catch (nb::python_error& e) {
        if (e.matches(PyExc_OSError) || e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError))
            return nb::none();
        throw;
    }
    return nb::make_tuple(st.attr("st_mtime_ns"), st.attr("st_size"));
}

bool is_number(nb::handle h) { return PyLong_Check(h.ptr()) || PyFloat_Check(h.ptr()); }

double now_seconds() {
    nb::object t = mod_attr("time").attr("time")();
    double v = PyFloat_AsDouble(t.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

void print_failure(const std::string& fmt, const std::string& why) {
    svc::print_line("[fieldintel] index fetch failed for " + fmt + ": " + why);
}

nb::object fetch_format_index(nb::handle fmt, nb::handle cache_only_h) {
    auto norm = normalise_format(fmt);
    if (!norm) return nb::none();
    const std::string& f = *norm;
    nb::str f_obj(f.data(), f.size());

    // Override mode: a local directory of index files, read only.
    if (svc::truthy(env_get("PELLUCOR_STRATEGY_INDEX_DIR"))) {
        if (!is_known_format(f_obj)) return nb::none();
        nb::object path = mod_attr("_cache_path")(f_obj);
        try {
            nb::object doc = read_json_file(path);
            if (!PyDict_Check(doc.ptr())) return nb::none();
            nb::object got = svc::dict_get(doc, "format");
            bool eq = svc::compare(got, f_obj, Py_EQ);
            return eq ? doc : nb::none();
        } catch (nb::python_error& e) {
            if (svc::is_ordinary(e)) return nb::none();
            throw;
        }
    }

    // Default mode: one path serves both the read and the write.
    nb::object path = mod_attr("_cache_path")(f_obj);
    nb::object cache;  // the usable cache document, fresh or stale
    try {
        nb::object doc = read_json_file(path);
        if (PyDict_Check(doc.ptr())) {
            nb::object fetched = svc::dict_get(doc, "_fetched_at", nb::int_(0));
            nb::object index = svc::dict_get(doc, "index");
            // Only an object (or null) can stand for an index.
            if (is_number(fetched) && (index.is_none() || PyDict_Check(index.ptr()))) {
                double at = PyFloat_AsDouble(fetched.ptr());
                if (at == -1.0 && PyErr_Occurred()) throw nb::python_error();
                cache = doc;
                double ttl = PyFloat_AsDouble(mod_attr("CACHE_TTL_S").ptr());
                if (ttl == -1.0 && PyErr_Occurred()) throw nb::python_error();
                double age = now_seconds() - at;
                // A stamp from the future (clock change, copied file) is stale.
                if (age >= 0.0 && age < ttl) return index;
            }
        }
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        cache = nb::object();
    }
    auto stale = [&]() -> nb::object {
        if (cache.is_valid() && nb::len(cache) > 0) return svc::dict_get(cache, "index");
        return nb::none();
    };

    if (svc::truthy(cache_only_h)) return stale();

    std::string token;
    Headers headers{{"User-Agent", "pellucor"}};
    nb::object doc;
    try {
        token = usable_token(mod_attr("_auth_token")());
        nb::object quoted = mod_attr("urllib").attr("parse").attr("quote")(f_obj, "safe"_a = "");
        nb::object url = backend_url("INDEX_URL", kIndexPath).attr("replace")("{fmt}", quoted);
        doc = backend_json(url, "GET", headers, nb::none(), token, kIndexMaxBytes);
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        print_failure(f, error_text(e, token));
        return stale();
    }
    if (!PyDict_Check(doc.ptr())) {
        // null, a list, a string...: not an index; keep what we have.
        const char* kind = json_kind(doc);
        print_failure(f, std::string("the answer is not a JSON object but ") + kind);
        return stale();
    }

    // Not fatal: the next call finds no fresh cache and fetches again.
    svc::swallow_ordinary([&] { write_cache_file(path, now_seconds(), doc); });
    return doc;
}

}  // namespace

void init_index(nb::module_& m) {
    m.attr("json") = svc::import_module("json");
    m.attr("os") = svc::import_module("os");
    m.attr("time") = svc::import_module("time");
    svc::import_module("urllib.request");
    svc::import_module("urllib.parse");
    m.attr("urllib") = svc::import_module("urllib");

    // Host services, bound by name: the module does not load without them.
    svc::bind_name(m, "service.paths", "_user_config_dir");
    svc::bind_name(m, "service.card_index", "lookup_by_name");
    svc::bind_name(m, "service.card_index", "printed_name");
    svc::bind_name(m, "service.card_index", "resolve_card");
    svc::bind_name(m, "service.oracle_text", "get_cached_meta");
    svc::bind_name(m, "service.oracle_text", "prefetch_async");

    // The base address is a setting; requests read it again at call time.
    std::string base = kDefaultBackend;
    if (auto env = svc::as_utf8(env_get("PELLUCOR_BACKEND_URL"))) {
        std::string b(svc::py_strip(*env));
        while (!b.empty() && b.back() == '/') b.pop_back();
        if (!b.empty()) base = b;
    }
    m.attr("INDEX_URL") = base + kIndexPath;
    m.attr("LABEL_URL") = base + kLabelPath;
    m.attr("CACHE_TTL_S") = 86400;
    m.attr("FETCH_TIMEOUT_S") = 8;
    m.attr("KNOWN_FORMATS") =
        nb::make_tuple("Standard", "Pioneer", "Modern", "Legacy", "Vintage", "Pauper", "Premodern");
    // Public names of the live estimator's evidence thresholds, from the
    // definition identcore applies.
    namespace th = svc::archetype;
    m.attr("MIN_SIG_MATCHES") = (int)th::kMinSigMatches;
    m.attr("MIN_SIG_WITH_STAPLES") = (int)th::kMinSigWithStaples;
    m.attr("MIN_STAPLE_SUPPORT") = (int)th::kMinStapleSupport;
    m.attr("STAPLE_WEIGHT") = th::kStapleWeight;
    m.attr("MIN_SIG_WEIGHT") = th::kMinSigWeight;
    m.attr("MIN_SIG_WEIGHT_WITH_STAPLES") = th::kMinSigWeightWithStaples;
    m.attr("EVIDENCE_FULL_AT") = (int)th::kEvidenceFullAt;
    m.attr("MIN_NONLAND_SIG_WEIGHT") = th::kMinNonlandSigWeight;
    m.attr("_auth_mgr") = nb::none();

    m.def("configure_auth", &configure_auth, "auth_mgr"_a.none(),
          nb::sig("def configure_auth(auth_mgr: object | None) -> None"),
          "Stores the host's authentication manager (its get_token() gives the bearer token).");
    m.def("_auth_token", &auth_token, nb::sig("def _auth_token() -> str"),
          "The stored manager's bearer token, or \"\" when there is none or it fails.");
    m.def("_cache_path", &cache_path, "fmt"_a.none(), nb::sig("def _cache_path(fmt: str) -> str | None"),
          "The file that holds (or would hold) the index of a format; None for an unsafe name.");
    m.def("cached_index_revision", &cached_index_revision, "fmt"_a.none(),
          nb::sig("def cached_index_revision(fmt: str | None) -> tuple[int, int] | None"),
          "(modification time in ns, size) of a format's index file, or None when it cannot be examined.");
    m.def("fetch_format_index", &fetch_format_index, "fmt"_a.none(), "cache_only"_a.none() = false,
          nb::sig("def fetch_format_index(fmt: str | None, cache_only: bool = False) -> dict[str, object] | None"),
          "A format's archetype index: the local index directory, a fresh disk cache or the backend.");
}

}  // namespace fieldintel

// Curated data store: where the curated JSON files live, loose or inside the
// masked pack, the three tables the swap engine reads on every request, and
// the module's bindings to the host and to the archetype index.
#include "curated.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "textutil.hpp"

namespace swapguide {

namespace {

constexpr const char* kPackName = "sb_pack.bin";
constexpr const char* kPackKeyEnv = "PELLUCOR_PACK_KEY";

std::string err_text(const nb::python_error& e) { return svc::to_str(e.value()); }

// Whole file through the interpreter's io, closed whatever happens.
nb::object read_file(nb::handle path, bool binary) {
    nb::object io = mod_attr("io");
    nb::object f = binary ? io.attr("open")(path, "rb")
                          : io.attr("open")(path, "r", nb::arg("encoding") = "utf-8");
    return svc::with_closing(f, [&] { return f.attr("read")(); });
}

// A curated file is named by its bare name; anything that could leave the
// data directory counts as a missing file.
bool is_bare_name(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    return true;
}

nb::object missing_file_error(nb::handle filename) {
    nb::object exc = nb::borrow(PyExc_FileNotFoundError);
    return exc(ENOENT, nb::str(std::strerror(ENOENT)), filename);
}

// The mask's seed prefix: the setting when given, else the pack's magic.
std::string pack_key() {
    nb::object env = mod_attr("os").attr("environ");
    nb::object v = env.attr("get")(kPackKeyEnv);
    if (!v.is_none()) {
        auto s = svc::as_utf8(v);
        if (s && !s->empty()) return *s;
    }
    auto magic = svc::as_bytes(mod_attr("_PACK_MAGIC"));
    return magic ? *magic : std::string();
}

nb::bytes unmask_bytes(const std::string& payload) {
    std::string seed = pack_key() + std::to_string(payload.size());
    nb::object h = mod_attr("hashlib").attr("sha256")(nb::bytes(seed.data(), seed.size()));
    auto key = svc::as_bytes(h.attr("digest")());
    if (!key || key->empty()) throw std::runtime_error("sha256 gave no digest");
    std::string out(payload.size(), '\0');
    {
        nb::gil_scoped_release unlocked;
        const size_t k = key->size();
        for (size_t i = 0; i < payload.size(); ++i) out[i] = char(payload[i] ^ (*key)[i % k]);
    }
    return nb::bytes(out.data(), out.size());
}

nb::object unmask(nb::handle payload) {
    auto raw = svc::as_bytes(payload);
    if (!raw) throw nb::type_error("payload must be bytes");
    return unmask_bytes(*raw);
}

nb::object cached_table(const char* cache, const char* filename) {
    return first_fill(cache, [&] {
        nb::object loaded = mod_attr("_load_json")(filename);
        nb::dict table;
        if (PyDict_Check(loaded.ptr())) {
            PyObject *k, *v;
            Py_ssize_t pos = 0;
            while (PyDict_Next(loaded.ptr(), &pos, &k, &v)) {
                if (PyUnicode_Check(k) && PyUnicode_GetLength(k) > 0 && PyUnicode_ReadChar(k, 0) == '_')
                    continue;
                svc::check(PyDict_SetItem(table.ptr(), k, v) == 0);
            }
        }
        nb::setattr(nb::handle(g_module), cache, table);
    });
}

// Leaked on purpose, like every object that may outlive the interpreter.
std::recursive_mutex& fill_mutex() {
    static auto* m = new std::recursive_mutex();
    return *m;
}
int g_filling = 0;  // first fills under way, on any thread; guarded by the GIL

}  // namespace

nb::object first_fill(const char* cache, const std::function<void()>& fill) {
    nb::object have = mod_attr(cache);
    if (!have.is_none() && g_filling == 0) return have;
    std::unique_lock<std::recursive_mutex> lock(fill_mutex(), std::defer_lock);
    if (!lock.try_lock()) {
        nb::gil_scoped_release unlocked;
        lock.lock();
    }
    have = mod_attr(cache);
    if (!have.is_none()) return have;
    ++g_filling;
    try {
        fill();
    } catch (...) {
        --g_filling;
        throw;
    }
    --g_filling;
    return mod_attr(cache);
}

// --- source order ----------------------------------------------------------

bool is_frozen() {
    nb::object sys = mod_attr("sys");
    return svc::truthy(nb::getattr(sys, "frozen", nb::bool_(false)));
}

nb::object data_dir() {
    nb::object path = mod_attr("os").attr("path");
    nb::object sys = mod_attr("sys");
    if (is_frozen()) {
        PyObject* meipass = nullptr;
        if (PyObject_GetOptionalAttrString(sys.ptr(), "_MEIPASS", &meipass) < 0) throw nb::python_error();
        nb::object base = meipass ? nb::steal(meipass) : path.attr("dirname")(sys.attr("executable"));
        return path.attr("join")(base, "data");
    }
    nb::object here = path.attr("abspath")(mod_attr("__file__"));
    nb::object root = path.attr("dirname")(path.attr("dirname")(here));
    return path.attr("join")(root, "data");
}

nb::object load_pack() {
    return first_fill("_PACK", [] {
        nb::setattr(nb::handle(g_module), "_PACK", nb::dict());
        nb::object path = mod_attr("os").attr("path").attr("join")(mod_attr("_data_dir")(), kPackName);
        try {
            auto data = svc::as_bytes(read_file(path, true));
            auto magic = svc::as_bytes(mod_attr("_PACK_MAGIC"));
            if (!data || !magic || data->compare(0, magic->size(), *magic) != 0) return;
            nb::bytes plain = unmask_bytes(data->substr(magic->size()));
            nb::object raw = mod_attr("zlib").attr("decompress")(plain);
            nb::object parsed = mod_attr("json").attr("loads")(raw);
            nb::setattr(nb::handle(g_module), "_PACK", parsed);
        } catch (nb::python_error& e) {
            if (!svc::is_ordinary(e)) throw;
            svc::print_line("[swapguide] no data pack (" + err_text(e) + ")");
        }
    });
}

nb::object load_json(nb::handle filename) {
    auto name = svc::as_utf8(filename);
    if (!name) throw nb::type_error("filename must be a str");
    const bool frozen = is_frozen();
    nb::object json_error = mod_attr("json").attr("JSONDecodeError");

    auto pack_entry = [&]() -> nb::object {
        nb::object pack = mod_attr("_load_pack")();
        return py::get(pack, filename);
    };
    auto loose = [&]() -> nb::object {
        if (!is_bare_name(*name)) {
            nb::object err = missing_file_error(filename);
            PyErr_SetObject(PyExc_FileNotFoundError, err.ptr());
            throw nb::python_error();
        }
        nb::object path = mod_attr("os").attr("path").attr("join")(mod_attr("_data_dir")(), filename);
        return mod_attr("json").attr("loads")(read_file(path, false));
    };
    auto failed = [&](const nb::python_error& e) {
        svc::print_line("[swapguide] failed to load " + *name + ": " + err_text(e));
        return nb::object(nb::dict());
    };
    auto is_load_error = [&](const nb::python_error& e) {
        return e.matches(PyExc_OSError) || e.matches(json_error);
    };

    if (frozen) {
        nb::object hit = pack_entry();
        if (!hit.is_none()) return hit;
        try {
            return loose();
        } catch (nb::python_error& e) {
            if (!is_load_error(e)) throw;
            return failed(e);
        }
    }
    try {
        return loose();
    } catch (nb::python_error& e) {
        if (!is_load_error(e)) throw;
        nb::object hit = pack_entry();
        if (!hit.is_none()) return hit;
        return failed(e);
    }
}

nb::object sb_card_tags() { return cached_table("_SB_CARD_TAGS", "sideboard_card_tags.json"); }
nb::object main_card_categories() {
    return cached_table("_MAIN_CARD_CATEGORIES", "main_deck_card_categories.json");
}
nb::object anti_fit_rules() { return cached_table("_ANTI_FIT_RULES", "anti_fit_rules.json"); }

// --- module bindings -------------------------------------------------------

void init_curated(nb::module_& m) {
    // Bound once here, so no first fill ever waits on the import lock.
    for (const char* name : {"io", "os", "sys", "json", "zlib", "hashlib", "time"})
        m.attr(name) = svc::import_module(name);

    m.attr("_PACK_MAGIC") = nb::bytes("SBPK\x01", 5);
    m.attr("_PACK") = nb::none();
    m.attr("_SB_CARD_TAGS") = nb::none();
    m.attr("_MAIN_CARD_CATEGORIES") = nb::none();
    m.attr("_ANTI_FIT_RULES") = nb::none();

    // Exactly what `_load_json` gives, looked up at call time like every
    // other reader of a curated file.
    m.def("load_curated", [](nb::handle filename) { return mod_attr("_load_json")(filename); }, nb::arg("filename"),
          nb::sig("def load_curated(filename: str) -> dict[str, typing.Any]"));
    m.def("_load_json", [](nb::handle filename) { return load_json(filename); }, nb::arg("filename"));
    m.def("_load_pack", &load_pack);
    m.def("_unmask", &unmask, nb::arg("payload"));
    m.def("_data_dir", &data_dir);
    m.def("_sb_card_tags", &sb_card_tags);
    m.def("_main_card_categories", &main_card_categories);
    m.def("_anti_fit_rules", &anti_fit_rules);

    svc::bind_name(m, "service.card_index", "resolve_card");
    svc::bind_name(m, "service.mana", "mana_pips");

    // The host's rules-text cache, its profile derivation and the archetype
    // index: all five or none, so the guide never mixes half a host.
    try {
        nb::object get_cached_meta = svc::import_name("service.oracle_text", "get_cached_meta");
        nb::object prefetch_async = svc::import_name("service.oracle_text", "prefetch_async");
        nb::object derive_profile = svc::import_name("service.archetype_tags", "derive_profile");
        nb::object staple_names = svc::import_name("service.archetype_tags", "staple_names");
        nb::object fetch_format_index = svc::import_name("service.fieldintel", "fetch_format_index");
        m.attr("get_cached_meta") = get_cached_meta;
        m.attr("prefetch_async") = prefetch_async;
        m.attr("derive_profile") = derive_profile;
        m.attr("staple_names") = staple_names;
        m.attr("fetch_format_index") = fetch_format_index;
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        // Whatever `names` holds, None included.
        m.def("get_cached_meta", [](nb::handle) { return nb::dict(); }, nb::arg("names").none());
        m.def("prefetch_async", [](nb::handle) { return nb::none(); }, nb::arg("names").none());
        m.attr("derive_profile") = nb::none();
        m.attr("staple_names") = nb::none();
        m.attr("fetch_format_index") = nb::none();
    }
}

}  // namespace swapguide

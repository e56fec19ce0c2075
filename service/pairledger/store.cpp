// The store: module constants and helpers, construction, loading, saving
// (atomic, with the GIL released while the file is written) and pruning.
#include <algorithm>
#include <cstring>

#include "fileio_core.hpp"
#include "jsonpy.hpp"
#include "pairledger.hpp"
#include "str_view.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace pairledger {

namespace {

nb::object g_class;
PyObject* g_is_limited_fn = nullptr;  // the module's own function object
PyObject* s_acquire = nullptr;
PyObject* s_release = nullptr;

#ifdef _WIN32
const char* kNewline = "\r\n";
#else
const char* kNewline = "\n";
#endif

int store_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    Store* s = nb::inst_ptr<Store>(self);
    Py_VISIT(s->base_dir.ptr());
    Py_VISIT(s->path.ptr());
    Py_VISIT(s->profile_store.ptr());
    Py_VISIT(s->lock.ptr());
    Py_VISIT(s->games.ptr());
    Py_VISIT(s->recognitions.ptr());
    return 0;
}

int store_clear(PyObject* self) {
    Store* s = nb::inst_ptr<Store>(self);
    s->profile_store.reset();
    s->games.reset();
    s->recognitions.reset();
    s->cache->clear();
    return 0;
}

PyType_Slot store_slots[] = {{Py_tp_traverse, (void*)store_traverse},
                             {Py_tp_clear, (void*)store_clear},
                             {0, nullptr}};

PyObject* intern(const char* s) { return PyUnicode_InternFromString(s); }

Keys make_keys() {
    Keys k;
    k.date = intern("date");
    k.match_uuid = intern("match_uuid");
    k.game_index = intern("game_index");
    k.your_archetype = intern("your_archetype");
    k.your_format = intern("your_format");
    k.opp_archetype = intern("opp_archetype");
    k.opp_name = intern("opp_name");
    k.result = intern("result");
    k.event_id = intern("event_id");
    k.league_token = intern("league_token");
    k.deck_id = intern("deck_id");
    k.deck_name = intern("deck_name");
    k.deck_sig = intern("deck_sig");
    k.on_play = intern("on_play");
    k.mulls = intern("mulls");
    k.duration_s = intern("duration_s");
    k.colors = intern("colors");
    k.sided_in = intern("sided_in");
    k.sided_out = intern("sided_out");
    k.recognition = intern("recognition");
    k.match_result = intern("match_result");
    k.source = intern("source");
    k.your = intern("your");
    k.opponent = intern("opponent");
    k.updated_at = intern("updated_at");
    k.name = intern("name");
    k.outcome = intern("outcome");
    k.games = intern("games");
    k.match_complete = intern("match_complete");
    k.sequence_complete = intern("sequence_complete");
    k.parse_complete = intern("parse_complete");
    k.signature_cards = intern("signature_cards");
    return k;
}

// --- loading ---------------------------------------------------------------

bool exists(nb::handle path) { return svc::truthy(mod_attr("os").attr("path").attr("exists")(path)); }

// Moves a corrupt history aside as ".bak". An earlier ".bak" (an earlier
// incident) is first kept under the first free ".bak.N" name, so no backup
// is ever overwritten; should that fail, the corrupt file itself takes the
// free name. Failures are ignored: the corrupt file then stays in place.
void move_aside(const std::string& path) {
    nb::object os = mod_attr("os");
    std::string bak = path + ".bak";
    nb::str bak_s(bak.data(), bak.size());
    nb::str path_s(path.data(), path.size());
    try {
        if (svc::truthy(os.attr("path").attr("lexists")(bak_s))) {
            std::string older;
            for (int n = 1; n < 100000; ++n) {
                std::string cand = bak + "." + std::to_string(n);
                if (!svc::truthy(os.attr("path").attr("lexists")(nb::str(cand.data(), cand.size())))) {
                    older = cand;
                    break;
                }
            }
            if (older.empty()) return;
            nb::str older_s(older.data(), older.size());
            try {
                os.attr("rename")(bak_s, older_s);
            } catch (nb::python_error& e) {
                if (!e.matches(PyExc_OSError)) throw;
                os.attr("rename")(path_s, older_s);
                return;
            }
        }
        os.attr("replace")(path_s, bak_s);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
}

nb::object load(Store& s) {
    nb::object path = s.path;
    if (!exists(path)) return nb::list();
    nb::object value;
    try {
        nb::object f = mod_attr("io").attr("open")(path, "rb");
        nb::object raw = svc::with_closing(f, [&] { return f.attr("read")(); });
        if (!PyBytes_Check(raw.ptr())) svc::raise(PyExc_OSError, "history file read gave no bytes");
        PyObject* text = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.ptr()), PyBytes_GET_SIZE(raw.ptr()),
                                              "strict");
        if (!text) throw nb::python_error();
        value = mod_attr("json").attr("loads")(nb::steal(text));
    } catch (nb::python_error& e) {
        // Unreadable, not UTF-8 or not JSON (nested past the reader's depth
        // included): keep its bytes aside and start empty.
        if (!(e.matches(PyExc_OSError) || e.matches(PyExc_ValueError) || e.matches(PyExc_RecursionError)))
            throw;
        auto p = svc::as_utf8(path);
        if (p) move_aside(*p);
        return nb::list();
    }
    if (PyDict_Check(value.ptr())) {
        PyObject* recs = PyDict_GetItemString(value.ptr(), "recognitions");
        if (recs && PyDict_Check(recs) && PyDict_GET_SIZE(recs) > 0) s.recognitions = nb::borrow(recs);
        PyObject* games = PyDict_GetItemString(value.ptr(), "games");
        if (games && PyList_Check(games) && PyList_GET_SIZE(games) > 0)
            return nb::steal(PySequence_List(games));
        return nb::list();
    }
    if (PyList_Check(value.ptr())) return value;
    return nb::list();  // a bare string, number, true, false or null
}

// --- saving ------------------------------------------------------------------

using CacheMap = std::unordered_map<PyObject*, CachedText>;

void drop_refs(CacheMap& m, TextOrder& order) {
    order.clear();
    for (auto& kv : m) Py_DECREF(kv.first);
    m.clear();
}

// Removes (and releases) the entries not written by save `no` (none of
// them is in the order that save made).
void drop_stale(CacheMap& m, uint64_t no) {
    for (auto it = m.begin(); it != m.end();) {
        if (it->second.seen == no) {
            ++it;
            continue;
        }
        PyObject* k = it->first;
        it = m.erase(it);
        Py_DECREF(k);
    }
}

// Appends `container` (the rows list or the recognitions mapping) at
// level 1, each element at level 2 taken from the cache when unchanged.
// False (nothing cached) for a mapping with keys other than str.
bool write_cached(TextCache& tc, PyObject* container, CacheMap& cache, TextOrder& order, uint64_t no,
                  std::string& out) {
    tc.written = 0;
    TextOrder& next = tc.next_order;
    next.clear();
    size_t at = 0;  // where the last save's order is expected to continue
    bool is_list = PyList_Check(container);
    Py_ssize_t n = is_list ? PyList_GET_SIZE(container) : PyDict_GET_SIZE(container);
    if (n == 0) {
        out += is_list ? "[]" : "{}";
        return true;
    }
    if (!is_list) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(container, &pos, &k, &v))
            if (!PyUnicode_Check(k)) return false;
    }
    out.push_back(is_list ? '[' : '{');
    Py_ssize_t pos = 0, i = 0;
    PyObject *k = nullptr, *v = nullptr;
    for (;; ++i) {
        if (is_list) {
            if (i >= PyList_GET_SIZE(container)) break;
            v = PyList_GET_ITEM(container, i);
        } else if (!PyDict_Next(container, &pos, &k, &v)) {
            break;
        }
        if (i) out.push_back(',');
        out += kNewline;
        out += "    ";
        if (!is_list) {
            if (!json_write_string(k, out)) throw nb::python_error();
            out += ": ";
        }
        CachedText* hit = nullptr;
        if (at < order.size() && order[at].first == v) {
            hit = order[at].second;  // cached ones are exact dicts
        } else if (!PyDict_CheckExact(v)) {
            if (!json_write(v, 2, kNewline, out)) throw nb::python_error();
            continue;
        } else {
            auto c = cache.find(v);
            if (c != cache.end()) hit = &c->second;
        }
        if (hit) {
            at = hit->pos + 1;
            tc.external(hit->text);
            if (hit->seen != no) ++tc.written;  // a row listed twice counts once
            hit->seen = no;
        } else {
            size_t mark = out.size();
            if (!json_write(v, 2, kNewline, out)) throw nb::python_error();
            CachedText entry;
            entry.text.assign(out, mark, std::string::npos);
            entry.seen = no;
            Py_INCREF(v);
            hit = &cache.emplace(v, std::move(entry)).first->second;
            ++tc.written;
        }
        next.push_back({v, hit});
    }
    // Positions are those of this save from now on; a row listed twice
    // keeps its last place.
    for (size_t j = 0; j < next.size(); ++j) next[j].second->pos = j;
    order.swap(next);
    out += kNewline;
    out += "  ";
    out.push_back(is_list ? ']' : '}');
    return true;
}

void write_member(Store& s, PyObject* value, CacheMap& cache, TextOrder& order, std::string& out) {
    TextCache& tc = *s.cache;
    bool cacheable = !tc.off.load() && (PyList_CheckExact(value) || PyDict_CheckExact(value));
    if (cacheable) {
        size_t mark = out.size(), npieces = tc.pieces.size();
        bool done;
        try {
            done = write_cached(tc, value, cache, order, tc.save_no, out);
        } catch (...) {
            drop_refs(cache, order);
            throw;
        }
        if (done) {
            // Rows and records no longer present leave the cache (only
            // when there are some: each one written was counted).
            if (cache.size() > tc.written) drop_stale(cache, tc.save_no);
            return;
        }
        // Refused before it wrote anything: write the mapping the long way.
        out.resize(mark);
        tc.pieces.resize(npieces);
    }
    drop_refs(cache, order);
    if (!json_write(value, 1, kNewline, out)) throw nb::python_error();
}

// The file text, in the store's buffer (the caller holds the store lock).
const std::string& serialise(Store& s, const std::string& stamp) {
    std::string& out = s.cache->text;
    out.clear();
    s.cache->pieces.clear();
    s.cache->mark = 0;
    if (s.cache->off.load()) s.cache->clear();
    ++s.cache->save_no;
    out += "{";
    out += kNewline;
    out += "  \"version\": \"1.0\",";
    out += kNewline;
    out += "  \"updated_at\": ";
    nb::str st(stamp.data(), stamp.size());
    if (!json_write_string(st.ptr(), out)) throw nb::python_error();
    out += ",";
    out += kNewline;
    out += "  \"games\": ";
    write_member(s, s.games.ptr(), s.cache->rows, s.cache->rows_order, out);
    out += ",";
    out += kNewline;
    out += "  \"recognitions\": ";
    write_member(s, s.recognitions.ptr(), s.cache->recs, s.cache->recs_order, out);
    out += kNewline;
    out += "}";
    s.cache->finish();
    return out;
}

std::string fs_path(nb::handle p) {
    nb::object b = mod_attr("os").attr("fsencode")(p);
    auto bytes = svc::as_bytes(b);
    if (!bytes) svc::raise(PyExc_TypeError, "path does not encode");
    if (bytes->find('\0') != std::string::npos) svc::raise(PyExc_ValueError, "embedded null byte");
    return *bytes;
}

// --- the class ---------------------------------------------------------------

void construct(Store* self, nb::handle base_dir, nb::handle profile_store) {
    new (self) Store();
    Store& s = *self;
    s.profile_store = nb::borrow(profile_store);
    nb::object os = mod_attr("os");
    nb::object dir = nb::borrow(base_dir);
    if (dir.is_none()) {
        try {
            nb::object fn = svc::import_name("service.paths", "_user_config_dir");
            dir = os.attr("fspath")(fn());
            if (!PyUnicode_Check(dir.ptr())) svc::raise(PyExc_TypeError, "not a str");
        } catch (nb::python_error& e) {
            if (!svc::is_ordinary(e)) throw;
            // Beside the installed package: the directory above this module's.
            nb::object here = os.attr("path").attr("abspath")(mod_attr("__file__"));
            dir = os.attr("path").attr("dirname")(os.attr("path").attr("dirname")(here));
        }
    } else {
        dir = os.attr("fspath")(dir);
        if (!PyUnicode_Check(dir.ptr())) throw nb::type_error("base_dir must be a str path");
    }
    s.base_dir = dir;
    os.attr("makedirs")(dir, "exist_ok"_a = true);
    s.path = os.attr("path").attr("join")(dir, "matchup_history.json");
    s.lock = mod_attr("threading").attr("Lock")();
    s.recognitions = nb::dict();
    s.games = nb::list();
    s.games = load(s);
}

nb::object shift_iso_py(nb::handle iso, nb::handle seconds) {
    if (!PyUnicode_Check(iso.ptr())) return nb::borrow(iso);
    if (!PyLong_Check(seconds.ptr())) {
        svc::raise_type_error("seconds", "an int", seconds);
    }
    int overflow = 0;
    long long sec = PyLong_AsLongLongAndOverflow(seconds.ptr(), &overflow);
    if (sec == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow) return nb::borrow(iso);
    std::deque<std::string> keep;
    auto text = text_of(iso.ptr(), keep);
    if (!text) return nb::borrow(iso);
    auto out = shift_iso(*text, sec);
    if (!out) return nb::borrow(iso);
    return make_str(*out);
}

bool is_limited_py(nb::handle fmt) {
    if (!PyUnicode_Check(fmt.ptr())) return false;
    std::deque<std::string> keep;
    auto t = text_of(fmt.ptr(), keep);
    return t && limited_label(*t);
}

}  // namespace

// --- shared helpers ------------------------------------------------------------

void TextCache::external(const std::string& t) {
    if (text.size() > mark) pieces.push_back({nullptr, mark, text.size() - mark});
    pieces.push_back({t.data(), 0, t.size()});
    mark = text.size();
}

void TextCache::finish() {
    if (text.size() > mark) pieces.push_back({nullptr, mark, text.size() - mark});
    mark = text.size();
}

void TextCache::clear() {
    rows_order.clear();
    recs_order.clear();
    for (auto* m : {&rows, &recs}) {
        for (auto& kv : *m) Py_DECREF(kv.first);
        m->clear();
    }
    for (auto& k : keys) Py_DECREF(k.row);
    keys.clear();
    keys_built = false;
}

TextCache::~TextCache() {
    // Freed with the store, whose destructor runs with the GIL held.
    if (Py_IsInitialized()) clear();
}

namespace {
// An entry about to leave its map leaves the save order first.
void unlist(TextOrder& order, CachedText& c) {
    if (c.pos < order.size() && order[c.pos].second == &c) order[c.pos] = {nullptr, nullptr};
}
}  // namespace

void touch_row(Store& s, PyObject* row) {
    auto& m = s.cache->rows;
    auto it = m.find(row);
    if (it != m.end()) {
        unlist(s.cache->rows_order, it->second);
        PyObject* k = it->first;
        m.erase(it);
        Py_DECREF(k);
    }
    // Rows are listed once; the rows changed are mostly the recent ones.
    auto& keys = s.cache->keys;
    for (size_t i = keys.size(); i-- > 0;)
        if (keys[i].row == row) {
            keys[i].stale = true;
            keys[i].fields.reset();
            break;
        }
}

void touch_rec(Store& s, PyObject* rec) {
    auto& m = s.cache->recs;
    auto it = m.find(rec);
    if (it == m.end()) return;
    unlist(s.cache->recs_order, it->second);
    PyObject* k = it->first;
    m.erase(it);
    Py_DECREF(k);
}

const Keys& K() {
    static Keys k = make_keys();
    return k;
}

nb::object store_class() { return g_class; }

Store& store_of(nb::handle self) { return *nb::inst_ptr<Store>(self); }

StoreLock::StoreLock(Store& s) : lock_(s.lock.ptr()) {
    Py_INCREF(lock_);
    PyObject* r = PyObject_CallMethodNoArgs(lock_, s_acquire);
    if (!r) {
        Py_DECREF(lock_);
        throw nb::python_error();
    }
    Py_DECREF(r);
    held_ = true;
}

void StoreLock::unlock() {
    if (!held_) return;
    held_ = false;
    PyObject* r = PyObject_CallMethodNoArgs(lock_, s_release);
    if (!r) throw nb::python_error();
    Py_DECREF(r);
}

StoreLock::~StoreLock() {
    if (held_) {
        held_ = false;
        // Keep a pending exception (the one that unwinds us) intact.
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        PyObject* r = PyObject_CallMethodNoArgs(lock_, s_release);
        if (!r) PyErr_Clear();
        Py_XDECREF(r);
        PyErr_Restore(t, v, tb);
    }
    Py_DECREF(lock_);
}

PyObject* games_of(Store& s) {
    if (!s.games.is_valid() || !PyList_Check(s.games.ptr())) throw nb::type_error("_games must be a list");
    return s.games.ptr();
}

PyObject* recognitions_of(Store& s) {
    if (!s.recognitions.is_valid() || !PyDict_Check(s.recognitions.ptr()))
        throw nb::type_error("_recognitions must be a dict");
    return s.recognitions.ptr();
}

double now_time() {
    nb::object t = mod_attr("time").attr("time")();
    double v = PyFloat_AsDouble(t.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

Instant now_instant() {
    auto at = instant_from_time(now_time());
    if (!at) svc::raise(PyExc_OverflowError, "time.time() is out of the range of dates");
    return *at;
}

std::string now_stamp() { return utc_stamp(now_instant()); }

int64_t module_int(const char* name) {
    nb::object v = mod_attr(name);
    long long r = PyLong_AsLongLong(v.ptr());
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    return r;
}

std::optional<std::string_view> text_of(PyObject* o, std::deque<std::string>& keep) {
    if (!PyUnicode_Check(o)) return std::nullopt;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(o, &n);
    if (p) return std::string_view(p, (size_t)n);
    PyErr_Clear();
    PyObject* b = PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass");
    if (!b) throw nb::python_error();
    keep.emplace_back(PyBytes_AS_STRING(b), (size_t)PyBytes_GET_SIZE(b));
    Py_DECREF(b);
    return std::string_view(keep.back());
}

nb::object make_str(std::string_view s) { return svc::str_of_utf8(s); }

nb::object copy_value(PyObject* o) {
    PyObject* c = json_copy(o);
    if (!c) throw nb::python_error();
    return nb::steal(c);
}

bool limited_label(std::string_view fmt) { return svc::starts_with(fmt, "Limited"); }

bool limited_native() { return mod_attr("is_limited_format").ptr() == g_is_limited_fn; }

bool is_limited_obj(PyObject* fmt) {
    nb::object fn = mod_attr("is_limited_format");
    if (fn.ptr() == g_is_limited_fn) {
        if (!PyUnicode_Check(fmt)) return false;
        std::deque<std::string> keep;
        auto t = text_of(fmt, keep);
        return t && limited_label(*t);
    }
    return svc::truthy(fn(nb::handle(fmt ? fmt : Py_None)));
}

void save_locked(Store& s) {
    nb::object tmp_obj = nb::str(s.path) + nb::str(".tmp");
    std::string tmp = fs_path(tmp_obj), target = fs_path(s.path);
    serialise(s, now_stamp());
    WriteResult r;
    {
        // The texts stay as they are: only a holder of the store lock
        // changes them, and that is this thread.
        nb::gil_scoped_release unlocked;
        TextCache& tc = *s.cache;
        std::vector<Span>& spans = tc.spans;
        spans.clear();
        for (const auto& pc : tc.pieces) spans.push_back({pc.p ? pc.p : tc.text.data() + pc.off, pc.n});
        r = atomic_write(tmp, target, spans);
    }
    if (r.err) {
        errno = r.err;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, r.on_target ? s.path.ptr() : tmp_obj.ptr());
        throw nb::python_error();
    }
}

void fill_key(RowKey& k, PyObject* row) {
    k.stale = false;
    k.uuid_kind = k.gi_kind = k.date_kind = 0;
    k.uuid_len = k.date_len = 0;
    PyObject* u = row_get(row, K().match_uuid);
    if (u && u != Py_None) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_Check(u) ? PyUnicode_AsUTF8AndSize(u, &n) : nullptr;
        if (!p) PyErr_Clear();
        if (p && (size_t)n <= sizeof k.uuid) {
            k.uuid_kind = 1;
            k.uuid_len = (uint8_t)n;
            std::memcpy(k.uuid, p, (size_t)n);
        } else {
            k.uuid_kind = 2;
        }
    }
    PyObject* g = row_get(row, K().game_index);
    if (g && g != Py_None) {
        if (PyLong_Check(g)) {
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(g, &overflow);
            if (v == -1 && PyErr_Occurred()) PyErr_Clear(), overflow = 1;
            k.gi_kind = overflow ? 3 : 1;
            k.gi_i = v;
        } else if (PyFloat_Check(g)) {
            k.gi_kind = 2;
            k.gi_f = PyFloat_AS_DOUBLE(g);
        } else {
            k.gi_kind = 3;
        }
    }
    PyObject* d = row_get(row, K().date);
    if (d && PyUnicode_Check(d)) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(d, &n);
        if (!p) PyErr_Clear();
        if (p && (size_t)n <= sizeof k.date) {
            k.date_kind = 1;
            k.date_len = (uint8_t)n;
            std::memcpy(k.date, p, (size_t)n);
        } else {
            k.date_kind = 2;
        }
    }
}

void forget_row(Store& s, PyObject* row) {
    for (auto* m : {&s.cache->rows}) {
        auto it = m->find(row);
        if (it != m->end()) {
            unlist(s.cache->rows_order, it->second);
            PyObject* k = it->first;
            m->erase(it);
            Py_DECREF(k);
        }
    }
}

bool sync_keys(Store& s) {
    TextCache& tc = *s.cache;
    if (tc.off.load()) return false;
    PyObject* games = games_of(s);
    size_t n = (size_t)PyList_GET_SIZE(games);
    bool same = tc.keys_built && tc.keys.size() == n;
    for (size_t i = 0; same && i < n; ++i) same = tc.keys[i].row == PyList_GET_ITEM(games, (Py_ssize_t)i);
    if (!same) {
        // Rows still listed keep their members read (a row that changed
        // in place has none).
        std::unordered_map<PyObject*, std::shared_ptr<const RowFields>> known;
        for (auto& k : tc.keys)
            if (k.fields) known.emplace(k.row, std::move(k.fields));
        std::vector<PyObject*> old_rows;
        old_rows.reserve(tc.keys.size());
        for (auto& k : tc.keys) old_rows.push_back(k.row);
        tc.keys.assign(n, RowKey());
        for (size_t i = 0; i < n; ++i) {
            PyObject* row = PyList_GET_ITEM(games, (Py_ssize_t)i);
            Py_INCREF(row);
            tc.keys[i].row = row;
            fill_key(tc.keys[i], row);
            auto it = known.find(row);
            if (it != known.end()) tc.keys[i].fields = it->second;
        }
        // Released last: a row listed before and now is never freed in between.
        for (PyObject* r : old_rows) Py_DECREF(r);
        tc.keys_built = true;
        return true;
    }
    for (auto& k : tc.keys)
        if (k.stale) fill_key(k, k.row);
    return true;
}

int key_matches(const RowKey& k, std::string_view uuid, int gi_kind, int64_t gi_i, double gi_f) {
    if (k.uuid_kind == 2 || k.gi_kind == 3) return -1;
    if (k.uuid_kind != 1 || k.gi_kind == 0) return 0;
    if (std::string_view(k.uuid, k.uuid_len) != uuid) return 0;
    if (gi_kind == 1) return k.gi_kind == 1 ? k.gi_i == gi_i : k.gi_f == (double)gi_i;
    return k.gi_kind == 1 ? (double)k.gi_i == gi_f : k.gi_f == gi_f;
}

void prune_locked(Store& s) {
    PyObject* games = games_of(s);
    int64_t days = module_int("RETENTION_DAYS");
    int64_t cap = module_int("MAX_GAMES");
    Instant at = now_instant();
    at.sec -= days * 86400;
    std::string cutoff = utc_stamp(at);
    std::deque<std::string> keep;
    struct Kept {
        PyObject* row;
        std::string_view date;
    };
    std::vector<Kept> kept;
    Py_ssize_t n = PyList_GET_SIZE(games);
    kept.reserve((size_t)n);
    bool indexed = sync_keys(s);
    TextCache& tc = *s.cache;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* row = PyList_GET_ITEM(games, i);
        std::string_view ds;
        const RowKey* key = indexed ? &tc.keys[(size_t)i] : nullptr;
        if (key && key->date_kind == 1) {
            ds = std::string_view(key->date, key->date_len);
        } else if (!key || key->date_kind == 2) {
            PyObject* d = row_get(row, K().date);
            if (d) {
                auto t = text_of(d, keep);
                if (t) ds = *t;
            }
        }
        if (ds >= std::string_view(cutoff)) kept.push_back({row, ds});
    }
    if (cap < 0) cap = 0;
    if (kept.size() <= (size_t)cap) {
        if (kept.size() == (size_t)n) return;  // nothing dropped, order kept
        nb::list out;
        for (const Kept& k : kept) out.append(nb::handle(k.row));
        svc::check(PyList_SetSlice(games, 0, n, out.ptr()) == 0);
        return;
    }
    auto by_date = [](const Kept& a, const Kept& b) { return a.date < b.date; };
    if (!std::is_sorted(kept.begin(), kept.end(), by_date)) std::stable_sort(kept.begin(), kept.end(), by_date);
    size_t first = kept.size() - (size_t)cap;
    if (kept.size() == (size_t)n) {
        // Common case: rows appended in date order, only the oldest go.
        bool same_order = true;
        for (size_t i = 0; i < kept.size() && same_order; ++i)
            same_order = kept[i].row == PyList_GET_ITEM(games, (Py_ssize_t)i);
        if (same_order) {
            // The rows that go leave the caches now (no sweep at the save).
            for (size_t i = 0; i < first; ++i) forget_row(s, kept[i].row);
            svc::check(PyList_SetSlice(games, 0, (Py_ssize_t)first, nullptr) == 0);
            if (indexed) {
                for (size_t i = 0; i < first; ++i) Py_DECREF(tc.keys[i].row);
                tc.keys.erase(tc.keys.begin(), tc.keys.begin() + (long)first);
            }
            return;
        }
    }
    nb::list out;
    for (size_t i = first; i < kept.size(); ++i) out.append(nb::handle(kept[i].row));
    svc::check(PyList_SetSlice(games, 0, n, out.ptr()) == 0);
}

std::optional<std::string> window_cutoff(PyObject* window, const Instant& now) {
    if (!window || !PyUnicode_Check(window)) return std::nullopt;
    std::deque<std::string> keep;
    auto w = text_of(window, keep);
    if (!w) return std::nullopt;
    Instant at = now;
    if (*w == "year") {
        int64_t y;
        unsigned m, d;
        date_of(now.sec, y, m, d);
        at.sec = days_from_civil(y, 1, 1) * 86400;
        at.us = 0;
    } else if (*w == "30d") {
        at.sec -= 30 * 86400;
    } else if (*w == "14d") {
        at.sec -= 14 * 86400;
    } else if (*w == "7d") {
        at.sec -= 7 * 86400;
    } else {
        return std::nullopt;
    }
    return utc_stamp(at);
}

void init_store(nb::module_& m) {
    s_acquire = PyUnicode_InternFromString("acquire");
    s_release = PyUnicode_InternFromString("release");
    (void)K();
    m.attr("json") = svc::import_module("json");
    m.attr("os") = svc::import_module("os");
    m.attr("io") = svc::import_module("io");
    m.attr("time") = svc::import_module("time");
    m.attr("threading") = svc::import_module("threading");
    m.attr("RETENTION_DAYS") = 365;
    m.attr("MAX_GAMES") = 5000;
    m.attr("_SIG_CACHE") = nb::dict();

    m.def("_shift_iso", &shift_iso_py, "iso"_a.none(), "seconds"_a,
          nb::sig("def _shift_iso(iso: str | None, seconds: int) -> str | None"),
          "`iso` moved by `seconds`, keeping its offset; returned unchanged when it does not parse.");
    m.def("is_limited_format", &is_limited_py, "fmt"_a.none(),
          nb::sig("def is_limited_format(fmt: str | None) -> bool"),
          "Whether a format label names limited play (it starts with \"Limited\").");
    g_is_limited_fn = m.attr("is_limited_format").ptr();

    auto cls = nb::class_<Store>(m, "MatchupStore", nb::type_slots(store_slots),
                                 "The player's match history: rows and recognitions in one JSON file.");
    g_class = nb::borrow(cls);
    cls.def("__init__", &construct, "base_dir"_a.none() = nb::none(), "profile_store"_a.none() = nb::none(),
            nb::sig("def __init__(self, base_dir: str | os.PathLike[str] | None = None, "
                    "profile_store: object | None = None) -> None"));
    cls.def_rw("base_dir", &Store::base_dir, nb::for_getter(nb::sig("def base_dir(self) -> str")));
    cls.def_rw("path", &Store::path, nb::for_getter(nb::sig("def path(self) -> str")));
    cls.def_rw("_profile_store", &Store::profile_store);
    cls.def_rw("_lock", &Store::lock);
    // Python code that holds the store's own containers may change them
    // unseen: from then on every save writes everything afresh.
    auto taint = [](Store& st) { st.cache->off.store(true); };
    cls.def_prop_rw(
        "_games",
        [taint](Store& st) {
            taint(st);
            return st.games;
        },
        [taint](Store& st, nb::object v) {
            taint(st);
            st.games = v;
        },
        nb::for_getter(nb::sig("def _games(self) -> list[dict[str, typing.Any]]")));
    cls.def_prop_rw(
        "_recognitions",
        [taint](Store& st) {
            taint(st);
            return st.recognitions;
        },
        [taint](Store& st, nb::object v) {
            taint(st);
            st.recognitions = v;
        },
        nb::for_getter(nb::sig("def _recognitions(self) -> dict[str, dict[str, typing.Any]]")));
    cls.def("_load", [](Store& s) { return load(s); }, nb::sig("def _load(self) -> list[dict[str, typing.Any]]"));
    cls.def("_save_locked", [](Store& s) { save_locked(s); });
    cls.def("_prune_locked", [](Store& s) { prune_locked(s); });
    cls.attr("_MATCH_FIELDS") =
        nb::make_tuple("match_uuid", "your_archetype", "your_format", "opp_archetype", "opp_name", "event_id",
                       "league_token", "deck_id", "deck_name", "deck_sig", "colors", "recognition");
}

}  // namespace pairledger

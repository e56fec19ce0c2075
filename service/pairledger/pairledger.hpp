// service.pairledger: the player's match history (one JSON file, one store
// object shared by the host's threads) and the dashboard's figures.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "fileio_core.hpp"
#include "isotime_core.hpp"
#include "pyinterop.hpp"

namespace pairledger {

// Constants (MAX_GAMES, RETENTION_DAYS), the `time`, `os` and `json`
// bindings and the helpers are looked up on the module object at call
// time, so tests and the host can rebind them.
using svc::mod_attr;

// One group of methods per file; pairledger.cpp calls these in order.
void init_store(nb::module_& m);         // constants, helpers, MatchupStore, file, prune
void init_record(nb::module_& m);        // record_game, recognitions
void init_views(nb::module_& m);         // rows, windows, phantom rows, aggregates, reset
void init_reconcile(nb::module_& m);     // finished game files
void init_repairs(nb::module_& m);       // limited row repairs
void init_overview(nb::module_& m);      // home-page overview, panels, signature cards

nb::object store_class();

// A JSON-valued interpreter view of a row member, read with the GIL and
// used without it.
enum class VK : uint8_t { Absent, None, Str, Int, Big, Float, Bool, Other };
struct Val {
    VK kind = VK::Absent;
    bool truthy = false;
    std::string_view s;
    long long i = 0;  // Int and Bool; Big: its sign
    double f = 0;
    bool is_str() const { return kind == VK::Str; }
    // `member or default`: the text when it is a non-empty str.
    std::string_view str_or(std::string_view dflt) const { return kind == VK::Str && !s.empty() ? s : dflt; }
};

// The file text of each row and recognition record as last written, kept
// (with a reference to the mapping, so its address is never reused) while
// it is unchanged: a save then writes only what changed. Every operation
// that changes a row or record in place calls touch(); once Python code
// has held the store's own `_games` or `_recognitions` (which it could
// change unseen), nothing is cached for that store any more.
struct CachedText {
    std::string text;
    uint64_t seen = 0;  // the save that last wrote it
    size_t pos = 0;     // its place in the last save's order
};
// The entries of one container in the order the last save wrote them, so
// the next save finds an unchanged element by its position (a pointer
// compare) instead of a hash lookup per row. An entry that leaves its map
// is cleared here first.
using TextOrder = std::vector<std::pair<PyObject*, CachedText*>>;
// The members the statistics read, of one row, as plain values.
enum RowField { RF_DATE, RF_UUID, RF_ARCH, RF_FMT, RF_OPP, RF_RESULT, RF_MRESULT, RF_DECK, RF_GI, RF_COUNT };
struct RowFields {
    Val vals[RF_COUNT];
    std::string text;  // the views of vals point into it
    uint64_t seen = 0;
};

// The members that the duplicate test and the prune read, for every row
// in stored order (with a reference to the row, so an address is never
// reused while listed): those passes then read one compact array instead
// of every row mapping. Checked against `_games` before each use.
struct RowKey {
    PyObject* row = nullptr;
    // The statistics' members of the row, filled by the first snapshot
    // after a change and shared with the snapshots (never changed once
    // filled, so they are read without the lock).
    std::shared_ptr<const RowFields> fields;
    bool stale = false;      // changed in place since read
    uint8_t uuid_kind = 0;   // 0 absent or null, 1 text in `uuid`, 2 other (compared by the interpreter)
    uint8_t gi_kind = 0;     // 0 absent or null, 1 integer, 2 float, 3 other
    uint8_t date_kind = 0;   // 0 none (reads as ""), 1 text in `date`, 2 longer text (read from the row)
    uint8_t uuid_len = 0, date_len = 0;
    int64_t gi_i = 0;
    double gi_f = 0;
    char uuid[48];
    char date[40];
};

struct TextCache {
    std::unordered_map<PyObject*, CachedText> rows, recs;
    TextOrder rows_order, recs_order, next_order;
    std::vector<RowKey> keys;
    bool keys_built = false;
    uint64_t save_no = 0;
    size_t written = 0;  // distinct entries written by the current save
    std::atomic<bool> off{false};
    // The last file text as pieces: `text` holds what was written afresh
    // (its memory reused by the next save); unchanged rows and records are
    // written straight from their cached text.
    std::string text;
    struct Piece {
        const char* p;
        size_t off, n;  // p null: text[off, off + n)
    };
    std::vector<Piece> pieces;
    size_t mark = 0;
    std::vector<Span> spans;  // the pieces as written
    void external(const std::string& t);  // a cached text, written in place
    void finish();
    void clear();
    ~TextCache();
};

struct Store {
    nb::object base_dir, path, profile_store, lock, games, recognitions;
    std::unique_ptr<TextCache> cache = std::make_unique<TextCache>();
    // A profile refold that failed after a reconciliation: the next
    // sync_with_dat does it even when it changes nothing.
    std::atomic<bool> refold_owed{false};
};

// A row or recognition record about to change in place (store lock held).
void touch_row(Store& s, PyObject* row);
void touch_rec(Store& s, PyObject* rec);

Store& store_of(nb::handle self);

// Holds the store's lock for its scope. Waiting for it releases the GIL
// (threading.Lock.acquire does), so a holder that gave up the GIL to write
// the file can always take the GIL back.
class StoreLock {
public:
    explicit StoreLock(Store& s);
    ~StoreLock();
    void unlock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    PyObject* lock_;
    bool held_ = false;
};

// Interned row keys.
struct Keys {
    PyObject *date, *match_uuid, *game_index, *your_archetype, *your_format, *opp_archetype,
        *opp_name, *result, *event_id, *league_token, *deck_id, *deck_name, *deck_sig, *on_play,
        *mulls, *duration_s, *colors, *sided_in, *sided_out, *recognition, *match_result, *source,
        *your, *opponent, *updated_at, *name, *outcome, *games, *match_complete,
        *sequence_complete, *parse_complete, *signature_cards;
};
const Keys& K();

// A member of a row (borrowed; nullptr when absent or when the row is not
// a mapping the store can read).
inline PyObject* row_get(PyObject* row, PyObject* key) {
    if (!PyDict_Check(row)) return nullptr;
    return PyDict_GetItemWithError(row, key);  // str keys: never fails
}

// The store's rows; TypeError when `_games` is not a list.
PyObject* games_of(Store& s);
PyObject* recognitions_of(Store& s);

// time.time() of the module's `time` binding, as an instant.
Instant now_instant();
double now_time();
std::string now_stamp();

// The current UTC date (days since the epoch) of the module's clock.
int64_t module_int(const char* name);

// Text of a str (UTF-8; a lone surrogate encoded as its 3-byte form).
std::optional<std::string_view> text_of(PyObject* o, std::deque<std::string>& keep);
nb::object make_str(std::string_view s);  // from that UTF-8 (surrogates allowed)
// str() of a caught error for a console line; "<unprintable error>" when str() fails.
std::string error_message(nb::python_error& e);

void save_locked(Store& s);
void prune_locked(Store& s);

// The row keys in step with `_games` (store lock held); false when the
// store caches nothing.
bool sync_keys(Store& s);
void fill_key(RowKey& k, PyObject* row);
// Whether a row key's game may be the game (uuid text, game index); -1
// when only the interpreter can tell.
int key_matches(const RowKey& k, std::string_view uuid, int gi_kind, int64_t gi_i, double gi_f);

// is_limited_format of the module (C++ when not rebound).
bool limited_label(std::string_view fmt);
bool is_limited_obj(PyObject* fmt);  // honours a rebound module function
bool limited_native();               // the module's function is its own

// A copy of a JSON value; raises on failure.
nb::object copy_value(PyObject* o);

// Members of every row, copied under the store lock into one buffer (text)
// and plain values, so what follows runs on the copy alone, without the
// GIL if it likes; nothing refers back to the rows.
class Snap {
public:
    // `limited_field`: also note whether that member is a limited format
    // label (through a rebound is_limited_format, if any). GIL held.
    Snap(PyObject* rows, std::initializer_list<PyObject*> fields, int limited_field = -1, Store* store = nullptr);
    void read() {}
    size_t rows() const { return n_; }
    const Val& at(size_t row, size_t field) const {
        const RowFields* h = held_.empty() ? nullptr : held_[row].get();
        return h ? h->vals[slots_[field]] : vals_[row * nf_ + field];
    }
    bool limited(size_t row) const {
        if (!native_) return limited_[row] != 0;
        const Val& v = at(row, (size_t)limited_field_);
        return v.kind == VK::Str && limited_label(v.s);
    }
    Snap(const Snap&) = delete;
    Snap& operator=(const Snap&) = delete;

private:
    size_t n_ = 0, nf_ = 0;
    int limited_field_ = -1;
    bool native_ = false;  // limited() asks limited_label (no rebound function)
    std::vector<int> slots_;
    std::vector<std::shared_ptr<const RowFields>> held_;  // per row, or null: vals_ holds it
    std::vector<Val> vals_;
    std::vector<char> limited_;
    std::string text_;
};

Val read_val(PyObject* o, std::deque<std::string>& keep);

// row.get(key) as a new reference (nullptr when absent); dicts directly,
// other mappings through their get().
PyObject* member(PyObject* row, PyObject* key);


// Normalised mode: "all" for null or empty, else lower-cased.
std::string normalise_mode(nb::handle mode);

// Window filter: the cut-off stamp of a window name at `now`, or nullopt
// when the name does not filter.
std::optional<std::string> window_cutoff(PyObject* window, const Instant& now);

}  // namespace pairledger

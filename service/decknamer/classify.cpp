// The decklist classifier: every archetype of the searched seed formats is
// tried against the deck (rules first, then signature cards, filtered by
// colour with a card index); a near tie or thin evidence abstains.
//
// The seed's lists are compiled once (signature names and rule card keys as
// ids) so a call reads the deck once and then walks archetypes without
// touching Python. Rules go through the compiled form only while the rule
// functions bound from service.identcore are still the module's attributes
// and the rule is well formed; otherwise the bound functions are called as
// the rules say, so their errors and any rebinding are honoured.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "decknamer.hpp"
#include "str_view.hpp"
#include "rules_core.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace decknamer {

namespace {

using core::Board;
using core::RuleNode;
using core::State;

constexpr int kMaxRuleDepth = 64;          // deeper trees go to the bound functions
constexpr long long kMaxFastCopies = 1LL << 40;
constexpr long long kCopiesCap = 1LL << 61;

PyObject* g_bound_evaluate = nullptr;      // as bound at load
PyObject* g_bound_details = nullptr;

// Row keys, interned once: rows are read by the thousand per call.
PyObject* k_name = nullptr;
PyObject* k_n = nullptr;
PyObject* k_count = nullptr;
PyObject* k_c = nullptr;

// row[key] or nullptr (borrowed); errors of a key's comparison propagate.
PyObject* row_get(nb::handle row, PyObject* key) {
    PyObject* v = PyDict_GetItemWithError(row.ptr(), key);
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return v;
}

// --- interned names ----------------------------------------------------------

struct SvHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using IdMap = std::unordered_map<std::string, int, SvHash, std::equal_to<>>;

// Normalised signature names (and their front faces) and rule card keys seen
// in any compiled seed list; ids index the per-call deck arrays.
struct Universe {
    IdMap names;
    IdMap keys;
    std::vector<std::string> key_text;
    bool grew = false;  // since the row-name cache was last cleared
    int name_id(const std::string& s) {
        auto it = names.find(s);
        if (it != names.end()) return it->second;
        int id = (int)names.size();
        names.emplace(s, id);
        grew = true;
        return id;
    }
    int key_id(const std::string& s) {
        auto it = keys.find(s);
        if (it != keys.end()) return it->second;
        int id = (int)key_text.size();
        keys.emplace(s, id);
        key_text.push_back(s);
        grew = true;
        return id;
    }
    int find_name(std::string_view s) const {
        auto it = names.find(s);
        return it == names.end() ? -1 : it->second;
    }
    int find_key(std::string_view s) const {
        auto it = keys.find(s);
        return it == keys.end() ? -1 : it->second;
    }
};

Universe& universe() {
    static auto* u = new Universe();  // lives as long as the process
    return *u;
}

std::string front_face(const std::string& normalised) {
    size_t at = normalised.find(" // ");
    if (at == std::string::npos) return "";
    return std::string(svc::py_strip(std::string_view(normalised).substr(0, at)));
}

// --- compiled archetypes -------------------------------------------------------

// Compiles a rule tree when it is well formed in every way the rule checks
// look at; false sends the archetype to the bound functions.
bool compile_rule(nb::handle node, RuleNode& out, int depth) {
    if (depth > kMaxRuleDepth || !PyDict_CheckExact(node.ptr()) || PyDict_GET_SIZE(node.ptr()) == 0) return false;
    // Keys other than exact str go to the bound functions; with only str
    // keys the lookups below run no code that could change the tree.
    {
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(node.ptr(), &pos, &k, &v))
            if (!PyUnicode_CheckExact(k)) return false;
    }
    static const char* ops[] = {"all", "any", "not"};
    for (int i = 0; i < 3; ++i) {
        PyObject* v = PyDict_GetItemString(node.ptr(), ops[i]);
        if (!v) continue;
        if (PyDict_GET_SIZE(node.ptr()) != 1) return false;
        if (i == 2) {
            out.kind = RuleNode::Kind::Not;
            out.kids.resize(1);
            return compile_rule(v, out.kids[0], depth + 1);
        }
        out.kind = i == 0 ? RuleNode::Kind::All : RuleNode::Kind::Any;
        if (!PyList_CheckExact(v) || PyList_GET_SIZE(v) == 0) return false;
        Py_ssize_t n = PyList_GET_SIZE(v);
        out.kids.resize((size_t)n);
        for (Py_ssize_t j = 0; j < n; ++j)
            if (!compile_rule(PyList_GET_ITEM(v, j), out.kids[(size_t)j], depth + 1)) return false;
        return true;
    }
    out.kind = RuleNode::Kind::Leaf;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    PyObject *board = nullptr, *cards = nullptr, *nd = nullptr, *nc = nullptr;
    while (PyDict_Next(node.ptr(), &pos, &k, &v)) {
        auto key = svc::as_utf8(k);
        if (!key || !PyUnicode_CheckExact(k)) return false;
        if (*key == "board") board = v;
        else if (*key == "cards") cards = v;
        else if (*key == "min_distinct") nd = v;
        else if (*key == "min_copies") nc = v;
        else return false;
    }
    out.board = Board::Main;
    if (board) {
        auto b = PyUnicode_CheckExact(board) ? svc::as_utf8(board) : std::nullopt;
        if (!b) return false;
        if (*b == "main") out.board = Board::Main;
        else if (*b == "sideboard") out.board = Board::Side;
        else if (*b == "either") out.board = Board::Either;
        else return false;
    }
    if (!cards || !PyList_CheckExact(cards) || PyList_GET_SIZE(cards) == 0) return false;
    Universe& u = universe();
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(cards); ++j) {
        PyObject* c = PyList_GET_ITEM(cards, j);
        if (!PyUnicode_CheckExact(c)) return false;
        auto text = svc::as_utf8(c);
        if (!text || svc::py_strip(*text).empty()) return false;
        int id = u.key_id(card_key(*text));
        if (std::find(out.keys.begin(), out.keys.end(), id) == out.keys.end()) out.keys.push_back(id);
    }
    auto threshold = [](PyObject* o, long long& dst) {
        if (!o) return true;
        if (!PyLong_CheckExact(o)) return false;
        auto val = svc::as_int(o);
        if (!val) return false;
        dst = *val;
        return true;
    };
    if (!threshold(nd, out.min_distinct) || !threshold(nc, out.min_copies)) return false;
    if (out.min_distinct < 1 || out.min_distinct > (long long)out.keys.size() || out.min_copies < 1) return false;
    return true;
}

struct Sig {
    int full = -1;   // id of the normalised name; -1 for an empty name
    int front = -1;  // id of its front face, -1 when it has none
};

struct Variant {
    nb::object name;
    RuleNode rule;
};

enum class Mode : int8_t { Absent, Fast, Slow };

struct Arch {
    nb::object obj;            // the seed entry
    bool is_dict = false;
    Mode rules = Mode::Absent;
    RuleNode rule;
    bool variants_fast = true;  // every variant compiled (and named)
    std::vector<Variant> variants;
    Mode requires_ = Mode::Absent;
    RuleNode requires_rule;
    nb::object requires_obj;
    nb::object name;            // invalid when the entry has no name
    nb::object family;          // the family, or invalid to fall back to the name
    nb::object colors;          // as written, "" when absent
    std::string colors_canon;
    bool colors_bad = false;    // not a str: raises when the filter reads it
    std::vector<Sig> sigs;
    nb::object sig_list;        // the seed's list, for `matched`
    const char* sig_error = nullptr;  // raised when the score is reached
};

struct Format {
    nb::object list;
    std::vector<PyObject*> items;  // identity of each entry at compile time
    std::vector<std::unique_ptr<Arch>> archs;
};

// Shared: a call keeps the formats it walks alive even when a callback it
// makes (a rebound rule function, a card index) classifies against another seed.
std::vector<std::shared_ptr<Format>>& compiled() {
    static auto* c = new std::vector<std::shared_ptr<Format>>();
    return *c;
}

std::unique_ptr<Arch> compile_arch(nb::handle entry) {
    auto a = std::make_unique<Arch>();
    a->obj = nb::borrow(entry);
    a->is_dict = PyDict_Check(entry.ptr());
    if (!a->is_dict) return a;
    nb::object rules = svc::dict_get(entry, "rules");
    if (svc::truthy(rules)) {
        a->rules = compile_rule(rules, a->rule, 0) ? Mode::Fast : Mode::Slow;
        nb::object variants = svc::dict_get(entry, "variants");
        if (svc::truthy(variants)) {
            if (!PyList_CheckExact(variants.ptr())) {
                a->variants_fast = false;
            } else {
                // By index, with strong references: a key's own __eq__ may
                // change the list or its entries while they are read.
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(variants.ptr()); ++i) {
                    nb::object v = nb::borrow(PyList_GET_ITEM(variants.ptr(), i));
                    Variant var;
                    if (!PyDict_CheckExact(v.ptr())) { a->variants_fast = false; break; }
                    nb::object vr = nb::borrow(PyDict_GetItemString(v.ptr(), "rules"));
                    nb::object vn = nb::borrow(PyDict_GetItemString(v.ptr(), "name"));
                    if (!vr.is_valid() || !vn.is_valid() || !compile_rule(vr, var.rule, 0)) {
                        a->variants_fast = false;
                        break;
                    }
                    var.name = vn;
                    a->variants.push_back(std::move(var));
                }
            }
        }
        if (!a->variants_fast) a->rules = Mode::Slow;
    }
    nb::object req = svc::dict_get(entry, "requires");
    if (svc::truthy(req)) {
        a->requires_obj = req;
        a->requires_ = compile_rule(req, a->requires_rule, 0) ? Mode::Fast : Mode::Slow;
    }
    PyObject* name = PyDict_GetItemString(entry.ptr(), "name");
    if (name) a->name = nb::borrow(name);
    nb::object fam = svc::dict_get(entry, "family");
    if (svc::truthy(fam)) a->family = fam;
    PyObject* colors = PyDict_GetItemString(entry.ptr(), "colors");
    a->colors = colors ? nb::borrow(colors) : nb::object(nb::str(""));
    // The filter reads `colors or ""`.
    if (svc::truthy(a->colors)) {
        auto c = svc::as_utf8(a->colors);
        if (c) a->colors_canon = color_canonical(*c);
        else a->colors_bad = true;
    }
    nb::object sig = svc::dict_get(entry, "signature_cards");
    if (svc::truthy(sig)) {
        if (!PyList_Check(sig.ptr()) && !PyTuple_Check(sig.ptr())) {
            a->sig_error = "signature_cards must be a list of card names";
        } else {
            a->sig_list = sig;
            Universe& u = universe();
            for (nb::handle s : sig) {
                Sig one;
                if (s.is_none()) { a->sigs.push_back(one); continue; }
                auto text = svc::as_utf8(s);
                if (!text) { a->sig_error = "signature cards must be card names"; break; }
                std::string norm = normalize_name(*text);
                if (!norm.empty()) {
                    one.full = u.name_id(norm);
                    std::string front = front_face(norm);
                    if (!front.empty()) one.front = u.name_id(front);
                }
                a->sigs.push_back(one);
            }
        }
    }
    return a;
}

// The compiled form of one seed list, recompiled when the list or any of
// its entries is no longer the object it was.
std::shared_ptr<Format> compiled_format(nb::handle list) {
    auto& all = compiled();
    Py_ssize_t n = PyList_GET_SIZE(list.ptr());
    for (auto& f : all) {
        if (f->list.ptr() != list.ptr()) continue;
        bool same = (Py_ssize_t)f->items.size() == n;
        for (Py_ssize_t i = 0; same && i < n; ++i) same = f->items[(size_t)i] == PyList_GET_ITEM(list.ptr(), i);
        if (same) return f;
        f.reset();
        break;
    }
    all.erase(std::remove(all.begin(), all.end(), nullptr), all.end());
    if (all.size() >= 32) all.clear();  // seeds swapped by tests, not by hosts
    auto f = std::make_shared<Format>();
    f->list = nb::borrow(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Compiling reads the entry; keep a strong reference beside its identity.
        nb::object item = nb::borrow(PyList_GET_ITEM(list.ptr(), i));
        f->items.push_back(item.ptr());
        f->archs.push_back(compile_arch(item));
    }
    all.push_back(f);
    return f;
}

// --- the deck --------------------------------------------------------------------

struct Deck {
    std::vector<uint8_t> has_name;  // by name id: the deck's card set holds it
    std::vector<long long> main, side;  // copies by key id
    bool fast = true;               // every row readable without the bound functions
};

nb::object board_of(nb::handle deck, const char* key) {
    nb::object b = svc::dict_get(deck, key);
    if (PyList_Check(b.ptr()) || PyTuple_Check(b.ptr())) return b;
    if (!svc::truthy(b)) return nb::list();
    std::string what = std::string("deck board '") + key + "'";
    svc::raise_type_error(what.c_str(), "a list of rows", b);
}

void check_row(nb::handle row) {
    if (!PyDict_Check(row.ptr())) {
        svc::raise_type_error("a deck row", "a dict", row);
    }
}

// The row's name for the card set: "" when missing or empty.
std::optional<std::string> row_name(nb::handle row) {
    PyObject* n = row_get(row, k_name);
    if (!n || n == Py_None) return std::string();
    nb::object hold = nb::borrow(n);  // its __bool__ may change the row
    auto text = svc::as_utf8(n);
    if (!text) {
        if (!svc::truthy(n)) return std::string();
        svc::raise_type_error("a card name", "a str", n);
    }
    return text;
}

// Copies of a row as the rules count them, when that needs no conversion
// beyond an int; nullopt sends the deck to the bound functions.
std::optional<long long> plain_copies(nb::handle row) {
    PyObject* c = row_get(row, k_count);
    if (!c) c = row_get(row, k_c);
    if (!c) return 1;
    if (c == Py_None) return 0;
    if (!PyLong_Check(c)) return std::nullopt;
    auto v = svc::as_int(c);
    if (!v || *v > kMaxFastCopies || *v < -kMaxFastCopies) return std::nullopt;
    return *v;
}

// Row values are viewed in place (the row holds the str).
using svc::utf8_view;

// What a row name means to the compiled seed: the ids of its normalised
// form and front face in the card set, and of its card key.
struct NameIds {
    int name = -1, front = -1, key = -1;
};

NameIds ids_of(std::string_view name, const Universe& u) {
    NameIds r;
    std::string low = svc::py_lower(svc::py_strip(name));
    if (low.empty()) return r;
    std::string norm = normalize_lowered(low);
    r.name = u.find_name(norm);
    if (norm.find(" // ") != std::string::npos) {
        std::string front = front_face(norm);
        if (!front.empty()) r.front = u.find_name(front);
    }
    std::string_view key = key_of_lowered(low);
    if (!key.empty()) r.key = u.find_key(key);
    return r;
}

// Row names seen before, by the exact str object's value (its hash is kept
// by the str): the same few thousand card names come back in every deck.
// Cleared whenever the compiled seed learns new names.
struct NameCache {
    PyObject* index = nullptr;  // str -> int position in `ids`
    std::vector<NameIds> ids;
};

NameCache& name_cache() {
    static auto* c = new NameCache();
    if (!c->index) c->index = PyDict_New();
    return *c;
}

constexpr Py_ssize_t kNameCacheMax = 1 << 16;

NameIds cached_ids(PyObject* name, std::string_view text, const Universe& u) {
    NameCache& c = name_cache();
    if (!c.index || !PyUnicode_CheckExact(name)) return ids_of(text, u);
    PyObject* hit = PyDict_GetItemWithError(c.index, name);
    if (hit) return c.ids[(size_t)PyLong_AsSsize_t(hit)];
    if (PyErr_Occurred()) throw nb::python_error();
    NameIds r = ids_of(text, u);
    if (PyDict_GET_SIZE(c.index) >= kNameCacheMax) {
        PyDict_Clear(c.index);
        c.ids.clear();
    }
    nb::object pos = nb::steal(PyLong_FromSize_t(c.ids.size()));
    svc::check(pos.is_valid() && PyDict_SetItem(c.index, name, pos.ptr()) == 0);
    c.ids.push_back(r);
    return r;
}

void read_board(nb::handle board, bool is_main, const Universe& u, Deck& d) {
    std::string spill, spill_n;
    for (nb::handle row : board) {
        check_row(row);
        PyObject* n = row_get(row, k_name);
        nb::object hold = n ? nb::borrow(n) : nb::object();
        std::string_view name;
        if (n && n != Py_None) {
            auto v = utf8_view(n, spill);
            if (!v) {
                if (svc::truthy(n)) {
                    svc::raise_type_error("a card name", "a str", n);
                }
            } else {
                name = *v;
            }
        }
        NameIds ids = name.empty() ? NameIds() : cached_ids(n, name, u);
        // Ids past the arrays come from names a callback (a name's __bool__
        // that classified again) taught the seed after they were sized: no
        // archetype of this call knows them.
        auto mark = [&](int id) {
            if (id >= 0 && (size_t)id < d.has_name.size()) d.has_name[(size_t)id] = 1;
        };
        mark(ids.name);
        mark(ids.front);
        if (!d.fast) continue;
        // The rules read `name`, else `n`.
        int k = ids.key;
        if (!n) {
            PyObject* alt = row_get(row, k_n);
            if (alt) {
                auto t = utf8_view(alt, spill_n);
                if (!t) { d.fast = false; continue; }
                k = ids_of(*t, u).key;
            }
        }
        auto copies = plain_copies(row);
        if (!copies) { d.fast = false; continue; }
        if (*copies <= 0 || k < 0 || (size_t)k >= d.main.size()) continue;
        long long& slot = is_main ? d.main[(size_t)k] : d.side[(size_t)k];
        slot = std::min(kCopiesCap, slot + *copies);
    }
}

std::string color_identity(nb::handle main, nb::handle side, nb::handle card_index) {
    if (!svc::truthy(card_index)) return "";
    bool seen[5] = {false, false, false, false, false};
    static constexpr const char* kLetters[] = {"W", "U", "B", "R", "G"};
    bool any = false;
    for (nb::handle board : {main, side}) {
        for (nb::handle row : board) {
            check_row(row);
            std::string name = *row_name(row);
            if (name.empty()) continue;
            std::string key = svc::py_lower(svc::py_strip(name));
            nb::str key_obj(key.data(), key.size());
            nb::object rec = svc::mapping_get(card_index, key_obj);
            if (!svc::truthy(rec)) continue;
            nb::object colors = svc::dict_get(rec, "colors");
            if (!svc::truthy(colors)) continue;
            auto mark = [&](std::string_view c) {
                for (int i = 0; i < 5; ++i)
                    if (c == kLetters[i]) seen[i] = any = true;
            };
            if (auto text = svc::as_utf8(colors)) {
                for (char c : *text) mark(std::string_view(&c, 1));
            } else {
                for (nb::handle c : colors)
                    if (auto t = svc::as_utf8(c)) mark(*t);
            }
        }
    }
    if (!any) return "C";
    std::string out;
    for (int i = 0; i < 5; ++i)
        if (seen[i]) out += kLetters[i];
    return out;
}

bool colors_compatible(const std::string& deck, const std::string& arch) {
    if (arch == "C") return deck == "C";
    if (deck == "C") return true;
    for (char c : arch)
        if (deck.find(c) == std::string::npos) return false;
    return true;
}

// --- candidates ------------------------------------------------------------------

struct Cand {
    nb::object format;
    const Arch* arch;
    long long score = 0;
    bool conf_is_int = false;  // no signature list: the integer 0
    double confidence = 0.0;
    nb::object family;
    nb::object variant;
    bool rules_matched = false;
    nb::object matched_py;          // from the bound functions
    std::vector<int> matched_keys;  // from the compiled rules (ids, deduplicated)
    std::vector<size_t> sig_hits;   // signature indices the deck holds
};

bool sig_held(const Sig& s, const Deck& d) {
    if (s.full >= 0 && d.has_name[(size_t)s.full]) return true;
    return s.front >= 0 && d.has_name[(size_t)s.front];
}

State state_of(nb::handle v) {
    if (v.ptr() == Py_True) return State::True;
    if (v.ptr() == Py_False) return State::False;
    return State::None;
}

nb::list key_list(std::vector<int> ids) {
    const Universe& u = universe();
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::sort(ids.begin(), ids.end(), [&](int a, int b) { return u.key_text[(size_t)a] < u.key_text[(size_t)b]; });
    nb::list out;
    for (int id : ids) {
        const std::string& t = u.key_text[(size_t)id];
        out.append(nb::str(t.data(), t.size()));
    }
    return out;
}

nb::object confidence_obj(const Cand& c) {
    if (c.conf_is_int) return nb::int_(0);
    return nb::float_(c.confidence);
}

nb::dict candidate_dict(const Cand& c) {
    nb::dict d;
    d["format"] = c.format;
    d["name"] = c.arch->name;
    d["colors"] = c.arch->colors;
    d["score"] = nb::int_(c.score);
    d["confidence"] = confidence_obj(c);
    d["family"] = c.family;
    d["variant"] = c.variant;
    d["rules_matched"] = nb::bool_(c.rules_matched);
    if (c.matched_py.is_valid() && svc::truthy(c.matched_py)) {
        d["matched"] = c.matched_py;
    } else if (!c.matched_keys.empty()) {
        d["matched"] = key_list(c.matched_keys);
    } else {
        nb::list held;
        for (size_t i : c.sig_hits) held.append(nb::handle(PySequence_Fast_GET_ITEM(c.arch->sig_list.ptr(), (Py_ssize_t)i)));
        d["matched"] = held;
    }
    return d;
}

double attr_double(const char* name) {
    double v = PyFloat_AsDouble(mod_attr(name).ptr());
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

nb::object catalog_version() {
    nb::object cache = mod_attr("_seed_cache");
    nb::object legacy = nb::str("legacy");
    if (!PyDict_Check(cache.ptr())) return legacy;
    nb::object meta = svc::dict_get(cache, "_meta");
    if (!PyDict_Check(meta.ptr())) return legacy;
    return svc::dict_get(meta, "rules_version", legacy);
}

bool simple_boards(nb::handle complete, bool& main_c, bool& side_c) {
    PyObject* o = complete.ptr();
    if (!(PyTuple_CheckExact(o) || PyList_CheckExact(o) || PySet_CheckExact(o) || PyFrozenSet_CheckExact(o)))
        return false;
    main_c = side_c = false;
    nb::object it = nb::steal(PyObject_GetIter(o));
    if (!it.is_valid()) throw nb::python_error();
    while (PyObject* item = PyIter_Next(it.ptr())) {
        nb::object hold = nb::steal(item);
        if (!PyUnicode_CheckExact(item)) return false;
        auto t = svc::as_utf8(item);
        if (*t == "main") main_c = true;
        if (*t == "sideboard") side_c = true;
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return true;
}

// One deck read shared by the formats of one history label: while it is on,
// a call whose boards are the same list objects as the last one's, against
// an unchanged seed, takes the last read instead of reading the rows again.
// Only used while no user code can run between the calls (the bound rule
// functions and the module's own helpers), so the rows cannot have changed.
struct DeckMemo {
    bool active = false;
    nb::object main, side;
    size_t names = 0, keys = 0;
    Deck d;
};

DeckMemo& memo() {
    static auto* m = new DeckMemo();
    return *m;
}

}  // namespace

DeckMemoScope::DeckMemoScope() { memo().active = true; }
DeckMemoScope::~DeckMemoScope() {
    DeckMemo& m = memo();
    m.active = false;
    m.main = nb::object();
    m.side = nb::object();
}

bool bound_rules_in_place() {
    return mod_attr("evaluate_rule").ptr() == g_bound_evaluate && mod_attr("rule_details").ptr() == g_bound_details;
}

nb::object classify_decklist_impl(nb::handle deck, nb::handle format_hint, nb::handle card_index,
                                  nb::handle complete_boards) {
    if (!PyDict_Check(deck.ptr()) && !nb::hasattr(deck, "get")) {
        svc::raise_type_error("deck", "a dict of boards", deck);
    }
    // 1. The seed: the hinted format, or every format in the seed's order.
    nb::object formats = mod_attr("load_archetypes")(format_hint);
    if (!PyDict_Check(formats.ptr())) svc::raise(PyExc_TypeError, "load_archetypes must return a dict");
    std::vector<std::pair<nb::object, std::shared_ptr<Format>>> walk;
    // A snapshot of the entries: reading a format's list may run code that
    // changes the mapping.
    nb::object entries = nb::steal(PyDict_Items(formats.ptr()));
    svc::check(entries.is_valid());
    for (nb::handle kv : entries) {
        nb::handle fmt = PyTuple_GET_ITEM(kv.ptr(), 0), list = PyTuple_GET_ITEM(kv.ptr(), 1);
        if (!PyList_Check(list.ptr())) {
            svc::raise_type_error("the seed's archetypes of a format", "a list", list);
        }
        walk.emplace_back(nb::borrow(fmt), compiled_format(list));
    }

    // 2. The deck's card set and colour identity, once.
    nb::object main = board_of(deck, "main");
    nb::object side = board_of(deck, "sideboard");
    Universe& u = universe();
    if (u.grew) {
        NameCache& c = name_cache();
        if (c.index) PyDict_Clear(c.index);
        c.ids.clear();
        u.grew = false;
    }
    nb::object evaluate_fn = mod_attr("evaluate_rule");
    nb::object details_fn = mod_attr("rule_details");
    DeckMemo& mm = memo();
    const bool use_index = svc::truthy(card_index);
    const bool memo_ok = mm.active && !use_index && evaluate_fn.ptr() == g_bound_evaluate &&
                         details_fn.ptr() == g_bound_details;
    Deck fresh;
    Deck* dp = &fresh;
    if (memo_ok && mm.main.ptr() == main.ptr() && mm.side.ptr() == side.ptr() && mm.names == u.names.size() &&
        mm.keys == u.key_text.size()) {
        dp = &mm.d;
    } else {
        fresh.has_name.assign(u.names.size(), 0);
        fresh.main.assign(u.key_text.size() + 1, 0);
        fresh.side.assign(u.key_text.size() + 1, 0);
        read_board(main, true, u, fresh);
        read_board(side, false, u, fresh);
        if (memo_ok && u.names.size() == fresh.has_name.size() && u.key_text.size() + 1 == fresh.main.size()) {
            mm.main = main;
            mm.side = side;
            mm.names = u.names.size();
            mm.keys = u.key_text.size();
            mm.d = fresh;
            dp = &mm.d;
        }
    }
    const Deck& d = *dp;
    std::string colors = color_identity(main, side, card_index);

    core::DeckCounts counts{d.main.data(), d.side.data(), false, false};
    bool fast = d.fast && evaluate_fn.ptr() == g_bound_evaluate && details_fn.ptr() == g_bound_details &&
                simple_boards(complete_boards, counts.main_complete, counts.side_complete);

    // 3. The walk.
    std::vector<Cand> cands;
    std::vector<int> hits, rule_hits;
    for (auto& [fmt, f] : walk) {
        for (const auto& ap : f->archs) {
            const Arch& a = *ap;
            Cand c;
            State state = State::None;
            rule_hits.clear();
            if (fast && a.is_dict && a.rules != Mode::Slow) {
                if (a.rules == Mode::Fast) {
                    state = core::evaluate(a.rule, counts, rule_hits);
                    c.variant = nb::none();
                    if (state == State::True && !a.variants.empty()) {
                        const Variant* one = nullptr;
                        int n = 0;
                        std::vector<int> scratch;
                        for (const Variant& v : a.variants) {
                            scratch.clear();
                            if (core::evaluate(v.rule, counts, scratch) == State::True) {
                                one = &v;
                                ++n;
                            }
                        }
                        if (n == 1) c.variant = one->name;
                    }
                } else {
                    c.variant = nb::none();
                }
            } else {
                nb::object det = details_fn(a.obj, deck, complete_boards);
                state = state_of(svc::dict_get(det, "state"));
                c.matched_py = svc::dict_get(det, "matched", nb::list());
                c.variant = svc::dict_get(det, "variant");
            }
            if (state == State::False) continue;
            if (!a.is_dict) svc::raise(PyExc_TypeError, "an archetype of the seed must be a dict");
            if (a.requires_ != Mode::Absent) {
                State rs;
                if (fast && a.requires_ == Mode::Fast) {
                    hits.clear();
                    rs = core::evaluate(a.requires_rule, counts, hits);
                } else {
                    nb::object r = evaluate_fn(a.requires_obj, deck, complete_boards);
                    nb::object st = r[0];
                    rs = state_of(st);
                }
                if (rs == State::False) continue;
            }
            if (use_index) {
                if (a.colors_bad) svc::raise(PyExc_TypeError, "an archetype's colors must be a str");
                if (!colors_compatible(colors, a.colors_canon)) continue;
            }
            if (a.sig_error) svc::raise(PyExc_TypeError, a.sig_error);
            for (const Sig& sg : a.sigs)
                if (sig_held(sg, d)) ++c.score;
            if (c.score == 0 && state != State::True) continue;
            c.matched_keys = rule_hits;
            if (c.matched_keys.empty() && !(c.matched_py.is_valid() && svc::truthy(c.matched_py)))
                for (size_t i = 0; i < a.sigs.size(); ++i)
                    if (sig_held(a.sigs[i], d)) c.sig_hits.push_back(i);
            if (a.sigs.empty()) {
                c.conf_is_int = true;
                c.confidence = 0.0;
            } else {
                c.confidence = (double)c.score / (double)a.sigs.size();
            }
            if (!a.name.is_valid()) {
                PyErr_SetObject(PyExc_KeyError, nb::str("name").ptr());
                throw nb::python_error();
            }
            c.format = fmt;
            c.arch = &a;
            c.family = a.family.is_valid() ? a.family : a.name;
            c.rules_matched = state == State::True;
            cands.push_back(std::move(c));
        }
    }

    // 4.-5. Ranking and the three shown.
    std::vector<core::Rank> ranks;
    ranks.reserve(cands.size());
    for (const Cand& c : cands) ranks.push_back({c.rules_matched, (double)c.score * c.confidence, c.score});
    std::vector<size_t> order = core::rank_order(ranks);
    nb::list top;
    for (size_t i = 0; i < order.size() && i < 3; ++i) top.append(candidate_dict(cands[order[i]]));
    nb::str colors_obj(colors.data(), colors.size());

    auto abstained = [&]() {
        nb::dict r;
        r["archetype"] = "Unknown";
        r["format"] = svc::truthy(format_hint) ? nb::borrow(format_hint) : nb::object(nb::str(""));
        r["confidence"] = nb::float_(0.0);
        r["score"] = nb::int_(cands.empty() ? 0 : cands[order[0]].score);
        r["colors"] = colors_obj;
        r["candidates"] = top;
        r["source"] = "abstained";
        r["classifier_version"] = mod_attr("VERSION");
        return r;
    };
    if (cands.empty()) return abstained();

    // 6.-9. The decision.
    const Cand& best = cands[order[0]];
    const Cand* runner = nullptr;
    for (size_t i = 1; i < order.size(); ++i) {
        bool ne = svc::compare(cands[order[i]].family, best.family, Py_NE);
        if (ne) {
            runner = &cands[order[i]];
            break;
        }
    }
    if (!best.rules_matched) {
        double weight = (double)best.score * best.confidence;
        double margin = attr_double("SIGNATURE_MARGIN");
        if (runner && weight < margin * (double)runner->score * runner->confidence) return abstained();
        long long min_matches = attr_int("MIN_SIGNATURE_MATCHES");
        if (best.score < min_matches) return abstained();
        if (best.score == min_matches && best.confidence < attr_double("MIN_LOW_SCORE_CONFIDENCE"))
            return abstained();
    }
    nb::dict r;
    r["archetype"] = best.arch->name;
    r["format"] = best.format;
    r["confidence"] = best.conf_is_int ? nb::object(nb::int_(0))
                                       : nb::steal(PyObject_CallMethod(nb::float_(best.confidence).ptr(),
                                                                       "__round__", "i", 3));
    if (!r["confidence"].is_valid()) throw nb::python_error();
    r["score"] = nb::int_(best.score);
    r["colors"] = colors_obj;
    r["candidates"] = top;
    r["family"] = best.family;
    r["variant"] = best.variant;
    r["source"] = best.rules_matched ? "rules" : "seed_signatures";
    r["classifier_version"] = mod_attr("VERSION");
    r["catalog_version"] = catalog_version();
    r["matched"] = nb::borrow<nb::dict>(top[0])["matched"];
    return r;
}

namespace {

nb::str normalize_card_name(nb::handle name) {
    if (name.is_none()) return nb::str("");
    auto text = svc::as_utf8(name);
    if (!text) {
        if (!svc::truthy(name)) return nb::str("");
        svc::raise_type_error("a card name", "a str", name);
    }
    std::string n = normalize_name(*text);
    return nb::str(n.data(), n.size());
}

nb::set decklist_card_set(nb::handle deck) {
    nb::set out;
    for (const char* b : {"main", "sideboard"}) {
        for (nb::handle row : board_of(deck, b)) {
            check_row(row);
            std::string n = normalize_name(*row_name(row));
            if (n.empty()) continue;
            out.add(nb::str(n.data(), n.size()));
            std::string front = front_face(n);
            if (!front.empty()) out.add(nb::str(front.data(), front.size()));
        }
    }
    return out;
}

long long signature_matches(nb::handle deck_cards, nb::handle signatures) {
    long long n = 0;
    auto has = [&](const std::string& s) {
        nb::str key(s.data(), s.size());
        int r = PySequence_Contains(deck_cards.ptr(), key.ptr());
        svc::check(r >= 0);
        return r == 1;
    };
    for (nb::handle s : signatures) {
        std::string norm = normalize_card_name(s).c_str();
        if (has(norm)) {
            ++n;
            continue;
        }
        std::string front = front_face(norm);
        if (!front.empty() && has(front)) ++n;
    }
    return n;
}

std::string colors_arg(nb::handle colors) {
    if (colors.is_none()) return "";
    auto t = svc::as_utf8(colors);
    if (!t) {
        svc::raise_type_error("colors", "a str", colors);
    }
    return *t;
}

nb::str color_canonical_py(nb::handle colors) {
    std::string c = color_canonical(colors_arg(colors));
    return nb::str(c.data(), c.size());
}

nb::str color_identity_py(nb::handle deck, nb::handle card_index) {
    std::string c = color_identity(board_of(deck, "main"), board_of(deck, "sideboard"), card_index);
    return nb::str(c.data(), c.size());
}

bool colors_compatible_py(nb::handle deck_colors, nb::handle arch_colors) {
    return colors_compatible(color_canonical(colors_arg(deck_colors)), color_canonical(colors_arg(arch_colors)));
}

}  // namespace

void init_classify(nb::module_& m) {
    // The rule functions and the classifier version; without them the
    // module does not load.
    nb::object version = svc::bind_name(m, "service.identcore", "VERSION");
    nb::object evaluate = svc::bind_name(m, "service.identcore", "evaluate_rule");
    nb::object details = svc::bind_name(m, "service.identcore", "rule_details");
    (void)version;
    k_name = PyUnicode_InternFromString("name");
    k_n = PyUnicode_InternFromString("n");
    k_count = PyUnicode_InternFromString("count");
    k_c = PyUnicode_InternFromString("c");
    g_bound_evaluate = evaluate.release().ptr();  // kept for the process's life
    g_bound_details = details.release().ptr();

    m.attr("MIN_SIGNATURE_MATCHES") = 2;
    m.attr("MIN_LOW_SCORE_CONFIDENCE") = 0.25;
    m.attr("SIGNATURE_MARGIN") = 1.15;
    m.attr("COLOR_ORDER") = "WUBRG";

    m.def("classify_decklist", &classify_decklist_impl, "deck"_a, "format_hint"_a.none() = nb::none(),
          "card_index"_a.none() = nb::none(), "complete_boards"_a = nb::tuple(),
          nb::sig("def classify_decklist(deck: dict, format_hint: str | None = None, "
                  "card_index: dict | None = None, complete_boards: tuple[str, ...] = ()) -> dict"));
    m.def("_normalize_card_name", &normalize_card_name, "name"_a.none(),
          nb::sig("def _normalize_card_name(name: str | None) -> str"));
    m.def("_decklist_card_set", &decklist_card_set, "deck"_a,
          nb::sig("def _decklist_card_set(deck: dict) -> set[str]"));
    m.def("_signature_matches", &signature_matches, "deck_cards"_a, "signatures"_a,
          nb::sig("def _signature_matches(deck_cards: set[str], signatures: list[str]) -> int"));
    m.def("_color_canonical", &color_canonical_py, "colors"_a.none(),
          nb::sig("def _color_canonical(colors: str | None) -> str"));
    m.def("_color_identity_from_decklist", &color_identity_py, "deck"_a, "card_index"_a.none() = nb::none(),
          nb::sig("def _color_identity_from_decklist(deck: dict, card_index: dict | None = None) -> str"));
    m.def("_colors_compatible", &colors_compatible_py, "deck_colors"_a.none(), "archetype_colors"_a.none(),
          nb::sig("def _colors_compatible(deck_colors: str | None, archetype_colors: str | None) -> bool"));
}

}  // namespace decknamer

// Three-valued archetype rules over a deck whose boards may be incomplete.
#include <algorithm>
#include <optional>

#include "identcore.hpp"

using namespace nb::literals;

namespace identcore {

namespace {

// Rules are trees read recursively; no curated rule comes near this depth,
// and the bound keeps a pathological one from exhausting the thread's stack.
constexpr int kMaxRuleDepth = 500;

enum class State : unsigned char { False, True, Undecided };

[[noreturn]] void rule_error(const char* text) { svc::raise(PyExc_ValueError, text); }

// What one call shares between the nodes it evaluates: each board's counts
// and whether it is complete, each read once, when a leaf first needs it.
struct Ctx {
    Ctx(nb::handle d, nb::handle c) : deck(d), complete(c) {}
    nb::handle deck;
    nb::handle complete;
    std::optional<DeckCounts> main, side;
    int main_complete = -1, side_complete = -1;
    std::vector<Key> matched;  // every leaf's hits; sorted and made unique at the end

    const DeckCounts& board(bool sideboard) {
        auto& slot = sideboard ? side : main;
        if (!slot) {
            nb::object rows = map_get(deck, sideboard ? k.sideboard : k.main, nb::none(), "deck");
            slot = read_counts(rows);
        }
        return *slot;
    }

    bool is_complete(bool sideboard) {
        int& slot = sideboard ? side_complete : main_complete;
        if (slot < 0) {
            if (complete.is_none()) {
                slot = 0;
            } else {
                int r = PySequence_Contains(complete.ptr(), sideboard ? k.sideboard : k.main);
                if (r < 0) throw nb::python_error();
                slot = r;
            }
        }
        return slot == 1;
    }
};

bool is_text_with_content(PyObject* c) {
    if (!PyUnicode_Check(c)) return false;
    Py_ssize_t n = PyUnicode_GET_LENGTH(c);
    int kind = PyUnicode_KIND(c);
    const void* data = PyUnicode_DATA(c);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i))) return true;
    return false;
}

// An exact integer threshold (never a bool, a float or text) of at least 1.
bool threshold(PyObject* node, PyObject* key, Count& out) {
    PyObject* v = PyDict_GetItemWithError(node, key);
    if (!v) {
        if (PyErr_Occurred()) throw nb::python_error();
        out = Count::of(1);
        return true;
    }
    if (!PyLong_Check(v) || PyBool_Check(v)) return false;
    nb::object hold = nb::borrow(v);
    out = count_from_int(v);
    return count_ge(out, Count::of(1));
}

NB_NOINLINE State eval_leaf(PyObject* node, Ctx& ctx) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(node, &pos, &key, &value)) {
        bool known = PyUnicode_Check(key) &&
                     (PyUnicode_Compare(key, k.board) == 0 || PyUnicode_Compare(key, k.cards) == 0 ||
                      PyUnicode_Compare(key, k.min_distinct) == 0 ||
                      PyUnicode_Compare(key, k.min_copies) == 0);
        if (!known) rule_error("Unknown rule field");
    }

    bool read_main = true, read_side = false;
    PyObject* board = PyDict_GetItemWithError(node, k.board);
    if (!board && PyErr_Occurred()) throw nb::python_error();
    if (board) {
        bool ok = PyUnicode_CheckExact(board);
        if (ok && PyUnicode_Compare(board, k.main) == 0) {
        } else if (ok && PyUnicode_Compare(board, k.sideboard) == 0) {
            read_main = false, read_side = true;
        } else if (ok && PyUnicode_Compare(board, k.either) == 0) {
            read_side = true;
        } else {
            rule_error("Unknown rule board");
        }
    }

    PyObject* cards = PyDict_GetItemWithError(node, k.cards);
    if (!cards && PyErr_Occurred()) throw nb::python_error();
    if (!cards || !PyList_Check(cards) || PyList_GET_SIZE(cards) == 0) rule_error("cards must contain names");
    nb::object cards_hold = nb::borrow(cards);
    std::vector<Key> keys;
    Key kbuf;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cards); ++i) {
        nb::object c = nb::borrow(PyList_GET_ITEM(cards, i));
        if (!is_text_with_content(c.ptr())) rule_error("cards must contain names");
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cards); ++i) {
        nb::object c = nb::borrow(PyList_GET_ITEM(cards, i));
        if (!PyUnicode_Check(c.ptr())) rule_error("cards must contain names");
        card_key_into(c.ptr(), kbuf);
        keys.push_back(kbuf);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    Count min_distinct, min_copies;
    if (!threshold(node, k.min_distinct, min_distinct) || !count_ge(Count::of((long long)keys.size()), min_distinct))
        rule_error("Invalid rule threshold");
    if (!threshold(node, k.min_copies, min_copies)) rule_error("Invalid rule threshold");

    const DeckCounts* main = read_main ? &ctx.board(false) : nullptr;
    const DeckCounts* side = read_side ? &ctx.board(true) : nullptr;
    long long hits = 0;
    for (const Key& key : keys) {
        Count seen;
        if (main)
            if (const Count* c = main->find(key)) seen = count_add(seen, *c);
        if (side)
            if (const Count* c = side->find(key)) seen = count_add(seen, *c);
        if (count_ge(seen, min_copies)) {
            ++hits;
            ctx.matched.push_back(key);
        }
    }
    if (count_ge(Count::of(hits), min_distinct)) return State::True;
    bool complete = (!read_main || ctx.is_complete(false)) && (!read_side || ctx.is_complete(true));
    return complete ? State::False : State::Undecided;
}

State eval_node(PyObject* node, Ctx& ctx, int depth) {
    if (depth > kMaxRuleDepth) {
        PyErr_Format(PyExc_RecursionError, "rule nested deeper than %d levels", kMaxRuleDepth);
        throw nb::python_error();
    }
    if (!PyDict_Check(node) || PyDict_GET_SIZE(node) == 0) rule_error("A rule must be a nonempty object");
    nb::object hold = nb::borrow(node);

    nb::object op;
    int ops = 0;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(node, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) continue;
        if (PyUnicode_Compare(key, k.all) == 0 || PyUnicode_Compare(key, k.any) == 0 ||
            PyUnicode_Compare(key, k.not_) == 0) {
            ++ops;
            op = nb::borrow(key);
        }
    }
    if (ops == 0) return eval_leaf(node, ctx);
    if (PyDict_GET_SIZE(node) > 1 || ops > 1) rule_error("Compound rules take exactly one operator");

    nb::object child = nb::borrow(PyDict_GetItemWithError(node, op.ptr()));
    if (!child.is_valid()) {
        if (PyErr_Occurred()) throw nb::python_error();
        rule_error("A rule must be a nonempty object");
    }
    if (PyUnicode_Compare(op.ptr(), k.not_) == 0) {
        State s = eval_node(child.ptr(), ctx, depth + 1);
        return s == State::True ? State::False : s == State::False ? State::True : State::Undecided;
    }
    if (!PyList_Check(child.ptr()) || PyList_GET_SIZE(child.ptr()) == 0)
        rule_error("all/any require a nonempty array");
    bool is_all = PyUnicode_Compare(op.ptr(), k.all) == 0;
    bool any_true = false, any_false = false, any_none = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(child.ptr()); ++i) {
        nb::object c = nb::borrow(PyList_GET_ITEM(child.ptr(), i));
        State s = eval_node(c.ptr(), ctx, depth + 1);
        any_true |= s == State::True;
        any_false |= s == State::False;
        any_none |= s == State::Undecided;
    }
    if (is_all) return any_false ? State::False : any_none ? State::Undecided : State::True;
    return any_true ? State::True : any_none ? State::Undecided : State::False;
}

nb::object state_py(State s) {
    return s == State::True ? nb::object(nb::bool_(true))
           : s == State::False ? nb::object(nb::bool_(false))
                               : nb::none();
}

nb::list matched_py(std::vector<Key>& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    nb::list out;
    for (const Key& key : keys) out.append(key_to_py(key));
    return out;
}

State evaluate(nb::handle rule, Ctx& ctx) {
    ctx.matched.clear();
    return eval_node(rule.ptr(), ctx, 0);
}

nb::tuple evaluate_rule(nb::handle rule, nb::handle deck, nb::handle complete) {
    Ctx ctx(deck, complete);
    State s = evaluate(rule, ctx);
    return nb::make_tuple(state_py(s), matched_py(ctx.matched));
}

nb::dict rule_details(nb::handle arch, nb::handle deck, nb::handle complete) {
    Ctx ctx(deck, complete);
    nb::object rules = map_get(arch, k.rules, nb::none(), "archetype");
    nb::dict out;
    if (!svc::truthy(rules)) {
        out["state"] = nb::none();
        out["matched"] = nb::list();
        out["variant"] = nb::none();
        out["variant_candidates"] = nb::list();
        return out;
    }
    State s = evaluate(rules, ctx);
    nb::list matched = matched_py(ctx.matched);
    nb::list accepted;
    if (s == State::True) {
        nb::object variants = map_get(arch, k.variants, nb::none(), "archetype");
        if (svc::truthy(variants)) {
            each_item(variants, [&](PyObject* v) {
                nb::object vr = nb::steal(PyObject_GetItem(v, k.rules));
                if (!vr.is_valid()) throw nb::python_error();
                if (evaluate(vr, ctx) == State::True) {
                    nb::object name = nb::steal(PyObject_GetItem(v, k.name));
                    if (!name.is_valid()) throw nb::python_error();
                    accepted.append(name);
                }
            });
        }
    }
    out["state"] = state_py(s);
    out["matched"] = matched;
    out["variant"] = nb::len(accepted) == 1 ? nb::object(accepted[0]) : nb::none();
    out["variant_candidates"] = accepted;
    return out;
}

}  // namespace

void init_rules(nb::module_& m) {
    m.def("evaluate_rule", &evaluate_rule, "rule"_a.none(), "deck"_a.none(),
          "complete_boards"_a.none() = nb::tuple(),
          nb::sig("def evaluate_rule(rule: collections.abc.Mapping[str, object], "
                  "deck: collections.abc.Mapping[str, object], "
                  "complete_boards: collections.abc.Collection[str] | None = ()) -> "
                  "tuple[bool | None, list[str]]"),
          "State (True, False or None when undecided) and matched card keys of a rule.");
    m.def("rule_details", &rule_details, "arch"_a.none(), "deck"_a.none(),
          "complete_boards"_a.none() = nb::tuple(),
          nb::sig("def rule_details(arch: collections.abc.Mapping[str, object], "
                  "deck: collections.abc.Mapping[str, object], "
                  "complete_boards: collections.abc.Collection[str] | None = ()) -> "
                  "dict[str, object]"),
          "State and matched keys of an archetype's rule, and its true variants.");
}

}  // namespace identcore

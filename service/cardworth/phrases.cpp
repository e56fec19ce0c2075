// The phrases that explain a suggested deck: axis labels (with the game's
// plurals of creature types), the deck plan, a card's role and its
// strongest synergy.
#include <algorithm>
#include <array>
#include <vector>

#include <nanobind/stl/string.h>

#include "cardworth.hpp"
#include "creature_plurals.hpp"
#include "textutil.hpp"

namespace cardworth {

namespace {

// The four pointers are owned references set once by init_phrases; the functions below use them
// without a null check, so init_phrases has to run first. g_labels and g_invariant are the same
// objects as the module attributes, so an in-place edit of AXIS_LABELS from Python shows up in
// label_of, while rebinding the attribute does not.
PyObject* g_labels = nullptr;     // AXIS_LABELS
PyObject* g_invariant = nullptr;  // _INVARIANT_PLURALS
PyObject* g_round = nullptr;      // builtins.round
PyObject* g_format = nullptr;     // builtins.format

// Takes over a new reference from a C API call and turns a null result into the pending Python
// exception. Passing a borrowed reference here would release it once too often.
nb::object call(PyObject* r) {
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

void need_str(nb::handle v, const char* what);

std::string utf8(nb::handle s) {
    need_str(s, "text");
    return *svc::as_utf8(s);
}

void need_str(nb::handle v, const char* what) {
    if (!PyUnicode_Check(v.ptr())) {
        svc::raise_type_error(what, "a str", v);
    }
}

// word[:end] + tail, with end counted in characters (negative from the end).
nb::object cut_plus(nb::handle word, Py_ssize_t drop, const char* tail) {
    // PyUnicode_GET_LENGTH and PyUnicode_Substring both count characters, so non-ASCII words are
    // cut correctly. The max keeps the end at 0 when drop exceeds the length. Example: "Elf" with
    // drop 1 and tail "ves" gives "El" + "ves" = "Elves".
    Py_ssize_t n = PyUnicode_GET_LENGTH(word.ptr());
    nb::object head = call(PyUnicode_Substring(word.ptr(), 0, std::max<Py_ssize_t>(0, n - drop)));
    nb::object t = call(PyUnicode_FromString(tail));
    return call(PyUnicode_Concat(head.ptr(), t.ptr()));
}

// Tests run on the lower-cased copy, but the result is built from the original word, so its
// capitals survive. The order is the game's table, then the invariant words, then the spelling
// rules, where the first match wins.
nb::object plural(nb::handle word) {
    need_str(word, "word");
    nb::object low = word.attr("lower")();
    need_str(low, "word.lower()");
    std::string w = utf8(low);
    // The game's own plural first; the word keeps its own letters (and
    // case) as far as the plural spells it alike.
    if (auto p = svc::creature_plural(w)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(word.ptr());
        bool same_len = PyUnicode_GET_LENGTH(low.ptr()) == n;
        size_t common = 0;
        while (common < p->size() && common < w.size() && (*p)[common] == w[common]) ++common;
        // The table is ASCII, so bytes count characters in the common part.
        if (!same_len || common > (size_t)n) common = 0;
        // Example: for "Wolf" and a table plural "wolves" the common part is "wol", so head is
        // "Wol", the rest is "ves" and the result is "Wolves".
        nb::object head = call(PyUnicode_Substring(word.ptr(), 0, (Py_ssize_t)common));
        std::string rest(p->substr(common));
        nb::object t = call(PyUnicode_FromStringAndSize(rest.data(), (Py_ssize_t)rest.size()));
        return call(PyUnicode_Concat(head.ptr(), t.ptr()));
    }
    // PySet_Contains returns -1 on error, which must be told apart from 1 before the value is used
    // as a truth value.
    int inv = PySet_Contains(g_invariant, low.ptr());
    if (inv < 0) throw nb::python_error();
    if (inv) return nb::borrow(word);
    if (svc::ends_with(w, "f")) return cut_plus(word, 1, "ves");
    if (svc::ends_with(w, "fe")) return cut_plus(word, 2, "ves");
    // "hero" becomes "heroes", while words in "oo" or "eo" fall through to the plain "s" at the
    // end.
    if (svc::ends_with(w, "o") && !svc::ends_with(w, "oo") && !svc::ends_with(w, "eo")) return cut_plus(word, 0, "es");
    // Only a "y" after a non-vowel changes: "ally" gives "allies", but "monkey" keeps its "y" and
    // gets "s". The size test protects the access to the letter before it.
    if (w.size() >= 2 && svc::ends_with(w, "y") && std::string_view("aeiou").find(w[w.size() - 2]) == std::string_view::npos)
        return cut_plus(word, 1, "ies");
    for (const char* e : {"s", "sh", "ch", "x", "z"})
        if (svc::ends_with(w, e)) return cut_plus(word, 0, "es");
    return cut_plus(word, 0, "s");
}

// Tribal axes are turned into words by rule, other axes come from the label table, and an unknown
// axis is shown as its own name with spaces for underscores.
nb::object label_of(nb::handle axis) {
    need_str(axis, "axis");
    static PyObject* tribe = PyUnicode_InternFromString("tribe:");
    // The last argument -1 asks for a match at the start of the string; the result is 1, 0, or -1
    // on error.
    Py_ssize_t m = PyUnicode_Tailmatch(axis.ptr(), tribe, 0, PY_SSIZE_T_MAX, -1);
    if (m < 0) throw nb::python_error();
    if (m) {
        // 6 is the length of "tribe:". So "tribe:elf" leaves "elf", which title() makes "Elf"
        // before the plural is taken.
        nb::object rest = call(PyUnicode_Substring(axis.ptr(), 6, PY_SSIZE_T_MAX));
        nb::object title = rest.attr("title")();
        return mod_attr("_plural")(title);
    }
    // The reference is borrowed, and null means either a missing key or an error. Hence the borrow
    // on success and the PyErr_Occurred test before the fallback.
    PyObject* l = PyDict_GetItemWithError(g_labels, axis.ptr());
    if (l) return nb::borrow(l);
    if (PyErr_Occurred()) throw nb::python_error();
    return axis.attr("replace")("_", " ");
}

bool set_(nb::handle v) { return is_set(v); }

// Values that are not str compare as unequal instead of raising, so callers can pass None or a
// number from a record.
bool eq_str(nb::handle v, const char* lit) {
    return PyUnicode_Check(v.ptr()) && PyUnicode_CompareWithASCIIString(v.ptr(), lit) == 0;
}

// `a <op> b` with b a float.
bool cmp(nb::handle a, double b, int op) { return svc::compare(a, nb::float_(b), op); }

// (q.get(k) or 0)
nb::object q_or_zero(nb::handle q, const char* k) {
    // An unset mapping and an unset value both read as the integer 0, so the numeric comparisons
    // in role_label never meet None from here.
    if (!set_(q)) return nb::int_(0);
    nb::object v = svc::mapping_get(q, istr(k));
    return set_(v) ? v : nb::int_(0);
}

bool in_(nb::handle coll, const char* k) {
    if (!set_(coll)) return false;
    // This is Python's "in": a member test on a list or set, a key test on a dict, a substring
    // test on a str.
    int r = PySequence_Contains(coll.ptr(), istr(k));
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// Works as a cascade in which the first match gives the label, so the order of the tests is the
// ranking of the roles. Moving a line changes the label of cards that satisfy several tests.
nb::str role_label(nb::handle card) {
    nb::object tr = svc::mapping_get(card, istr("traits")), info = svc::mapping_get(card, istr("info"));
    nb::object q, kw, t, g, role, is_cr;
    if (set_(tr)) {
        q = svc::mapping_get(tr, istr("q"));
        kw = svc::mapping_get(tr, istr("kw"));
        t = svc::mapping_get(tr, istr("t"));
        g = svc::mapping_get(tr, istr("g"));
    } else {
        q = kw = t = g = nb::none();
    }
    if (set_(info)) {
        role = svc::mapping_get(info, istr("role"));
        is_cr = svc::mapping_get(info, istr("is_creature"));
    } else {
        role = is_cr = nb::none();
    }
    if (!set_(role)) role = nb::str("");
    nb::object cmc_v = svc::mapping_get(card, istr("cmc"));
    long long cmc = 0;
    if (set_(cmc_v)) {
        // int() semantics cut towards zero, so a cost of 2.5 counts as 2. An unset cost stays 0.
        cmc = svc::clamp_int(call(PyNumber_Long(cmc_v.ptr())));
    }
    auto qset = [&](const char* k) { return set_(q) && set_(svc::mapping_get(q, istr(k))); };
    if (qset("sweeper") || eq_str(role, "sweeper")) return nb::str("Sweeper");
    nb::object rm = q_or_zero(q, "rm");
    // With rm at 0.6 or more the card is "Removal"; a value between 0 and 0.6, say 0.3, reaches
    // the next test and gives "Interaction".
    if (cmp(rm, 0.6, Py_GE) || eq_str(role, "removal")) return nb::str("Removal");
    if (cmp(rm, 0.0, Py_GT)) return nb::str("Interaction");
    if (qset("draw") || eq_str(role, "draw")) return nb::str("Card advantage");
    nb::object tok = q_or_zero(q, "tok");
    // Two or more tokens outrank being a creature. A creature with tok 1.5 passes this test by and
    // is labelled as a creature; the lower limit of 1 further down is reached by noncreatures
    // only.
    if (cmp(tok, 2.0, Py_GE)) return nb::str("Token maker");
    bool creature = set_(is_cr) || in_(t, "C");
    if (creature) {
        if (in_(kw, "flying") || in_(kw, "menace") || in_(kw, "can't be blocked") || eq_str(role, "evasion"))
            return nb::str("Evasive threat");
        if (cmc >= 5) return nb::str("Top end");
        // The max lets a cost of 0 read "1-drop". Costs 3 and 4 match neither limit and give plain
        // "Creature".
        if (cmc <= 2) return nb::str((std::to_string(std::max(cmc, 1LL)) + "-drop").c_str());
        return nb::str("Creature");
    }
    if (eq_str(role, "trick")) return nb::str("Combat trick");
    if (set_(g) && set_(svc::mapping_get(g, istr("ramp")))) return nb::str("Mana");
    if (in_(t, "P")) return nb::str("Planeswalker");
    if (set_(g) && set_(svc::mapping_get(g, istr("planeswalkers")))) return nb::str("Loyalty engine");
    if (cmp(tok, 1.0, Py_GE)) return nb::str("Token maker");
    if (in_(t, "E")) return nb::str("Enchantment");
    if (in_(t, "A")) return nb::str("Artifact");
    return nb::str("");
}

// Reproduces Python's unpacking of exactly four values, including its error messages. The handles
// in out are borrowed from the tuple in keep, so they are valid only while the caller holds keep.
nb::object unpack4(nb::handle note, nb::handle out[4], nb::object& keep) {
    keep = nb::steal(PySequence_Tuple(note.ptr()));
    if (!keep.is_valid()) {
        // PySequence_Tuple words its TypeError differently from an unpacking statement, so that
        // one is replaced; other exceptions pass through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %s object", Py_TYPE(note.ptr())->tp_name);
        }
        throw nb::python_error();
    }
    Py_ssize_t n = PyTuple_GET_SIZE(keep.ptr());
    if (n < 4) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 4, got %zd)", n);
        throw nb::python_error();
    }
    if (n > 4) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 4)");
        throw nb::python_error();
    }
    for (int i = 0; i < 4; ++i) out[i] = PyTuple_GET_ITEM(keep.ptr(), i);
    return keep;
}

// One pass keeps the best note so far. A payoff beats any other kind whatever the amounts, so a
// payoff of 0.002 wins over an enabler of 0.008; within one kind the larger amount wins, and on a
// tie the earlier note stays.
nb::str synergy_note(nb::handle notes, nb::handle min_amount) {
    nb::object best_keep;
    nb::handle best[4];
    bool have = false, best_pay = false;
    nb::object best_amount;
    for (nb::handle n : notes) {
        nb::object keep;
        nb::handle it[4];
        unpack4(n, it, keep);
        if (eq_str(it[1], "legendary")) continue;
        bool pay = eq_str(it[0], "payoff");
        if (pay) {
            // Payoffs need only be above zero; min_amount applies to the other kinds alone.
            if (cmp(it[2], 0.0, Py_LE)) continue;
        } else {
            bool lt = svc::compare(it[2], min_amount, Py_LT);
            if (lt) continue;
        }
        bool better = !have;
        if (have) {
            if (pay != best_pay) better = pay;
            else {
                bool gt = svc::compare(it[2], best_amount, Py_GT);
                better = gt == 1;
            }
        }
        if (better) {
            have = true;
            best_pay = pay;
            // The handles in best point into this tuple, which would otherwise be released at the
            // end of the iteration.
            best_keep = keep;
            for (int i = 0; i < 4; ++i) best[i] = it[i];
            best_amount = nb::borrow(it[2]);
        }
    }
    if (!have) return nb::str("");
    nb::object label = mod_attr("axis_label")(best[1]);
    if (best_pay) {
        // Only the first character is raised and the rest is lowered, as capitalize would do for
        // ordinary labels. Axis "tokens" with a support of 4.6 reads "Go-wide payoff · 5 sources".
        nb::object first = call(PySequence_GetSlice(label.ptr(), 0, 1)).attr("upper")();
        nb::object rest = call(PySequence_GetSlice(label.ptr(), 1, PY_SSIZE_T_MAX)).attr("lower")();
        nb::object num = nb::handle(g_format)(best[3], ".0f");
        nb::object lead = call(PyUnicode_Concat(first.ptr(), rest.ptr()));
        // The two escaped bytes are the UTF-8 form of the middle dot, which PyUnicode_FromString
        // decodes to one character.
        static PyObject* mid = PyUnicode_FromString(" payoff \xC2\xB7 ");
        static PyObject* end = PyUnicode_FromString(" sources");
        nb::object out = call(PyUnicode_Concat(lead.ptr(), mid));
        out = call(PyUnicode_Concat(out.ptr(), num.ptr()));
        out = call(PyUnicode_Concat(out.ptr(), end));
        return nb::steal<nb::str>(out.release());
    }
    static PyObject* feeds = PyUnicode_FromString("Feeds ");
    nb::object out = call(PyUnicode_Concat(feeds, label.ptr()));
    return nb::steal<nb::str>(out.release());
}

// Starts from the supply and demand of the whole list, keeps the axes that are demanded and
// sufficiently supplied, and finds for each the distinct cards that want it.
nb::list plan_summary(nb::handle cards_in, nb::handle min_sources) {
    // The cards are walked several times, by context, for the wants and for the names, so a
    // one-shot iterator has to be copied into a list first.
    nb::object cards = call(PySequence_List(cards_in.ptr()));
    nb::object ctx = mod_attr("context")(cards);
    nb::object supply = nb::steal(PyObject_GetItem(ctx.ptr(), istr("supply")));
    if (!supply.is_valid()) throw nb::python_error();
    nb::object demand = nb::steal(PyObject_GetItem(ctx.ptr(), istr("demand")));
    if (!demand.is_valid()) throw nb::python_error();
    nb::object wants_fn = mod_attr("_wants"), label_fn = mod_attr("axis_label");
    std::vector<nb::object> wants;  // filled on first need
    static PyObject* zero_f = PyFloat_FromDouble(0.0);
    static PyObject* zero_i = PyLong_FromLong(0);
    struct Row {
        nb::object entry;
        double key;
    };
    std::vector<Row> rows;
    nb::object items = demand.attr("items")();
    for (nb::handle kv : items) {
        nb::object axis = kv[0], dem = kv[1];
        nb::object sup = svc::mapping_get(supply, axis, zero_f);
        // Both comparisons run before either result is used, so a value that cannot be compared
        // raises even when the other test alone would skip the axis.
        bool le = svc::compare(dem, zero_i, Py_LE);
        bool lt = svc::compare(sup, min_sources, Py_LT);
        if (le || lt) continue;
        // Computed once for all cards and only if some axis passes the filter. Entry i belongs to
        // card i, which the index in the loop below relies on.
        if (wants.empty())
            for (nb::handle c : cards) wants.push_back(wants_fn(c));
        // A set, so several copies of one card count as one payoff name.
        nb::object names = nb::steal(PySet_New(nullptr));
        size_t i = 0;
        for (nb::handle c : cards) {
            nb::object wv = svc::mapping_get(wants[i++], axis);
            if (!is_set(wv)) continue;
            nb::object name = nb::steal(PyObject_GetItem(c.ptr(), istr("name")));
            if (!name.is_valid()) throw nb::python_error();
            if (PySet_Add(names.ptr(), name.ptr()) < 0) throw nb::python_error();
        }
        // Set order is arbitrary; sorting makes the list of names repeatable.
        nb::list sorted = nb::steal<nb::list>(call(PySequence_List(names.ptr())).release());
        if (PyList_Sort(sorted.ptr()) < 0) throw nb::python_error();
        Py_ssize_t np = PyList_GET_SIZE(sorted.ptr());
        nb::object sources = nb::handle(g_round)(sup, 1);
        nb::dict e;
        e["axis"] = axis;
        e["label"] = label_fn(axis);
        e["sources"] = sources;
        e["payoffs"] = np;
        // At most four names are listed, while "payoffs" keeps the full count.
        e["names"] = call(PyList_GetSlice(sorted.ptr(), 0, 4));
        // Ranking key: rounded sources times the number of payoff names, counted up to 3. An axis
        // with 6.0 sources and 5 payoffs scores 18.0 and goes before one with 8.0 sources and 2
        // payoffs at 16.0.
        nb::object k = call(PyNumber_Multiply(sources.ptr(), nb::int_(std::min<Py_ssize_t>(np, 3)).ptr()));
        double kd = PyFloat_AsDouble(k.ptr());
        if (kd == -1.0 && PyErr_Occurred()) throw nb::python_error();
        rows.push_back(Row{e, kd});
    }
    // Stable, so axes with equal keys stay in the order in which the demand mapping lists them.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key > b.key; });
    nb::list out;
    for (auto& r : rows) out.append(r.entry);
    return out;
}

}  // namespace

// label_of has internal linkage; this wrapper is the name other source files can link to.
nb::object axis_label(nb::handle axis) { return label_of(axis); }

void init_phrases(nb::module_& m) {
    g_round = svc::import_name("builtins", "round").release().ptr();
    g_format = svc::import_name("builtins", "format").release().ptr();
    nb::dict labels;
    for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
             {"tokens", "go-wide"}, {"counters", "+1/+1 counters"}, {"lifegain", "lifegain"},
             {"sacrifice", "sacrifice"}, {"graveyard", "graveyard"}, {"scry_surveil", "scry & surveil"},
             {"spells", "noncreature spells"}, {"artifacts", "artifacts"}, {"noncombat", "noncombat damage"},
             {"planeswalkers", "planeswalkers"}, {"legendary", "legendaries"}, {"equipment", "equipment & auras"},
             {"landfall", "landfall"}, {"discard", "discard"}, {"ramp", "ramp"}})
        labels[nb::handle(istr(k))] = v;
    m.attr("AXIS_LABELS") = labels;
    g_labels = labels.inc_ref().ptr();
    // CPython allows PySet_Add on a frozenset only while it is new and not yet shared, so it must
    // be filled before it becomes a module attribute. The words are lower case because plural
    // looks up the lower-cased word.
    nb::object inv = nb::steal(PyFrozenSet_New(nullptr));
    for (const char* w : {"fish", "sheep", "moose", "elk", "kor", "merfolk", "kithkin", "phyrexian"})
        PySet_Add(inv.ptr(), nb::str(w).ptr());
    m.attr("_INVARIANT_PLURALS") = inv;
    g_invariant = inv.inc_ref().ptr();

    m.def("_plural", &plural, nb::arg("word"), nb::sig("def _plural(word: str) -> str"),
          "The plural of a creature-type word: the game's own where it has one, else English rules.");
    m.def("axis_label", &label_of, nb::arg("axis"), nb::sig("def axis_label(axis: str) -> str"),
          "The display label of a synergy axis (creature types title-cased and plural).");
    m.def("plan_summary", &plan_summary, nb::arg("cards"), nb::arg("min_sources") = 3.0,
          nb::sig("def plan_summary(cards: collections.abc.Iterable[collections.abc.Mapping[str, object]], "
                  "min_sources: float = 3.0) -> list[dict[str, object]]"),
          "The deck's synergy plan: axes it both rewards and supplies, strongest first.");
    m.def("role_label", &role_label, nb::arg("card"),
          nb::sig("def role_label(card: collections.abc.Mapping[str, object]) -> str"),
          "A short phrase for what the card does in a deck, or the empty string.");
    m.def("synergy_note", &synergy_note, nb::arg("notes"), nb::arg("min_amount") = 0.004,
          nb::sig("def synergy_note(notes: collections.abc.Iterable[collections.abc.Sequence[object]], "
                  "min_amount: float = 0.004) -> str"),
          "The card's strongest positive synergy as a short phrase, or the empty string.");
}

}  // namespace cardworth

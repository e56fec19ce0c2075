// Opponent recognition: the host's observed casts resolved through its card
// index into the names and land names that the estimator of
// service.identcore reads.
#include "fieldintel.hpp"

using namespace nb::literals;

namespace fieldintel {

namespace {

nb::handle str_type() { return nb::handle((PyObject*)&PyUnicode_Type); }

// The row's own `name`, "" when missing or empty.
nb::object own_name(nb::handle row) {
    if (!PyDict_Check(row.ptr()) && !nb::hasattr(row, "get")) svc::raise_type_error("an observed cast", "a mapping", row);
    nb::object name = svc::dict_get(row, "name");
    // Any falsy name, None or 0 included, becomes "" before the type check, so only a non-empty
    // value that is not text raises.
    if (!svc::truthy(name)) return nb::str("");
    if (!PyUnicode_Check(name.ptr())) svc::raise_type_error("an observed cast's name", "str", name);
    return name;
}

// Looks the cast up by id and own name together. The record's name wins; without a record, or with
// one that has no name, the cast's own name is returned unchanged.
nb::object resolve_name(nb::handle card) {
    nb::object name = own_name(card);
    nb::object cat_id = svc::dict_get(card, "cat_id");
    // A missing, None or otherwise falsy id is passed as 0.
    if (!svc::truthy(cat_id)) cat_id = nb::int_(0);
    nb::object rec = mod_attr("resolve_card")(cat_id, name);
    if (svc::truthy(rec)) {
        nb::object canonical = svc::dict_get(rec, "name");
        if (svc::truthy(canonical)) {
            if (!PyUnicode_Check(canonical.ptr())) svc::raise_type_error("a card-index record's name", "str", canonical);
            return canonical;
        }
    }
    return name;
}

nb::object observed_names(nb::handle observed) {
    nb::object out = nb::steal(PySet_New(nullptr));
    if (!out.is_valid()) throw nb::python_error();
    if (observed.is_none()) return out;
    // Fetched by its Python name instead of calling resolve_name directly, so the result may come
    // from another callable and its type is checked below.
    nb::object resolve = mod_attr("_resolve_name");
    for (nb::handle row : observed) {
        // A placeholder is skipped by its own name, whatever its id resolves to.
        int placeholder = PyUnicode_Tailmatch(own_name(row).ptr(), nb::str("#").ptr(), 0, PY_SSIZE_T_MAX, -1);
        // PyUnicode_Tailmatch gives 1 for a match, 0 for none and -1 with a Python error set, so
        // the error must be told apart before the value is used as a yes or no.
        if (placeholder < 0) throw nb::python_error();
        if (placeholder) continue;
        nb::object name = resolve(row);
        if (!PyUnicode_Check(name.ptr())) svc::raise_type_error("_resolve_name()", "str", name);
        // Calling str's own methods bypasses overrides in a subclass. " Forest " and "forest" both
        // become "forest", so repeated casts of a card leave one entry.
        nb::object key = str_type().attr("lower")(str_type().attr("strip")(name));
        if (PySet_Add(out.ptr(), key.ptr()) < 0) throw nb::python_error();
    }
    return out;
}

bool is_land_name(nb::handle name) {
    try {
        // The import sits inside the try, so an ordinary failure to load the card index also
        // answers "not a land" instead of stopping the recognition.
        nb::object lookup = svc::import_name("service.card_index", "lookup_by_name");
        nb::object rec = lookup(name);
        if (!svc::truthy(rec)) return false;
        return svc::truthy(svc::dict_get(rec, "is_land"));
    } catch (nb::python_error& e) {
        // Errors that is_ordinary turns down are passed on to the caller and are not read as an
        // answer.
        if (!svc::is_ordinary(e)) throw;
        return false;  // a failing lookup only makes the card a nonland card
    }
}

// The estimator's inputs: the observed names and those of them that are lands.
std::pair<nb::object, nb::object> estimator_inputs(nb::handle observed) {
    // These names are already trimmed and lower-cased, so the land test below is asked about
    // "forest", not the spelling on the cast.
    nb::object names = mod_attr("_observed_names")(observed);
    nb::object lands = nb::steal(PySet_New(nullptr));
    if (!lands.is_valid()) throw nb::python_error();
    nb::object is_land = mod_attr("_is_land_name");
    for (nb::handle n : names)
        if (svc::truthy(is_land(n)) && PySet_Add(lands.ptr(), n.ptr()) < 0) throw nb::python_error();
    // Both sets hold the same normalised strings, and lands is a subset of names because it is
    // filled only from them.
    return {names, lands};
}

// Hands both name sets and the index to identify_names and returns its answer as it comes.
nb::object identify_from_observed(nb::handle observed, nb::handle index) {
    // The import comes before the index check, so a failure to load the estimator raises even when
    // there is no index.
    nb::object identify = svc::import_name("service.identcore", "identify_names");
    // None and an empty index both end here, before observed is read, so malformed casts raise
    // nothing in that case.
    if (!svc::truthy(index)) return nb::none();
    auto [names, lands] = estimator_inputs(observed);
    return identify(names, lands, index);
}

// Takes the same path as identify_from_observed with the same inputs, but a missing or empty index
// gives an empty list instead of None.
nb::object tied_from_observed(nb::handle observed, nb::handle index) {
    nb::object tied = svc::import_name("service.identcore", "tied_names");
    if (!svc::truthy(index)) return nb::list();
    auto [names, lands] = estimator_inputs(observed);
    return tied(names, lands, index);
}

}  // namespace

void init_recognition(nb::module_& m) {
    // The none() marks let Python pass None for either argument; nanobind would otherwise reject
    // it before the function's own None handling ran.
    m.def("identify_from_observed", &identify_from_observed, "observed"_a.none(), "index"_a.none(),
          nb::sig("def identify_from_observed(observed: collections.abc.Iterable[collections.abc.Mapping[str, object]]"
                  " | None, index: collections.abc.Mapping[str, object] | None) -> dict[str, object] | None"),
          "The opponent's archetype read from its observed casts, or None (no index, or a declined read).");
    m.def("tied_from_observed", &tied_from_observed, "observed"_a.none(), "index"_a.none(),
          nb::sig("def tied_from_observed(observed: collections.abc.Iterable[collections.abc.Mapping[str, object]]"
                  " | None, index: collections.abc.Mapping[str, object] | None) -> list[str]"),
          "The archetype names a declined read did not choose between (at most 3), best first.");
    // The underscored functions are bound because the code above looks them up by these exact
    // strings through mod_attr; renaming one here without its lookup breaks both public calls.
    m.def("_observed_names", &observed_names, "observed"_a.none(),
          nb::sig("def _observed_names(observed: collections.abc.Iterable[collections.abc.Mapping[str, object]]"
                  " | None) -> set[str]"),
          "Trimmed, lower-cased resolved names of the casts; placeholders (\"#...\") skipped.");
    m.def("_resolve_name", &resolve_name, "card"_a.none(),
          nb::sig("def _resolve_name(card: collections.abc.Mapping[str, object]) -> str"),
          "The card index's name of a cast, else its own name, else \"\".");
    m.def("_is_land_name", &is_land_name, "name"_a.none(), nb::sig("def _is_land_name(name: str) -> bool"),
          "Whether the host's card index marks the card as a land (False when unknown or failing).");
}

}  // namespace fieldintel

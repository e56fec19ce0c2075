// Remote deck labels: the backend names a deck from its card names, as the
// last resort of the history labels.
#include <string>
#include <vector>

#include "fieldintel.hpp"

using namespace nb::literals;

namespace fieldintel {

namespace {

// The two caps are counted apart: once 120 names are held, a later land still goes into the land
// list until that has 60, so a land can be sent there without being among the names.
constexpr size_t kMaxNames = 120;
constexpr size_t kMaxLands = 60;

nb::tuple no_label() { return nb::make_tuple(nb::none(), nb::none()); }

void print_failure(const std::string& why) { svc::print_line("[fieldintel] deck label failed: " + why); }

nb::tuple label_deck_remote(nb::handle main, nb::handle fmt) {
    // A wrongly typed fmt raises before the deck is read, even for a deck too short to label. None
    // and "" are both accepted and leave the key out of the request.
    if (!fmt.is_none() && !PyUnicode_Check(fmt.ptr())) svc::raise_type_error("fmt", "str", fmt);
    bool send_fmt = !fmt.is_none() && PyUnicode_GET_LENGTH(fmt.ptr()) > 0;

    // Rows with a name, in order; counts are not read and repeats stay.
    std::vector<std::pair<nb::object, nb::object>> named;  // (name, row)
    if (!main.is_none()) {
        for (nb::handle row : main) {
            if (!PyDict_Check(row.ptr()) && !nb::hasattr(row, "get")) svc::raise_type_error("a deck row", "a mapping", row);
            nb::object name = svc::dict_get(row, "name");
            if (!svc::truthy(name)) continue;
            if (!PyUnicode_Check(name.ptr())) svc::raise_type_error("a deck row's name", "str", name);
            // The row is held by a strong reference because main may be a generator whose rows
            // would otherwise be gone by the second loop.
            named.emplace_back(name, nb::borrow(row));
        }
    }
    // This counts rows before trimming, so a row named "  " counts here but is dropped below:
    // "Forest" and "  " pass and send a single name.
    if (named.size() < 2) return no_label();

    nb::list names, lands;
    nb::handle str_type((PyObject*)&PyUnicode_Type);
    for (const auto& [name, row] : named) {
        nb::object trimmed = str_type.attr("strip")(name);  // str's own strip, whatever the subclass says
        if (PyUnicode_GET_LENGTH(trimmed.ptr()) == 0) continue;
        bool land = svc::truthy(svc::dict_get(row, "is_land"));
        // With 120 names held, a nonland is skipped, while a land falls through to the land list
        // alone.
        if (nb::len(names) < kMaxNames) names.append(trimmed);
        else if (!land) continue;
        if (land && nb::len(lands) < kMaxLands) lands.append(trimmed);
        if (nb::len(names) >= kMaxNames && nb::len(lands) >= kMaxLands) break;
    }
    // Names made only of whitespace leave nothing to send, so no request is made.
    if (nb::len(names) == 0) return no_label();

    nb::dict body;
    body["names"] = names;
    body["lands"] = lands;
    if (send_fmt) body["fmt"] = fmt;
    // Building the body stays outside the try, so a failure here reaches the caller instead of
    // becoming an empty label.
    nb::object data = mod_attr("json").attr("dumps")(body).attr("encode")("utf-8");

    // No bearer token: the label needs no account.
    Headers headers{{"Content-Type", "application/json"}, {"User-Agent", "pellucor"}};
    nb::object answer;
    try {
        answer = backend_json(backend_url("LABEL_URL", kLabelPath), "POST", headers, data, "", kLabelMaxBytes);
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        print_failure(error_text(e, ""));
        return no_label();
    }
    if (answer.is_none()) return no_label();  // null counts as an empty answer
    if (!PyDict_Check(answer.ptr())) {
        print_failure(std::string("the answer is not a JSON object but ") + json_kind(answer));
        return no_label();
    }
    nb::object archetype = svc::dict_get(answer, "archetype");
    // A missing or empty archetype is a quiet "no label"; only a non-empty value of the wrong type
    // is printed.
    if (!svc::truthy(archetype)) return no_label();
    if (!PyUnicode_Check(archetype.ptr())) {
        print_failure(std::string("the archetype is not text but ") + json_kind(archetype));
        return no_label();
    }
    nb::object format = svc::dict_get(answer, "format");
    // A format that is not text names no format.
    if (!svc::truthy(format) || !PyUnicode_Check(format.ptr())) format = nb::none();
    return nb::make_tuple(archetype, format);
}

}  // namespace

void init_labels(nb::module_& m) {
    m.def("label_deck_remote", &label_deck_remote, "main"_a.none(), "fmt"_a.none() = "",
          nb::sig("def label_deck_remote(main: collections.abc.Iterable[collections.abc.Mapping[str, object]] | None, "
                  "fmt: str = '') -> tuple[str, str | None] | tuple[None, None]"),
          "The backend's (archetype, format or None) for a main deck, or (None, None).");
}

}  // namespace fieldintel

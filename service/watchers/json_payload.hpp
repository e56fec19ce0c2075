// json.loads for the text log's payloads (game-state snapshots, decks): a
// native reader that builds exactly what the standard library's json.loads
// builds for the JSON it fully understands, and the module's `json`
// attribute for everything else.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "watchers.hpp"

namespace watchers {

// Reads JSON text into the Python objects json.loads gives: the same
// types, values, dict key order (a repeated key keeps its first place and
// its last value) and float values. It takes on only what it fully
// understands: plain numbers (ints of up to 18 digits, floats of up to 63
// characters, converted as the interpreter converts them), strings of
// valid UTF-8 with the standard escapes (a \u escape that is a surrogate
// only as part of a pair), nesting up to kMaxDepth, and nothing after the
// value but whitespace. Anything else (NaN, Infinity, huge ints, lone
// surrogates, syntax errors, deeper nesting) is left to json.loads.
// Short strings are kept between calls and shared (they are immutable):
// one reader serves one poll. Needs the GIL.
class JsonReader {
public:
    static constexpr int kMaxDepth = 64;

    JsonReader();
    ~JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // A new reference to what json.loads of this UTF-8 text gives, or
    // nullptr (with no Python error set) when the text is left to json.loads.
    PyObject* read(std::string_view utf8);

private:
    struct Slot {
        size_t hash = 0;
        PyObject* str = nullptr;  // owned
        std::string bytes;
    };

    bool value(int depth);
    bool object(int depth);
    bool array(int depth);
    // `slot`: where the string's cache entry is noted (when it has one).
    bool string(const Slot** slot = nullptr);
    bool predicted(const Slot*& guess);
    bool number();
    bool literal(std::string_view word, PyObject* obj);
    void skip_ws();
    PyObject* cached_str(const char* s, size_t n, bool ascii, const Slot** slot);
    bool push(PyObject* o);
    void drop_from(size_t base);

    const char* p_ = nullptr;
    const char* e_ = nullptr;
    std::vector<PyObject*> stack_;  // owned references of the values being built
    std::vector<Slot> cache_;  // sized once: its entries stay in place
    // The strings met at each depth and place of the previous object there
    // (its keys and string values): a snapshot's objects repeat their
    // shape, so the next one is first compared with these.
    static constexpr size_t kShapeKeys = 16;
    const Slot* shape_[kMaxDepth + 1][2 * kShapeKeys] = {};
    size_t cached_ = 0;
    std::string scratch_;
};

// Whether the module's `json` is the standard library's own module with
// its own `loads` (then JsonReader stands in for json.loads). Needs the GIL.
bool json_is_standard();

// json.loads(text) through the module's `json` attribute: the value, or
// nullopt when it raises an ordinary exception (the payload does not parse).
// `utf8`: the text's bytes; `text`: the str, built from the bytes (errors
// replaced) only when json.loads is called.
std::optional<nb::object> load_json(JsonReader& reader, std::string_view utf8, nb::handle text = nb::handle());

// Same, for a str.
std::optional<nb::object> load_json_str(JsonReader& reader, nb::handle text);

// Records the standard library's json module and its loads, at import.
void remember_standard_json(nb::handle json_module);

}  // namespace watchers

// JSON values held as interpreter objects: the history file's writer (the
// exact text of json.dumps(..., indent=2, ensure_ascii=False)), the check
// that turns a caller's value into its JSON form, and deep copies. All of
// them need the GIL; they run no Python code of the values they walk.
#pragma once

#include <Python.h>

#include <string>

namespace pairledger {

// Appends the indented JSON text of `o` at nesting `level` (2 spaces per
// level, `nl` between lines). Returns false with a Python error set (a
// value json cannot write raises TypeError, as json.dumps does). A lone
// surrogate, which json.dumps writes raw and UTF-8 then refuses, is written
// as its \u escape, which reads back as the same string.
bool json_write(PyObject* o, int level, const char* nl, std::string& out);
bool json_write_string(PyObject* s, std::string& out);

// A new reference: `o` in its JSON form (exact dict, list, str, int, float,
// bool, None; tuples become lists, keys become strings as json.dumps makes
// them). `strict` also refuses what json.dumps would write but no JSON
// reader accepts: NaN and infinities, and strings with lone surrogates.
// nullptr with a Python error on failure.
PyObject* json_form(PyObject* o, bool strict);

// A new reference: a deep copy of a JSON value (dicts, lists and tuples
// copied, everything else shared as immutable). nullptr with an error.
PyObject* json_copy(PyObject* o);

}  // namespace pairledger

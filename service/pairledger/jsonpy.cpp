#include "jsonpy.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace pairledger {

namespace {

const char kHex[] = "0123456789abcdef";

void put_indent(int level, const char* nl, std::string& out) {
    out += nl;
    out.append((size_t)level * 2, ' ');
}

// Bytes that need a look: control characters, quotation mark, backslash,
// and 0xED (the lead byte of an encoded surrogate).
struct EscTable {
    bool t[256] = {};
    EscTable() {
        for (int c = 0; c < 0x20; ++c) t[c] = true;
        t[(unsigned char)'"'] = t[(unsigned char)'\\'] = t[0xED] = true;
    }
};
const EscTable kEsc;

void escape_bytes(const char* p, size_t n, bool surrogates, std::string& out) {
    out.push_back('"');
    size_t clean = 0;
    while (clean < n && !kEsc.t[(unsigned char)p[clean]]) ++clean;
    if (clean == n) {
        out.append(p, n);
        out.push_back('"');
        return;
    }
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)p[i];
        const char* rep = nullptr;
        char ubuf[7];
        size_t skip = 0;
        if (c < 0x20 || c == '"' || c == '\\') {
            switch (c) {
                case '"': rep = "\\\""; break;
                case '\\': rep = "\\\\"; break;
                case '\n': rep = "\\n"; break;
                case '\r': rep = "\\r"; break;
                case '\t': rep = "\\t"; break;
                case '\b': rep = "\\b"; break;
                case '\f': rep = "\\f"; break;
                default:
                    ubuf[0] = '\\'; ubuf[1] = 'u'; ubuf[2] = '0'; ubuf[3] = '0';
                    ubuf[4] = kHex[c >> 4]; ubuf[5] = kHex[c & 15]; ubuf[6] = 0;
                    rep = ubuf;
            }
        } else if (surrogates && c == 0xED && i + 2 < n && ((unsigned char)p[i + 1] & 0xE0) == 0xA0) {
            unsigned cp = ((c & 0x0Fu) << 12) | (((unsigned char)p[i + 1] & 0x3Fu) << 6) |
                          ((unsigned char)p[i + 2] & 0x3Fu);
            ubuf[0] = '\\'; ubuf[1] = 'u';
            ubuf[2] = kHex[(cp >> 12) & 15]; ubuf[3] = kHex[(cp >> 8) & 15];
            ubuf[4] = kHex[(cp >> 4) & 15]; ubuf[5] = kHex[cp & 15]; ubuf[6] = 0;
            rep = ubuf;
            skip = 2;
        }
        if (rep) {
            out.append(p + i - run, run);
            run = 0;
            out += rep;
            i += skip;
        } else {
            ++run;
        }
    }
    out.append(p + n - run, run);
    out.push_back('"');
}

bool write_int(PyObject* o, std::string& out) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (!overflow) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, (size_t)(r.ptr - buf));
        return true;
    }
    PyObject* r = PyLong_Type.tp_repr(o);  // int.__repr__, as json uses
    if (!r) return false;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(r, &n);
    if (!p) {
        Py_DECREF(r);
        return false;
    }
    out.append(p, (size_t)n);
    Py_DECREF(r);
    return true;
}

bool write_float(double v, std::string& out) {
    if (std::isnan(v)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "Infinity" : "-Infinity";
        return true;
    }
    // float.__repr__: the shortest digits that read back as `v` (which
    // to_chars gives too), laid out as repr does: positional for decimal
    // exponents from -4 to 15, with ".0" when there is no fraction, else
    // "d.ddde+XX" with at least two exponent digits.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (r.ec != std::errc()) {
        char* s = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (!s) return false;
        out += s;
        PyMem_Free(s);
        return true;
    }
    std::string_view sci(buf, (size_t)(r.ptr - buf));
    size_t e = sci.find('e');
    std::string_view mant = sci.substr(0, e);
    int exp10 = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
    bool neg = mant[0] == '-';
    if (neg) mant.remove_prefix(1);
    char digs[32];
    size_t nd = 0;
    for (char c : mant)
        if (c != '.') digs[nd++] = c;
    int decpt = exp10 + 1;  // digits d1d2... with the point after decpt digits
    if (neg) out.push_back('-');
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append((size_t)(-decpt), '0');
            out.append(digs, nd);
        } else if ((size_t)decpt >= nd) {
            out.append(digs, nd);
            out.append((size_t)decpt - nd, '0');
            out += ".0";
        } else {
            out.append(digs, (size_t)decpt);
            out.push_back('.');
            out.append(digs + decpt, nd - (size_t)decpt);
        }
    } else {
        out.push_back(digs[0]);
        if (nd > 1) {
            out.push_back('.');
            out.append(digs + 1, nd - 1);
        }
        int x = decpt - 1;
        out.push_back('e');
        out.push_back(x < 0 ? '-' : '+');
        if (x < 0) x = -x;
        if (x < 10) out.push_back('0');
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, x);
        out.append(eb, (size_t)(er.ptr - eb));
    }
    return true;
}

// The text json.dumps makes of a key that is not a str; false with
// TypeError for the kinds it refuses.
bool nonstr_key_text(PyObject* k, std::string& tmp) {
    if (PyFloat_Check(k)) return write_float(PyFloat_AS_DOUBLE(k), tmp);
    if (k == Py_True) tmp = "true";
    else if (k == Py_False) tmp = "false";
    else if (k == Py_None) tmp = "null";
    else if (PyLong_Check(k)) return write_int(k, tmp);
    else {
        PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %s",
                     Py_TYPE(k)->tp_name);
        return false;
    }
    return true;
}

// A dict key as json.dumps writes it; false with TypeError for other kinds.
bool write_key(PyObject* k, std::string& out) {
    if (PyUnicode_Check(k)) return json_write_string(k, out);
    std::string tmp;
    if (!nonstr_key_text(k, tmp)) return false;
    escape_bytes(tmp.data(), tmp.size(), false, out);
    return true;
}

// The text json.dumps makes of a non-str key (for json_form).
PyObject* key_form(PyObject* k) {
    if (PyUnicode_Check(k)) {
        if (PyUnicode_CheckExact(k)) return Py_NewRef(k);
        return PyUnicode_FromObject(k);
    }
    std::string tmp;
    if (!nonstr_key_text(k, tmp)) return nullptr;
    return PyUnicode_FromStringAndSize(tmp.data(), (Py_ssize_t)tmp.size());
}

bool check_string(PyObject* s) {
    Py_ssize_t n = 0;
    if (PyUnicode_AsUTF8AndSize(s, &n)) return true;
    PyErr_Clear();
    PyErr_SetString(PyExc_ValueError,
                    "text holds a lone surrogate, which cannot be written to the history file");
    return false;
}

}  // namespace

bool json_write_string(PyObject* s, std::string& out) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (p) {
        escape_bytes(p, (size_t)n, false, out);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    PyObject* b = PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass");
    if (!b) return false;
    escape_bytes(PyBytes_AS_STRING(b), (size_t)PyBytes_GET_SIZE(b), true, out);
    Py_DECREF(b);
    return true;
}

bool json_write(PyObject* o, int level, const char* nl, std::string& out) {
    if (PyUnicode_Check(o)) return json_write_string(o, out);
    if (o == Py_None) {
        out += "null";
        return true;
    }
    if (o == Py_True) {
        out += "true";
        return true;
    }
    if (o == Py_False) {
        out += "false";
        return true;
    }
    if (PyLong_Check(o)) return write_int(o, out);
    if (PyFloat_Check(o)) return write_float(PyFloat_AS_DOUBLE(o), out);
    if (PyList_Check(o) || PyTuple_Check(o)) {
        Py_ssize_t n = PyList_Check(o) ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
        if (n == 0) {
            out += "[]";
            return true;
        }
        if (Py_EnterRecursiveCall(" while encoding a JSON object")) return false;
        out.push_back('[');
        bool ok = true;
        for (Py_ssize_t i = 0; ok; ++i) {
            // Re-read the size: nothing here runs Python code, but stay safe.
            Py_ssize_t len = PyList_Check(o) ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
            if (i >= len) break;
            if (i) out.push_back(',');
            put_indent(level + 1, nl, out);
            PyObject* item = PyList_Check(o) ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i);
            Py_INCREF(item);
            ok = json_write(item, level + 1, nl, out);
            Py_DECREF(item);
        }
        Py_LeaveRecursiveCall();
        if (!ok) return false;
        put_indent(level, nl, out);
        out.push_back(']');
        return true;
    }
    if (PyDict_Check(o)) {
        if (PyDict_GET_SIZE(o) == 0) {
            out += "{}";
            return true;
        }
        if (Py_EnterRecursiveCall(" while encoding a JSON object")) return false;
        out.push_back('{');
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        bool first = true, ok = true;
        while (ok && PyDict_Next(o, &pos, &k, &v)) {
            if (!first) out.push_back(',');
            first = false;
            put_indent(level + 1, nl, out);
            Py_INCREF(k);
            Py_INCREF(v);
            ok = write_key(k, out);
            if (ok) {
                out += ": ";
                ok = json_write(v, level + 1, nl, out);
            }
            Py_DECREF(k);
            Py_DECREF(v);
        }
        Py_LeaveRecursiveCall();
        if (!ok) return false;
        put_indent(level, nl, out);
        out.push_back('}');
        return true;
    }
    PyErr_Format(PyExc_TypeError, "Object of type %s is not JSON serializable", Py_TYPE(o)->tp_name);
    return false;
}

PyObject* json_form(PyObject* o, bool strict) {
    if (PyUnicode_Check(o)) {
        if (strict && !check_string(o)) return nullptr;
        if (PyUnicode_CheckExact(o)) return Py_NewRef(o);
        return PyUnicode_FromObject(o);
    }
    if (o == Py_None || o == Py_True || o == Py_False) return Py_NewRef(o);
    if (PyLong_Check(o)) {
        if (PyLong_CheckExact(o)) return Py_NewRef(o);
        PyObject* r = PyLong_Type.tp_repr(o);
        if (!r) return nullptr;
        PyObject* v = PyLong_FromUnicodeObject(r, 10);
        Py_DECREF(r);
        return v;
    }
    if (PyFloat_Check(o)) {
        double v = PyFloat_AS_DOUBLE(o);
        if (strict && !std::isfinite(v)) {
            PyErr_Format(PyExc_ValueError, "Out of range float values are not JSON compliant: %R", o);
            return nullptr;
        }
        if (PyFloat_CheckExact(o)) return Py_NewRef(o);
        return PyFloat_FromDouble(v);
    }
    if (PyList_Check(o) || PyTuple_Check(o)) {
        if (Py_EnterRecursiveCall(" while encoding a JSON object")) return nullptr;
        PyObject* seq = PySequence_Fast(o, "");  // a new reference to the same list/tuple
        PyObject* out = nullptr;
        if (seq) {
            Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
            out = PyList_New(n);
            for (Py_ssize_t i = 0; out && i < n; ++i) {
                PyObject* item = json_form(PySequence_Fast_GET_ITEM(seq, i), strict);
                if (!item) {
                    Py_CLEAR(out);
                    break;
                }
                PyList_SET_ITEM(out, i, item);
            }
            Py_DECREF(seq);
        }
        Py_LeaveRecursiveCall();
        return out;
    }
    if (PyDict_Check(o)) {
        if (Py_EnterRecursiveCall(" while encoding a JSON object")) return nullptr;
        PyObject* out = PyDict_New();
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (out && PyDict_Next(o, &pos, &k, &v)) {
            Py_INCREF(k);
            Py_INCREF(v);
            PyObject* kf = key_form(k);
            if (kf && strict && !check_string(kf)) Py_CLEAR(kf);
            PyObject* vf = kf ? json_form(v, strict) : nullptr;
            if (!vf || PyDict_SetItem(out, kf, vf) < 0) Py_CLEAR(out);
            Py_XDECREF(kf);
            Py_XDECREF(vf);
            Py_DECREF(k);
            Py_DECREF(v);
        }
        Py_LeaveRecursiveCall();
        return out;
    }
    PyErr_Format(PyExc_TypeError, "Object of type %s is not JSON serializable", Py_TYPE(o)->tp_name);
    return nullptr;
}

PyObject* json_copy(PyObject* o) {
    if (PyDict_Check(o)) {
        if (Py_EnterRecursiveCall(" while copying a JSON object")) return nullptr;
        // A shallow copy (fast for plain dicts), then its containers replaced
        // by copies of their own.
        PyObject* out = PyDict_Copy(o);
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (out && PyDict_Next(out, &pos, &k, &v)) {
            if (!(PyDict_Check(v) || PyList_Check(v) || PyTuple_Check(v))) continue;
            Py_INCREF(k);
            PyObject* vc = json_copy(v);
            // Replacing the value of an existing key leaves the table as it is.
            if (!vc || PyDict_SetItem(out, k, vc) < 0) Py_CLEAR(out);
            Py_XDECREF(vc);
            Py_DECREF(k);
        }
        Py_LeaveRecursiveCall();
        return out;
    }
    if (PyList_Check(o) || PyTuple_Check(o)) {
        if (Py_EnterRecursiveCall(" while copying a JSON object")) return nullptr;
        bool is_list = PyList_Check(o);
        Py_ssize_t n = is_list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
        PyObject* out = is_list ? PyList_New(n) : PyTuple_New(n);
        for (Py_ssize_t i = 0; out && i < n; ++i) {
            PyObject* item = is_list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i);
            Py_INCREF(item);
            PyObject* c = json_copy(item);
            Py_DECREF(item);
            if (!c) {
                Py_CLEAR(out);
                break;
            }
            if (is_list)
                PyList_SET_ITEM(out, i, c);
            else
                PyTuple_SET_ITEM(out, i, c);
        }
        Py_LeaveRecursiveCall();
        return out;
    }
    return Py_NewRef(o);
}

}  // namespace pairledger

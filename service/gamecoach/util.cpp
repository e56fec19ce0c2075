// Plain-value helpers with the interpreter's semantics.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "gamecoach.hpp"
#include "utf8.hpp"

namespace gamecoach {

namespace {
thread_local AttrScope* t_scope = nullptr;
}

AttrScope::AttrScope() : outer_(t_scope) { t_scope = this; }
AttrScope::~AttrScope() { t_scope = outer_; }

nb::object AttrScope::find(const char* name) {
    for (auto& [n, v] : seen_)  // names are literals: the same address first
        if (n == name) return v;
    for (auto& [n, v] : seen_)
        if (std::strcmp(n, name) == 0) return v;
    nb::object v = svc::mod_attr(name);
    seen_.emplace_back(name, v);
    return v;
}

nb::object mod_attr(const char* name) { return t_scope ? t_scope->find(name) : svc::mod_attr(name); }

PyObject* key_str(const char* key) {
    // Keys are mostly literals: remembered by address in a small direct-mapped
    // table, checked by content (a caller's buffer may hold another key next
    // time).
    struct Slot {
        const char* at = nullptr;
        const char* utf8 = nullptr;  // the str's own UTF-8, alive as long as it is
        PyObject* str = nullptr;
    };
    static Slot slots[256];
    Slot& s = slots[(reinterpret_cast<uintptr_t>(key) >> 3) & 255];
    if (s.at == key && std::strcmp(s.utf8, key) == 0) return s.str;
    PyObject* str = PyUnicode_InternFromString(key);
    if (!str) throw nb::python_error();
    const char* utf8 = PyUnicode_AsUTF8(str);
    if (!utf8) {
        Py_DECREF(str);
        throw nb::python_error();
    }
    Py_XDECREF(s.str);
    s = {key, utf8, str};
    return str;
}

nb::object get(nb::handle mapping, nb::handle key) {
    if (PyDict_Check(mapping.ptr())) {
        PyObject* v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::none();
    }
    return mapping.attr("get")(key);
}

nb::object get(nb::handle mapping, const char* key) {
    if (PyDict_Check(mapping.ptr())) {
        PyObject* v = PyDict_GetItemWithError(mapping.ptr(), key_str(key));
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) PyErr_Clear();  // as PyDict_GetItemString: a failing key compare reads as missing
        return nb::none();
    }
    return mapping.attr("get")(nb::handle(key_str(key)));
}

nb::object item(nb::handle mapping, const char* key) {
    PyObject* v = PyObject_GetItem(mapping.ptr(), key_str(key));
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

std::string text_or_empty(nb::handle v, const char* what) {
    if (!svc::truthy(v)) return {};
    auto s = svc::as_utf8(v);
    if (!s) {
        PyErr_Format(PyExc_TypeError, "%s must be str, not %s", what, Py_TYPE(v.ptr())->tp_name);
        throw nb::python_error();
    }
    return *s;
}

nb::str make_str(std::string_view utf8) {
    PyObject* s = PyUnicode_FromStringAndSize(utf8.data(), (Py_ssize_t)utf8.size());
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

std::string lower(std::string_view s) {
    // ASCII, and the General Punctuation block (U+2000..U+206F: the dashes,
    // quotes and bullets of rules text), which has no case, lower in C++;
    // anything else goes through str.lower().
    std::string out(s);
    const size_t n = out.size();
    size_t i = 0;
    // Eight ASCII bytes at a time: A-Z gain 0x20, nothing else changes.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, out.data() + i, 8);
        if (w & kHigh) break;
        const uint64_t ge_a = w + (0x80 - 'A') * kOnes, gt_z = w + (0x7F - 'Z') * kOnes;
        const uint64_t upper = (ge_a ^ gt_z) & kHigh;
        if (upper) {
            w |= upper >> 2;
            std::memcpy(out.data() + i, &w, 8);
        }
    }
    while (i < n) {
        const unsigned char c = (unsigned char)out[i];
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') out[i] = (char)(c + 32);
            ++i;
            continue;
        }
        char32_t cp;
        const size_t len = svc::utf8::decode(out, i, cp);
        if (cp >= 0x2000 && cp <= 0x206F) {
            i += len;
            continue;
        }
        return svc::py_lower(s);
    }
    return out;
}

std::string upper(std::string_view s) {
    if (svc::is_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        return out;
    }
    nb::object u = make_str(s).attr("upper")();
    return *svc::as_utf8(u);
}

double to_float(nb::handle v) {
    if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
    nb::object f = nb::steal(PyNumber_Float(v.ptr()));
    if (!f.is_valid()) throw nb::python_error();
    return PyFloat_AS_DOUBLE(f.ptr());
}

long long to_int(nb::handle v) {
    nb::object i = nb::steal(PyNumber_Long(v.ptr()));
    if (!i.is_valid()) throw nb::python_error();
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (overflow) svc::raise(PyExc_OverflowError, "integer too large");
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    return r;
}

long long add_int(long long a, long long b) {
    long long r;
    if (__builtin_add_overflow(a, b, &r)) svc::raise(PyExc_OverflowError, "integer too large");
    return r;
}

long long mul_int(long long a, long long b) {
    long long r;
    if (__builtin_mul_overflow(a, b, &r)) svc::raise(PyExc_OverflowError, "integer too large");
    return r;
}

double round_to(double x, int nd) {
    if (!std::isfinite(x)) return x;
    // Scaled, a value well away from a half rounds the same whatever the
    // product's own rounding (under 2**31 its error is below 2**-22), and
    // r / 10**nd, both exact, is the nearest double to the decimal, as
    // round() reads it back.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    if (nd >= 0 && nd <= 8) {
        const double p = kPow10[nd];
        const double y = x * p;
        if (std::fabs(y) < 2147483648.0) {
            const double fl = std::floor(y);
            const double frac = y - fl;
            if (std::fabs(frac - 0.5) > 1e-6) {
                const double r = frac < 0.5 ? fl : fl + 1.0;
                return r == 0.0 ? std::copysign(0.0, x) : r / p;
            }
        }
    }
    // Near a half: printf rounds the exact binary value, halves to even, as
    // round() does.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", nd, x);
    double r = std::strtod(buf, nullptr);
    if (r == 0.0) r = std::copysign(0.0, x);
    return r;
}

std::string py_str(nb::handle v) { return svc::to_str(v); }

void PySum::add(double x) {
    if (!any) {  // 0 + x, in the integer start's path
        any = true;
        f = 0.0 + x;
        return;
    }
    double t = f + x;
    if (std::fabs(f) >= std::fabs(x))
        c += (f - t) + x;
    else
        c += (x - t) + f;
    f = t;
}

double PySum::value() const {
    if (!any) return 0.0;
    double r = f;
    if (c != 0.0 && std::isfinite(c)) r += c;
    return r;
}

PyObject* pattern_if(nb::object pat, std::string_view src) {
    nb::object ref = svc::compile_re(src);
    nb::object a = nb::getattr(pat, "pattern", nb::none()), b = ref.attr("pattern");
    nb::object fa = nb::getattr(pat, "flags", nb::none()), fb = ref.attr("flags");
    if (a.is_none() || !a.equal(b) || !fa.equal(fb)) return nullptr;
    return pat.release().ptr();
}

unsigned colour_bit(char c) {
    switch (c) {
        case 'W': return 1;
        case 'U': return 2;
        case 'B': return 4;
        case 'R': return 8;
        case 'G': return 16;
        default: return 0;
    }
}

unsigned mask_of_letters(std::string_view s) {
    unsigned m = 0;
    for (char c : s) m |= colour_bit(c);
    return m;
}

}  // namespace gamecoach

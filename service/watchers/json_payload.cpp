// The native JSON reader of json_payload.hpp. It accepts a subset of what
// json.loads accepts and builds the same objects for it; whatever falls
// outside that subset is refused whole and goes to json.loads, so errors,
// messages and every rare form stay the interpreter's.
#include "json_payload.hpp"

#include <cstring>

namespace watchers {

namespace {

PyObject* g_json = nullptr;     // the standard library's json module
PyObject* g_loads = nullptr;    // its loads
PyObject* g_decoder = nullptr;  // the decoder its loads uses without arguments

constexpr size_t kCacheSlots = 4096;     // a power of two
constexpr size_t kCacheMax = kCacheSlots / 2;
constexpr size_t kCachedLen = 48;        // longest string kept between calls

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at s (the caller checked they are in the text), or -1.
long hex4(const char* s) {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_value(s[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

// A hash of a short string from its length and up to 16 of its bytes (the
// cache compares the whole string anyway).
size_t short_hash(const char* s, size_t n) {
    uint64_t a = 0, b = 0;
    if (n >= 8) {
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
    } else {
        for (size_t i = 0; i < n; ++i) a = (a << 8) | (unsigned char)s[i];
    }
    uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b + n) * 0xC2B2AE3D27D4EB4Full;
    return (size_t)(h ^ (h >> 29));
}

// a[0..n) == b[0..n), for the short strings of the cache.
bool same_bytes(const char* a, const char* b, size_t n) {
    if (n < 8) return std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    uint64_t x, y;
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
}

// Where s[0..n) first holds a byte that ends a plain run of string text:
// '"', '\\', a control character or a non-ASCII byte (n when none).
size_t plain_run(const char* s, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
        uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
        uint64_t hit = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (w - ones * 0x20) | w;
        if (hit & high) break;
    }
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return i;
        ++i;
    }
    return n;
}

// A str of n ASCII bytes; nullptr with the error cleared on failure.
PyObject* ascii_str(const char* s, size_t n) {
    PyObject* o = PyUnicode_New((Py_ssize_t)n, 127);
    if (!o) {
        PyErr_Clear();
        return nullptr;
    }
    std::memcpy(PyUnicode_DATA(o), s, n);
    return o;
}

// A str of valid UTF-8 (strict); nullptr with the error cleared when the
// bytes are not valid UTF-8 (json.loads sees them replaced: its business).
PyObject* utf8_str(const char* s, size_t n) {
    PyObject* o = PyUnicode_DecodeUTF8(s, (Py_ssize_t)n, nullptr);
    if (!o) PyErr_Clear();
    return o;
}

PyObject* new_dict(size_t n) {
#if PY_VERSION_HEX < 0x030E0000
    // Sized once for its entries, where growing would resize it on the way.
    return _PyDict_NewPresized((Py_ssize_t)n);
#else
    (void)n;
    return PyDict_New();
#endif
}

}  // namespace

JsonReader::JsonReader() = default;

JsonReader::~JsonReader() {
    drop_from(0);
    for (Slot& s : cache_) Py_XDECREF(s.str);
}

bool JsonReader::push(PyObject* o) {
    if (!o) {
        PyErr_Clear();
        return false;
    }
    stack_.push_back(o);
    return true;
}

void JsonReader::drop_from(size_t base) {
    while (stack_.size() > base) {
        Py_DECREF(stack_.back());
        stack_.pop_back();
    }
}

void JsonReader::skip_ws() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
}

PyObject* JsonReader::cached_str(const char* s, size_t n, bool ascii, const Slot** noted) {
    if (cache_.empty()) cache_.resize(kCacheSlots);  // made on first use: most polls read no payload
    size_t h = short_hash(s, n);
    size_t i = h & (kCacheSlots - 1);
    for (;; i = (i + 1) & (kCacheSlots - 1)) {
        Slot& slot = cache_[i];
        if (!slot.str) break;
        if (slot.hash == h && slot.bytes.size() == n && same_bytes(slot.bytes.data(), s, n)) {
            if (noted) *noted = &slot;
            return Py_NewRef(slot.str);
        }
    }
    PyObject* o = ascii ? ascii_str(s, n) : utf8_str(s, n);
    if (!o || cached_ >= kCacheMax) return o;
    Slot& slot = cache_[i];
    slot.hash = h;
    slot.bytes.assign(s, n);
    slot.str = Py_NewRef(o);
    ++cached_;
    if (noted) *noted = &slot;
    return o;
}

bool JsonReader::literal(std::string_view word, PyObject* obj) {
    if ((size_t)(e_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    stack_.push_back(Py_NewRef(obj));
    return true;
}

// The string at p_ (its opening quote) when it is exactly the guessed
// cached one: its bytes, then the closing quote. A cached string holds no
// quote, backslash or control character, so nothing else can read so.
bool JsonReader::predicted(const Slot*& guess) {
    if (!guess) return false;
    size_t n = guess->bytes.size();
    if ((size_t)(e_ - p_) < n + 2 || p_[n + 1] != '"' || !same_bytes(guess->bytes.data(), p_ + 1, n)) return false;
    p_ += n + 2;
    stack_.push_back(Py_NewRef(guess->str));
    return true;
}

bool JsonReader::string(const Slot** noted) {
    const char* s = ++p_;  // past the opening quote
    const char* q = s + plain_run(s, (size_t)(e_ - s));
    bool ascii = true;
    for (;; ++q) {
        if (q == e_) return false;
        unsigned char c = (unsigned char)*q;
        if (c == '"' || c == '\\') break;
        if (c < 0x20) return false;  // a control character: json.loads refuses it
        if (c >= 0x80) ascii = false;
    }
    if (*q == '"') {
        size_t n = (size_t)(q - s);
        p_ = q + 1;
        if (n <= kCachedLen) return push(cached_str(s, n, ascii, noted));
        return push(ascii ? ascii_str(s, n) : utf8_str(s, n));
    }
    // Escapes: the text is unescaped into UTF-8 and decoded strictly.
    // Escapes give whole characters only, so the decode checks the raw
    // parts' UTF-8 too.
    scratch_.assign(s, (size_t)(q - s));
    while (q < e_) {
        unsigned char c = (unsigned char)*q;
        if (c == '"') {
            p_ = q + 1;
            return push(utf8_str(scratch_.data(), scratch_.size()));
        }
        if (c < 0x20) return false;
        if (c != '\\') {
            scratch_ += (char)c;
            ++q;
            continue;
        }
        if (e_ - q < 2) return false;
        switch (q[1]) {
            case '"': scratch_ += '"'; break;
            case '\\': scratch_ += '\\'; break;
            case '/': scratch_ += '/'; break;
            case 'b': scratch_ += '\b'; break;
            case 'f': scratch_ += '\f'; break;
            case 'n': scratch_ += '\n'; break;
            case 'r': scratch_ += '\r'; break;
            case 't': scratch_ += '\t'; break;
            case 'u': {
                if (e_ - q < 6) return false;
                long cp = hex4(q + 2);
                if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // Only a high surrogate directly followed by a low one
                    // (one character); a lone one is json.loads's to keep.
                    if (e_ - q < 12 || q[6] != '\\' || q[7] != 'u') return false;
                    long lo = hex4(q + 8);
                    if (lo < 0xDC00 || lo > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    q += 6;
                }
                append_utf8(scratch_, (unsigned long)cp);
                q += 6;
                continue;
            }
            default: return false;
        }
        q += 2;
    }
    return false;
}

bool JsonReader::number() {
    const char* s = p_;
    const char* q = p_;
    bool neg = false;
    if (*q == '-') {
        neg = true;
        ++q;
    }
    if (q == e_) return false;
    const char* digits = q;
    if (*q == '0') {
        ++q;
    } else if (*q >= '1' && *q <= '9') {
        while (q < e_ && is_digit(*q)) ++q;
    } else {
        return false;
    }
    size_t ndigits = (size_t)(q - digits);
    bool is_float = false;
    if (q < e_ && *q == '.') {
        if (q + 1 == e_ || !is_digit(q[1])) return false;
        q += 2;
        while (q < e_ && is_digit(*q)) ++q;
        is_float = true;
    }
    if (q < e_ && (*q == 'e' || *q == 'E')) {
        const char* x = q + 1;
        if (x < e_ && (*x == '+' || *x == '-')) ++x;
        if (x == e_ || !is_digit(*x)) return false;
        while (x < e_ && is_digit(*x)) ++x;
        q = x;
        is_float = true;
    }
    p_ = q;
    if (!is_float) {
        if (ndigits > 18) return false;  // json.loads's own int conversion (and its limit)
        long long v = 0;
        for (const char* d = digits; d < q; ++d) v = v * 10 + (*d - '0');
        return push(PyLong_FromLongLong(neg ? -v : v));
    }
    // The interpreter's own conversion of the same text, as float() does.
    char buf[64];
    size_t n = (size_t)(q - s);
    if (n >= sizeof buf) return false;
    std::memcpy(buf, s, n);
    buf[n] = '\0';
    char* end = nullptr;
    double d = PyOS_string_to_double(buf, &end, nullptr);
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (end != buf + n) return false;
    return push(PyFloat_FromDouble(d));
}

bool JsonReader::array(int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    size_t base = stack_.size();
    skip_ws();
    if (p_ < e_ && *p_ == ']') {
        ++p_;
    } else {
        for (;;) {
            if (!value(depth)) return false;
            skip_ws();
            if (p_ == e_) return false;
            if (*p_ == ']') {
                ++p_;
                break;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }
    size_t n = stack_.size() - base;
    PyObject* list = PyList_New((Py_ssize_t)n);
    if (!list) {
        PyErr_Clear();
        return false;
    }
    for (size_t i = 0; i < n; ++i) PyList_SET_ITEM(list, (Py_ssize_t)i, stack_[base + i]);  // steals
    stack_.resize(base);
    stack_.push_back(list);
    return true;
}

bool JsonReader::object(int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    size_t base = stack_.size();
    skip_ws();
    if (p_ < e_ && *p_ == '}') {
        ++p_;
    } else {
        const Slot** shape = shape_[depth];
        for (size_t j = 0;; ++j) {
            if (p_ == e_ || *p_ != '"') return false;
            const Slot** key_at = j < kShapeKeys ? &shape[2 * j] : nullptr;
            if (!(key_at && predicted(*key_at))) {
                if (key_at) *key_at = nullptr;
                if (!string(key_at)) return false;
            }
            skip_ws();
            if (p_ == e_ || *p_ != ':') return false;
            ++p_;
            skip_ws();
            const Slot** value_at = j < kShapeKeys ? &shape[2 * j + 1] : nullptr;
            if (p_ < e_ && *p_ == '"' && value_at) {
                if (!predicted(*value_at)) {
                    *value_at = nullptr;
                    if (!string(value_at)) return false;
                }
            } else if (!value(depth)) {
                return false;
            }
            skip_ws();
            if (p_ == e_) return false;
            if (*p_ == '}') {
                ++p_;
                break;
            }
            if (*p_ != ',') return false;
            ++p_;
            skip_ws();
        }
    }
    size_t n = (stack_.size() - base) / 2;
    PyObject* dict = new_dict(n);
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    // Insertion in text order: a repeated key keeps its first place and
    // takes its last value, as in json.loads.
    for (size_t i = 0; i < n; ++i) {
        if (PyDict_SetItem(dict, stack_[base + 2 * i], stack_[base + 2 * i + 1]) < 0) {
            PyErr_Clear();
            Py_DECREF(dict);
            return false;
        }
    }
    drop_from(base);
    stack_.push_back(dict);
    return true;
}

bool JsonReader::value(int depth) {
    skip_ws();
    if (p_ == e_) return false;
    switch (*p_) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': return string();
        case 't': return literal("true", Py_True);
        case 'f': return literal("false", Py_False);
        case 'n': return literal("null", Py_None);
        default: return number();
    }
}

PyObject* JsonReader::read(std::string_view utf8) {
    p_ = utf8.data();
    e_ = utf8.data() + utf8.size();
    drop_from(0);
    bool ok = value(0);
    skip_ws();
    if (!ok || p_ != e_ || stack_.size() != 1) {
        drop_from(0);
        return nullptr;
    }
    PyObject* out = stack_.back();
    stack_.pop_back();
    return out;
}

void remember_standard_json(nb::handle json_module) {
    g_json = nb::borrow(json_module).release().ptr();  // kept for the life of the process
    g_loads = nb::object(json_module.attr("loads")).release().ptr();
    g_decoder = nb::object(json_module.attr("_default_decoder")).release().ptr();
}

bool json_is_standard() {
    if (!g_json) return false;
    nb::object j = mod_attr("json");
    if (j.ptr() != g_json) return false;
    for (auto [name, own] : {std::pair{"loads", g_loads}, std::pair{"_default_decoder", g_decoder}}) {
        PyObject* a = PyObject_GetAttrString(g_json, name);
        if (!a) {
            PyErr_Clear();
            return false;
        }
        bool same = a == own;
        Py_DECREF(a);
        if (!same) return false;
    }
    return true;
}

namespace {

// The module's json.loads(text), or nullopt when it raises an ordinary exception.
std::optional<nb::object> module_loads(nb::handle text) {
    std::optional<nb::object> out;
    svc::swallow_ordinary([&] { out = nb::object(mod_attr("json").attr("loads")(text)); });
    return out;
}

}  // namespace

std::optional<nb::object> load_json(JsonReader& reader, std::string_view utf8, nb::handle text) {
    if (json_is_standard()) {
        if (PyObject* o = reader.read(utf8)) return nb::steal(o);
    }
    return module_loads(text.is_valid() ? nb::borrow(text) : nb::object(svc::decode_replace(utf8)));
}

std::optional<nb::object> load_json_str(JsonReader& reader, nb::handle text) {
    std::string_view utf8;
    if (PyUnicode_CheckExact(text.ptr())) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
        if (p) utf8 = std::string_view(p, (size_t)n);
        else PyErr_Clear();
    }
    // Not a plain str (or no UTF-8 of its own): json.loads decides.
    if (!utf8.data()) return module_loads(text);
    return load_json(reader, utf8, text);
}

}  // namespace watchers

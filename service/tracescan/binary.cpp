// Binary game-log records: framing, card tokens, turn lines, count words,
// and the byte patterns the host's game-log reader searches with.
#include <string>
#include <string_view>

#include "binary_core.hpp"
#include "bytes_view.hpp"
#include "tracescan.hpp"
#include "textutil.hpp"

namespace tracescan {
namespace {

constexpr std::string_view kUsr = R"re((\w[\w \-]*?))re";

// Python-style `int` argument: returns false for "not an int".
struct IntArg {
    bool is_int = false;
    bool fits = false;
    long long value = 0;
    bool negative = false;
};

IntArg read_int(nb::handle h) {
    IntArg a;
    if (!PyLong_Check(h.ptr())) return a;
    a.is_int = true;
    if (auto v = svc::as_int(h)) {
        a.fits = true;
        a.value = *v;
        a.negative = *v < 0;
    } else {
        a.negative = svc::compare(h, nb::int_(0), Py_LT);
    }
    return a;
}

// The caller's bytes, read in place (the view lives as long as `v`).
std::string_view require_bytes(svc::BytesView& v, nb::handle h, const char* what) {
    if (!v.open(h)) {
        svc::raise_type_error(what, "bytes", h);
    }
    return v.view();
}

nb::object decode_log_text(nb::handle raw) {
    svc::BytesView v;
    return svc::decode_replace(require_bytes(v, raw, "raw"));
}

nb::object framed_text(nb::handle blob_h, nb::handle start_h) {
    svc::BytesView v;
    std::string_view blob = require_bytes(v, blob_h, "blob");
    IntArg start = read_int(start_h);
    if (!start.is_int) {
        svc::raise_type_error("start", "int", start_h);
    }
    if (start.negative) return nb::none();
    if (!start.fits) {
        svc::raise(PyExc_IndexError, "index out of range");
    }
    std::string_view text;
    switch (frame_at(blob, start.value, text)) {
        case Frame::OutOfRange: svc::raise(PyExc_IndexError, "index out of range");
        case Frame::None: return nb::none();
        case Frame::Incomplete: return nb::str("");
        default: return svc::decode_replace(text);
    }
}

nb::object catalog_id_from_log(nb::handle raw_id) {
    IntArg a = read_int(raw_id);
    if (!a.is_int) {
        svc::raise_type_error("raw_id", "int", raw_id);
    }
    if (a.fits) {
        long long v = a.value;
        long long q = v / 2;
        if (v < 0 && v % 2 != 0) --q;  // floor division
        return nb::int_(q);
    }
    PyObject* r = PyNumber_FloorDivide(raw_id.ptr(), nb::int_(2).ptr());
    svc::check(r != nullptr);
    return nb::steal(r);
}

nb::object turn_player(nb::handle blob_h, nb::handle m) {
    svc::BytesView v;
    std::string_view blob = require_bytes(v, blob_h, "blob");
    IntArg st = read_int(m.attr("start")());
    std::string name;
    bool have_text = false;
    if (st.fits && st.value >= 2 && (unsigned long long)st.value <= blob.size() &&
        blob.substr((size_t)st.value - 2, 2) == "@P") {
        std::string_view text;
        Frame f = frame_at(blob, st.value - 2, text);
        if (f == Frame::Incomplete) return nb::none();
        if (f == Frame::Text) {
            // Decode first so the colon test sees what the record says.
            std::string decoded = *svc::as_utf8(svc::decode_replace(text));
            if (decoded.empty()) return nb::none();
            size_t colon = decoded.find(':');
            if (svc::starts_with(decoded, "@PTurn") && colon != std::string::npos) {
                name = std::string(svc::py_strip(std::string_view(decoded).substr(colon + 1)));
                have_text = true;
            }
        }
    }
    if (!have_text) {
        nb::object g = m.attr("group")(2);
        svc::BytesView gv;
        std::string_view raw = g.is_none() ? std::string_view() : require_bytes(gv, g, "group 2");
        std::string decoded = *svc::as_utf8(svc::decode_replace(raw));
        name = std::string(svc::py_strip(decoded));
    }
    name = cut_bonus_suffix(std::move(name));
    return nb::str(name.data(), name.size());  // a name may hold NUL
}

nb::object parse_count(nb::handle s_h) {
    auto s = svc::as_utf8(s_h);
    if (!s) {
        svc::raise_type_error("s", "str", s_h);
    }
    std::string t = svc::py_lower(svc::py_strip(*s));
    if (svc::all_ascii_digits(t)) {
        PyObject* v = PyLong_FromString(t.c_str(), nullptr, 10);
        svc::check(v != nullptr);
        return nb::steal(v);
    }
    return nb::int_(count_word_value(t));
}

nb::object usr_pattern(std::string_view rest, int flags = 0) {
    std::string p(kUsr);
    p += rest;
    return svc::compile_re_bytes(p, flags);
}

}  // namespace

void init_binary(nb::module_& m) {
    m.attr("BONUS_TURN_SUFFIX") = nb::str(kBonusTurnSuffix.data(), kBonusTurnSuffix.size());
    nb::dict words;
    for (const auto& w : kWords) words[nb::str(w.word.data(), w.word.size())] = w.value;
    m.attr("_WORD_TO_INT") = words;

    m.def("decode_log_text", &decode_log_text, nb::arg("raw"),
          nb::sig("def decode_log_text(raw: bytes | bytearray | memoryview) -> str"));
    m.def("framed_text", &framed_text, nb::arg("blob"), nb::arg("start"),
          nb::sig("def framed_text(blob: bytes | bytearray | memoryview, start: int) -> str | None"));
    m.def("catalog_id_from_log", &catalog_id_from_log, nb::arg("raw_id"),
          nb::sig("def catalog_id_from_log(raw_id: int) -> int"));
    m.def("turn_player", &turn_player, nb::arg("blob"), nb::arg("m"),
          nb::sig("def turn_player(blob: bytes | bytearray | memoryview, m: re.Match[bytes]) -> str | None"));
    m.def("_parse_count", &parse_count, nb::arg("s"), nb::sig("def _parse_count(s: str) -> int"));

    const int I = svc::re_flag("IGNORECASE");
    m.attr("_USR") = nb::bytes(kUsr.data(), kUsr.size());
    m.attr("PLAY_RE") = usr_pattern(R"re(\s+(plays|casts|discards|reveals|cycles)\s+@\[([^@]+)@:(\d+),(\d+):@\])re");
    m.attr("MILL_RE") = usr_pattern(R"re(\s+puts\s+@\[([^@]+)@:(\d+),(\d+):@\]\s+into\s+(?:their|the)\s+graveyard)re");
    m.attr("EXILE_FROM_LIB_RE") = usr_pattern(R"re(\s+puts\s+@\[([^@]+)@:(\d+),(\d+):@\]\s+into\s+exile)re");
    m.attr("MILLS_HEADER_RE") = usr_pattern(R"re(\s+mills\s+([^.]+)\.)re");
    m.attr("MILLS_CARD_SUB_RE") = svc::compile_re_bytes(R"re(@\[([^@]+)@:(\d+),(\d+):@\])re");
    m.attr("TURN_RE") = svc::compile_re_bytes(R"re(Turn\s+(\d+):\s+(\w[\w \-]*?)(?=[^\w \-]))re");
    m.attr("END_RE") = usr_pattern(R"re(\s+(has conceded(?:\s+from the game)?|wins the game|loses the game|has lost the game|has left the game|has stopped responding))re");
    m.attr("MATCH_STATUS_RE") = usr_pattern(R"re(\s+(leads|wins)\s+the\s+match\s+(\d+)-(\d+))re");
    m.attr("MATCH_TIED_RE") = svc::compile_re_bytes(R"re(Match\s+Tied\s+(\d+)-(\d+))re");
    m.attr("TIMEOUT_RE") = usr_pattern(R"re(\s+has run out of time and has lost the match)re");
    m.attr("DRAW_GAME_RE") = usr_pattern(R"re(\s+and\s+(\w[\w \-]*?)\s+lose the game\.)re");
    m.attr("WATCHING_RE") = usr_pattern(R"re(\s+has started watching\.)re");
    m.attr("JOIN_RE") = usr_pattern(R"re(\s+joined the game\.)re");
    m.attr("SHUFFLE_RE") = usr_pattern(R"re(\s+(?:activates an ability of|puts a triggered ability from)\s+@\[[^@]+@:\d+,\d+:@\][^)]*\bthen shuffle\b)re");
    m.attr("SHUFFLE_REVEAL_RE") = usr_pattern(R"re(\s+reveals\s+@\[[^@]+@:\d+,\d+:@\]\s+and\s+shuffles\s+(?:it\s+)?(?:into\s+)?their\s+library)re");
    m.attr("GRAVE_SHUFFLE_RE") = usr_pattern(R"re(\s+(?:activates an ability of|puts a triggered ability from)\s+@\[[^@]+@:\d+,\d+:@\][^)]*?\bshuffles?\b[^)]{0,45}?graveyar[^)]*\)(?:\s+targeting\s+(\w[\w \-]*?)\s*[.\r\n])?)re", I);
    m.attr("LOOK_TRIGGER_RE") = usr_pattern(R"re(\s+(?:activates an ability of|puts a triggered ability from)\s+@\[([^@]+)@:\d+,\d+:@\][^)]*\b(?:look at|reveal(?:\s+cards\s+from)?)\s+the\s+top\b)re", I);
    m.attr("PUT_ON_BOTTOM_RE") = usr_pattern(R"re(\s+puts?\s+a\s+card\s+on\s+the\s+bottom\s+of\s+(?:the|their)\s+library)re");
    m.attr("SCRY_RESULT_RE") = usr_pattern(R"re(\s+(?:scrys|scries)\s+(\d+)\s+\((\d+)\s+top,\s*(\d+)\s+bottom\))re");
    m.attr("WHEEL_RE") = usr_pattern(R"re(\s+draws\s+(?:\d+|a|an|one|two|three|four|five|six|seven|eight|nine|ten)\s+cards?\s+with\s+@\[([^@]+)@:\d+,\d+:@\])re");
    m.attr("DRAW_RE") = usr_pattern(R"re(\s+draws\s+(\d+|a|an|one|two|three|four|five|six|seven|eight|nine|ten)\s+cards?)re");
    m.attr("MULL_RE") = usr_pattern(R"re(\s+mulligans? to\s+(\d+|one|two|three|four|five|six|seven)\s+cards?)re");
    m.attr("BEGINS_RE") = usr_pattern(R"re(\s+begins the game with\s+(\d+|one|two|three|four|five|six|seven)\s+cards?)re");
    m.attr("CHOOSES_RE") = usr_pattern(R"re(\s+chooses to play (first|second)\.)re");

    nb::tuple markers = nb::make_tuple(nb::bytes("with Flashback"), nb::bytes("from the graveyard"),
                                       nb::bytes("from exile"), nb::bytes("from your graveyard"),
                                       nb::bytes("from their graveyard"));
    m.attr("NON_LIBRARY_MARKERS") = markers;
    nb::object kinds = nb::steal(PySet_New(nullptr));
    for (const char* k : {"plays", "casts", "discards", "mill"})
        svc::check(PySet_Add(kinds.ptr(), nb::str(k).ptr()) == 0);
    m.attr("PLAYED_KINDS") = kinds;
}

}  // namespace tracescan

#include "isotime_core.hpp"

#include <cmath>
#include <cstdio>

namespace pairledger {

namespace {

constexpr int64_t kMinSec = -62135596800LL;   // 0001-01-01T00:00:00
constexpr int64_t kMaxSec = 253402300799LL;   // 9999-12-31T23:59:59

bool in_range(int64_t sec) { return sec >= kMinSec && sec <= kMaxSec; }

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

unsigned days_in_month(int64_t y, unsigned m) {
    static const unsigned dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return dm[m - 1];
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = (int64_t)yoe + era * 400 + (m <= 2);
}

void date_of(int64_t sec, int64_t& y, unsigned& m, unsigned& d) {
    civil_from_days(floor_div(sec, 86400), y, m, d);
}

std::optional<Instant> instant_from_time(double t) {
    if (!std::isfinite(t)) return std::nullopt;
    double intpart = 0;
    double frac = std::modf(t, &intpart);
    frac *= 1e6;
    frac = std::nearbyint(frac);  // round half to even (default rounding mode)
    if (frac >= 1e6) {
        frac -= 1e6;
        intpart += 1.0;
    } else if (frac < 0) {
        frac += 1e6;
        intpart -= 1.0;
    }
    if (intpart < (double)kMinSec || intpart > (double)kMaxSec) return std::nullopt;
    Instant at;
    at.sec = (int64_t)intpart;
    at.us = (int32_t)frac;
    return at;
}

std::string format_iso(int64_t wall_sec, int32_t us, bool has_offset, int32_t offset_sec) {
    int64_t y;
    unsigned m, d;
    int64_t days = floor_div(wall_sec, 86400);
    int64_t rem = wall_sec - days * 86400;
    civil_from_days(days, y, m, d);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", (long long)y, m, d,
                          (int)(rem / 3600), (int)(rem / 60 % 60), (int)(rem % 60));
    std::string out(buf, (size_t)n);
    if (us != 0) {
        n = std::snprintf(buf, sizeof buf, ".%06d", (int)us);
        out.append(buf, (size_t)n);
    }
    if (has_offset) {
        int32_t o = offset_sec;
        char sign = o < 0 ? '-' : '+';
        if (o < 0) o = -o;
        n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, (int)(o / 3600), (int)(o / 60 % 60));
        out.append(buf, (size_t)n);
    }
    return out;
}

std::string utc_stamp(const Instant& at) { return format_iso(at.sec, at.us, true, 0); }

std::optional<IsoStamp> parse_iso(std::string_view s) {
    int y, mo, d;
    size_t i = 0;
    if (!digits(s, 0, 4, y)) return std::nullopt;
    if (s.size() > 4 && s[4] == '-') {
        if (!digits(s, 5, 2, mo) || s.size() < 10 || s[7] != '-' || !digits(s, 8, 2, d))
            return std::nullopt;
        i = 10;
    } else {
        if (!digits(s, 4, 2, mo) || !digits(s, 6, 2, d)) return std::nullopt;
        i = 8;
    }
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || (unsigned)d > days_in_month(y, (unsigned)mo))
        return std::nullopt;
    IsoStamp st;
    int64_t secs = 0;
    if (i == s.size()) {
        st.date_only = true;
    } else {
        // One separator character of any kind, then the time of day.
        size_t sep_len = 1;
        unsigned char c0 = (unsigned char)s[i];
        if (c0 >= 0x80) return std::nullopt;  // one character, ASCII only
        i += sep_len;
        int hh, mm = 0, ss = 0;
        if (!digits(s, i, 2, hh)) return std::nullopt;
        i += 2;
        if (i < s.size() && s[i] == ':') {
            if (!digits(s, i + 1, 2, mm)) return std::nullopt;
            i += 3;
            if (i < s.size() && s[i] == ':') {
                if (!digits(s, i + 1, 2, ss)) return std::nullopt;
                i += 3;
                if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
                    size_t j = i + 1;
                    int32_t us = 0;
                    int nd = 0;
                    while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
                        if (nd < 6) us = us * 10 + (s[j] - '0');
                        ++nd;
                        ++j;
                    }
                    if (nd == 0) return std::nullopt;
                    for (int k = nd; k < 6; ++k) us *= 10;
                    st.us = us;
                    i = j;
                }
            }
        }
        if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
        secs = hh * 3600 + mm * 60 + ss;
        if (i < s.size()) {
            char c = s[i];
            if (c == 'Z' && i + 1 == s.size()) {
                st.has_offset = true;
                st.offset_sec = 0;
                i += 1;
            } else if (c == '+' || c == '-') {
                int oh, om = 0;
                if (!digits(s, i + 1, 2, oh)) return std::nullopt;
                size_t j = i + 3;
                if (j < s.size()) {
                    if (s[j] == ':') {
                        if (!digits(s, j + 1, 2, om)) return std::nullopt;
                        j += 3;
                    } else {
                        if (!digits(s, j, 2, om)) return std::nullopt;
                        j += 2;
                    }
                }
                if (j != s.size() || oh > 23 || om > 59) return std::nullopt;
                st.has_offset = true;
                st.offset_sec = (oh * 3600 + om * 60) * (c == '-' ? -1 : 1);
                i = j;
            } else {
                return std::nullopt;
            }
        }
        if (i != s.size()) return std::nullopt;
    }
    st.wall_sec = days_from_civil(y, (unsigned)mo, (unsigned)d) * 86400 + secs;
    return st;
}

std::optional<std::string> shift_iso(std::string_view iso, int64_t seconds) {
    auto st = parse_iso(iso);
    if (!st) return std::nullopt;
    if (seconds > kMaxSec - kMinSec || seconds < kMinSec - kMaxSec) return std::nullopt;
    int64_t w = st->wall_sec + seconds;
    if (!in_range(w)) return std::nullopt;
    return format_iso(w, st->us, st->has_offset, st->offset_sec);
}

}  // namespace pairledger

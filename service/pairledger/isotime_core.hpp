// Calendar arithmetic and the ISO 8601 stamps of the history, in plain C++:
// no clock and no time zone is read here (callers pass the instant).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pairledger {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

// An instant as whole seconds since the epoch and microseconds (0..999999).
struct Instant {
    int64_t sec = 0;
    int32_t us = 0;
};

// The instant of a time.time() value, rounded to the microsecond half to
// even as datetime.fromtimestamp does; nullopt outside years 1..9999.
std::optional<Instant> instant_from_time(double t);

// "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00" of an instant (UTC).
std::string utc_stamp(const Instant& at);

// A parsed stamp: its wall-clock fields as seconds since the epoch of that
// wall clock, and its offset when it carries one.
struct IsoStamp {
    int64_t wall_sec = 0;  // date and time as written, as if UTC
    int32_t us = 0;
    bool has_offset = false;
    int32_t offset_sec = 0;  // east of UTC
    bool date_only = false;
    // The UTC instant (wall clock minus the offset; the wall clock itself
    // when the stamp has no offset).
    int64_t utc_sec() const { return wall_sec - (has_offset ? offset_sec : 0); }
};

// A calendar date (YYYY-MM-DD or YYYYMMDD), optionally one separator
// character and a time of day (HH, HH:MM or HH:MM:SS, with an optional
// fraction after "." or ","), optionally "Z" or an offset (+HH:MM, +HHMM,
// +HH). nullopt for anything else.
std::optional<IsoStamp> parse_iso(std::string_view s);

// The stamp written back: date, "T", time to the second, ".ffffff" when the
// microseconds are not 0, and the offset as +HH:MM when it has one.
std::string format_iso(int64_t wall_sec, int32_t us, bool has_offset, int32_t offset_sec);

// `iso` moved by `seconds`, keeping its offset; nullopt when it does not
// parse or leaves years 1..9999.
std::optional<std::string> shift_iso(std::string_view iso, int64_t seconds);

// Calendar date of seconds since the epoch (of whatever clock they count).
void date_of(int64_t sec, int64_t& y, unsigned& m, unsigned& d);

}  // namespace pairledger

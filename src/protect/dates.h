// Calendar dates and strict strftime-style parsing for the protection
// routines (date cuts, typed values, Excel serials).
//
// A parse succeeds only when the whole text matches the format and the
// fields form a real date and time ("31/02/2024" fails). Accepted fields:
// %Y four digits; %m %d %H %M %S one or two digits; %.f an optional "."
// with digits; %z a signed offset "+hhmm" or "+hh:mm"; any other character
// is matched literally. Dates run from 0000-01-01 to 9999-12-31
// (proleptic Gregorian). Internal to the protect library; pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dv::protect {

struct CivilDate {
  int year = 1970;
  int month = 1;
  int day = 1;
};

struct DateTimeFields {
  CivilDate date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::optional<int> offset_seconds;  // present for %z and RFC 3339
};

std::optional<CivilDate> parse_date(std::string_view text, std::string_view format);
std::optional<DateTimeFields> parse_date_time(std::string_view text, std::string_view format);
// "YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)", "T" also "t" or " ".
std::optional<DateTimeFields> parse_rfc3339(std::string_view text);
// "HH:MM:SS" fields of a time-of-day format ("%H:%M:%S", "%H:%M").
std::optional<DateTimeFields> parse_time(std::string_view text, std::string_view format);

std::int64_t days_from_civil(const CivilDate& d);
CivilDate civil_from_days(std::int64_t days);
bool in_date_range(std::int64_t days);

// The same instant at offset zero; nullopt when it leaves the date range.
std::optional<DateTimeFields> to_utc(const DateTimeFields& t);

// Writers of the fixed layouts the exports use.
std::string format_year(const CivilDate& d);                 // %Y
std::string format_year_month(const CivilDate& d);           // %Y-%m
std::string format_iso_utc(const DateTimeFields& t);          // %Y-%m-%dT%H:%M:%SZ

}  // namespace dv::protect

// Calendar arithmetic of serial day numbers (1900 date system: serial 25569
// is 1970-01-01, the day is 1900-01-01 plus (serial - 2) days).
//
// serial_date gives the calendar date of a whole serial, or none outside
// the years 0 to 9999; iso_to_serial reads an ISO 8601 date or date-time
// ("2024-01-15", "2024-01-15T10:30:00", fractions and a final "Z" allowed)
// as a serial. Proleptic Gregorian; pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dv::xlsx {

struct CivilDate {
  int year = 1900;
  int month = 1;
  int day = 1;
};

std::int64_t days_from_civil(const CivilDate& d);
CivilDate civil_from_days(std::int64_t days);

std::optional<CivilDate> serial_date(double whole_serial);
std::optional<double> iso_to_serial(std::string_view text);

// Days between the 1900 and the 1904 date systems' day zero.
inline constexpr double date1904_offset_days = 1462.0;

}  // namespace dv::xlsx

/*
 * Converts between calendar dates, day counts and the 1900-system serials used in spreadsheets.
 * serial_date and iso_to_serial both anchor on days_from_civil of 1900-01-01, so they agree, with
 * 2024-01-15 being serial 45306 in either direction.
 */
#include "xlsx/serial_date.h"

#include <cmath>

namespace dv::xlsx {

// Days since 1970-01-01 (H. Hinnant's civil calendar algorithms).
std::int64_t days_from_civil(const CivilDate& d) {
  // Counting years from March puts any leap day at the end of the year. era is the 400-year cycle
  // of 146097 days, and the negative branch makes the division round down for years before 0.
  std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (d.month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int>(y + (m <= 2 ? 1 : 0)), static_cast<int>(m),
                   static_cast<int>(d)};
}

// Example: 25569 gives -25567 + 25569 - 2 = 0 days, which is 1970-01-01. Any fraction of
// whole_serial is dropped by truncation toward zero.
std::optional<CivilDate> serial_date(double whole_serial) {
  static const std::int64_t epoch = days_from_civil({1900, 1, 1});
  static const std::int64_t first = days_from_civil({0, 1, 1});
  static const std::int64_t last = days_from_civil({9999, 12, 31});
  if (!std::isfinite(whole_serial)) return std::nullopt;
  // Beyond these bounds no serial names a day of the years 0 to 9999.
  if (whole_serial < -1.0e9 || whole_serial > 1.0e9) return std::nullopt;
  std::int64_t days = epoch + static_cast<std::int64_t>(whole_serial) - 2;
  // Both limits are inclusive: 0000-01-01 and 9999-12-31 are still returned.
  if (days < first || days > last) return std::nullopt;
  return civil_from_days(days);
}

namespace {

// Reads exactly n decimal digits starting at at; it returns false when the text is too short or
// any of them is not a digit.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// Example: "2024-01-15T10:30:00" gives 45306 + 37800/86400 = 45306.4375. The date must exist, so
// 1900-02-29 fails. Seconds and a fraction are optional, and anything after an optional "Z" fails,
// so "+02:00" is refused.
std::optional<double> iso_to_serial(std::string_view s) {
  CivilDate d;
  if (!digits(s, 0, 4, d.year) || s.size() < 10 || s[4] != '-' || s[7] != '-' ||
      !digits(s, 5, 2, d.month) || !digits(s, 8, 2, d.day))
    return std::nullopt;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month))
    return std::nullopt;
  double seconds = 0;
  std::size_t i = 10;
  if (i < s.size()) {
    int h = 0, m = 0, sec = 0;
    if ((s[i] != 'T' && s[i] != ' ') || !digits(s, i + 1, 2, h) || i + 3 >= s.size() ||
        s[i + 3] != ':' || !digits(s, i + 4, 2, m))
      return std::nullopt;
    i += 6;
    if (i < s.size() && s[i] == ':') {
      if (!digits(s, i + 1, 2, sec)) return std::nullopt;
      i += 3;
    }
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    seconds = h * 3600.0 + m * 60.0 + sec;
    if (i < s.size() && s[i] == '.') {
      double scale = 0.1;
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
        seconds += (s[i] - '0') * scale;
    }
    if (i < s.size() && s[i] == 'Z') ++i;
    if (i != s.size()) return std::nullopt;
  }
  static const std::int64_t epoch = days_from_civil({1900, 1, 1});
  double serial = static_cast<double>(days_from_civil(d) - epoch + 2);
  return serial + seconds / 86400.0;
}

}  // namespace dv::xlsx

/*
 * One format walker, run_format, fills a DateTimeFields and leaves range checks to the parse_
 * entry points. RFC 3339 has its own stricter reader with fixed-width fields and a required
 * offset. Dates convert to and from a count of days; to_utc uses that count to apply the offset
 * and carry across midnight, and in_date_range limits it to the supported years. The format_
 * writers fill fixed templates digit by digit.
 */
#include "protect/dates.h"

#include <cstdio>

namespace dv::protect {
namespace {

constexpr int min_year = 0;
constexpr int max_year = 9999;

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

bool valid_date(const CivilDate& d) {
  return d.year >= min_year && d.year <= max_year && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= days_in_month(d.year, d.month);
}

bool valid_time(const DateTimeFields& t) {
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads between min and max digits at pos.
bool read_number(std::string_view s, std::size_t& pos, int min_digits, int max_digits, int& out) {
  int n = 0, v = 0;
  // Greedy up to max_digits, so "%m" takes "12" from "12/..." and only "1" from "1/..."; any
  // digits past the maximum stay in place for the next literal or field.
  while (n < max_digits && pos < s.size() && is_digit(s[pos])) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  if (n < min_digits) return false;
  out = v;
  return true;
}

bool read_offset(std::string_view s, std::size_t& pos, bool colon_required, int& out) {
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  int h = 0, m = 0;
  if (!read_number(s, pos, 2, 2, h)) return false;
  // Without colon_required the colon is optional, so "+0530" and "+05:30" both give 19800 seconds;
  // the sign applies to the whole sum.
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
  } else if (colon_required) {
    return false;
  }
  if (!read_number(s, pos, 2, 2, m)) return false;
  if (h > 23 || m > 59) return false;
  out = sign * (h * 3600 + m * 60);
  return true;
}

// Walks the format; every field read into `t`. The whole text must be used.
bool run_format(std::string_view s, std::string_view fmt, DateTimeFields& t) {
  std::size_t pos = 0;
  for (std::size_t f = 0; f < fmt.size(); ++f) {
    if (fmt[f] != '%') {
      if (pos >= s.size() || s[pos] != fmt[f]) return false;
      ++pos;
      continue;
    }
    // A format ending in a lone "%" fails rather than matching anything.
    if (++f >= fmt.size()) return false;
    bool good = true;
    switch (fmt[f]) {
      case 'Y': good = read_number(s, pos, 4, 4, t.date.year); break;
      case 'm': good = read_number(s, pos, 1, 2, t.date.month); break;
      case 'd': good = read_number(s, pos, 1, 2, t.date.day); break;
      case 'H': good = read_number(s, pos, 1, 2, t.hour); break;
      case 'M': good = read_number(s, pos, 1, 2, t.minute); break;
      case 'S': good = read_number(s, pos, 1, 2, t.second); break;
      case 'z': {
        int off = 0;
        good = read_offset(s, pos, false, off);
        t.offset_seconds = off;
        break;
      }
      case '.':
        // The fraction is optional in the text: no "." matches nothing, but a "." must be followed
        // by at least one digit, and the digits are discarded.
        if (f + 1 < fmt.size() && fmt[f + 1] == 'f') {
          ++f;
          if (pos < s.size() && s[pos] == '.') {
            ++pos;
            std::size_t digits = 0;
            while (pos < s.size() && is_digit(s[pos])) ++pos, ++digits;
            good = digits > 0;
          }
        } else {
          good = false;
        }
        break;
      default: good = false;
    }
    if (!good) return false;
  }
  // Trailing text makes the parse fail, so "2024-03-04x" does not match "%Y-%m-%d".
  return pos == s.size();
}

// Digits written directly: formatting dates is on the per-cell path of
// every export, where snprintf dominated the cost. Fields are in range here
// (years 0-9999, the others 0-99).
void put2(char* p, int v) {
  // The modulo keeps one digit per position for values 0-99; put4 splits 0-9999 into two such
  // pairs.
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}
void put4(char* p, int v) {
  put2(p, v / 100);
  put2(p + 2, v % 100);
}

}  // namespace

std::optional<CivilDate> parse_date(std::string_view text, std::string_view format) {
  // Fields the format lacks keep the struct defaults (1970-01-01, midnight), so parse_date checks
  // only the date and parse_time only the time.
  DateTimeFields t;
  if (!run_format(text, format, t) || !valid_date(t.date)) return std::nullopt;
  return t.date;
}

std::optional<DateTimeFields> parse_date_time(std::string_view text, std::string_view format) {
  DateTimeFields t;
  if (!run_format(text, format, t) || !valid_date(t.date) || !valid_time(t)) return std::nullopt;
  return t;
}

std::optional<DateTimeFields> parse_time(std::string_view text, std::string_view format) {
  DateTimeFields t;
  if (!run_format(text, format, t) || !valid_time(t)) return std::nullopt;
  return t;
}

std::optional<DateTimeFields> parse_rfc3339(std::string_view s) {
  DateTimeFields t;
  std::size_t pos = 0;
  auto lit = [&](char c) {
    if (pos < s.size() && s[pos] == c) return ++pos, true;
    return false;
  };
  if (!read_number(s, pos, 4, 4, t.date.year) || !lit('-') ||
      !read_number(s, pos, 2, 2, t.date.month) || !lit('-') ||
      !read_number(s, pos, 2, 2, t.date.day)) {
    return std::nullopt;
  }
  if (!(lit('T') || lit('t') || lit(' '))) return std::nullopt;
  if (!read_number(s, pos, 2, 2, t.hour) || !lit(':') || !read_number(s, pos, 2, 2, t.minute) ||
      !lit(':') || !read_number(s, pos, 2, 2, t.second)) {
    return std::nullopt;
  }
  // Fraction digits are read and dropped, so the result holds whole seconds only.
  if (lit('.')) {
    std::size_t digits = 0;
    while (pos < s.size() && is_digit(s[pos])) ++pos, ++digits;
    if (digits == 0) return std::nullopt;
  }
  // Here an offset is required: "Z", "z" or a signed "hh:mm" with its colon;
  // "2024-03-04T23:30:00-02:00" stores -7200.
  if (lit('Z') || lit('z')) {
    t.offset_seconds = 0;
  } else {
    int off = 0;
    if (!read_offset(s, pos, true, off)) return std::nullopt;
    t.offset_seconds = off;
  }
  if (pos != s.size() || !valid_date(t.date) || !valid_time(t)) return std::nullopt;
  return t;
}

// Howard Hinnant's civil-calendar algorithms, days counted from 1970-01-01.
std::int64_t days_from_civil(const CivilDate& d) {
  // The year is counted from March so that a leap day falls at its end, and 400-year eras of
  // 146097 days keep the arithmetic exact. Tracing 1970-01-01: y = 1969, era 4, doe 135080, and 4
  // * 146097 + 135080 - 719468 = 0.
  std::int64_t y = d.year - (d.month <= 2);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (d.month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  // Inverse of days_from_civil: the same March-based era is rebuilt, then year, day of year and
  // month are recovered, and January and February move into the following calendar year.
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{static_cast<int>(y + (m <= 2)), m, d};
}

bool in_date_range(std::int64_t days) {
  static const std::int64_t first = days_from_civil({min_year, 1, 1});
  static const std::int64_t last = days_from_civil({max_year, 12, 31});
  return days >= first && days <= last;
}

std::optional<DateTimeFields> to_utc(const DateTimeFields& t) {
  // The offset is subtracted, so 2024-03-04 23:30:00 at -02:00 becomes 2024-03-05 01:30:00; a
  // missing offset counts as zero.
  std::int64_t secs = days_from_civil(t.date) * 86400 + t.hour * 3600 + t.minute * 60 + t.second -
                      t.offset_seconds.value_or(0);
  // Floor division puts times before 1970 on the previous day: secs = -1 gives days = -1 and rest
  // = 86399, that is 23:59:59 on 1969-12-31.
  std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  std::int64_t rest = secs - days * 86400;
  // A shift before 0000-01-01 or after 9999-12-31 returns nullopt instead of an out-of-range date.
  if (!in_date_range(days)) return std::nullopt;
  DateTimeFields u;
  u.date = civil_from_days(days);
  u.hour = static_cast<int>(rest / 3600);
  u.minute = static_cast<int>(rest % 3600 / 60);
  u.second = static_cast<int>(rest % 60);
  u.offset_seconds = 0;
  return u;
}

std::string format_year(const CivilDate& d) {
  std::string s(4, '0');
  put4(s.data(), d.year);
  return s;
}

std::string format_year_month(const CivilDate& d) {
  std::string s = "0000-00";
  put4(s.data(), d.year);
  put2(s.data() + 5, d.month);
  return s;
}

std::string format_iso_utc(const DateTimeFields& t) {
  std::string s = "0000-00-00T00:00:00Z";
  put4(s.data(), t.date.year);
  put2(s.data() + 5, t.date.month);
  put2(s.data() + 8, t.date.day);
  put2(s.data() + 11, t.hour);
  put2(s.data() + 14, t.minute);
  put2(s.data() + 17, t.second);
  return s;
}

}  // namespace dv::protect

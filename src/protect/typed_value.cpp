/*
 * Converts cell text into typed JSON values and formats numbers and spreadsheet serials as text.
 * typed_json_value picks a strict reader by column type; each reader returns nullopt for anything
 * it does not fully accept, and the text then falls back to a JSON string. Dates and times are
 * written through format_iso_utc. parse_column_type maps type names for the database path, and
 * plain_number_text is the fallback of excel_serial_to_iso.
 */
#include "protect/typed_value.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "protect/anonymise.h"
#include "protect/dates.h"
#include "protect/text_rules.h"

namespace dv::protect {
namespace {

std::optional<std::int64_t> read_integer(std::string_view s) {
  // from_chars refuses a leading '+', so it is stripped by hand; "+-5" is refused rather than read
  // as -5.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed and fit in 64 bits, so "12a" and out-of-range values fail and
  // the cell stays a string.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Decimal or exponent notation with an optional sign; the value must be
// finite. Underflow reads as zero, overflow as not finite.
std::optional<double> read_finite_double(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  // "inf", "nan" and hex forms are refused here before they can parse.
  for (char c : s) {
    bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    if (!allowed) return std::nullopt;
  }
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  // A value that is out of range for double is read again as long double; if long double holds it,
  // it is narrowed below and must still pass the finiteness check.
  if (r.ec == std::errc::result_out_of_range) {
    long double wide = 0;
    auto w = std::from_chars(s.data(), s.data() + s.size(), wide);
    if (w.ptr != s.data() + s.size()) return std::nullopt;
    if (w.ec == std::errc::result_out_of_range) {
      // Beyond even long double: the exponent's sign says which way.
      auto e = s.find_first_of("eE");
      // Example: "1e-99999" gives 0.0, or -0.0 with a leading '-', while "1e99999" is refused.
      bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
      if (!tiny) return std::nullopt;
      return s[0] == '-' ? -0.0 : 0.0;
    }
    v = static_cast<double>(wide);
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<bool> read_boolean(std::string_view text) {
  std::string lower = lower_case(text);
  // Lower-cased first, so "Yes" and "TRUE" are true, while "2" is not a boolean.
  if (lower == "1" || lower == "y" || lower == "yes" || lower == "true") return true;
  if (lower == "0" || lower == "n" || lower == "no" || lower == "false") return false;
  return std::nullopt;
}

std::optional<std::string> read_date(std::string_view text, std::optional<std::string_view> locale) {
  std::string_view t = trim_whitespace(text);
  // The locale's format is tried first, then the fixed ones in order, and the first match wins; so
  // "03/04/2024", if the locale format does not match it, is read day first.
  for (std::string_view f : {date_format_for_locale(locale), std::string_view("%Y-%m-%d"),
                             std::string_view("%d/%m/%Y"), std::string_view("%m/%d/%Y"),
                             std::string_view("%d.%m.%Y")}) {
    if (auto d = parse_date(t, f)) {
      DateTimeFields midnight;
      midnight.date = *d;
      return format_iso_utc(midnight);
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_datetime(std::string_view text) {
  std::string_view t = trim_whitespace(text);
  auto as_utc = [](const DateTimeFields& f) -> std::optional<std::string> {
    auto u = to_utc(f);
    if (!u) return std::nullopt;
    return format_iso_utc(*u);
  };
  if (auto f = parse_rfc3339(t)) return as_utc(*f);
  for (std::string_view fmt :
       {"%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%dT%H:%M:%S%.f%z", "%Y-%m-%d %H:%M:%S%z"}) {
    // An offset form that parses but cannot be converted to UTC returns nullopt at once, and the
    // later formats are not tried.
    if (auto f = parse_date_time(t, fmt)) return as_utc(*f);
  }
  for (std::string_view fmt :
       {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%d/%m/%Y %H:%M:%S", "%m/%d/%Y %H:%M:%S"}) {
    // Forms without an offset are formatted as read, with no conversion.
    if (auto f = parse_date_time(t, fmt)) return format_iso_utc(*f);
  }
  return std::nullopt;
}

std::optional<std::string> read_time(std::string_view text) {
  // Unlike dates, the text is not trimmed, and the date part is fixed to 1900-01-01.
  for (std::string_view fmt : {"%H:%M:%S", "%H:%M"}) {
    if (auto f = parse_time(text, fmt)) {
      f->date = CivilDate{1900, 1, 1};
      return format_iso_utc(*f);
    }
  }
  return std::nullopt;
}

}  // namespace

json::Value typed_json_value(ColumnType type, std::string_view text,
                             std::optional<std::string_view> date_locale) {
  // Empty text gives null, which callers use to leave the key out.
  if (text.empty()) return nullptr;
  switch (type) {
    case ColumnType::integer:
      if (auto v = read_integer(text)) return json::Value(static_cast<long long>(*v));
      break;
    case ColumnType::decimal:
      if (auto v = read_finite_double(text)) return json::Value(*v);
      break;
    case ColumnType::boolean:
      if (auto v = read_boolean(text)) return json::Value(*v);
      break;
    case ColumnType::date:
      if (auto v = read_date(text, date_locale)) return json::Value(std::move(*v));
      break;
    case ColumnType::datetime:
      if (auto v = read_datetime(text)) return json::Value(std::move(*v));
      break;
    case ColumnType::time:
      if (auto v = read_time(text)) return json::Value(std::move(*v));
      break;
    case ColumnType::string:
    case ColumnType::uuid:
    case ColumnType::email:
    case ColumnType::phone:
    case ColumnType::url:
      break;
  }
  // Reached for text-like types and for any text its reader refused: an integer column holding
  // "12.5" writes the string "12.5".
  return json::Value(text);
}

ColumnType parse_column_type(std::string_view type_name) {
  // The match ignores case, and any unlisted name, "String" included, gives string. Example:
  // "DateTime" gives datetime.
  std::string lower = lower_case(type_name);
  static constexpr std::pair<std::string_view, ColumnType> names[] = {
      {"integer", ColumnType::integer}, {"decimal", ColumnType::decimal},
      {"boolean", ColumnType::boolean}, {"date", ColumnType::date},
      {"datetime", ColumnType::datetime}, {"time", ColumnType::time},
      {"uuid", ColumnType::uuid},       {"email", ColumnType::email},
      {"phone", ColumnType::phone},     {"url", ColumnType::url},
  };
  for (const auto& [name, type] : names)
    if (lower == name) return type;
  return ColumnType::string;
}

std::string plain_number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out without an exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  int exponent = 0;
  // from_chars for int refuses '+', so that character is skipped, while a negative exponent keeps
  // its '-'.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  std::string out = negative ? "-" : "";
  const int n = static_cast<int>(digits.size());
  // Examples: 0.0015 is "1.5e-03", with digits 15 and point -2, giving "0.0015"; 1500 is
  // "1.5e+03", with point 4, giving "1500"; 12.5 gives "12.5".
  int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= n) {
    out += digits + std::string(static_cast<std::size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string excel_serial_to_iso(double serial) {
  constexpr std::int64_t max_day_count = 2147483647;
  constexpr std::int64_t seconds_per_day = 86400;
  // NaN becomes day 0 here, which falls below the range and so returns "NaN".
  double whole = std::isnan(serial) ? 0.0 : std::trunc(serial);
  std::int64_t whole_days;
  // Values at or beyond the int64 range clamp to its limits instead of overflowing the cast;
  // infinity ends up here too.
  if (whole >= 9.2233720368547758e18) {
    whole_days = std::numeric_limits<std::int64_t>::max();
  } else if (whole <= -9.2233720368547758e18) {
    whole_days = std::numeric_limits<std::int64_t>::min();
  } else {
    whole_days = static_cast<std::int64_t>(whole);
  }
  // Serial days are counted from 1900-01-01 less two, with the subtraction guarded against
  // underflow: serial 2 is 1900-01-01, and serial 1 comes back as "1".
  std::int64_t day_count = whole_days < std::numeric_limits<std::int64_t>::min() + 2
                               ? std::numeric_limits<std::int64_t>::min()
                               : whole_days - 2;
  static const std::int64_t epoch_1900 = days_from_civil({1900, 1, 1});
  // A serial out of range is not a date, so it comes back as plain number text.
  if (day_count < 0 || day_count > max_day_count || !in_date_range(epoch_1900 + day_count)) {
    return plain_number_text(serial);
  }
  double fraction = serial - whole;
  // Example: 45000.5 gives day_count 44998 and 43200 seconds, which is 12:00:00 on the day 44998
  // days after 1900-01-01.
  double rounded = std::round(fraction * static_cast<double>(seconds_per_day));
  std::int64_t seconds = rounded <= 0 ? 0 : rounded >= 4294967295.0 ? 4294967295 : static_cast<std::int64_t>(rounded);
  // A fraction within half a second of midnight rounds to a whole day: that
  // is midnight of the next day, not the last hour of this one.
  std::int64_t days = epoch_1900 + day_count + seconds / seconds_per_day;
  seconds %= seconds_per_day;
  // The extra day from rounding can push a date at the top of the range out of it, so the range is
  // checked again.
  if (!in_date_range(days)) return plain_number_text(serial);
  DateTimeFields t;
  t.date = civil_from_days(days);
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds % 3600 / 60);
  t.second = static_cast<int>(seconds % 60);
  return format_iso_utc(t);
}

}  // namespace dv::protect

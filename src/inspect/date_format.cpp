/*
 * Recognises and converts date and date-time text. parse_date_text is a quick shape test that
 * filters candidates. match_date_format matches one strftime-like pattern against the whole text
 * and checks the calendar. validate_datetime_column uses both to pick a column's format from an
 * ordered list, where the order settles ties. parse_date_with_formats converts a single value to a
 * number, a boolean, ISO date-time text or the trimmed text itself, and a process-wide atomic
 * counts the date-like values it could not convert.
 */
#include "inspect/date_format.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <iostream>

#include "inspect/number_syntax.h"

namespace dv::inspect {
namespace {

constexpr std::array<std::string_view, 12> month_abbreviations = {
    "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 12> month_names = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
// contains_date_word matches these as substrings, so any piece containing a 't' or a 'z', such as
// "total", passes as a date word.
constexpr std::array<std::string_view, 4> other_date_words = {"am", "pm", "t", "z"};

// validate_datetime_column tries these in order, and a later format must score strictly higher to
// replace an earlier one. The order therefore decides between formats that fit the same samples.
constexpr std::array<std::string_view, 23> base_order = {
    "%Y-%m-%dT%H:%M:%S",    "%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%dT%H:%M:%SZ",
    "%Y-%m-%dT%H:%M:%S%.fZ", "%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%dT%H:%M:%S%.f%z",
    "%Y-%m-%d %H:%M:%S",    "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M:%S%z",
    "%Y-%m-%d %H:%M:%S%.f%z", "%m/%d/%Y %H:%M:%S",  "%m/%d/%Y %I:%M:%S %p",
    "%d/%m/%Y %H:%M:%S",    "%d/%m/%Y %I:%M:%S %p", "%Y-%m-%d",
    "%m/%d/%Y",             "%d/%m/%Y",             "%d-%m-%Y",
    "%Y/%m/%d",             "%b %d, %Y",            "%B %d, %Y",
    "%d %b %Y",             "%d %B %Y"};

// Positions 14 to 17 (1-based) reordered so the day-first date comes
// before its month-first twin.
constexpr std::array<std::string_view, 23> day_first_order = {
    "%Y-%m-%dT%H:%M:%S",    "%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%dT%H:%M:%SZ",
    "%Y-%m-%dT%H:%M:%S%.fZ", "%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%dT%H:%M:%S%.f%z",
    "%Y-%m-%d %H:%M:%S",    "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M:%S%z",
    "%Y-%m-%d %H:%M:%S%.f%z", "%m/%d/%Y %H:%M:%S",  "%m/%d/%Y %I:%M:%S %p",
    "%d/%m/%Y %H:%M:%S",    "%d/%m/%Y",             "%d/%m/%Y %I:%M:%S %p",
    "%Y-%m-%d",             "%m/%d/%Y",             "%d-%m-%Y",
    "%Y/%m/%d",             "%b %d, %Y",            "%B %d, %Y",
    "%d %b %Y",             "%d %B %Y"};

// Used only by parse_date_with_formats, which tries date-times before dates and month-first before
// day-first. These lists include dotted layouts that the detection lists lack.
constexpr std::array<std::string_view, 6> converter_date_times = {
    "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%m/%d/%Y %H:%M:%S",
    "%d/%m/%Y %H:%M:%S", "%d.%m.%Y %H:%M:%S", "%d-%m-%Y %H:%M:%S"};
constexpr std::array<std::string_view, 5> converter_dates = {"%Y-%m-%d", "%m/%d/%Y", "%d/%m/%Y",
                                                             "%d.%m.%Y", "%d-%m-%Y"};

// Shared by all threads. Relaxed ordering is enough because the value is only counted and read.
std::atomic<std::uint64_t> failed_parses{0};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool contains_month(std::string_view lowered) {
  for (auto m : month_abbreviations) {
    if (lowered.find(m) != std::string_view::npos) return true;
  }
  return false;
}

bool contains_date_word(std::string_view piece) {
  if (contains_month(piece)) return true;
  for (auto w : other_date_words) {
    if (piece.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// Non-ASCII characters are taken as letters: the pieces they sit in then
// have to carry a date word like any other word.
bool is_alpha_byte(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
}
bool is_alnum_byte(char c) { return is_digit(c) || is_alpha_byte(c); }

// Reads 1 to `max_digits` digits.
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  std::size_t start = pos;
  int v = 0;
  // Reading stops after max_digits even when more digits follow, and the leftover digits must then
  // match the next part of the format. "123" under %m reads 12 and leaves the 3.
  while (pos < text.size() && pos - start < max_digits && is_digit(text[pos])) {
    v = v * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return v;
}

std::optional<int> read_month_name(std::string_view text, std::size_t& pos) {
  std::string rest = to_lower(text.substr(pos));
  // Full names first, so "march" is not read as "mar" and a stray "ch".
  for (std::size_t i = 0; i < 12; ++i) {
    if (rest.rfind(month_names[i], 0) == 0) {
      pos += month_names[i].size();
      return static_cast<int>(i) + 1;
    }
  }
  // An abbreviation consumes only three letters, so "sept" leaves a "t" that the format must match
  // next.
  for (std::size_t i = 0; i < 12; ++i) {
    if (rest.rfind(month_abbreviations[i], 0) == 0) {
      pos += 3;
      return static_cast<int>(i) + 1;
    }
  }
  return std::nullopt;
}

// Accepts +HH, +HH:MM and +HHMM and returns signed minutes: "-05:30" gives -330 and "+0530" gives
// 330. A single hour digit fails.
std::optional<int> read_offset(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
  int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  auto two = [&]() -> std::optional<int> {
    if (pos + 2 > text.size() || !is_digit(text[pos]) || !is_digit(text[pos + 1]))
      return std::nullopt;
    int v = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
    pos += 2;
    return v;
  };
  auto hours = two();
  if (!hours) return std::nullopt;
  int minutes = 0;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    auto m = two();
    if (!m) return std::nullopt;
    minutes = *m;
  } else if (pos < text.size() && is_digit(text[pos])) {
    auto m = two();
    if (!m) return std::nullopt;
    minutes = *m;
  }
  if (*hours > 23 || minutes > 59) return std::nullopt;
  return sign * (*hours * 60 + minutes);
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not. The month must already be between 1
  // and 12.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::string percent(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", rate * 100.0);
  return buf;
}

}  // namespace

// For example, "%Y-%m-%dT%H:%M:%SZ" is date_time_with_offset by its trailing Z, "%m/%d/%Y %I:%M:%S
// %p" is date_time and "%d %B %Y" is date.
ParseKind parse_kind_of(std::string_view format) {
  if (format.find("%z") != std::string_view::npos || (!format.empty() && format.back() == 'Z'))
    return ParseKind::date_time_with_offset;
  if (format.find("%H") != std::string_view::npos || format.find("%I") != std::string_view::npos)
    return ParseKind::date_time;
  return ParseKind::date;
}

// Literal format characters must match exactly, a lone trailing '%' included, and the text must be
// used up. Numbers take one or two digits, except %Y, which takes exactly four.
std::optional<DateTimeFields> match_date_format(std::string_view text, std::string_view format,
                                                ParseKind kind) {
  DateTimeFields f;
  std::optional<int> hour12;
  std::optional<bool> pm;
  bool literal_z = kind == ParseKind::date_time_with_offset && !format.empty() &&
                   format.back() == 'Z' && format.find("%z") == std::string_view::npos;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char fc = format[i];
    if (fc != '%' || i + 1 == format.size()) {
      if (pos >= text.size() || text[pos] != fc) return std::nullopt;
      ++pos;
      continue;
    }
    char directive = format[++i];
    std::optional<int> v;
    switch (directive) {
      case 'Y':
        // All four digits are checked before reading, so "202" or "20x4" fail rather than giving a
        // short year.
        if (pos + 4 > text.size()) return std::nullopt;
        for (std::size_t k = pos; k < pos + 4; ++k) {
          if (!is_digit(text[k])) return std::nullopt;
        }
        v = read_number(text, pos, 4);
        f.year = *v;
        break;
      case 'm':
        if (!(v = read_number(text, pos, 2)) || *v < 1 || *v > 12) return std::nullopt;
        f.month = *v;
        break;
      case 'd':
        if (!(v = read_number(text, pos, 2)) || *v < 1 || *v > 31) return std::nullopt;
        f.day = *v;
        break;
      case 'H':
        if (!(v = read_number(text, pos, 2)) || *v > 23) return std::nullopt;
        f.hour = *v;
        break;
      case 'I':
        if (!(v = read_number(text, pos, 2)) || *v < 1 || *v > 12) return std::nullopt;
        hour12 = *v;
        break;
      case 'M':
        if (!(v = read_number(text, pos, 2)) || *v > 59) return std::nullopt;
        f.minute = *v;
        break;
      case 'S':
        // 60 stands for a leap second.
        if (!(v = read_number(text, pos, 2)) || *v > 60) return std::nullopt;
        f.second = *v;
        break;
      case 'p': {
        if (pos + 2 > text.size()) return std::nullopt;
        // %p ignores case: "PM", "pm" and "Pm" all count.
        std::string ap = to_lower(text.substr(pos, 2));
        if (ap != "am" && ap != "pm") return std::nullopt;
        pm = ap == "pm";
        pos += 2;
        break;
      }
      case 'b':
      case 'B':
        if (!(v = read_month_name(text, pos))) return std::nullopt;
        f.month = *v;
        break;
      case 'z':
        if (!(v = read_offset(text, pos))) return std::nullopt;
        f.offset_minutes = *v;
        break;
      case '.':
        // "%.f": an optional fraction of a second, its dot included.
        if (i + 1 < format.size() && format[i + 1] == 'f') {
          ++i;
          if (pos < text.size() && text[pos] == '.') {
            ++pos;
            // A dot must be followed by 1 to 9 digits. With no dot the fraction is skipped, so
            // "12:00:00" also fits "%H:%M:%S%.f".
            if (!read_number(text, pos, 9)) return std::nullopt;
          }
          break;
        }
        return std::nullopt;
      case '%':
        if (pos >= text.size() || text[pos] != '%') return std::nullopt;
        ++pos;
        break;
      default:
        return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;
  // A 12-hour value needs %p in the same format: 12 AM gives hour 0, 12 PM gives 12 and 1 PM gives
  // 13.
  if (hour12) {
    if (!pm) return std::nullopt;
    f.hour = *hour12 % 12 + (*pm ? 12 : 0);
  }
  // A trailing literal Z was already matched as text above. Setting offset 0 here lets the offset
  // check below pass.
  if (literal_z) f.offset_minutes = 0;
  if (kind == ParseKind::date_time_with_offset && !f.offset_minutes) return std::nullopt;
  if (f.year == 0 && format.find("%Y") == std::string_view::npos) return std::nullopt;
  // Rejects impossible days: "2023-02-29" fails, and so does "04/31/2020" under %m/%d/%Y, while
  // "2024-02-29" passes.
  if (f.month == 0 || f.day == 0 || f.day > days_in_month(f.year, f.month)) return std::nullopt;
  return f;
}

// A cheap filter run before any format matching. It judges shape only (length, words, separators
// and digit runs) and never checks a calendar.
bool parse_date_text(std::string_view text) {
  std::string_view t = trim_space(text);
  // Five characters or fewer never count, as with "1/2/3".
  if (t.size() <= 5) return false;
  std::size_t ascii_digits = 0;
  for (char c : t) ascii_digits += is_digit(c) ? 1 : 0;
  if (t.size() == 6) {
    std::size_t letters = 0;
    for (char c : t) letters += is_alpha_byte(c) ? 1 : 0;
    // A six-character text whose only letter comes first and which has fewer than five digits is
    // dropped, as with "A12-34".
    if (is_alpha_byte(t[0]) && letters == 1 && ascii_digits < 5) return false;
  }
  std::string lowered = to_lower(t);
  std::size_t start = 0;
  while (start <= lowered.size()) {
    std::size_t end = start;
    while (end < lowered.size() && is_alnum_byte(lowered[end])) ++end;
    std::string_view piece = std::string_view(lowered).substr(start, end - start);
    bool has_letter = false;
    for (char c : piece) has_letter = has_letter || is_alpha_byte(c);
    // Pieces are runs of letters and digits, split at any other byte, and every piece with a
    // letter must contain a date word. "2020-01-01 hello" fails, while "01-jan-2020 pm" passes
    // this step.
    if (has_letter && !contains_date_word(piece)) return false;
    if (end == lowered.size()) break;
    start = end + 1;
  }
  if (t.find_first_of("-/.:") == std::string_view::npos) return false;
  std::size_t runs = 0;
  bool four_digit_run = false;
  for (std::size_t i = 0; i < t.size();) {
    if (!is_digit(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && is_digit(t[j])) ++j;
    ++runs;
    four_digit_run = four_digit_run || j - i == 4;
    i = j;
  }
  // For example, "3.14159" has runs of 1 and 5 digits, no four-digit run and no month, so it is
  // rejected. "12/03/2020" passes by its four-digit run, and "jan-5-20" has only three digits but
  // passes by its month.
  if (runs < 2) return false;
  if (ascii_digits < 4) return contains_month(lowered);
  return four_digit_run || contains_month(lowered);
}

// True only for the six slash layouts that have both a day-first and a month-first form in the
// detection lists, where a value like "03/04/2020" fits either.
bool is_ambiguous_slash_format(std::string_view format) {
  static constexpr std::array<std::string_view, 6> ambiguous = {
      "%d/%m/%Y", "%m/%d/%Y", "%d/%m/%Y %H:%M:%S", "%m/%d/%Y %H:%M:%S", "%d/%m/%Y %I:%M:%S %p",
      "%m/%d/%Y %I:%M:%S %p"};
  for (auto a : ambiguous) {
    if (a == format) return true;
  }
  return false;
}

DatetimeVerdict validate_datetime_column(const std::vector<std::string>& samples,
                                         std::string_view column_name,
                                         const std::optional<std::string>& date_locale) {
  // Only the exact texts "uk" and "dmy" select day-first order; "UK" does not.
  bool day_first = date_locale && (*date_locale == "uk" || *date_locale == "dmy");
  const auto& order = day_first ? day_first_order : base_order;
  std::size_t non_empty = 0;
  std::vector<std::string_view> date_like;
  for (const auto& s : samples) {
    std::string_view t = trim_space(s);
    if (t.empty()) continue;
    ++non_empty;
    // Every non-empty value is counted, but at most ten date-like samples are tested. Values that
    // fail parse_date_text are left out of the rate altogether.
    if (date_like.size() < 10 && parse_date_text(t)) date_like.push_back(t);
  }
  if (non_empty == 0) {
    std::cout << "Column '" << column_name
              << "': All values are empty/null - cannot detect datetime format" << std::endl;
    return {"string", std::nullopt};
  }
  if (date_like.empty()) {
    std::cout << "Column '" << column_name << "': No datetime-like values found in " << non_empty
              << " non-empty samples" << std::endl;
    return {"string", std::nullopt};
  }
  std::string shown;
  for (std::size_t i = 0; i < date_like.size() && i < 3; ++i) {
    if (i > 0) shown += ", ";
    shown += "'" + std::string(date_like[i]) + "'";
  }
  std::cout << "🔍 DEBUG: Column '" << column_name << "' - Validating datetime formats for "
            << date_like.size() << " non-empty datetime-like samples (filtered from "
            << samples.size() << " total values)\n"
            << "🔍 DEBUG: Column '" << column_name << "' - Sample values being tested: " << shown
            << std::endl;
  auto n = date_like.size();
  double best_rate = 0.0;
  std::optional<std::string_view> best;
  for (std::string_view format : order) {
    ParseKind kind = parse_kind_of(format);
    std::size_t ok = 0;
    for (auto s : date_like) ok += match_date_format(s, format, kind) ? 1 : 0;
    double rate = static_cast<double>(ok) / static_cast<double>(n);
    if (ok > 0) {
      std::cout << "🔍 DEBUG: Format '" << format << "' succeeded on " << ok << "/" << n
                << " samples (" << percent(rate) << "%)" << std::endl;
    }
    // Formats containing 'T' need 70% and all others need 95%. With ten samples or fewer, 95%
    // means every sample, since 9 of 10 is only 90%. A 'T' format passes with 7 of 10 but needs 3
    // of 3.
    double required = format.find('T') != std::string_view::npos ? 0.7 : 0.95;
    // The strict comparison keeps the earlier format on a tie. "03/04/2020" fits %m/%d/%Y and
    // %d/%m/%Y alike, so base order picks month-first and day-first order picks %d/%m/%Y.
    if (rate >= required && rate > best_rate) {
      best_rate = rate;
      best = format;
    }
  }
  if (!best) {
    std::cout << "⚠️ Column '" << column_name
              << "': No reliable datetime format detected with sufficient success rate, falling "
                 "back to string (tested "
              << n << " samples)" << std::endl;
    return {"string", std::nullopt};
  }
  std::string type = parse_kind_of(*best) == ParseKind::date ? "date" : "datetime";
  std::cout << "✅ Column '" << column_name << "': Detected " << type << " format '" << *best
            << "' with " << percent(best_rate) << "% success rate on " << n
            << " datetime-like samples (nulls excluded)" << std::endl;
  return {type, std::string(*best)};
}

// Checks run in order: empty text gives null, then integer, finite float, and yes/no/true/false in
// any case. So "20200101" becomes a number, and only date-like text reaches the format lists.
json::Value parse_date_with_formats(std::string_view text) {
  std::string_view t = trim_space(text);
  if (t.empty()) return nullptr;
  if (auto i = parse_i64(t)) return json::Value(static_cast<long long>(*i));
  if (auto d = parse_f64(t); d && std::isfinite(*d)) return json::Value(*d);
  std::string lowered = to_lower(t);
  if (lowered == "true" || lowered == "yes") return true;
  if (lowered == "false" || lowered == "no") return false;
  if (!parse_date_text(t)) return json::Value(t);
  auto write = [](const DateTimeFields& f) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day,
                  f.hour, f.minute, f.second);
    return json::Value(std::string(buf));
  };
  // Month-first wins where both layouts fit: "03/04/2020" gives month 3. "13/04/2020" fails %m and
  // is read day-first as 2020-04-13.
  for (auto format : converter_date_times) {
    if (auto f = match_date_format(t, format, ParseKind::date_time)) return write(*f);
  }
  for (auto format : converter_dates) {
    if (auto f = match_date_format(t, format, ParseKind::date)) return write(*f);
  }
  // fetch_add returns the count before this failure, so the 1st, 1001st, 2001st and later such
  // failures are logged. Date-like text with a fraction, an offset or AM/PM fits none of these
  // lists and always ends here.
  std::uint64_t before = failed_parses.fetch_add(1, std::memory_order_relaxed);
  if (before % 1000 == 0) {
    std::cout << "⚠️ DEBUG: Failed to parse date '" << t
              << "' with any format (logged 1 of every 1000 failures)" << std::endl;
  }
  return json::Value(t);
}

// A running total since the process started; nothing here resets it.
std::uint64_t failed_date_parses() { return failed_parses.load(std::memory_order_relaxed); }

}  // namespace dv::inspect

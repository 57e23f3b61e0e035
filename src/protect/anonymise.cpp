/*
 * anonymise_value trims the value only to test for blankness, then hands the column to one reduce_
 * helper per pattern, and each helper reads its own field of anon_options, falling back to a
 * default when the options or that field are absent. Dates are read by trying a fixed sequence of
 * formats and keeping the first that parses. Postcodes go through a hand-written shape check
 * before being cut. The generic cut counts characters, not bytes, through the utf8 helpers.
 */
#include "protect/anonymise.h"

#include "protect/dates.h"
#include "protect/utf8.h"

namespace dv::protect {
namespace {

constexpr std::uint64_t default_keep_chars = 3;

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole text is a UK postcode without its space: one or two letters, a
// digit, an optional letter or digit, a digit and two letters (the regular
// expression ^[A-Z]{1,2}[0-9][A-Z0-9]?[0-9][A-Z]{2}$, every way of reading
// it tried). Written out by hand: a shared compiled pattern takes a lock
// on every search, which the export threads would contend for.
bool is_uk_postcode(std::string_view code) {
  // Each of the four shapes has a fixed length (5, 6, 6 or 7), so the size check picks the
  // candidates before any byte is read and keeps every index in range. For example "M11AE" passes
  // with one letter and no optional symbol, and "SW1A1AA" with two letters and the optional "A".
  for (std::size_t letters = 1; letters <= 2; ++letters) {
    for (std::size_t optional = 0; optional <= 1; ++optional) {
      if (code.size() != letters + optional + 4) continue;
      bool ok = true;
      for (std::size_t i = 0; i < letters; ++i) ok = ok && is_letter(code[i]);
      std::size_t at = letters;
      ok = ok && is_digit(code[at++]);
      if (optional == 1) {
        ok = ok && (is_letter(code[at]) || is_digit(code[at]));
        ++at;
      }
      ok = ok && is_digit(code[at]) && is_letter(code[at + 1]) && is_letter(code[at + 2]);
      if (ok) return true;
    }
  }
  return false;
}

std::optional<CivilDate> read_any_date(std::string_view text,
                                       std::optional<std::string_view> locale) {
  // The locale's own format is tried first, so "03/04/2024" is 3 April with no locale but 4 March
  // with "mdy"; the first format that parses wins.
  for (std::string_view f :
       {date_format_for_locale(locale), std::string_view("%Y-%m-%d"), std::string_view("%d/%m/%Y"),
        std::string_view("%m/%d/%Y"), std::string_view("%d.%m.%Y")}) {
    if (auto d = parse_date(text, f)) return d;
  }
  // Date-times are tried only after every plain date format fails, and only their date part is
  // kept.
  for (std::string_view f : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S"}) {
    if (auto t = parse_date_time(text, f)) return t->date;
  }
  // The date as written at its offset, not moved to UTC.
  if (auto t = parse_rfc3339(text)) return t->date;
  return std::nullopt;
}

std::string reduce_date(const ColumnConfig& column, std::string_view trimmed,
                        std::optional<std::string_view> locale) {
  auto date = read_any_date(trimmed, locale);
  if (!date) return {};
  bool year_month = column.anon_options && column.anon_options->date_granularity == "year-month";
  return year_month ? format_year_month(*date) : format_year(*date);
}

std::string reduce_postcode(const ColumnConfig& column, std::string_view value) {
  std::string code = normalise_for_hash(value);
  if (!is_uk_postcode(code)) return {};
  std::string outward = code.substr(0, code.size() - 3);
  const auto level = column.anon_options ? column.anon_options->postcode_level : std::nullopt;
  // The last three characters form the inward code, so "SW1A1AA" gives "SW1A" by default, "SW1A 1"
  // for sector and "SW" for area; an absent level equals neither word and falls through to the
  // district.
  if (level == "sector") return outward + " " + code[code.size() - 3];
  if (level == "area") return std::string(postcode_area(outward));
  return outward;
}

std::string reduce_generic(const ColumnConfig& column, std::string_view value) {
  std::uint64_t keep = column.anon_options && column.anon_options->keep
                           ? std::uint64_t{*column.anon_options->keep}
                           : default_keep_chars;
  // With the default keep of 3, "Jonathan" has 8 characters and becomes "Jon" followed by 5
  // asterisks; a value of 3 or fewer characters comes back unchanged.
  std::size_t n = count_chars(value);
  if (n <= keep) return std::string(value);
  std::string out(value.substr(0, char_offset(value, static_cast<std::size_t>(keep))));
  out.append(n - static_cast<std::size_t>(keep), '*');
  return out;
}

}  // namespace

std::string_view date_format_for_locale(std::optional<std::string_view> locale) {
  if (!locale) return "%d/%m/%Y";
  if (*locale == "uk" || *locale == "dmy") return "%d/%m/%Y";
  if (*locale == "us_eastern" || *locale == "us_central" || *locale == "us_pacific" ||
      *locale == "mdy") {
    return "%m/%d/%Y";
  }
  // Any locale word not listed above gives year-month-day order.
  return "%Y-%m-%d";
}

std::string_view postcode_area(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() &&
         ((text[n] >= 'A' && text[n] <= 'Z') || (text[n] >= 'a' && text[n] <= 'z')))
    ++n;
  return text.substr(0, n);
}

std::string anonymise_value(const ColumnConfig& column, std::string_view value,
                            std::optional<std::string_view> date_locale) {
  std::string_view trimmed = trim_whitespace(value);
  // A blank value gives the empty text whatever the pattern, even when the column has no pattern.
  if (trimmed.empty()) return {};
  if (!column.anon_pattern) return std::string(value);
  switch (*column.anon_pattern) {
    case AnonPattern::date:
      return reduce_date(column, trimmed, date_locale);
    case AnonPattern::postcode:
      return reduce_postcode(column, value);
    case AnonPattern::generic:
      return reduce_generic(column, value);
    // Token values leave here unchanged, the same as a column with no pattern.
    case AnonPattern::token:
      break;
  }
  return std::string(value);
}

}  // namespace dv::protect

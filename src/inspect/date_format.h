// Date and time recognition in text cells.
//
// parse_date_text: whether a text looks like a date or time at all (a
// separator, two or more digit runs, a four-digit run or a month name, and
// no word that is not a date word). validate_datetime_column: the
// strftime-style format that reads a column's first ten date-like values
// best, with "date" or "datetime", or "string" when none reads enough of
// them; the date locale "uk"/"dmy" tries day-first slash dates first.
// parse_date_with_formats: the import's cell converter (number, boolean,
// "%Y-%m-%dT%H:%M:%S" text, or the text itself), counting failed dates in
// one process-wide atomic counter. match_date_format reads a whole text
// with one format. Apart from that counter all pure; console lines go to
// standard output; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/value.h"

namespace dv::inspect {

struct DateTimeFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::optional<int> offset_minutes;
};

enum class ParseKind { date, date_time, date_time_with_offset };

ParseKind parse_kind_of(std::string_view format);
// Reads the whole `text` with `format` (%Y %m %d %H %I %M %S %p %b %B %z %.f
// and literal characters); none when any text is left over or a field is
// out of range.
std::optional<DateTimeFields> match_date_format(std::string_view text, std::string_view format,
                                                ParseKind kind);

bool parse_date_text(std::string_view text);

struct DatetimeVerdict {
  std::string type;  // "date", "datetime" or "string"
  std::optional<std::string> format;
};

DatetimeVerdict validate_datetime_column(const std::vector<std::string>& samples,
                                         std::string_view column_name,
                                         const std::optional<std::string>& date_locale);

bool is_ambiguous_slash_format(std::string_view format);

json::Value parse_date_with_formats(std::string_view text);
// Dates parse_date_with_formats could not read since the process started.
std::uint64_t failed_date_parses();

}  // namespace dv::inspect

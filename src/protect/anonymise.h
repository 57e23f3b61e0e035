// Anonymisation: the coarse form of a value kept instead of the value.
//
// anonymise_value reduces by the column's pattern: "date" to the year (or
// year and month with dateGranularity "year-month"), "postcode" to a UK
// postcode's district (or "area" / "sector" with postcodeLevel), "generic"
// to its first `keep` characters (3 by default) and one "*" per further
// character; "token" or no pattern returns the value as it is. An unreadable
// date, a non-matching postcode and a blank value give the empty text; it
// never fails. The extraction step of the options is not read here.
// date_format_for_locale maps a date-locale word to its day/month order; no
// locale means day first. Pure functions, thread-safe; nothing is shared
// between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/columns.h"
#include "protect/text_rules.h"

namespace dv::protect {

std::string anonymise_value(const ColumnConfig& column, std::string_view value,
                            std::optional<std::string_view> date_locale);

std::string_view date_format_for_locale(std::optional<std::string_view> date_locale);

// The leading ASCII letters of the text.
std::string_view postcode_area(std::string_view text);

}  // namespace dv::protect

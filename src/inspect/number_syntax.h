// Number and white-space tests shared by the header guess, the column
// analysis and the date conversion.
//
// parse_i64: an optional "+" or "-", then ASCII digits only, within the
// signed 64-bit range. is_float_syntax: an optional sign, digits with an
// optional decimal point (at least one digit) and an optional exponent, or
// "inf", "infinity", "nan" in any letter case. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dv::inspect {

std::optional<std::int64_t> parse_i64(std::string_view s);
bool is_float_syntax(std::string_view s);
// The value of a text that passes is_float_syntax.
std::optional<double> parse_f64(std::string_view s);
// Trimmed of ASCII and Unicode white space at both ends.
std::string_view trim_space(std::string_view s);

}  // namespace dv::inspect

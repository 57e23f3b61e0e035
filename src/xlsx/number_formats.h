// Which number formats show a date or a time.
//
// A cell whose number is shown through such a format is a date-time cell.
// Built-in format ids 14 to 22, 27 to 36, 45 to 47 and 50 to 58 are dates
// and times; a format code is one when, outside quoted text, escaped
// characters and bracketed colours, conditions and locales, it holds a date
// or time letter (y, m, d, h, s in any case) or an elapsed-time bracket
// ([h], [mm], [ss]). Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace dv::xlsx {

bool is_builtin_date_format(std::uint32_t id);
bool is_date_format_code(std::string_view code);

}  // namespace dv::xlsx

// Header-row guess for a CSV file's first line.
//
// guess_has_header splits the line at every delimiter (quotes are not
// looked at) and answers true as soon as one trimmed piece is neither empty
// nor a number; a line of numbers and blanks is taken as data. Pure;
// thread-safe.
#pragma once

#include <string_view>

namespace dv::inspect {

bool guess_has_header(std::string_view first_line, char delimiter);

}  // namespace dv::inspect

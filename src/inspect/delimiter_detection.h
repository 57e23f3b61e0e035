// Field-separator detection over the first lines of a text.
//
// detect_delimiter tries ",", ";", tab and "|" in that order on the first
// five lines: each line with more than one field adds its field count; a
// candidate whose average count is at least 2 scores average × consistency²
// (consistency: the share of the most common count), and the strictly best
// score wins, the comma when none qualifies. Always answers one of the four.
// Pure; thread-safe.
#pragma once

#include <string_view>

namespace dv::inspect {

inline constexpr char delimiter_candidates[] = {',', ';', '\t', '|'};

char detect_delimiter(std::string_view text);

}  // namespace dv::inspect

// Unicode text rules of the protection routines: White_Space removal and
// trimming, full upper- and lower-case mappings (one character may become
// several: "ß" -> "SS").
//
// ASCII text takes a byte loop; other text goes through ICU with the root
// locale, so results never depend on the machine's locale. Input is UTF-8;
// an ill-formed sequence counts as U+FFFD. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace dv::protect {

// Every Unicode White_Space character removed, wherever it stands.
std::string remove_whitespace(std::string_view text);

// White_Space removed from both ends only.
std::string_view trim_whitespace(std::string_view text);

std::string upper_case(std::string_view text);
std::string lower_case(std::string_view text);

// remove_whitespace then upper_case, in one pass for ASCII text.
std::string normalise_for_hash(std::string_view text);

}  // namespace dv::protect

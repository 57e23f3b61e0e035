// Texts as Office Open XML stores them.
//
// decode_escapes turns the "_xHHHH_" escapes that spreadsheet writers use
// for characters XML cannot carry (control characters, "_x000D_" for a
// carriage return, "_x005F_" for a literal underscore) back into UTF-8;
// an unpaired surrogate becomes U+FFFD. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace dv::xlsx {

std::string decode_escapes(std::string_view text);

}  // namespace dv::xlsx

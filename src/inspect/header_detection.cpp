/*
 * Guesses whether a first line is a header from its delimiter-separated pieces.
 */
#include "inspect/header_detection.h"

#include "inspect/number_syntax.h"

namespace dv::inspect {

bool guess_has_header(std::string_view first_line, char delimiter) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = first_line.find(delimiter, start);
    std::string_view piece =
        trim_space(first_line.substr(start, end == std::string_view::npos ? end : end - start));
    if (!piece.empty() && !is_float_syntax(piece)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace dv::inspect

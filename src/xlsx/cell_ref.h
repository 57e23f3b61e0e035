// A1-style cell references of sheet XML ("B7", "XFD1048576").
//
// parse_cell_ref reads the column letters (A = 0, upper or lower case) and
// the row number (1 = 0), either of which may be missing ("7", "B"); it
// fails on any other text and on a cell beyond XFD1048576. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace dv::xlsx {

struct CellRef {
  std::optional<std::uint32_t> column;
  std::optional<std::uint32_t> row;
};

Result<CellRef> parse_cell_ref(std::string_view ref);

}  // namespace dv::xlsx

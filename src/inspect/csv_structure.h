// Structure check of a decoded CSV text.
//
// check_csv_structure passes over the header record and reads at most 100
// records; the first one's field count is the expected count, and a later
// record more than one field off it is inconsistent. It fails on the first
// unreadable record ("Parse error at line {n}: {cause}"), on no records
// ("No valid CSV records found"), or when more than a fifth (whole-number
// division) are inconsistent. Pure; thread-safe.
#pragma once

#include <string_view>

#include "core/result.h"

namespace dv::inspect {

Status check_csv_structure(std::string_view text, char delimiter);

// The CSV reader cannot split at a quote or a line break.
bool usable_delimiter(char delimiter);

}  // namespace dv::inspect

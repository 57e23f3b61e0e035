// The quick look at a picked CSV file behind validate_csv_file.
//
// validate_csv_file decodes the whole file, takes the given delimiter's
// first character (an empty text: the comma) or detects one, counts lines,
// guesses the header row and checks the structure. Every fault of the file
// is reported inside the ValidationResult (is_valid false with error); the
// call itself cannot fail. Reads the file once; keeps nothing; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/inspect.h"

namespace dv::inspect {

ValidationResult validate_csv_file(const std::filesystem::path& file_path,
                                   const std::optional<std::string>& delimiter);

// The first character of a delimiter text narrowed to its low eight bits;
// the comma for an empty text or none.
char delimiter_byte(const std::optional<std::string>& delimiter);

}  // namespace dv::inspect

// The folder scans of the CSV import.
//
// scan_folder_task walks a folder and all of its sub-folders depth-first
// in listing order (links to folders followed, no cycle check) and
// appends one CsvFileInfo per file whose extension is "csv" in any letter
// case: its analysed columns and row estimate (inspect's analyze_csv_file),
// its table name (names.h) and its delimiter, detected from the first ten
// lines when asked (confidence 0.8) or the caller's (confidence 1.0).
// scan_folder_for_import walks the same way but never reads a file for
// detection. Failures of the scanned folder itself end the scan with its
// text; failures in a sub-folder are a console warning and the walk goes
// on; a file whose analysis fails is left out with a warning. What a failed
// level appended stays in the list. Console lines go to standard output.
// Blocks the calling thread; keeps no state; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "model/import.h"

namespace dv::sqlimport {

struct ScanOptions {
  std::filesystem::path root;
  std::optional<std::string> delimiter;
  std::optional<bool> auto_detect;     // none: on
  std::optional<std::uint64_t> sample_rows;  // none: 100
};

Status scan_folder_task(const ScanOptions& options, const std::filesystem::path& folder,
                        std::vector<CsvFileInfo>& found);
Status scan_folder_for_import(const ScanOptions& options, const std::filesystem::path& folder,
                              std::vector<CsvFileInfo>& found);

// The delimiter detected from the first ten lines of `text`, as text.
std::string detect_file_delimiter(std::string_view text);

// scan_csv_folder: "Folder does not exist" when nothing is at the path,
// else the scan's list or its failure text.
Result<std::vector<CsvFileInfo>> scan_csv_folder(const std::string& folder_path,
                                                 const std::optional<std::string>& delimiter,
                                                 std::optional<bool> auto_detect,
                                                 std::optional<std::uint64_t> sample_rows);

}  // namespace dv::sqlimport

// The look at the beginning of one CSV file behind preview_csv_data and the
// import's folder scans.
//
// analyze_csv_file returns the header names' analysed columns, the first
// rows as objects of column name to text, an exact or estimated record
// count, the file size and the encoding. Files over 50,000,000 bytes are
// streamed through the CSV reader (at most 1000 rows, unreadable records
// reported on the console and skipped); smaller ones are decoded whole and
// an unreadable record fails the call. Neither pass reads past its sample:
// a longer file's record count is estimated from the file size and the
// size of up to ten rows. Failures are one error text ("Failed to read file
// metadata: ..." and the like); every file it opens is closed before it
// returns. Console lines go to standard output. Keeps no state; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "csv/reader.h"
#include "model/inspect.h"

namespace dv::inspect {

struct CsvAnalysisRequest {
  std::string file_path{};
  std::optional<std::string> delimiter{};  // first character; none or empty: ","
  std::optional<bool> has_headers{};  // none: true
  std::optional<std::uint64_t> preview_rows{};  // none: 100
  std::optional<std::string> date_locale{};
};

inline constexpr std::uint64_t streaming_threshold_bytes = 50'000'000;
inline constexpr std::uint64_t max_sample_rows = 1000;

Result<PreviewResult> analyze_csv_file(const CsvAnalysisRequest& request);

// Header names of the in-memory pass: the reader's header record, or
// "Column1".."ColumnN" from the first record of a second reader over `text`.
Result<std::vector<std::string>> read_csv_headers(csv::Reader& reader, bool has_headers,
                                                  std::string_view text, char delimiter);

struct SampleRows {
  std::vector<json::Value> preview_rows;
  std::uint64_t total_rows = 0;
  std::vector<json::Value> analysis_rows;
};

// The record loop of the in-memory pass over a fresh reader.
Result<SampleRows> read_sample_rows(csv::Reader& reader, const std::vector<std::string>& headers,
                                    std::uint64_t preview_rows, std::uint64_t file_size);

}  // namespace dv::inspect

/*
 * Reads the start of a CSV file and turns it into a PreviewResult: header names, column analysis,
 * rows as objects keyed by header name, a record count, the file size and the encoding.
 * analyze_csv_file reads the file size and checks the delimiter, then picks one of two passes.
 * Large files go through a streaming pass over the raw file. Smaller ones go through an in-memory
 * pass, which runs read_csv_headers and read_sample_rows on separate readers over one decoded
 * text. Both passes build rows with row_object. When records remain past the sample, both estimate
 * the total with estimate_records from the file size and the encoded size of the first rows.
 */
#include "inspect/csv_analysis.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "csv/byte_io.h"
#include "inspect/column_types.h"
#include "inspect/csv_structure.h"
#include "inspect/csv_validation.h"
#include "inspect/text_decode.h"
#include "model/json/writer.h"

namespace dv::inspect {
namespace {

// Every reader in this file uses these options, so the header reader and the row reader split text
// the same way; only the delimiter and has_headers vary between callers.
csv::ReaderOptions reader_options(char delimiter, bool has_headers) {
  return {.delimiter = delimiter,
          .has_headers = has_headers,
          .flexible = true,
          .require_utf8 = true,
          .skip_bom = true};
}

// Turns a zero-based position into a one-based name: position 0 gives "Column1" and position 4
// gives "Column5".
std::string column_name(std::size_t position) { return "Column" + std::to_string(position + 1); }

std::vector<std::string> numbered_names(std::size_t n) {
  std::vector<std::string> names;
  names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) names.push_back(column_name(i));
  return names;
}

std::vector<std::string> names_of(const csv::Record& record) {
  std::vector<std::string> names;
  names.reserve(record.size());
  for (std::size_t i = 0; i < record.size(); ++i) names.emplace_back(record[i]);
  return names;
}

// A field past the end of headers gets a name from its position. With 3 header names, a 5-field
// record gets the three names plus "Column4" and "Column5". A record shorter than the header
// simply has fewer keys.
json::Value row_object(const csv::Record& record, const std::vector<std::string>& headers) {
  json::Object row;
  for (std::size_t i = 0; i < record.size(); ++i) {
    // A repeated header name keeps the later field's value.
    row.insert_or_assign(i < headers.size() ? headers[i] : column_name(i),
                         json::Value(record[i]));
  }
  return row;
}

// Bytes of the row's values written as compact JSON strings; keys do not
// count.
std::uint64_t row_size(const json::Value& row) {
  std::uint64_t size = 0;
  std::string scratch;
  for (const auto& [key, value] : row.as_object()) {
    scratch.clear();
    // append_quoted adds the surrounding quotes and any escapes, so "ab" counts 4 bytes. as_string
    // expects every value to be text, which holds for rows built by row_object.
    json::append_quoted(scratch, value.as_string());
    size += scratch.size();
  }
  return size;
}

// Divides the file size by an average row size: the mean row_size of up to the first ten rows,
// plus 10. For a mean of 40 the divisor is 50, and a 5,000,000-byte file gives 100,000. With no
// rows the divisor is 100. The division truncates.
std::uint64_t estimate_records(const std::vector<json::Value>& rows, std::uint64_t file_size) {
  std::uint64_t divisor = 100;
  if (!rows.empty()) {
    std::size_t n = std::min<std::size_t>(rows.size(), 10);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += row_size(rows[i]);
    // The added 10 also keeps the divisor above zero when the sampled rows have no fields.
    divisor = sum / n + 10;
  }
  return file_size / divisor;
}

// Reads the file through one reader and keeps rows only up to sample_limit, so the whole file is
// never loaded. The encoding is a fixed label, not a detected one.
Result<PreviewResult> streaming_pass(const std::string& path, char delimiter, bool has_headers,
                                     std::uint64_t sample_limit, std::uint64_t file_size,
                                     const std::optional<std::string>& date_locale) {
  auto file = csv::FileSource::open(path);
  if (!file) return fail_step("Failed to open file", file.error());
  csv::Reader reader(*file, reader_options(delimiter, has_headers));
  std::vector<std::string> headers;
  if (has_headers) {
    auto header = reader.headers();
    if (!header) return fail_step("Failed to read headers", header.error());
    headers = names_of(**header);
  } else {
    // Without a header row, the column count comes from the first record of a second reader on a
    // second open of the file. The main reader therefore still returns that record as data.
    auto second = csv::FileSource::open(path);
    if (!second) return fail_step("Failed to open file for header detection", second.error());
    csv::Reader first_reader(*second, reader_options(delimiter, false));
    csv::Record first;
    auto got = first_reader.read_record(first);
    if (!got || !*got) return fail("Failed to read first record to determine column count");
    headers = numbered_names(first.size());
  }
  std::vector<json::Value> rows;
  std::uint64_t records_read = 0;
  std::uint64_t k = 0;
  std::optional<std::uint64_t> total;
  csv::Record record;
  // k counts records attempted, unreadable ones included, so a run of bad records still reaches
  // sample_limit and ends the loop.
  for (;; ++k) {
    auto got = reader.read_record(record);
    // Only a clean end of input leaves here; an error result falls through and is counted in
    // records_read.
    if (got && !*got) break;
    ++records_read;
    // The first time this holds, k equals sample_limit and one more record, readable or not, has
    // been found past the sample. The count then becomes an estimate of at least records_read. For
    // example, sample_limit 1000 with an estimate of 600 gives 1001.
    if (k >= sample_limit) {
      total = std::max(estimate_records(rows, file_size), records_read);
      break;
    }
    // An unreadable record is reported and skipped. It counts toward records_read and k but adds
    // no row, so rows can hold fewer than sample_limit entries.
    if (!got) {
      std::cout << "⚠️ Error reading row " << k + 1 << ": " << got.error() << std::endl;
      continue;
    }
    rows.push_back(row_object(record, headers));
  }
  PreviewResult result;
  // Here the column analysis sees exactly the preview rows. The in-memory pass can preview more
  // rows than it analyses.
  result.columns = analyze_columns(headers, rows, std::nullopt, date_locale);
  // When the loop ended at end of input, the count is exact and includes skipped unreadable
  // records.
  result.total_rows = total.value_or(records_read);
  result.rows = std::move(rows);
  result.file_size = file_size;
  result.encoding = "UTF-8 (streaming)";
  return result;
}

Result<PreviewResult> in_memory_pass(const std::string& path, char delimiter, bool has_headers,
                                     std::uint64_t preview_rows, std::uint64_t file_size,
                                     const std::optional<std::string>& date_locale) {
  // The file is decoded once, and both readers below run over the same decoded text from its
  // start, so reading the header cannot move the row reader.
  auto decoded = decode_text_file(path);
  if (!decoded) return fail_step("Failed to read file", decoded.error());
  const std::string& text = decoded->text;
  csv::StringSource header_source(text);
  csv::Reader header_reader(header_source, reader_options(delimiter, has_headers));
  auto headers = read_csv_headers(header_reader, has_headers, text, delimiter);
  if (!headers) return headers.take_error();
  // A fresh reader over the same text, so read_sample_rows starts from the beginning again with
  // the same options as the header reader.
  csv::StringSource rows_source(text);
  csv::Reader rows_reader(rows_source, reader_options(delimiter, has_headers));
  auto sample = read_sample_rows(rows_reader, *headers, preview_rows, file_size);
  if (!sample) return sample.take_error();
  std::cout << "🔍 Analyzing " << headers->size() << " columns with "
            << sample->analysis_rows.size() << " sample rows" << std::endl;
  PreviewResult result;
  result.columns = analyze_columns(*headers, sample->analysis_rows, std::nullopt, date_locale);
  std::cout << "✅ CSV analysis completed: " << result.columns.size() << " columns analyzed, "
            << sample->preview_rows.size() << " rows for preview, " << sample->total_rows
            << " total estimated" << std::endl;
  result.rows = std::move(sample->preview_rows);
  result.total_rows = sample->total_rows;
  result.file_size = file_size;
  result.encoding = decoded->encoding;
  return result;
}

}  // namespace

// When there is no header row, `reader` is left unread. Empty text or an unreadable first record
// fails the call rather than giving zero columns.
Result<std::vector<std::string>> read_csv_headers(csv::Reader& reader, bool has_headers,
                                                  std::string_view text, char delimiter) {
  if (has_headers) {
    auto header = reader.headers();
    if (!header) return fail_step("Failed to read headers", header.error());
    return names_of(**header);
  }
  csv::StringSource source(text);
  csv::Reader first_reader(source, reader_options(delimiter, false));
  csv::Record first;
  auto got = first_reader.read_record(first);
  if (!got || !*got) return fail("Failed to read first record to determine column count");
  return numbered_names(first.size());
}

// Fills analysis_rows with up to min(preview_rows, 1000) rows and preview_rows with up to
// preview_rows rows, counting records as it goes. For example, preview_rows 2000 stores 1000
// analysis rows and 2000 preview rows, then probes for a 2001st record.
Result<SampleRows> read_sample_rows(csv::Reader& reader, const std::vector<std::string>& headers,
                                    std::uint64_t preview_rows, std::uint64_t file_size) {
  const std::uint64_t sample_limit = std::min(preview_rows, max_sample_rows);
  SampleRows out;
  csv::Record record;
  for (std::uint64_t k = 0;; ++k) {
    // With preview_rows 0 both limits are met at once. The first record is probed: empty input
    // gives a total of 0, and any other input gives file_size / 100, since there are no rows to
    // size.
    if (out.analysis_rows.size() >= sample_limit && out.preview_rows.size() >= preview_rows) {
      // Only stop at a record that is really there, so a file of exactly
      // preview_rows records keeps its exact count.
      auto got = reader.read_record(record);
      if (got && !*got) break;
      // A probe that returns an error also lands here, so it counts as more data and the call does
      // not fail.
      out.total_rows = std::max<std::uint64_t>(estimate_records(out.preview_rows, file_size),
                                                out.preview_rows.size());
      return out;
    }
    auto got = reader.read_record(record);
    // Unlike the streaming pass, one unreadable record fails the whole call. The number is the
    // 1-based count of records read.
    if (!got) return fail("Error reading row " + std::to_string(k + 1) + ": " + got.error());
    if (!*got) break;
    json::Value row = row_object(record, headers);
    // Each row is copied into analysis_rows while there is room and moved into preview_rows, so
    // the first rows appear in both.
    if (out.analysis_rows.size() < sample_limit) out.analysis_rows.push_back(row);
    if (k < preview_rows) out.preview_rows.push_back(std::move(row));
    ++out.total_rows;
  }
  return out;
}

// The size is read first, so a missing file is reported as a metadata failure even when the
// delimiter is also unusable.
Result<PreviewResult> analyze_csv_file(const CsvAnalysisRequest& request) {
  const char delimiter = delimiter_byte(request.delimiter);
  const bool has_headers = request.has_headers.value_or(true);
  const std::uint64_t preview_rows = request.preview_rows.value_or(100);
  std::error_code ec;
  auto size = std::filesystem::file_size(request.file_path, ec);
  if (ec) {
    return fail_step("Failed to read file metadata",
                     csv::system_error_text(ec.value()));
  }
  if (!usable_delimiter(delimiter)) {
    return fail("Unsupported delimiter: a quote or a line break cannot separate fields");
  }
  // Whole megabytes, truncated, used only in the console line: 49,999,999 bytes prints 49.
  const std::uint64_t mb = size / 1'000'000;
  // The test is strictly greater, so a file of exactly 50,000,000 bytes takes the in-memory pass.
  // The streaming pass caps its rows at 1000 whatever preview_rows is, while the in-memory pass
  // keeps preview_rows rows.
  if (size > streaming_threshold_bytes) {
    std::cout << "📊 Large file detected (" << mb << " MB), using streaming approach" << std::endl;
    return streaming_pass(request.file_path, delimiter, has_headers,
                          std::min(preview_rows, max_sample_rows), size, request.date_locale);
  }
  std::cout << "📊 Standard file size (" << mb << " MB), using in-memory approach" << std::endl;
  return in_memory_pass(request.file_path, delimiter, has_headers, preview_rows, size,
                        request.date_locale);
}

}  // namespace dv::inspect

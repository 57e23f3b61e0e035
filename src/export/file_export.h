// The common run of the exports that read a CSV file: preparation, header
// names, record checks, and completion with its result.
//
// prepare_file_export takes the steps every CSV-input export makes before
// its header, in order: input check ("Input file not found"), start event,
// row count ("Failed to count rows: {e}"), encryption set-up when a
// token-pseudonymised column exists ("Encryption setup failed: {e}"),
// output file created, truncated or opened for appending ("Failed to create
// output file: {e}", also when it is the input file itself), input opened
// ("Failed to open input file: {e}"), column lists, hash keys ("Failed to
// obtain pseudonymisation key: {e}").
// A failure is answered as a failed ExportResult and leaves the output as
// far as it got. The input is read with the request's one-byte delimiter
// (",", ";", tab or "|", else ","), any number of fields per record, a
// leading byte-order mark dropped, and every field and header trimmed.
//
// The rows themselves go through run_export_rows (row_pipeline.h).
//
// complete_file_export writes out the output, emits the end event and
// answers: success (the guard disarmed), or a failure that the guard turns
// into a removed file ("Failed to flush output file: {e}", also after a
// failed write of rows, or the incomplete-export message when rows were
// dropped). Console lines go to
// standard output. One run per call; nothing is shared between runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_context.h"
#include "csv/block_reader.h"
#include "csv/byte_io.h"
#include "csv/record.h"
#include "export/export_columns.h"
#include "export/export_keys.h"
#include "export/export_progress.h"
#include "export/output_file.h"
#include "export/partial_output.h"
#include "model/export.h"

namespace dv::exports {

// The one-byte input delimiter a request's `delimiter` text names.
char input_delimiter(std::string_view text);

// Why an output path naming the input file itself is refused.
inline constexpr std::string_view same_file_cause = "the output file is the input file";

// What the two CSV-input requests share, as the run reads it.
struct FileExportRequest {
  const std::string& input_file_path;
  const std::string& output_file_path;
  std::string_view delimiter;
  bool has_headers;
  std::span<const ColumnConfig> columns;
  bool append;
  KeyInputs keys;
};

// The texts that tell the exports apart.
struct FileExportTexts {
  std::string_view start_event;       // "Starting export..."
  std::string_view end_event;         // "Export completed"
  std::string_view completed_prefix;  // "✅ Streaming export completed: "
  std::string_view success_suffix;    // "" or " to NDJSON"
  std::string_view dropped_causes;    // "read/write errors"
};

struct FileExportRun {
  std::unique_ptr<csv::FileSource> input;
  std::unique_ptr<csv::BlockReader> blocks;
  char delimiter = ',';
  std::optional<ExportOutputFile> output;
  ColumnLists lists;
  RunEncryption encryption;
  protect::HashKeys hash_keys;
  std::uint64_t written = 0;
  std::uint64_t dropped = 0;
  // The first failed write of rows: every later row fails with it, and so
  // does the run's final flush.
  std::optional<std::string> write_error;
};

ExportResult export_failure(std::string message, std::string error, std::uint64_t written,
                            const std::string& output_file_path);
// "{step}: {cause}" as message, the cause as error.
ExportResult export_step_failure(std::string_view step, std::string cause, std::uint64_t written,
                                 const std::string& output_file_path);

// Fills `run`, or answers the failure.
std::optional<ExportResult> prepare_file_export(const FileExportRequest& request,
                                                const AppHandle& app, FileExportProgress& progress,
                                                FileExportRun& run);

// The source's column names: the trimmed header row, or column_0 ... for
// the fields of the first record (which stays a data record). Fails with
// the reader's cause; the exports then answer "Failed to read headers: {e}".
Result<std::vector<std::string>> read_source_column_names(csv::BlockReader& reader,
                                                          bool has_headers);

// The record's fields trimmed, into `fields`; fails when a field is not
// UTF-8 text, naming the field and the line the record began on.
Status record_fields(const csv::Record& record, std::uint64_t line,
                     std::vector<std::string_view>& fields);

// The fields of a record whose text is UTF-8, trimmed as record_fields
// trims them, into `fields`.
void trim_fields(std::span<const std::string_view> split, std::vector<std::string_view>& fields);

// Whether the raw record of a comma-separated input (line end left out) is
// already what record_fields and the CSV export layout make of it:
// `field_count` fields, each either unquoted with no quote and nothing to
// trim at its ends, or quoted only because it holds a comma, a quote or a
// line break, with its quotes doubled and nothing to trim; and UTF-8 text.
bool record_is_in_export_form(std::string_view raw, std::size_t field_count);

ExportResult complete_file_export(FileExportRun& run, PartialOutputGuard& guard,
                                  FileExportProgress& progress, const FileExportTexts& texts,
                                  const FileExportRequest& request);

// The summary lines every CSV-input export prints first.
void print_request_summary(std::string_view title, const FileExportRequest& request,
                           const std::optional<bool>& encryption_enabled);

}  // namespace dv::exports

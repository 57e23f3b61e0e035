// The row phase of the exports that read a CSV file, as a pipeline: records
// are read in order in blocks, each block's rows are checked, protected and
// laid out on the data-parallel pool, and the blocks are written, counted
// and reported strictly in input order.
//
// What a run sees is the same as one record at a time: the output bytes
// (apart from the fresh nonces of encrypted values), the console lines for
// unreadable and unwritable rows with their record numbers, the progress
// event every 100 written rows, and the first protection failure ending the
// run with `written` counting the rows before it. A read error of the file
// stops reading; a write error fails every later row as well and is kept in
// the run for its completion. Memory stays bounded: a fixed number of
// blocks of the block reader's size are in flight.
//
// Each block has its own row formatter (made by the caller's factory), so
// formatters need not be thread-safe; keys and cipher are shared read-only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "export/export_progress.h"
#include "export/file_export.h"
#include "model/export.h"

namespace dv::exports {

// A protection failure at one row: the run's message and bare cause.
struct RowFailure {
  std::string message;
  std::string error;
};

class RowFormatter {
 public:
  virtual ~RowFormatter() = default;
  // Appends the output bytes of record number `row` (its trimmed fields) to
  // `out`; on a failure `out` may hold part of the row.
  virtual std::optional<RowFailure> format(std::span<const std::string_view> fields,
                                           std::uint64_t row, std::string& out) = 0;
  // Tried first with the record's raw bytes (its line end left out): true
  // when the row's output bytes, appended to `out`, are known from them
  // alone, exactly as format() would give them for a readable record.
  virtual bool format_unchanged(std::string_view /*raw*/, std::string& /*out*/) { return false; }
};

using RowFormatterFactory = std::function<std::unique_ptr<RowFormatter>()>;

// Runs every remaining record of `run.blocks` into `run.output`. Answers
// the failure result that ends the run, or nothing when the input ran out.
std::optional<ExportResult> run_export_rows(FileExportRun& run, FileExportProgress& progress,
                                            const RowFormatterFactory& make_formatter,
                                            const std::string& output_file_path);

}  // namespace dv::exports

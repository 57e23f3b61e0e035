// streaming_excel_export: one worksheet of a workbook to one protected CSV
// file.
//
// The source column names come from the first row of the sheet's used
// range ("Column_{n}" for an empty cell) or are "Column_1" ... when the
// sheet has no header row; every cell becomes one text (numbers at their
// shortest, dates through the serial's ISO text, errors as "Error", empty
// cells empty). Rows are written in the CSV export layout (comma-separated
// whatever the request's `delimiter` says, "\n" line ends, minimal quoting)
// into a created or truncated output file, with "export-progress" at the
// start, every 100 written rows and the end. Rows are numbered by their
// position in the range (the header row is row 1).
//
// The sheet is streamed: one pass finds its used range, a second writes
// the rows one by one, so memory does not grow with the sheet (the
// workbook's shared strings excepted). Every outcome is an ExportResult;
// once the rows begin, a failure (a hashing or encryption failure, a sheet
// that stops reading, a failed final write) or a row that cannot be written
// removes the output file. Blocks the calling task; one run per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command/command_context.h"
#include "command/command_registry.h"
#include "model/export.h"
#include "xlsx/cell.h"

namespace dv::exports {

// The source column names of positions first <= i < last from the range's
// first row (whose first position is sheet column `first_column`): each
// cell's text, "Column_{i + 1}" where the row stores no cell.
std::vector<std::string> excel_header_names(const xlsx::SheetRow& first_row,
                                            std::uint32_t first_column, std::size_t first,
                                            std::size_t last);
// "Column_{i + 1}" for first <= i < last.
std::vector<std::string> default_excel_column_names(std::size_t first, std::size_t last);

ExportResult streaming_excel_export(const ExcelStreamingExportConfig& config, const AppHandle& app);

// The command: reads the argument "config" (the argument error when it
// cannot), then answers the run's ExportResult.
CommandResult streaming_excel_export_command(const json::Value& args, CommandContext& ctx);

}  // namespace dv::exports

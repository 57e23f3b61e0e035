// streaming_csv_export: one CSV file to one protected CSV file.
//
// Reads the input with the request's delimiter and header setting, keeps the
// imported columns, writes pseudonymised and anonymised columns through
// their companion columns, adds the injected columns, and writes the CSV
// export layout (comma-separated, "\n" line ends, minimal quoting, no
// byte-order mark), record by record in input order, creating, truncating
// or appending to the output. A record already in that layout whose columns
// all go out unchanged and in order is copied as it stands. Emits
// "export-progress" at the start, every 100 written rows and the end.
//
// Answers an ExportResult for every outcome but one: the input's first
// record cannot be read ("Failed to read headers: {e}" as an error text).
// Once the rows begin, a failed run (a hashing or encryption failure, a
// failed final write) or a dropped record (unreadable, not UTF-8, not
// writable) removes the output file, in append mode the whole file. Blocks
// the calling task while the rows go through the row pipeline
// (row_pipeline.h) on the data-parallel pool; one run per call, nothing
// shared.
#pragma once

#include "command/command_context.h"
#include "core/result.h"
#include "model/export.h"

namespace dv::exports {

Result<ExportResult> streaming_csv_export(const StreamingExportConfig& config,
                                          const AppHandle& app);

}  // namespace dv::exports

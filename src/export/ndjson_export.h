// streaming_ndjson_export: one CSV file to one NDJSON file.
//
// Reads the input as streaming_csv_export does and writes one compact JSON
// object per record and a "\n" (see ndjson_layout.h), typed by each rule's
// column type with the request's date locale (none: day first), creating,
// truncating or appending to the output. Emits "export-progress" at the
// start, every 100 written rows and the end.
//
// Answers an ExportResult for every outcome but one: the input's first
// record cannot be read ("Failed to read headers: {e}" as an error text).
// Once the rows begin, a failed run ("Failed to build NDJSON row {r}: {e}",
// a failed final write) or a dropped record (unreadable, not UTF-8, not
// writable) removes the output file, in append mode the whole file. Blocks
// the calling task while the rows go through the row pipeline
// (row_pipeline.h) on the data-parallel pool; one run per call, nothing
// shared.
#pragma once

#include "command/command_context.h"
#include "core/result.h"
#include "model/export.h"

namespace dv::exports {

Result<ExportResult> streaming_ndjson_export(const NdjsonExportConfig& config,
                                             const AppHandle& app);

}  // namespace dv::exports

// The two import commands, run on the caller's thread (a runtime task).
//
// import_csv_to_sqlserver: SQL Server only; tests the connection, takes the
// request's file list or scans the folder, imports the files one after
// another through the per-file pipeline (pipeline.h) and answers one
// ImportResult; a failed file is listed in `errors` and the run goes on.
// streamlined_csv_import: the same request and result on one straight
// path per file (one connection, batches through the transactional bulk
// insert of bulk_insert.h). Both always answer an ImportResult; failures
// before the first file give `success` false with one error and no event.
// Events go to the sink as "csv-import-progress".
#pragma once

#include <cstddef>
#include <string>

#include "command/event_sink.h"
#include "model/import.h"

namespace dv::sqlimport {

ImportResult import_csv_to_sqlserver(const CsvImportConfig& request, EventSink& events);
ImportResult streamlined_csv_import(const CsvImportConfig& request, EventSink& events);

// A run that ends before its first file: `success` false, one error.
ImportResult early_import_failure(std::string message, std::string error);

// The last event of a run: `label` as file and status, the run's totals,
// 100 %.
void emit_import_completed(EventSink& events, const std::string& label,
                           const ImportResult& result, std::size_t total_files);

}  // namespace dv::sqlimport

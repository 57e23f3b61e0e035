// The per-file import pipeline of import_csv_to_sqlserver.
//
// import_csv_file trusts the folder scan's analysis of the file (columns,
// types, date formats, row estimate, delimiter): it opens a control
// connection, creates the table when asked, then runs one reader task,
// `worker_count` conversion tasks and up to three insert tasks (each with
// its own connection) joined by bounded queues. The reader takes a token
// from the free-worker queue before each chunk and an insert task gives it
// back after the chunk's batch is stored or has failed, so at most
// `worker_count` chunks are in flight. Every task ends by itself as its
// input queue closes. Failures before the tasks start are the answer;
// afterwards rows the tasks cannot read or store are reported on the
// console and missing from the total, and the file still counts. Events
// go to the sink as "csv-import-progress". Blocks the calling thread while
// the tasks run on the runtime's blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "command/event_sink.h"
#include "core/result.h"
#include "model/import.h"

namespace dv::sqlimport {

inline constexpr std::string_view progress_event = "csv-import-progress";

void emit_progress(EventSink& events, const ImportProgress& progress);

struct PipelinePlan {
  std::size_t worker_count = 1;
  std::size_t chunk_size = 30'000;
  std::size_t insert_worker_count = 1;
};

PipelinePlan plan_pipeline(std::uint64_t estimated_rows, std::size_t columns);

// Rows between the insert workers' progress events.
std::uint64_t progress_interval(std::uint64_t estimated_rows);

// The delimiter a file is read with: the first character of the text,
// its code cut to 8 bits; "," when the text is empty.
char delimiter_byte(std::string_view text);

// The table a file goes into: "{prefix}_{table_name}" when a prefix is
// given (also an empty one), else the file's table_name.
std::string import_table_name(const CsvImportConfig& request, const CsvFileInfo& file);

struct FileImport {
  std::uint64_t rows = 0;
  std::string table;
};

Result<FileImport> import_csv_file(const CsvImportConfig& request, const CsvFileInfo& file,
                                   EventSink& events, std::uint32_t file_index,
                                   std::uint32_t total_files);

}  // namespace dv::sqlimport

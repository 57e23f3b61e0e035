/*
 * Imports one analysed CSV file into SQL Server through three stages joined by channels. A reader
 * task groups records into chunks, conversion workers turn each chunk into typed JSON rows, and
 * insert workers, each on its own connection, store them with insert_json_batches. A token channel
 * of worker_count tokens limits the chunks in flight: the reader takes one before sending a chunk,
 * and an insert worker gives one back after each batch, stored or not. A shared FileShared object
 * holds the file's atomic counters and sends progress events. The stages end in order as the
 * senders of each channel are reset.
 */
#include "sqlimport/pipeline.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "command/json_text.h"
#include "csv/byte_io.h"
#include "csv/reader.h"
#include "runtime/runtime.h"
#include "sqlimport/channel.h"
#include "sqlimport/import_connection.h"
#include "sqlimport/import_console.h"
#include "sqlimport/openjson_insert.h"
#include "sqlimport/table_sql.h"

namespace dv::sqlimport {
namespace {

using Clock = std::chrono::steady_clock;
using CsvRow = std::map<std::string, std::string, std::less<>>;
using Chunk = std::vector<CsvRow>;

// A converted chunk plus the index of the conversion worker that made it; that index is the token
// the insert worker gives back.
struct Batch {
  std::vector<JsonRow> rows;
  std::size_t worker = 0;
};

// What every task of one file shares.
struct FileShared {
  std::string file_name;
  std::uint64_t estimated_rows = 0;
  std::uint32_t file_index = 0;
  std::uint32_t total_files = 0;
  EventSink* events = nullptr;
  // Counters updated concurrently by all stages: the reader adds loaded rows, converters converted
  // rows, inserters affected rows. Each is loaded separately, so a reported triple can be slightly
  // out of step.
  std::atomic<std::uint64_t> rows_loaded{0};
  std::atomic<std::uint64_t> rows_converted{0};
  std::atomic<std::uint64_t> rows_imported{0};

  // Fills an ImportProgress from the counts the caller passes and sends it to `events`, which
  // points at import_csv_file's sink.
  void emit(std::string status, std::uint64_t loaded, std::uint64_t converted,
            std::uint64_t imported, double percentage) const {
    ImportProgress p;
    p.current_file = file_name;
    p.files_processed = file_index;
    p.total_files = total_files;
    p.rows_loaded = loaded;
    p.rows_converted = converted;
    p.rows_imported = imported;
    p.total_rows = estimated_rows;
    p.status = std::move(status);
    p.percentage = percentage;
    emit_progress(*events, p);
  }
  // Share of the estimated rows already stored, e.g. 25,000 of 100,000 gives 25.0; it exceeds 100
  // when the estimate is low.
  double percent_of(std::uint64_t imported) const {
    return static_cast<double>(imported) / static_cast<double>(estimated_rows) * 100.0;
  }
};

std::string text_of(std::uint64_t n) { return std::to_string(n); }

// Gives a failed task's exception as console text, with a fixed text for exceptions not derived
// from std::exception.
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

void csv_reader_task(std::string file_path, char delimiter, std::vector<CsvColumn> columns,
                     std::size_t chunk_size, std::shared_ptr<FileShared> shared,
                     Channel<std::size_t>::Receiver tokens, Channel<Chunk>::Sender chunks) {
  // When the file cannot be opened, the task returns without sending, and its chunk sender goes
  // out of scope with it.
  auto source = csv::FileSource::open(file_path);
  if (!source) {
    say("❌ Failed to open CSV file: " + source.error());
    return;
  }
  csv::ReaderOptions options;
  options.delimiter = delimiter;
  options.has_headers = true;
  options.flexible = true;
  options.require_utf8 = false;
  csv::Reader reader(*source, options);
  (void)reader.headers();  // the names come from the analysed columns

  Chunk chunk;
  chunk.reserve(chunk_size);
  std::uint64_t rows_read = 0;
  csv::Record record;
  std::uint64_t last_failed_line = 0;
  while (true) {
    auto got = reader.read_record(record);
    if (!got) {
      say("⚠️ Error reading row " + text_of(rows_read + 1) + ": " + got.error());
      // An input that fails at the same place again will not recover.
      if (reader.line() == last_failed_line) break;
      last_failed_line = reader.line();
      continue;
    }
    // False means the end of input.
    if (!*got) break;
    CsvRow row;
    for (std::size_t j = 0; j < record.size(); ++j) {
      // Fields map to analysed names by position. Extra fields get "Column<n>" (1-based), which
      // conversion ignores because it walks only the analysed columns; a short row simply lacks
      // the missing names.
      std::string name = j < columns.size() ? columns[j].name : "Column" + std::to_string(j + 1);
      row.insert_or_assign(std::move(name), std::string(record[j]));
    }
    chunk.push_back(std::move(row));
    ++rows_read;
    shared->rows_loaded.fetch_add(1);
    // Only a full chunk waits for a token, so this is where the reader blocks once worker_count
    // chunks are in flight.
    if (chunk.size() < chunk_size) continue;

    // No token arrives once no token sender is left, that is, once every insert worker has ended.
    auto token = tokens.recv();
    if (!token) {
      say("⚠️ CSV reader: no more free workers available");
      break;
    }
    if (chunk.size() > 5000) {
      say("📤 Sending " + text_of(chunk.size()) + " rows to worker " + text_of(*token));
    }
    if (!chunks.send(std::move(chunk))) {
      say("⚠️ Failed to send chunk to workers");
      break;
    }
    // The moved-from chunk is replaced, and reserving again avoids regrowth.
    chunk = Chunk();
    chunk.reserve(chunk_size);
    // rows_read is a multiple of chunk_size at each send, so this reports after every second
    // chunk, e.g. at 40,000 and 80,000 rows for chunks of 20,000.
    if (rows_read % (2 * chunk_size) == 0) {
      const auto loaded = shared->rows_loaded.load();
      const auto converted = shared->rows_converted.load();
      const auto imported = shared->rows_imported.load();
      shared->emit("Loading: " + text_of(loaded) + " loaded, " + text_of(converted) +
                       " converted, " + text_of(imported) + " imported",
                   loaded, converted, imported, shared->percent_of(imported));
    }
  }
  // A partial last chunk also needs a token; without one its rows stay counted as loaded but are
  // never converted.
  if (!chunk.empty()) {
    auto token = tokens.recv();
    if (!token) {
      say("⚠️ CSV reader: no free worker available for final chunk");
    } else {
      say("📤 Final chunk: " + text_of(chunk.size()) + " rows");
      (void)chunks.send(std::move(chunk));
    }
  }
  // Releasing the chunk sender lets the converters stop once the queued chunks are drained.
  chunks.reset();
  say("📊 CSV reading completed: " + text_of(rows_read) + " total records read");
}

std::uint64_t conversion_worker(std::size_t k, std::vector<CsvColumn> columns,
                                std::shared_ptr<const ColumnConverters> converters,
                                std::shared_ptr<FileShared> shared,
                                Channel<Chunk>::Receiver chunks, Channel<Batch>::Sender batches) {
  std::uint32_t taken = 0;
  std::uint64_t processed = 0;
  while (auto chunk = chunks.recv()) {
    ++taken;
    const std::size_t n = chunk->size();
    if (taken % 10 == 0) {
      say("🔄 Worker " + text_of(k) + " processing chunk " + text_of(taken) + " (" + text_of(n) +
          " rows)");
    }
    Batch batch;
    batch.worker = k;
    batch.rows.reserve(n);
    for (const auto& row : *chunk) {
      JsonRow out;
      for (const auto& c : columns) {
        auto cell = row.find(c.name);
        // Cells the row lacks are left out, so the payload writes null for them. Columns without a
        // converter keep the raw string, and a duplicate column name keeps the last value written.
        if (cell == row.end()) continue;
        auto conv = converters->find(c.name);
        out.insert_or_assign(c.name, conv == converters->end()
                                         ? json::Value(cell->second)
                                         : convert_cell(conv->second, cell->second));
      }
      batch.rows.emplace_back(std::move(out));
    }
    // fetch_add returns the earlier total, so n is added again to get the new one.
    const auto converted = shared->rows_converted.fetch_add(n) + n;
    const auto loaded = shared->rows_loaded.load();
    const auto imported = shared->rows_imported.load();
    shared->emit("Converting: " + text_of(loaded) + " loaded, " + text_of(converted) +
                     " converted, " + text_of(imported) + " imported",
                 loaded, converted, imported, shared->percent_of(imported));
    say("🔄 Worker " + text_of(k) + " sending converted data to insert queue...");
    // A failed send ends this worker, and the chunks it has not taken stay unconverted by it.
    if (!batches.send(std::move(batch))) {
      say("⚠️ Worker " + text_of(k) + " failed to send converted data to insert queue");
      break;
    }
    say("✅ Worker " + text_of(k) + " sent converted data to insert queue");
    processed += n;
  }
  // Releasing both ends lets the inserters finish once every converter has done so.
  batches.reset();
  chunks.reset();
  say("✅ Worker " + text_of(k) + " completed: " + text_of(processed) + " rows processed");
  return processed;
}

std::uint64_t insert_worker(std::size_t i, DatabaseConfig config, std::string table,
                            std::vector<CsvColumn> columns,
                            std::shared_ptr<const DateFormats> date_formats,
                            std::shared_ptr<FileShared> shared, Channel<Batch>::Receiver batches,
                            Channel<std::size_t>::Sender tokens) {
  ConnectFailure why;
  // Each insert worker needs its own connection; when connecting fails it returns 0 and takes no
  // batches, leaving the other inserters to drain the queue.
  auto client = open_import_connection(config, why);
  if (!client) {
    say("❌ Insert worker " + text_of(i) + " failed to connect to database: " +
        pipeline_connect_failure_text(config, why));
    return 0;
  }
  const std::uint64_t interval = progress_interval(shared->estimated_rows);
  const std::size_t c = columns.size();
  std::uint64_t processed = 0;
  while (auto batch = batches.recv()) {
    const std::size_t n = batch->rows.size();
    const std::size_t k = batch->worker;
    // This note appears only when processed lands exactly on a multiple of 50,000.
    if (processed > 0 && processed % 50'000 == 0) {
      say("📊 Insert worker " + text_of(i) + " processed " + text_of(processed) + " rows (" +
          text_of(n) + " row batches)");
    }
    // Once more than 800,000 rows are stored, a SELECT 1 probe runs before every batch; a failure
    // is only logged.
    if (processed > 800'000) {
      say("🔍 Connection health check at " + text_of(processed) + " rows imported...");
      if (auto healthy = run_statements(**client, "SELECT 1"); healthy) {
        say("✅ SQL connection healthy");
      } else {
        say("⚠️ Connection issue detected: " + healthy.error() + " - attempting to continue");
      }
    }
    const auto start = Clock::now();
    auto stored = insert_json_batches(**client, table, columns, batch->rows, *date_formats);
    const auto elapsed = Clock::now() - start;
    if (stored) {
      const std::uint64_t m = *stored;
      say("✅ Insert worker completed SQL bulk insert: " + text_of(m) + " rows × " + text_of(c) +
          " columns in " + format_duration(elapsed) + " (" +
          format_fixed(static_cast<double>(m) / seconds_of(elapsed), 0) + " rows/sec, ~" +
          text_of(n * c * 64 / 1'048'576) + "MB memory)");
      processed += m;
      const auto imported = shared->rows_imported.fetch_add(m) + m;
      // Progress is sent only when the shared total lands exactly on a multiple of the interval or
      // equals the estimate; with an interval of 25,000, 75,000 reports and 74,000 does not.
      if (imported % interval == 0 || imported == shared->estimated_rows) {
        const auto loaded = shared->rows_loaded.load();
        const auto converted = shared->rows_converted.load();
        shared->emit("Processing: " + text_of(loaded) + " loaded, " + text_of(converted) +
                         " converted, " + text_of(imported) + " imported",
                     loaded, converted, imported, shared->percent_of(imported));
      }
      // The token goes back after success and after failure alike, so a failed batch does not
      // shrink the reader's allowance. The failed rows are not counted.
      std::size_t token = k;
      if (!tokens.send(std::move(token))) {
        say("⚠️ Insert worker failed to mark worker " + text_of(k) + " as free");
      }
    } else {
      say("⚠️ Insert worker batch insert failed: " + stored.error());
      std::size_t token = k;
      if (!tokens.send(std::move(token))) {
        say("⚠️ Insert worker failed to mark worker " + text_of(k) + " as free after error");
      }
    }
  }
  say("✅ Insert worker " + text_of(i) + " completed: " + text_of(processed) + " rows processed");
  return processed;
}

}  // namespace

void emit_progress(EventSink& events, const ImportProgress& progress) {
  events.emit(progress_event, JsonText::of(progress));
}

// Keeps the low 8 bits of the first UTF-8 character's code point, and empty text gives ','. E.g. a
// tab gives a tab, and U+00A7 (bytes C2 A7) gives byte 0xA7. Any further characters are ignored.
char delimiter_byte(std::string_view text) {
  if (text.empty()) return ',';
  const auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x80) return static_cast<char>(b);
  std::uint32_t cp = 0;
  std::size_t need = 0;
  if (b >= 0xF0) {
    cp = b & 0x07;
    need = 3;
  } else if (b >= 0xE0) {
    cp = b & 0x0F;
    need = 2;
  } else {
    cp = b & 0x1F;
    need = 1;
  }
  // A sequence cut short by the end of the text uses only the bits present.
  for (std::size_t i = 1; i <= need && i < text.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return static_cast<char>(cp & 0xFF);
}

// The row estimate e sets the chunk size and the cap on converters, then the column count n can
// lower the chunk size. E.g. e = 2,000,000 and n = 25 give cap 4 and chunk 20,000; 100 chunks are
// capped to 4 converters and 3 inserters. E.g. e = 50,000 and n = 10 give chunk 30,000 and one of
// each.
PipelinePlan plan_pipeline(std::uint64_t e, std::size_t n) {
  PipelinePlan plan;
  std::size_t largest = 2;
  if (e > 10'000'000) {
    largest = 6;
    plan.chunk_size = 15'000;
  } else if (e > 5'000'000) {
    largest = 6;
    plan.chunk_size = 18'000;
  } else if (e > 1'000'000) {
    largest = 4;
    plan.chunk_size = 20'000;
  } else if (e > 100'000) {
    largest = 4;
    plan.chunk_size = 25'000;
  } else {
    largest = 2;
    plan.chunk_size = 30'000;
  }
  if (n > 50) {
    plan.chunk_size = 15'000;
  } else if (n > 20) {
    plan.chunk_size = std::min<std::size_t>(plan.chunk_size, 20'000);
  } else if (e >= 500'001) {
    plan.chunk_size = std::min<std::size_t>(plan.chunk_size, 25'000);
  }
  std::uint64_t count = e / plan.chunk_size;
  // A file smaller than one chunk, even with e = 0, still gets one worker.
  if (count == 0) count = 1;
  if (count > largest) count = largest;
  plan.worker_count = static_cast<std::size_t>(count);
  // At most 3 insert workers, and never more than there are converters.
  plan.insert_worker_count = std::min<std::size_t>(plan.worker_count, 3);
  return plan;
}

// Rows between insert progress events; larger files report less often.
std::uint64_t progress_interval(std::uint64_t e) {
  if (e > 5'000'000) return 250'000;
  if (e > 1'000'000) return 100'000;
  if (e > 100'000) return 25'000;
  if (e > 10'000) return 2'000;
  return 500;
}

std::string import_table_name(const CsvImportConfig& request, const CsvFileInfo& file) {
  // E.g. prefix "stage" and table "sales" give "stage_sales".
  if (request.table_prefix) return *request.table_prefix + "_" + file.table_name;
  return file.table_name;
}

Result<FileImport> import_csv_file(const CsvImportConfig& request, const CsvFileInfo& file,
                                   EventSink& events, std::uint32_t file_index,
                                   std::uint32_t total_files) {
  const DatabaseConfig& db = request.database_config;
  const std::uint64_t e = file.estimated_rows;
  const std::size_t n = file.columns.size();
  say("📄 Processing file: " + file.file_name);
  say("🔍 Using pre-analyzed CSV data from folder scan...");
  // The delimiter detected in the scan wins over the request's, which wins over ",".
  const std::string delimiter = !file.detected_delimiter.empty() ? file.detected_delimiter
                                                                 : request.delimiter.value_or(",");
  say("🔍 Using delimiter: " + delimiter + " (confidence: " +
      format_fixed(static_cast<double>(file.delimiter_confidence) * 100.0, 1) + "%)");
  say("📋 Using pre-scanned data: " + text_of(n) + " columns, " + text_of(e) + " estimated rows");
  say("🔗 Configuring SQL Server connection...");
  say("🔗 Attempting TCP connection to " + db.host + ":" + text_of(db.port) + "...");
  ConnectFailure why;
  // This control connection carries CREATE TABLE and stays open until the end; failing here
  // returns before any task starts.
  auto control = open_import_connection(db, why);
  if (!control) return fail(pipeline_connect_failure_text(db, why));
  say("🔗 TCP connection established, creating SQL client...");
  say("✅ SQL Server connection established successfully!");

  const std::string table = import_table_name(request, file);
  // The table is created before any worker starts, so the first insert finds it.
  if (request.create_tables) {
    const std::string sql = build_create_table_sql(table, file.columns, request.overwrite_existing);
    say("🔨 Creating table: " + table);
    say("SQL: " + sql);
    if (auto created = run_statements(**control, sql); !created) {
      return fail("Failed to create table " + table + ": " + created.error());
    }
  }

  // Each task holds its own shared_ptr copy of the counters and file details.
  auto shared = std::make_shared<FileShared>();
  shared->file_name = file.file_name;
  shared->estimated_rows = e;
  shared->file_index = file_index;
  shared->total_files = total_files;
  shared->events = &events;

  say("📊 Starting streaming data import with memory monitoring...");
  shared->emit("Starting import of " + text_of(e) + " rows", 0, 0, 0, 0.0);
  say("🔍 DEBUG: Starting CSV processing...");
  say("🚀 File detected (" + text_of(e) + " rows), using adaptive parallel processing");

  const char delim = delimiter_byte(delimiter);
  say("🔍 Using pre-analyzed column types from folder scan...");
  auto converters = std::make_shared<const ColumnConverters>(build_column_converters(file.columns));
  say("✅ Data type inference completed for " + text_of(n) + " columns (using pre-scan data)");
  auto date_formats = std::make_shared<const DateFormats>(collect_date_formats(file.columns));

  const PipelinePlan plan = plan_pipeline(e, n);
  say("🚀 JSON+OPENJSON processing: " + text_of(plan.worker_count) + " workers, " +
      text_of(plan.chunk_size) + " rows per chunk (" + text_of(n) + " columns)");

  // The chunk queue holds worker_count chunks and the batch queue twice that. The token queue
  // holds all worker_count tokens, preloaded below.
  auto [chunk_tx, chunk_rx] = Channel<Chunk>::make(plan.worker_count);
  auto [batch_tx, batch_rx] = Channel<Batch>::make(2 * plan.worker_count);
  auto [token_tx, token_rx] = Channel<std::size_t>::make(plan.worker_count);
  // One token per converter, so the reader can send that many chunks before any inserter returns
  // one.
  for (std::size_t w = 0; w < plan.worker_count; ++w) {
    std::size_t token = w;
    if (!token_tx.send(std::move(token))) say("⚠️ Failed to initialize worker " + text_of(w) + " as free");
  }

  std::vector<std::future<std::uint64_t>> inserters;
  for (std::size_t i = 0; i < plan.insert_worker_count; ++i) {
    // Inserters start first so batches have a consumer; each lambda copies the batch receiver and
    // the token sender.
    inserters.push_back(runtime::spawn_blocking(
        [=, rx = batch_rx, tx = token_tx, columns = file.columns]() mutable {
          return insert_worker(i, db, table, std::move(columns), date_formats, shared,
                               std::move(rx), std::move(tx));
        }));
  }
  say("🔧 Created " + text_of(plan.insert_worker_count) +
      " concurrent insert workers for optimal throughput");
  // The insert workers hold the only token senders from here on, so the
  // reader stops instead of waiting forever once none of them is left.
  // The pipeline keeps a receiving end, so tokens given back after the
  // reader has ended still find the queue open.
  token_tx.reset();
  const Channel<std::size_t>::Receiver token_keeper = token_rx;
  // The pipeline's batch receiver is dropped, so only inserters take batches.
  batch_rx.reset();

  std::vector<std::future<std::uint64_t>> converters_running;
  for (std::size_t k = 0; k < plan.worker_count; ++k) {
    converters_running.push_back(runtime::spawn_blocking(
        [=, rx = chunk_rx, tx = batch_tx, columns = file.columns]() mutable {
          return conversion_worker(k, std::move(columns), converters, shared, std::move(rx),
                                   std::move(tx));
        }));
  }
  // Likewise only the converters hold chunk receivers from here on.
  chunk_rx.reset();

  // The reader takes the last token receiver and the chunk sender by move.
  auto reader = runtime::spawn_blocking(
      [path = file.file_path, delim, columns = file.columns, chunk = plan.chunk_size, shared,
       rx = std::move(token_rx), tx = std::move(chunk_tx)]() mutable {
        csv_reader_task(std::move(path), delim, std::move(columns), chunk, shared, std::move(rx),
                        std::move(tx));
      });
  try {
    reader.get();
  } catch (...) {
    // The reader's outcome is not examined; its rows show in the counts.
  }
  // With the pipeline's copy of the batch sender gone, the batch channel closes once every
  // converter has reset its own, which ends the inserters.
  batch_tx.reset();

  // Converters are awaited before inserters, the order in which their input channels close.
  for (auto& f : converters_running) {
    try {
      (void)f.get();
    } catch (...) {
      say("⚠️ Worker task failed: " + exception_text(std::current_exception()));
    }
  }
  // The total sums what each inserter reports, so only rows of stored batches count.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < inserters.size(); ++i) {
    try {
      const std::uint64_t rows = inserters[i].get();
      say("✅ Insert worker " + text_of(i) + " processed " + text_of(rows) + " rows");
      total += rows;
    } catch (...) {
      say("⚠️ Insert worker " + text_of(i) + " task failed: " +
          exception_text(std::current_exception()));
    }
  }
  say("🎉 All " + text_of(plan.insert_worker_count) + " insert workers completed: " +
      text_of(total) + " total rows processed");

  const auto loaded = shared->rows_loaded.load();
  const auto converted = shared->rows_converted.load();
  const auto imported = shared->rows_imported.load();
  shared->emit("Completed: " + text_of(loaded) + " loaded, " + text_of(converted) +
                   " converted, " + text_of(imported) + " imported",
               loaded, converted, imported, 100.0);
  say("✅ Parallel processing completed: " + text_of(total) + " rows imported successfully");
  say("✅ Import completed: " + text_of(total) + "/" + text_of(e) + " rows imported successfully");
  // The last event reports the total for loaded, converted and imported alike.
  shared->emit("Import completed: " + text_of(total) + " rows processed successfully", total, total,
               total, 100.0);
  // Closes the control connection.
  control->reset();
  return FileImport{total, table};
}

}  // namespace dv::sqlimport

#include "export/ndjson_export.h"

#include "export/console.h"
#include "export/file_export.h"
#include "export/ndjson_layout.h"

namespace dv::exports {
namespace {

constexpr FileExportTexts ndjson_texts{"Starting NDJSON export...", "NDJSON export completed",
                                       "✅ Streaming NDJSON export completed: ", " to NDJSON",
                                       "read/serialise/write errors"};

constexpr std::size_t initial_line_bytes = 128;

}  // namespace

Result<ExportResult> streaming_ndjson_export(const NdjsonExportConfig& config,
                                             const AppHandle& app) {
  const FileExportRequest request{config.input_file_path,
                                  config.output_file_path,
                                  config.delimiter,
                                  config.has_headers,
                                  config.columns,
                                  config.append,
                                  KeyInputs{config.id_token, config.client_id, config.password_hash,
                                            config.encrypted_data_key, config.anonymise_key}};
  const std::string& out_path = config.output_file_path;
  print_request_summary("🚀 Starting streaming NDJSON export", request, config.encryption_enabled);

  FileExportProgress progress(app.events(), ndjson_texts.start_event, ndjson_texts.end_event);
  FileExportRun run;
  if (auto failed = prepare_file_export(request, app, progress, run)) return std::move(*failed);

  auto names = read_source_column_names(*run.reader, config.has_headers);
  if (!names) return fail_step("Failed to read headers", names.error());
  const SourceColumnIndex index = build_source_column_index(*names);
  std::span<const InjectedColumn> injected;
  if (config.injected_columns) injected = *config.injected_columns;
  NdjsonRowBuilder builder(run.lists, injected, index, config.date_locale);

  PartialOutputGuard guard(out_path);
  csv::Record record;
  std::vector<std::string_view> fields;
  std::string line;
  line.reserve(initial_line_bytes);
  for (std::uint64_t r = 1;; ++r) {
    auto got = run.reader->read_record(record);
    if (!got) {
      print_line("⚠️ Error reading row " + std::to_string(r) + ": " + got.error());
      ++run.dropped;
      // A failed read of the file leaves its position unknown: stop here.
      break;
    }
    if (!*got) break;
    if (auto readable = record_fields(record, run.reader->line(), fields); !readable) {
      print_line("⚠️ Error reading row " + std::to_string(r) + ": " + readable.error());
      ++run.dropped;
      continue;
    }
    line.clear();
    if (auto cause = builder.build(fields, run.hash_keys, run.encryption.cipher(), line)) {
      return export_step_failure("Failed to build NDJSON row " + std::to_string(r),
                                 std::move(*cause), run.written, out_path);
    }
    line.push_back('\n');
    if (auto written = run.output->write(line); !written) {
      print_line("⚠️ Error writing row " + std::to_string(r) + ": " + written.error());
      ++run.dropped;
      continue;
    }
    ++run.written;
    progress.row_written(run.written);
  }
  return complete_file_export(run, guard, progress, ndjson_texts, request);
}

}  // namespace dv::exports

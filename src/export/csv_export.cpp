#include "export/csv_export.h"

#include "csv/writer.h"
#include "export/console.h"
#include "export/csv_layout.h"
#include "export/file_export.h"

namespace dv::exports {
namespace {

constexpr FileExportTexts csv_texts{"Starting export...", "Export completed",
                                    "✅ Streaming export completed: ", "", "read/write errors"};

std::span<const InjectedColumn> injected_of(const StreamingExportConfig& config) {
  if (!config.injected_columns) return {};
  return *config.injected_columns;
}

}  // namespace

Result<ExportResult> streaming_csv_export(const StreamingExportConfig& config,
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
  print_request_summary("🚀 Starting streaming CSV export", request, config.encryption_enabled);
  print_line(std::string("🔑 Password hash provided: ") + (config.password_hash ? "YES" : "NO"));

  FileExportProgress progress(app.events(), csv_texts.start_event, csv_texts.end_event);
  FileExportRun run;
  if (auto failed = prepare_file_export(request, app, progress, run)) return std::move(*failed);

  csv::Writer writer(*run.output, csv::WriterOptions{','});
  const std::span<const InjectedColumn> injected = injected_of(config);
  if (config.include_headers) {
    std::vector<std::string> header = csv_header_fields(run.lists, injected);
    for (const std::string& field : header) writer.write_field(field);
    if (auto written = writer.end_record(); !written)
      return export_step_failure("Failed to write headers", written.error(), 0, out_path);
    print_line("📝 Headers written: " + std::to_string(header.size()));
  }

  auto names = read_source_column_names(*run.reader, config.has_headers);
  if (!names) return fail_step("Failed to read headers", names.error());
  const SourceColumnIndex index = build_source_column_index(*names);
  CsvRecordBuilder builder(run.lists, injected, index);

  PartialOutputGuard guard(out_path);
  csv::Record record;
  std::vector<std::string_view> fields;
  std::vector<std::string_view> out;
  for (std::uint64_t r = 1;; ++r) {
    auto got = run.reader->read_record(record);
    if (!got) {
      print_line("⚠️ Error reading row " + std::to_string(r) + ": " + got.error());
      ++run.dropped;
      // Only the file itself fails a read here (field counts are free and
      // UTF-8 is checked below); its position is then unknown, so the rest
      // of the input is not trusted.
      break;
    }
    if (!*got) break;
    if (auto readable = record_fields(record, run.reader->line(), fields); !readable) {
      print_line("⚠️ Error reading row " + std::to_string(r) + ": " + readable.error());
      ++run.dropped;
      continue;
    }
    if (auto failed = builder.build(fields, run.hash_keys, run.encryption.cipher(), out)) {
      std::string message =
          std::string(failed->step) + " at row " + std::to_string(r) + ": " + failed->cause;
      return export_failure(std::move(message), std::move(failed->cause), run.written, out_path);
    }
    for (std::string_view field : out) writer.write_field(field);
    if (auto written = writer.end_record(); !written) {
      print_line("⚠️ Error writing row " + std::to_string(r) + ": " + written.error());
      ++run.dropped;
      continue;
    }
    ++run.written;
    progress.row_written(run.written);
  }

  if (auto flushed = writer.flush(); !flushed) {
    return export_step_failure("Failed to flush output file", flushed.error(), run.written,
                               out_path);
  }
  return complete_file_export(run, guard, progress, csv_texts, request);
}

}  // namespace dv::exports

/*
 * Runs one CSV-to-NDJSON export in a fixed order: the shared request summary, prepare_file_export,
 * the source header names, one NdjsonRowBuilder over the run's column lists, the row pipeline fed
 * by per-block formatters, then complete_file_export. The builder needs the header index, so the
 * headers are read first. The guard is armed only after the headers are read, so a failure up to
 * that point leaves whatever output preparation created.
 */
#include "export/ndjson_export.h"

#include "export/console.h"
#include "export/file_export.h"
#include "export/ndjson_layout.h"
#include "export/row_pipeline.h"

namespace dv::exports {
namespace {

constexpr FileExportTexts ndjson_texts{"Starting NDJSON export...", "NDJSON export completed",
                                       "✅ Streaming NDJSON export completed: ", " to NDJSON",
                                       "read/serialise/write errors"};

// One block's copy of the line builder.
class NdjsonRowFormatter final : public RowFormatter {
 public:
  // The builder is copied: build() changes the builder's own scratch buffers, and blocks are
  // formatted in parallel, so each block needs its own copy.
  NdjsonRowFormatter(const NdjsonRowBuilder& builder, const protect::HashKeys& keys,
                     const protect::ValueCipher* cipher)
      : builder_(builder), keys_(keys), cipher_(cipher) {}

  std::optional<RowFailure> format(std::span<const std::string_view> fields, std::uint64_t row,
                                   std::string& out) override {
    // On failure `out` may already hold part of the row; the pipeline cuts it back to the row's
    // start. The error keeps the bare cause, and the message adds the record number.
    if (auto cause = builder_.build(fields, keys_, cipher_, out)) {
      std::string message = "Failed to build NDJSON row " + std::to_string(row) + ": " + *cause;
      return RowFailure{std::move(message), std::move(*cause)};
    }
    // The line end is added only after a whole object was built.
    out.push_back('\n');
    return std::nullopt;
  }

 private:
  NdjsonRowBuilder builder_;
  // Refers to the run's keys, which live in the FileExportRun for the whole pipeline.
  const protect::HashKeys& keys_;
  const protect::ValueCipher* cipher_;
};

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

  auto names = read_source_column_names(*run.blocks, config.has_headers);
  // Answered as an error, not as an ExportResult. No guard exists yet, so the output file stays.
  if (!names) return fail_step("Failed to read headers", names.error());
  const SourceColumnIndex index = build_source_column_index(*names);
  std::span<const InjectedColumn> injected;
  // Without injected columns the span stays empty.
  if (config.injected_columns) injected = *config.injected_columns;
  const NdjsonRowBuilder builder(run.lists, injected, index, config.date_locale);

  // Armed from here on: any return before complete_file_export disarms it removes the output file,
  // even in append mode.
  PartialOutputGuard guard(out_path);
  // Called once for each pipeline block when the pool is built; it captures `builder` and `run` by
  // reference, so both must outlive run_export_rows.
  const RowFormatterFactory make_formatter = [&] {
    return std::make_unique<NdjsonRowFormatter>(builder, run.hash_keys, run.encryption.cipher());
  };
  if (auto failed = run_export_rows(run, progress, make_formatter, out_path))
    return std::move(*failed);
  return complete_file_export(run, guard, progress, ndjson_texts, request);
}

}  // namespace dv::exports

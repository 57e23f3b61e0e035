/*
 * Runs a CSV-to-CSV export. Shared file-export steps fill a FileExportRun, whose lists, blocks,
 * output, keys, encryption and delimiter this file uses. The code here writes the optional header
 * record and builds one CsvRecordBuilder over the source column names. It then hands the rows to
 * run_export_rows through a factory that gives each block its own CsvRowFormatter. Where the rules
 * keep the source's leading columns unchanged and add only injected columns, a comma-separated
 * record already in export form skips splitting and is copied with a precomputed suffix. A
 * PartialOutputGuard made before the rows removes the output unless complete_file_export keeps it.
 */
#include "export/csv_export.h"

#include "csv/record_text.h"
#include "export/console.h"
#include "export/csv_layout.h"
#include "export/file_export.h"
#include "export/row_pipeline.h"

namespace dv::exports {
namespace {

constexpr FileExportTexts csv_texts{"Starting export...", "Export completed",
                                    "✅ Streaming export completed: ", "", "read/write errors"};

// Records that go out as they came in: a comma-separated input whose rules
// take its first n columns unchanged and in order, then injected columns
// only. A record already in the export's form is then copied, followed by
// the injected fields, without being split and laid out again.
struct UnchangedCopy {
  std::size_t fields = 0;
  std::string suffix;  // the injected fields, each after its comma, and "\n"
};

// Answers none unless the input is comma-separated and the builder reports leading source fields;
// otherwise it records that count and builds the suffix once for the whole run.
std::optional<UnchangedCopy> unchanged_copy(const CsvRecordBuilder& builder, char delimiter,
                                            std::span<const InjectedColumn> injected,
                                            const csv::RecordText& layout) {
  auto leading = builder.leading_source_fields();
  if (delimiter != ',' || !leading) return std::nullopt;
  UnchangedCopy copy{*leading, {}};
  // Laid out behind a stand-in first field, which is then cut off.
  std::vector<std::string_view> fields{"x"};
  for (const InjectedColumn& c : injected) fields.emplace_back(c.value);
  layout.append(copy.suffix, fields);
  // Example: one injected value "A" lays out as "x,A\n" and becomes ",A\n"; with no injected
  // columns, "x\n" becomes "\n".
  copy.suffix.erase(0, 1);
  return copy;
}

// One block's copy of the record builder, laying its records out as CSV.
class CsvRowFormatter final : public RowFormatter {
 public:
  CsvRowFormatter(const CsvRecordBuilder& builder, const csv::RecordText& layout,
                  const protect::HashKeys& keys, const protect::ValueCipher* cipher,
                  const std::optional<UnchangedCopy>& copy)
      : builder_(builder), layout_(layout), keys_(keys), cipher_(cipher), copy_(copy) {}

  // Returning false makes the pipeline split the record and call format instead; that happens when
  // there is no copy plan or when record_is_in_export_form rejects the raw text for the leading
  // field count.
  bool format_unchanged(std::string_view raw, std::string& out) override {
    if (!copy_ || !record_is_in_export_form(raw, copy_->fields)) return false;
    out.append(raw);
    out.append(copy_->suffix);
    return true;
  }

  std::optional<RowFailure> format(std::span<const std::string_view> fields, std::uint64_t row,
                                   std::string& out) override {
    // The builder's failure becomes "{step} at row {row}: {cause}", for example "Encryption failed
    // at row 12: ...", and the cause is also kept on its own.
    if (auto failed = builder_.build(fields, keys_, cipher_, cells_)) {
      std::string message =
          std::string(failed->step) + " at row " + std::to_string(row) + ": " + failed->cause;
      return RowFailure{std::move(message), std::move(failed->cause)};
    }
    // quote_checks lets the layout skip the quoting test for hashes, encrypted values and tokens.
    layout_.append(out, cells_, builder_.quote_checks());
    return std::nullopt;
  }

 private:
  // Held by value, so each formatter has its own cells and scratch texts; the builder is not
  // thread-safe, and the blocks run on the data-parallel pool.
  CsvRecordBuilder builder_;
  const csv::RecordText& layout_;
  const protect::HashKeys& keys_;
  const protect::ValueCipher* cipher_;
  // Refers to the run's plan, a local of streaming_csv_export that outlives every formatter the
  // factory makes.
  const std::optional<UnchangedCopy>& copy_;
  // Reused for every record; its views point into builder_'s scratch texts and the record's fields
  // and hold only until the next format call.
  std::vector<std::string_view> cells_;
};

// An absent list reads as empty, so neither the header nor the records gain injected fields.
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
  // On failure prepare_file_export gives the ExportResult to answer; otherwise it has filled run
  // for every step below.
  if (auto failed = prepare_file_export(request, app, progress, run)) return std::move(*failed);

  const csv::RecordText layout(',');
  const std::span<const InjectedColumn> injected = injected_of(config);
  // The header comes from the rules alone, so it is written before any input record is read.
  if (config.include_headers) {
    std::vector<std::string> header = csv_header_fields(run.lists, injected);
    std::vector<std::string_view> fields(header.begin(), header.end());
    std::string text;
    layout.append(text, fields);
    if (auto written = run.output->write(text); !written)
      return export_step_failure("Failed to write headers", written.error(), 0, out_path);
    print_line("📝 Headers written: " + std::to_string(header.size()));
  }

  // A failure here is answered as an error text, the one outcome that is not an ExportResult.
  auto names = read_source_column_names(*run.blocks, config.has_headers);
  if (!names) return fail_step("Failed to read headers", names.error());
  const SourceColumnIndex index = build_source_column_index(*names);
  const CsvRecordBuilder builder(run.lists, injected, index);
  // Uses run.delimiter, the input's delimiter, so an input that is not comma-separated never takes
  // the copy path.
  const std::optional<UnchangedCopy> copy =
      unchanged_copy(builder, run.delimiter, injected, layout);

  // From here on, a failed run or a dropped record removes the output file; only
  // complete_file_export can keep it.
  PartialOutputGuard guard(out_path);
  // Each call gives a new formatter that copies the builder and refers to the layout, the keys,
  // the cipher and the copy plan; all of these are locals that outlive run_export_rows.
  const RowFormatterFactory make_formatter = [&] {
    return std::make_unique<CsvRowFormatter>(builder, layout, run.hash_keys,
                                             run.encryption.cipher(), copy);
  };
  if (auto failed = run_export_rows(run, progress, make_formatter, out_path))
    return std::move(*failed);
  return complete_file_export(run, guard, progress, csv_texts, request);
}

}  // namespace dv::exports

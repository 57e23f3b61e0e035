/*
 * Holds the steps shared by file exports. prepare_file_export checks the input, counts its rows,
 * sets up encryption, opens output and input, builds the column lists and fetches hash keys,
 * filling a FileExportRun in that order. read_source_column_names, record_fields and trim_fields
 * turn records into trimmed field views. record_is_in_export_form tells whether a raw record
 * already has the written CSV form. complete_file_export ends a run: it flushes, either keeps or
 * removes the output through the guard, and builds the result.
 */
#include "export/file_export.h"

#include <sys/stat.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "csv/line_count.h"
#include "csv/utf8_check.h"
#include "export/console.h"
#include "protect/text_rules.h"

namespace dv::exports {

// Any other text, including an empty or multi-character one, falls back to ','.
char input_delimiter(std::string_view text) {
  if (text.size() == 1 && (text[0] == ',' || text[0] == ';' || text[0] == '\t' || text[0] == '|'))
    return text[0];
  return ',';
}

// Leaves encryption_key_info empty.
ExportResult export_failure(std::string message, std::string error, std::uint64_t written,
                            const std::string& output_file_path) {
  ExportResult r;
  r.success = false;
  r.message = std::move(message);
  r.total_rows_processed = written;
  r.output_file_path = output_file_path;
  r.error = std::move(error);
  return r;
}

// The message is built from `cause` before `cause` is moved into the error field.
ExportResult export_step_failure(std::string_view step, std::string cause, std::uint64_t written,
                                 const std::string& output_file_path) {
  std::string message = fail_step(step, cause).text;
  return export_failure(std::move(message), std::move(cause), written, output_file_path);
}

void print_request_summary(std::string_view title, const FileExportRequest& request,
                           const std::optional<bool>& encryption_enabled) {
  std::size_t imported = 0;
  std::size_t pseudonymised = 0;
  for (const ColumnConfig& rule : request.columns) {
    imported += rule.should_import ? 1 : 0;
    pseudonymised += rule.should_pseudonymize ? 1 : 0;
  }
  print_line(title);
  print_line("📁 Input: " + request.input_file_path);
  print_line("📁 Output: " + request.output_file_path);
  print_line("📊 Columns: " + std::to_string(request.columns.size()) + " (import: " +
             std::to_string(imported) + ", pseudonymize: " + std::to_string(pseudonymised) + ")");
  std::string enabled = !encryption_enabled ? "not given" : *encryption_enabled ? "true" : "false";
  print_line("🔐 Encryption enabled: " + enabled);
}

// Returns nullopt when every step succeeded and `run` is filled; any returned value is the failure
// to answer, always with 0 rows written. A missing input fails before the start event is sent;
// every later failure comes after it.
std::optional<ExportResult> prepare_file_export(const FileExportRequest& request,
                                                const AppHandle& app, FileExportProgress& progress,
                                                FileExportRun& run) {
  const std::string& out_path = request.output_file_path;
  struct stat info {};
  // The input's device and inode are kept in `info` for the same-file check below.
  if (::stat(request.input_file_path.c_str(), &info) != 0) {
    return export_failure("Input file not found", "Input file not found", 0, out_path);
  }
  const char delimiter = input_delimiter(request.delimiter);

  progress.start();
  auto total = csv::count_file_lines(request.input_file_path, request.has_headers);
  if (!total) return export_step_failure("Failed to count rows", total.error(), 0, out_path);
  progress.set_total(*total);
  print_line("📊 Total rows to process: " + std::to_string(*total));

  auto encryption = set_up_run_encryption(app.paths(), request.keys,
                                          has_token_pseudonymised_column(request.columns));
  if (!encryption)
    return export_step_failure(encryption_setup_step, encryption.error(), 0, out_path);
  run.encryption = std::move(*encryption);

  // Truncating the input, or appending to it while reading it, would lose
  // the source; the request is refused before the output is touched.
  struct stat out_info {};
  // A missing output fails stat and passes. A match on device and inode catches the input reached
  // through another path or a link.
  if (::stat(out_path.c_str(), &out_info) == 0 && out_info.st_dev == info.st_dev &&
      out_info.st_ino == info.st_ino) {
    return export_step_failure("Failed to create output file", std::string(same_file_cause), 0,
                               out_path);
  }
  auto output = ExportOutputFile::open(out_path, request.append);
  if (!output)
    return export_step_failure("Failed to create output file", output.error(), 0, out_path);
  run.output.emplace(std::move(*output));

  auto input = csv::FileSource::open(request.input_file_path);
  if (!input) return export_step_failure("Failed to open input file", input.error(), 0, out_path);
  run.input = std::make_unique<csv::FileSource>(std::move(*input));
  // Any number of fields per record; UTF-8 is checked by the export itself,
  // so that the first record's field count is known even when its text is
  // not UTF-8.
  run.delimiter = delimiter;
  run.blocks = std::make_unique<csv::BlockReader>(*run.input, delimiter, true);

  run.lists = build_column_lists(request.columns);
  // The pseudonymisation key is wanted on the same condition as the encryption; the anonymisation
  // key is wanted only when some imported rule is anonymised.
  auto hash_keys =
      obtain_hash_keys(app.paths(), request.keys, has_token_pseudonymised_column(request.columns),
                       !run.lists.anonymised.empty());
  if (!hash_keys) return export_step_failure(hash_keys_step, hash_keys.error(), 0, out_path);
  run.hash_keys = std::move(*hash_keys);
  return std::nullopt;
}

// The first record is read in either case. Without headers only its field count is used: 3 fields
// give "column_0" to "column_2".
Result<std::vector<std::string>> read_source_column_names(csv::BlockReader& reader,
                                                          bool has_headers) {
  csv::Record record;
  auto first = reader.first_record(record, has_headers);
  if (!first) return first.take_error();
  if (!has_headers) return default_csv_column_names(0, record.size());
  std::vector<std::string> names;
  names.reserve(record.size());
  for (std::size_t i = 0; i < record.size(); ++i) {
    names.emplace_back(protect::trim_whitespace(record[i]));
  }
  return names;
}

namespace {

// Only ASCII white space and non-ASCII bytes (which may begin a Unicode
// space) at either end send a field to the full trim.
bool may_need_trim(unsigned char c) { return c <= ' ' || c >= 0x80; }

}  // namespace

// Fills `fields` with views into the record's buffer, so they hold only while `record` is
// unchanged. Only fields whose end bytes may need it go through the full trim.
Status record_fields(const csv::Record& record, std::uint64_t line,
                     std::vector<std::string_view>& fields) {
  fields.clear();
  // The fields lie back to back in one buffer, so one check covers them all;
  // only a faulty record is gone through field by field to name the field.
  // A field that starts with a continuation byte would only look valid
  // joined to the one before it.
  const std::string_view bytes = record.bytes();
  const std::span<const std::size_t> ends = record.ends();
  bool valid = csv::is_utf8(bytes);
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    std::string_view field(bytes.data() + begin, end - begin);
    begin = end;
    if (!field.empty()) {
      auto front = static_cast<unsigned char>(field.front());
      valid = valid && (front & 0xC0) != 0x80;
      if (may_need_trim(front) || may_need_trim(static_cast<unsigned char>(field.back())))
        field = protect::trim_whitespace(field);
    }
    fields.push_back(field);
  }
  if (!valid) {
    // Stops at the first field that is invalid on its own, and never passes the last field. For
    // fields "a", "\xFF", "b" it reports field 1 (counted from zero).
    std::size_t bad = 0;
    while (bad + 1 < record.size() && csv::is_utf8(record[bad])) ++bad;
    return fail("invalid UTF-8 in field " + std::to_string(bad) + " of the record on line " +
                std::to_string(line));
  }
  return ok();
}

// Applies record_fields' trimming to fields that are already split, without the UTF-8 check. The
// views point into the split's text.
void trim_fields(std::span<const std::string_view> split, std::vector<std::string_view>& fields) {
  fields.clear();
  for (std::string_view field : split) {
    if (!field.empty() && (may_need_trim(static_cast<unsigned char>(field.front())) ||
                           may_need_trim(static_cast<unsigned char>(field.back()))))
      field = protect::trim_whitespace(field);
    fields.push_back(field);
  }
}

namespace {

// The first ',' or '"' in [p, end), or end: sixteen bytes a step, since a
// record's fields are gone through one after the other.
const char* find_comma_or_quote(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Bit i of the mask is set where byte i is a comma or a quote, so the count of trailing zeros
    // is the first match. The byte loop below covers the last fewer-than-16 bytes and builds
    // without SSE2.
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != ',' && *p != '"') ++p;
  return p;
}

// A field's text that record_fields would trim.
bool trims(std::string_view text) {
  if (text.empty()) return false;
  if (!may_need_trim(static_cast<unsigned char>(text.front())) &&
      !may_need_trim(static_cast<unsigned char>(text.back())))
    return false;
  return protect::trim_whitespace(text).size() != text.size();
}

}  // namespace

// True only when `raw` is valid UTF-8, splits on ',' into exactly `field_count` fields, quotes
// just the fields that contain a comma, CR, LF or quote, and has nothing to trim.
bool record_is_in_export_form(std::string_view raw, std::size_t field_count) {
  if (!csv::is_utf8(raw)) return false;
  const char* p = raw.data();
  const char* const end = p + raw.size();
  std::size_t fields = 0;
  for (;;) {
    // Counting before parsing rejects a record as soon as an extra field begins.
    if (++fields > field_count) return false;
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (left > 0 && *p == '"') {
      const char* content = p + 1;
      const char* c = content;
      bool must_quote = false;
      for (;;) {
        const void* found = std::memchr(c, '"', static_cast<std::size_t>(end - c));
        if (found == nullptr) return false;  // unterminated
        const char* q = static_cast<const char*>(found);
        // Stays set across the pieces between doubled quotes, so a comma anywhere in the content
        // counts.
        must_quote = must_quote ||
                     std::memchr(c, ',', static_cast<std::size_t>(q - c)) != nullptr ||
                     std::memchr(c, '\n', static_cast<std::size_t>(q - c)) != nullptr ||
                     std::memchr(c, '\r', static_cast<std::size_t>(q - c)) != nullptr;
        if (q + 1 < end && q[1] == '"') {
          must_quote = true;
          c = q + 2;
          continue;
        }
        // A quoted field that never needed quoting is not minimal: "\"ab\"" fails while "\"a,b\""
        // passes.
        if (!must_quote || trims(std::string_view(content, static_cast<std::size_t>(q - content))))
          return false;
        p = q + 1;
        break;
      }
      if (p != end && *p != ',') return false;  // `"ab"c` reads as abc
    } else {
      const char* d = find_comma_or_quote(p, end);
      if (d != end && *d == '"') return false;  // a quote inside an unquoted field
      if (trims(std::string_view(p, static_cast<std::size_t>(d - p)))) return false;
      p = d;
    }
    // A trailing comma comes back with p at end, so "a," counts an empty second field. An empty
    // `raw` is one empty field.
    if (p == end) break;
    ++p;  // the comma
  }
  return fields == field_count;
}

// The order is: a recorded write error, then the final flush, then the end event and the
// completion line, then the dropped-row check. The end event is sent even when dropped rows later
// make the run fail.
ExportResult complete_file_export(FileExportRun& run, PartialOutputGuard& guard,
                                  FileExportProgress& progress, const FileExportTexts& texts,
                                  const FileExportRequest& request) {
  const std::string& out_path = request.output_file_path;
  if (run.write_error) {
    guard.remove_partial_output();
    return export_step_failure("Failed to flush output file", *run.write_error, run.written,
                               out_path);
  }
  if (auto finished = run.output->finish(); !finished) {
    guard.remove_partial_output();
    return export_step_failure("Failed to flush output file", finished.error(), run.written,
                               out_path);
  }
  progress.finish(run.written);
  print_line(std::string(texts.completed_prefix) + std::to_string(run.written) + " rows processed");
  // Dropped rows turn a flushed, complete file into a failure, and the output is removed.
  if (run.dropped > 0) {
    guard.remove_partial_output();
    std::string dropped = std::to_string(run.dropped);
    return export_failure("Export INCOMPLETE: " + dropped + " row(s) dropped due to " +
                              std::string(texts.dropped_causes) + "; " +
                              std::to_string(run.written) +
                              " written. The output is missing data and must not be uploaded.",
                          dropped + " rows dropped during export", run.written, out_path);
  }
  // The output is kept only on this path; every earlier return removes it.
  guard.keep_partial_output();
  ExportResult r;
  r.success = true;
  r.message = "Successfully exported " + std::to_string(run.written) + " rows" +
              std::string(texts.success_suffix);
  r.total_rows_processed = run.written;
  r.output_file_path = out_path;
  // Present only when a token-pseudonymised column caused encryption to be set up.
  r.encryption_key_info = run.encryption.key_info;
  return r;
}

}  // namespace dv::exports

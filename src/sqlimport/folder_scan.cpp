/*
 * Walks a folder tree recursively and picks the files whose extension is .csv in any letter case.
 * Each one is analysed through inspect's analyze_csv_file and collected as a CsvFileInfo with its
 * delimiter, columns, row estimate and table name. scan_level calls itself for each directory and
 * calls process_file for each CSV file; the shared result vector is passed down by reference to
 * every level. The two scan kinds differ only in how the delimiter is chosen and in their console
 * wording. scan_csv_folder checks that the root exists and then runs the task kind.
 */
#include "sqlimport/folder_scan.h"

#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <system_error>

#include "core/utf8.h"
#include "inspect/csv_analysis.h"
#include "inspect/delimiter_detection.h"
#include "sqlimport/import_console.h"
#include "sqlimport/names.h"

namespace dv::sqlimport {
namespace fs = std::filesystem;
namespace {

// The task kind may read each file to detect its delimiter; the import kind only uses the caller's
// delimiter.
enum class ScanKind { task, import };

std::string path_text(const fs::path& p) { return utf8::lossy_utf8(p.string()); }

// The extension must be exactly four bytes, so ".csv", ".CSV" and ".Csv" match, while ".csvx" does
// not. Only ASCII letters are lowered.
bool is_csv_file(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() != 4) return false;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == ".csv";
}

// The whole file when it is valid UTF-8; none when it cannot be read, is
// not UTF-8 or does not fit in memory.
std::optional<std::string> read_utf8_file(const fs::path& p) {
  try {
    // Binary mode keeps "\r" bytes so the text reaches detection unchanged; detection strips them
    // itself.
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is expected here, so only bad() counts as a read error.
    if (in.bad()) return std::nullopt;
    if (!utf8::is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

void process_file(ScanKind kind, const ScanOptions& o, const fs::path& path,
                  std::vector<CsvFileInfo>& found) {
  CsvFileInfo info;
  info.file_name = path.has_filename() ? path_text(path.filename()) : std::string();
  info.file_path = path_text(path);
  // The fallback is a comma when the caller gave no delimiter. It is used when detection is off
  // and also when the file cannot be read as UTF-8.
  const std::string fallback = o.delimiter.value_or(",");
  inspect::CsvAnalysisRequest request;
  request.file_path = path.string();
  request.has_headers = true;
  request.preview_rows = o.sample_rows.value_or(100);
  if (kind == ScanKind::task) {
    if (o.auto_detect.value_or(true)) {
      auto text = read_utf8_file(path);
      info.detected_delimiter = text ? detect_file_delimiter(*text) : fallback;
      // Confidence is 0.8 whenever detection was requested, including when the file was unreadable
      // and the fallback was taken.
      info.delimiter_confidence = 0.8;
    } else {
      info.detected_delimiter = fallback;
      info.delimiter_confidence = 1.0;
    }
    request.delimiter = info.detected_delimiter;
  } else {
    info.detected_delimiter = fallback;
    info.delimiter_confidence = 1.0;
    // In the import kind the analysis gets the caller's delimiter as given, possibly none, while
    // the reported delimiter is the fallback.
    request.delimiter = o.delimiter;
  }
  auto analysis = inspect::analyze_csv_file(request);
  // A failed analysis only drops this file, with a warning; the caller goes on with the next
  // entry.
  if (!analysis) {
    say(std::string(kind == ScanKind::task ? "⚠️ Failed to preview CSV file "
                                           : "⚠️ Failed to analyze CSV file ") +
        info.file_name + ": " + analysis.error());
    return;
  }
  info.estimated_rows = analysis->total_rows;
  info.columns = std::move(analysis->columns);
  // The table name is computed against the scan root, not the current folder, so the names of
  // sub-folders become part of the table name.
  info.table_name = table_name_for_csv(path, o.root);
  found.push_back(info);
  if (kind == ScanKind::task) {
    say("✅ Found CSV: " + info.file_name + " -> table: " + info.table_name);
  } else {
    say("✅ Analyzed CSV: " + info.file_name + " -> table: " + info.table_name + " (" +
        std::to_string(info.columns.size()) + " columns, " + std::to_string(info.estimated_rows) +
        " rows)");
  }
}

Status scan_level(ScanKind kind, const ScanOptions& o, const fs::path& folder,
                  std::vector<CsvFileInfo>& found) {
  std::error_code ec;
  // The error_code overloads turn an unreadable folder into a failure instead of an exception.
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("Failed to read directory " + path_text(folder) + ": " + ec.message());
  for (const fs::directory_iterator end; it != end;) {
    const fs::path path = it->path();
    std::error_code kind_ec;
    // The error from is_directory is ignored, so an entry whose type cannot be read is treated as
    // a non-directory and then tested as a CSV file.
    if (fs::is_directory(path, kind_ec)) {
      // A sub-folder failure is only reported. Entries it had already appended stay in the list,
      // and the loop continues with the next entry.
      if (auto sub = scan_level(kind, o, path, found); !sub) {
        say("⚠️ Failed to scan subdirectory " + path_text(path) + ": " + sub.error());
      }
    } else if (is_csv_file(path)) {
      process_file(kind, o, path, found);
    }
    // A failed step to the next entry ends this level with a failure; what this level appended
    // stays in the list.
    it.increment(ec);
    if (ec) return fail("Failed to read directory entry: " + ec.message());
  }
  return ok();
}

}  // namespace

// Joins up to the first ten lines with "\n" and passes that sample to inspect::detect_delimiter,
// answering its single character as a string. For example, "a;b\r\nc;d\r\n" gives the sample
// "a;b\nc;d".
std::string detect_file_delimiter(std::string_view text) {
  std::string sample;
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (lines < 10 && pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Only a line ended by "\n" loses a trailing "\r"; a last line with no newline keeps it.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lines > 0) sample += '\n';
    sample += line;
    ++lines;
    // Without this break, pos would become npos + 1, which wraps to 0, and reading would restart
    // from the beginning of the text.
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::string(1, inspect::detect_delimiter(sample));
}

Status scan_folder_task(const ScanOptions& options, const fs::path& folder,
                        std::vector<CsvFileInfo>& found) {
  return scan_level(ScanKind::task, options, folder, found);
}

Status scan_folder_for_import(const ScanOptions& options, const fs::path& folder,
                              std::vector<CsvFileInfo>& found) {
  return scan_level(ScanKind::import, options, folder, found);
}

Result<std::vector<CsvFileInfo>> scan_csv_folder(const std::string& folder_path,
                                                 const std::optional<std::string>& delimiter,
                                                 std::optional<bool> auto_detect,
                                                 std::optional<std::uint64_t> sample_rows) {
  say("🔍 Scanning folder and subfolders for CSV files: " + folder_path);
  std::error_code ec;
  const auto status = fs::status(folder_path, ec);
  // A status error and a missing path both give "Folder does not exist". A path that names a file
  // passes this check and then fails when the directory iterator opens it.
  if (ec || !fs::exists(status)) return fail("Folder does not exist");
  ScanOptions options{folder_path, delimiter, auto_detect, sample_rows};
  std::vector<CsvFileInfo> found;
  // Always runs the task kind, so delimiter detection applies unless auto_detect is false.
  if (auto scanned = scan_folder_task(options, folder_path, found); !scanned) {
    return scanned.take_error();
  }
  say("📊 Found " + std::to_string(found.size()) + " CSV files (including subfolders)");
  return found;
}

}  // namespace dv::sqlimport

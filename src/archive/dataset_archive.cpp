/*
 * Builds a gzip-compressed tar of a dataset's NDJSON export files, then deletes those files. It
 * first checks that every input exists, that every member name stays under the dataset folder, and
 * that the target is not one of the inputs. Bytes then flow from TarWriter through GzipWriter into
 * an ArchiveFile: schema.json first, then each file under the dataset folder. The writers are
 * finished innermost first, and the file is synced, closed and renamed into place. An early return
 * leaves the ArchiveFile destructor to remove the temporary file. Every failure comes back as an
 * ArchiveResult with success false and an error text.
 */
#include "archive/dataset_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_file.h"
#include "archive/console.h"
#include "archive/dataset_schema.h"
#include "archive/gzip_writer.h"
#include "archive/tar_writer.h"

namespace dv::archive {
namespace {

// Closes the export file being copied on every way out.
class InputFile {
 public:
  explicit InputFile(int fd) : fd_(fd) {}
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A member name must stay under the dataset's folder on every extractor,
// Windows ones included, so both separators split it.
bool safe_member_name(std::string_view name) {
  // A NUL would cut the name short for C-level readers, so it is rejected along with empty names.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find_first_of("/\\", start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
    // Examples: "ds/a.ndjson" passes. "ds/../x" and "ds\a\..\b" fail on "..". "ds//a" and the
    // trailing "ds/" fail on an empty part.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::uint64_t whole_seconds(std::int64_t seconds) {
  // Times before the epoch are clamped to 0, since the header field is unsigned.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t now_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return whole_seconds(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// Each message in double quotes with its backslashes and quotes escaped,
// the list in square brackets.
std::string quoted_list(const std::vector<std::string>& messages) {
  std::string out = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : messages[i]) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

struct Failure {
  ArchiveResult& result;
  // The returned copy keeps archive_path and the files_included count reached so far.
  ArchiveResult operator()(std::string message) const {
    result.success = false;
    result.error = std::move(message);
    return result;
  }
};

void delete_export_files(const std::vector<NdjsonFileEntry>& files) {
  // Deletion failures are printed and collected but never change the archive's success.
  print_line("🧹 Cleaning up individual files after archiving...");
  std::vector<std::string> messages;
  for (const auto& file : files) {
    if (::unlink(file.file_path.c_str()) == 0) {
      print_line("✅ Deleted " + file.file_path);
      continue;
    }
    // Example: a missing file gives "Failed to delete x.ndjson: No such file or directory (os
    // error 2)".
    std::string message = "Failed to delete " + file.file_path + ": " + os_error_text(errno);
    print_line("⚠️  " + message);
    messages.push_back(std::move(message));
  }
  if (!messages.empty()) {
    print_line("⚠️  Some files could not be deleted: " + quoted_list(messages));
  }
}

}  // namespace

ArchiveResult create_dataset_archive(const DatasetArchiveConfig& config) {
  ArchiveResult result;
  result.archive_path = config.archive_path;
  const Failure failed{result};
  const auto& files = config.ndjson_files;

  print_line("📦 Creating dataset archive: " + config.archive_path);
  print_line("📁 Dataset: " + config.dataset_name);
  print_line("📄 Files to include: " + std::to_string(files.size()));

  // Every input is checked with stat before anything is created, so a missing file fails without
  // leaving a temporary file.
  std::vector<struct stat> infos(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::stat(files[i].file_path.c_str(), &infos[i]) != 0) {
      return failed("NDJSON file not found: " + files[i].file_path);
    }
  }
  const std::string folder = config.dataset_name + "/";
  for (const auto& name : [&] {
         std::vector<std::string> names{folder + "schema.json"};
         for (const auto& file : files) names.push_back(folder + file.entry_name);
         return names;
       }()) {
    // The generated schema.json name is checked too, because dataset_name alone could make it
    // unsafe.
    if (!safe_member_name(name)) return failed("Unsafe name inside the archive: " + name);
  }
  // Writing over one of the inputs would destroy it, then the clean-up
  // would delete the archive itself.
  struct stat target {};
  if (::stat(config.archive_path.c_str(), &target) == 0) {
    for (const auto& info : infos) {
      // Matching device and inode also catches a target that is a hard link or symbolic link to an
      // input.
      if (info.st_dev == target.st_dev && info.st_ino == target.st_ino) {
        return failed("Archive path is one of the files to include: " + config.archive_path);
      }
    }
  }

  auto file = ArchiveFile::create(config.archive_path);
  if (!file) return failed("Failed to create archive file: " + file.error());
  GzipWriter gzip(*file);
  if (auto st = gzip.open(); !st) return failed("Failed to create archive file: " + st.error());
  // TarWriter writes into gzip, which writes into the ArchiveFile; the ArchiveFile must outlive
  // both writers.
  TarWriter tar(gzip);

  const std::string schema_text =
      serialize_dataset_schema(build_dataset_schema(config.dataset_name, files));
  TarEntryHeader schema_header;
  schema_header.name = folder + "schema.json";
  schema_header.size = schema_text.size();
  schema_header.mode = 0644;
  schema_header.mtime = now_seconds();
  // In the ustar format, a NUL type and '0' both mean a regular file.
  schema_header.type = '\0';
  schema_header.write_ids = false;
  if (auto st = tar.add_entry(schema_header, schema_text); !st) {
    return failed("Failed to add schema.json to archive: " + st.error());
  }
  print_line("✅ Added schema.json to archive");

  for (const auto& entry : files) {
    int fd = ::open(entry.file_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed("Failed to open " + entry.file_path + ": " + os_error_text(errno));
    InputFile input(fd);
    const std::string add_step = "Failed to add " + entry.entry_name + " to archive: ";
    // The header comes from the open file, so it matches the bytes copied.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return failed(add_step + os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return failed(add_step + "not a regular file");
    TarEntryHeader header;
    header.name = folder + entry.entry_name;
    header.size = static_cast<std::uint64_t>(info.st_size);
    // Example: mode 0400 gives 0444, and 0600 gives 0644; only the presence of some write bit is
    // kept.
    header.mode = (info.st_mode & 0222) == 0 ? 0444 : 0644;
    header.mtime = whole_seconds(info.st_mtim.tv_sec);
    header.type = '0';
    if (auto st = tar.add_file(header, fd); !st) return failed(add_step + st.error());
    // The count rises only after a file has been added in full.
    ++result.files_included;
    print_line("✅ Added " + entry.entry_name + " to archive");
  }

  // The tar end blocks must go through gzip before gzip writes its trailer, and both must come
  // before the file is synced and closed.
  if (auto st = tar.finish(); !st) return failed("Failed to finalize tar archive: " + st.error());
  if (auto st = gzip.finish(); !st) {
    return failed("Failed to finalize gzip compression: " + st.error());
  }
  if (auto st = file->close(); !st) {
    return failed("Failed to finalize gzip compression: " + st.error());
  }
  // Until this rename succeeds, the destructor removes the temporary file and the target path is
  // left untouched.
  if (auto st = file->publish(); !st) {
    return failed("Failed to move archive into place: " + st.error());
  }
  print_line("✅ Archive created successfully: " + config.archive_path + " (" +
             std::to_string(result.files_included) + " files)");

  // Deleting the sources only after the publish means both the archive and its sources are never
  // gone at once.
  delete_export_files(files);
  result.success = true;
  result.error.reset();
  return result;
}

}  // namespace dv::archive

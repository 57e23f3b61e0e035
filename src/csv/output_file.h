// OutputFile: a file that appears under its name only once it is complete.
//
// create() makes a temporary file beside the target (same folder, so the
// final rename stays on one file system); the target is untouched until
// commit() flushes the data to disk and renames the temporary file over it.
// Dropping an OutputFile that was not committed removes the temporary file,
// so a failed run leaves neither a partial file nor a damaged earlier one.
// Move-only; one owner; not thread-safe.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "csv/byte_io.h"

namespace dv::csv {

class OutputFile {
 public:
  // Fails with the system's error text.
  static Result<OutputFile> create(const std::filesystem::path& target);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes into the temporary file; valid while this object lives.
  ByteSink& sink() { return sink_; }
  const std::filesystem::path& temporary_path() const { return temp_; }

  // Syncs, closes and renames into place; after a failure the temporary
  // file is removed. Call once, after the last write has been flushed.
  Status commit();

 private:
  OutputFile(int fd, std::filesystem::path target, std::filesystem::path temp)
      : fd_(fd), sink_(fd), target_(std::move(target)), temp_(std::move(temp)) {}
  void discard() noexcept;

  int fd_ = -1;
  FdSink sink_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
};

}  // namespace dv::csv

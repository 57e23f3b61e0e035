// The output file of a database export: created (or truncated) at the
// requested path, written through one 4 MiB buffer, and removed again
// unless the run keeps it.
//
// A run that fails after creating its file must not leave a partial export
// that could be packed and uploaded as if complete, so the file is deleted
// when the ExportOutput is dropped without keep(). Writes larger than the
// free buffer space go out in one system call. Failures are the system's
// error text ("No space left on device (os error 28)"). Also a csv::ByteSink
// whose flush() only passes the CSV writer's bytes on. One owner; not
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "csv/byte_io.h"

namespace dv::db_export {

class ExportOutput final : public csv::ByteSink {
 public:
  static constexpr std::size_t buffer_bytes = 4 * 1024 * 1024;

  static Result<ExportOutput> create(const std::string& path);

  ExportOutput(ExportOutput&& other) noexcept;
  ExportOutput& operator=(ExportOutput&&) = delete;
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;
  ~ExportOutput() override;

  Status write(std::string_view bytes) override;
  Status flush() override { return ok(); }

  // Writes out the buffer and closes the file; the file then stays.
  Status finish();

 private:
  ExportOutput(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    buffer_.reserve(buffer_bytes);
  }
  Status write_all(std::string_view bytes);

  int fd_ = -1;
  std::string path_;  // empty once kept
  std::string buffer_;
};

}  // namespace dv::db_export

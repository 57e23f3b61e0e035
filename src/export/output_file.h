// ExportOutputFile: the file an export writes, behind a buffer (8 KiB for
// the file exports; a caller may ask for another size).
//
// open() creates the file or truncates it, or with `append` opens it for
// appending (created when missing; the existing bytes are neither read nor
// changed). Writes collect in the buffer and reach the file when it fills;
// a write at least as large as the buffer goes straight through.
// finish() writes out what is buffered and closes the file, reporting the
// first failure; a file dropped without finish() is closed silently (its
// removal is the PartialOutputGuard's job). Failures carry the system's
// error text. Move-only; one writer per run; not thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "csv/byte_io.h"

namespace dv::exports {

class ExportOutputFile final : public csv::ByteSink {
 public:
  static constexpr std::size_t default_buffer_bytes = 8 * 1024;

  static Result<ExportOutputFile> open(const std::filesystem::path& path, bool append,
                                       std::size_t buffer_bytes = default_buffer_bytes);

  ExportOutputFile(ExportOutputFile&& other) noexcept;
  ExportOutputFile& operator=(ExportOutputFile&& other) noexcept;
  ExportOutputFile(const ExportOutputFile&) = delete;
  ExportOutputFile& operator=(const ExportOutputFile&) = delete;
  ~ExportOutputFile() override;

  Status write(std::string_view bytes) override;
  // Writes out the buffer; the file stays open.
  Status flush() override;
  Status finish();

 private:
  ExportOutputFile(int fd, std::size_t buffer_bytes);
  Status write_through(std::string_view bytes);

  int fd_ = -1;
  std::size_t buffer_bytes_;
  std::string buffer_;
};

}  // namespace dv::exports

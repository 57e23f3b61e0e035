// ExportOutputFile: the file an export writes, behind an 8 KiB buffer.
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
  static constexpr std::size_t buffer_bytes = 8 * 1024;

  static Result<ExportOutputFile> open(const std::filesystem::path& path, bool append);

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
  explicit ExportOutputFile(int fd);
  Status write_through(std::string_view bytes);

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace dv::exports

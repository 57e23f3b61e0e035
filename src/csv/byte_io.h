// Byte sources and sinks under the CSV reader and writer.
//
// A source hands out the next bytes of an input, a sink takes the bytes of
// an output; both report failures as the system's error text. FileSource
// owns its descriptor and closes it when dropped; FdSink writes to a
// descriptor owned elsewhere (an OutputFile); StringSource reads a
// caller-owned buffer and StringSink appends to its own string (tests, small
// in-memory jobs). One user at a time; not thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dv::csv {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills the front of `buffer`; 0 means end of input.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes` or fails.
  virtual Status write(std::string_view bytes) = 0;
  virtual Status flush() = 0;
};

// The text of errno `code` as the system words it.
std::string system_error_text(int code);

class FileSource final : public ByteSource {
 public:
  // Fails with the system's error text.
  static Result<FileSource> open(const std::filesystem::path& path);
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&& other) noexcept;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  Result<std::size_t> read(std::span<char> buffer) override;
  int fd() const { return fd_; }

 private:
  explicit FileSource(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Writes to a descriptor it does not own (the owner keeps it open longer).
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override;
  Status flush() override { return ok(); }

 private:
  int fd_;
};

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  Result<std::size_t> read(std::span<char> buffer) override;

 private:
  std::string_view text_;
};

class StringSink final : public ByteSink {
 public:
  Status write(std::string_view bytes) override {
    text_.append(bytes);
    return ok();
  }
  Status flush() override { return ok(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace dv::csv

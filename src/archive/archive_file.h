// ArchiveFile: the archive being written, kept under a temporary name
// beside its target until it is complete, so that no partial archive ever
// stands at the target path.
//
// create() makes the temporary file (exclusive, in the target's folder);
// write() writes every byte or fails; close() flushes it to disk and
// closes it; publish() renames it over the target. An object destroyed
// before publish() removes its temporary file. Errors are operating-system
// texts ("message (os error N)"). One owner, not thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "core/result.h"

namespace dv::archive {

class ArchiveFile {
 public:
  static Result<ArchiveFile> create(std::string target);

  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ArchiveFile(const ArchiveFile&) = delete;
  ~ArchiveFile();

  Status write(std::span<const unsigned char> bytes);
  Status close();
  Status publish();

  const std::string& temporary_path() const { return temporary_; }

 private:
  ArchiveFile(std::string target, std::string temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool published_ = false;
};

}  // namespace dv::archive

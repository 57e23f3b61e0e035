// GzipWriter: one gzip member (RFC 1952) written onto an ArchiveFile:
// a plain header (no name, comment or extra field, MTIME 0, XFL 0, OS 255),
// deflate data at level 6 and the CRC-32/size trailer.
//
// Input is compressed as it arrives through a fixed output buffer, so
// memory stays bounded whatever is written. finish() writes the remaining
// data and the trailer; until it succeeds the member is incomplete. After a
// failure every further call fails. Errors are zlib's or the file's texts.
// Borrows the file; one owner, not thread-safe.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

#include "archive/archive_file.h"
#include "core/result.h"

namespace dv::archive {

class GzipWriter {
 public:
  explicit GzipWriter(ArchiveFile& out);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  Status open();
  Status write(std::span<const unsigned char> bytes);
  Status finish();

 private:
  Status deflate_input(int flush);
  Status remember(Status status);

  ArchiveFile& out_;
  z_stream stream_{};
  bool initialised_ = false;
  bool done_ = false;  // after a failure or the trailer
  std::uint32_t crc_ = 0;
  std::uint32_t input_size_ = 0;  // modulo 2^32, as the trailer holds it
  std::vector<unsigned char> buffer_;
};

}  // namespace dv::archive

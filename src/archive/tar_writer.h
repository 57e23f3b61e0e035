// TarWriter: a GNU tar stream written into a GzipWriter.
//
// add_entry appends an entry whose data is in memory (the schema);
// add_file streams an open file of known size into the stream through a
// fixed buffer, never holding it whole; finish() writes the two zero
// blocks that end the stream. Errors are the writer's, the file's or the
// operating system's texts. Borrows the gzip writer; not thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/gzip_writer.h"
#include "archive/tar_header.h"
#include "core/result.h"

namespace dv::archive {

class TarWriter {
 public:
  explicit TarWriter(GzipWriter& out) : out_(out) {}

  Status add_entry(const TarEntryHeader& header, std::string_view data);
  // Copies exactly header.size bytes from `fd` (read from its current
  // position); a file that ends sooner fails the entry.
  Status add_file(const TarEntryHeader& header, int fd);
  Status finish();

 private:
  Status write(std::string_view bytes);
  Status pad(std::uint64_t size);

  GzipWriter& out_;
};

}  // namespace dv::archive

/*
 * Writes tar entries into the gzip stream: each entry is its header blocks, its data, then zero
 * padding to a 512-byte boundary, and finish() appends the two zero blocks closing the archive.
 */
#include "archive/tar_writer.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "archive/console.h"

namespace dv::archive {
namespace {

constexpr std::size_t copy_buffer_bytes = 64 * 1024;
// These 1024 zero bytes serve both as the end-of-archive marker and as the source for padding,
// which is always under 512 bytes.
const std::string zero_blocks(2 * tar_block_bytes, '\0');

}  // namespace

Status TarWriter::write(std::string_view bytes) {
  return out_.write(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Pads after the data: 700 bytes of data take 324 zero bytes to reach 1024.
Status TarWriter::pad(std::uint64_t size) {
  return write(std::string_view(zero_blocks).substr(0, tar_padding(size)));
}

Status TarWriter::add_entry(const TarEntryHeader& header, std::string_view data) {
  if (auto st = write(encode_entry_header(header)); !st) return st;
  if (auto st = write(data); !st) return st;
  return pad(data.size());
}

Status TarWriter::add_file(const TarEntryHeader& header, int fd) {
  if (auto st = write(encode_entry_header(header)); !st) return st;
  std::vector<unsigned char> buffer(copy_buffer_bytes);
  std::uint64_t left = header.size;
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      // An interrupted read is retried; bytes past header.size are never read.
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // The header already promised the size: a shorter file would corrupt
    // every entry after it.
    if (n == 0) return fail("the file became shorter while it was being archived");
    if (auto st = out_.write(std::span(buffer.data(), static_cast<std::size_t>(n))); !st) {
      return st;
    }
    left -= static_cast<std::uint64_t>(n);
  }
  return pad(header.size);
}

Status TarWriter::finish() { return write(zero_blocks); }

}  // namespace dv::archive

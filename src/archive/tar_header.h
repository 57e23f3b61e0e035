// GNU tar headers (magic "ustar " with version " \0"), 512-byte blocks.
//
// encode_entry_header gives the blocks that precede an entry's data: its
// header, or, for a name over the 100-byte name field, a long-name entry
// (type 'L', the whole name as data) followed by the header holding the
// first 100 bytes. Numbers are zero-padded octal ended by a NUL; a number
// too large for its field is written in GNU base-256 form. The checksum
// is computed over the final header. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dv::archive {

constexpr std::size_t tar_block_bytes = 512;

struct TarEntryHeader {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t mode = 0644;
  std::uint64_t mtime = 0;  // seconds since 1970-01-01 UTC
  char type = '0';          // '0' or '\0': a regular file
  bool write_ids = true;    // false: owner and group id fields stay all zero bytes
};

std::string encode_entry_header(const TarEntryHeader& header);

// Zero bytes that bring `size` bytes of data up to a whole block.
std::size_t tar_padding(std::uint64_t size);

}  // namespace dv::archive

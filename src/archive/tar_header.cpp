#include "archive/tar_header.h"

#include <algorithm>
#include <cstring>

namespace dv::archive {
namespace {

constexpr std::size_t name_field_bytes = 100;
constexpr const char* long_name_marker = "././@LongLink";

// Field offsets and widths of the header block.
struct Field {
  std::size_t offset;
  std::size_t width;
};
constexpr Field name_field{0, 100};
constexpr Field mode_field{100, 8};
constexpr Field uid_field{108, 8};
constexpr Field gid_field{116, 8};
constexpr Field size_field{124, 12};
constexpr Field mtime_field{136, 12};
constexpr Field checksum_field{148, 8};
constexpr std::size_t type_offset = 156;
constexpr Field magic_field{257, 8};  // magic and version together

void put_number(char* block, Field f, std::uint64_t value) {
  char* dst = block + f.offset;
  const std::size_t digits = f.width - 1;
  if (digits * 3 >= 64 || value < (std::uint64_t{1} << (3 * digits))) {
    std::memset(dst, '0', digits);
    for (std::size_t i = digits; i-- > 0 && value != 0; value >>= 3) {
      dst[i] = static_cast<char>('0' + (value & 7));
    }
    dst[digits] = '\0';
    return;
  }
  // Base-256: high bit of the first byte set, then the value big-endian.
  std::memset(dst, 0, f.width);
  dst[0] = static_cast<char>(0x80);
  for (std::size_t i = f.width; i-- > 1 && value != 0; value >>= 8) {
    dst[i] = static_cast<char>(value & 0xff);
  }
}

std::string encode_block(const std::string& name, std::uint64_t size, std::uint32_t mode,
                         std::uint64_t mtime, char type, bool write_ids) {
  std::string block(tar_block_bytes, '\0');
  char* b = block.data();
  std::memcpy(b + name_field.offset, name.data(), std::min(name.size(), name_field.width));
  put_number(b, mode_field, mode);
  if (write_ids) {
    put_number(b, uid_field, 0);
    put_number(b, gid_field, 0);
  }
  put_number(b, size_field, size);
  put_number(b, mtime_field, mtime);
  b[type_offset] = type;
  std::memcpy(b + magic_field.offset, "ustar  ", magic_field.width);  // "ustar " " \0"
  // The checksum counts its own field as eight blanks.
  std::memset(b + checksum_field.offset, ' ', checksum_field.width);
  std::uint32_t sum = 0;
  for (unsigned char c : block) sum += c;
  // Six octal digits, NUL, blank: the traditional form every reader takes.
  char* ck = b + checksum_field.offset;
  for (int i = 5; i >= 0; --i, sum >>= 3) ck[i] = static_cast<char>('0' + (sum & 7));
  ck[6] = '\0';
  ck[7] = ' ';
  return block;
}

}  // namespace

std::size_t tar_padding(std::uint64_t size) {
  return static_cast<std::size_t>((tar_block_bytes - size % tar_block_bytes) % tar_block_bytes);
}

std::string encode_entry_header(const TarEntryHeader& h) {
  std::string out;
  if (h.name.size() > name_field_bytes) {
    // The long name's data carries a final NUL, as GNU tar writes it.
    const std::uint64_t data_size = h.name.size() + 1;
    out += encode_block(long_name_marker, data_size, 0, 0, 'L', true);
    out += h.name;
    out.append(1 + tar_padding(data_size), '\0');
  }
  out += encode_block(h.name, h.size, h.mode, h.mtime, h.type, h.write_ids);
  return out;
}

}  // namespace dv::archive

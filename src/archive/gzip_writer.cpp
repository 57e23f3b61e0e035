/*
 * Writes one gzip member by hand around zlib's raw deflate: open() writes the fixed ten-byte
 * header, write() feeds input through deflate while keeping the CRC-32 and length itself, and
 * finish() flushes deflate and appends the trailer. Calls must go open, any number of writes, then
 * finish; a failed step sets done_ through remember, after which write and finish refuse.
 */
#include "archive/gzip_writer.h"

#include <algorithm>
#include <array>
#include <string>

namespace dv::archive {
namespace {

constexpr int compression_level = 6;
constexpr int raw_deflate_window_bits = -15;  // negative: no zlib framing, ours is gzip's
constexpr int memory_level = 8;
constexpr std::size_t output_buffer_bytes = 64 * 1024;

std::string zlib_text(const z_stream& s, int code) {
  if (s.msg != nullptr) return s.msg;
  return std::string("zlib error ") + std::to_string(code);
}

}  // namespace

GzipWriter::GzipWriter(ArchiveFile& out) : out_(out), buffer_(output_buffer_bytes) {}

GzipWriter::~GzipWriter() {
  if (initialised_) deflateEnd(&stream_);
}

Status GzipWriter::remember(Status status) {
  if (!status) done_ = true;
  return status;
}

Status GzipWriter::open() {
  int rc = deflateInit2(&stream_, compression_level, Z_DEFLATED, raw_deflate_window_bits,
                        memory_level, Z_DEFAULT_STRATEGY);
  // A failed init also ends the writer, so later calls fail instead of touching an uninitialised
  // stream.
  if (rc != Z_OK) return remember(fail(zlib_text(stream_, rc)));
  initialised_ = true;
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  // ID1 ID2 CM=deflate FLG=0 MTIME=0 XFL=0 OS=255 (unknown).
  static constexpr std::array<unsigned char, 10> header = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
  return remember(out_.write(header));
}

// Runs deflate into the fixed buffer and writes whatever it produced, repeating until the work is
// done: for Z_NO_FLUSH that is all input consumed with the buffer not filled (a full buffer may
// hide more pending output), for Z_FINISH it is Z_STREAM_END.
Status GzipWriter::deflate_input(int flush) {
  while (true) {
    stream_.next_out = buffer_.data();
    stream_.avail_out = static_cast<uInt>(buffer_.size());
    int rc = deflate(&stream_, flush);
    if (rc == Z_STREAM_ERROR) return fail(zlib_text(stream_, rc));
    std::size_t produced = buffer_.size() - stream_.avail_out;
    if (produced > 0) {
      if (auto st = out_.write(std::span(buffer_.data(), produced)); !st) return st;
    }
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return ok();
    } else if (stream_.avail_in == 0 && stream_.avail_out != 0) {
      return ok();
    }
  }
}

Status GzipWriter::write(std::span<const unsigned char> bytes) {
  if (done_ || !initialised_) return fail("the gzip stream is not open");
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, bytes.data(), bytes.size()));
  // Kept by the writer because raw deflate adds no trailer; the sum wraps past 4 GiB as gzip's
  // ISIZE field does.
  input_size_ += static_cast<std::uint32_t>(bytes.size());
  // avail_in is 32-bit: feed large spans in slices. zlib's API is not
  // const-correct; it only reads the input.
  while (!bytes.empty()) {
    std::size_t slice = std::min<std::size_t>(bytes.size(), 1u << 30);
    stream_.next_in = const_cast<Bytef*>(bytes.data());
    stream_.avail_in = static_cast<uInt>(slice);
    if (auto st = deflate_input(Z_NO_FLUSH); !st) return remember(std::move(st));
    bytes = bytes.subspan(slice);
  }
  return ok();
}

Status GzipWriter::finish() {
  if (done_ || !initialised_) return fail("the gzip stream is not open");
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  if (auto st = deflate_input(Z_FINISH); !st) return remember(std::move(st));
  std::array<unsigned char, 8> trailer{};
  // Both trailer fields are little-endian: a CRC of 0x12345678 is written as the bytes 78 56 34
  // 12.
  for (int i = 0; i < 4; ++i) {
    trailer[i] = static_cast<unsigned char>(crc_ >> (8 * i));
    trailer[4 + i] = static_cast<unsigned char>(input_size_ >> (8 * i));
  }
  if (auto st = out_.write(trailer); !st) return remember(std::move(st));
  done_ = true;  // nothing may follow the trailer
  return ok();
}

}  // namespace dv::archive

// Streaming CSV writer: records into a byte sink through an 8 KiB buffer.
//
// Records end with "\n". A field is quoted with '"' only when it holds the
// delimiter, a quote, "\r" or "\n", and a quote inside it is doubled; the
// single field of a record whose only field is empty is written as "" so
// that the record does not read back as a blank line. Unless `flexible`,
// every record must have as many fields as the first one written; a record
// that does not is refused whole and nothing of it is written.
//
// Fields go in one at a time (write_field ... end_record) or as a Record.
// Bytes reach the sink when the buffer fills and at flush(), which the owner
// must call and check before it treats the output as complete. Once the sink
// has refused bytes, every later call fails with its error. The sink must
// outlive the writer. One writer per task; not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "csv/byte_io.h"
#include "csv/byte_scan.h"
#include "csv/record.h"

namespace dv::csv {

struct WriterOptions {
  char delimiter = ',';
  bool flexible = false;
};

class Writer {
 public:
  static constexpr std::size_t buffer_bytes = 8 * 1024;

  Writer(ByteSink& sink, WriterOptions options);

  void write_field(std::string_view field);
  // Ends the record begun by write_field; fails on a wrong field count (the
  // record is dropped) or when the sink refuses a full buffer.
  Status end_record();
  Status write_record(const Record& record);

  // Writes out the buffer and flushes the sink.
  Status flush();

 private:
  Status write_out();
  // Appends to the buffer, growing it only for a record beyond its size.
  void put(std::string_view bytes) {
    if (used_ + bytes.size() > buffer_.size())
      buffer_.resize(std::max(buffer_.size() * 2, used_ + bytes.size()));
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void put(char c) { put(std::string_view(&c, 1)); }

  ByteSink& sink_;
  WriterOptions options_;
  // The bytes that make a field quoted: the delimiter, '"', CR and LF.
  ByteSet<4> needs_quotes_;
  // A fixed working area; the first used_ bytes are pending output.
  std::string buffer_;
  std::size_t used_ = 0;
  std::size_t record_start_ = 0;
  std::size_t fields_ = 0;
  bool last_field_empty_ = false;
  std::optional<std::size_t> expected_fields_;
  std::optional<std::string> sink_error_;
};

}  // namespace dv::csv

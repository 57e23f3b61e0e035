// Streaming CSV reader: one record at a time from a byte source.
//
// Reads RFC 4180 text with a configurable one-byte delimiter: fields may be
// quoted with '"', a doubled quote inside a quoted field is one quote, and a
// quoted field may hold delimiters and line breaks. Records end at "\n",
// "\r\n" or "\r"; blank lines are skipped. It is lenient where files in the
// wild are: a quote inside an unquoted field is kept as text, text after a
// closing quote joins the field, and an unterminated quote runs to the end.
//
// Input goes through an 8 KiB buffer; the record being read is the only
// other memory held, and its fields share one reused buffer (no allocation
// per field once the buffers have grown). A record that breaks a rule (a
// field count other than the first record's unless `flexible`, a field that
// is not UTF-8 when `require_utf8`) is consumed and reported, so the caller
// can go on with the next one. The source must outlive the reader. One
// reader per task; not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "csv/byte_io.h"
#include "csv/byte_scan.h"
#include "csv/record.h"

namespace dv::csv {

struct ReaderOptions {
  char delimiter = ',';
  // The first record is a header row, returned by headers() and not by
  // read_record().
  bool has_headers = true;
  // Records may have any number of fields.
  bool flexible = false;
  bool require_utf8 = true;
  // A UTF-8 byte-order mark at the very start is not part of the first field.
  bool skip_bom = false;
};

class Reader {
 public:
  static constexpr std::size_t buffer_bytes = 8 * 1024;

  Reader(ByteSource& source, ReaderOptions options);

  // The header row, read on first use. Without has_headers it is the first
  // record (which read_record still returns). An empty input gives an empty
  // record.
  Result<const Record*> headers();

  // Reads the next data record into `record`; false at the end of input.
  // A failed record is skipped over: the next call reads the one after it.
  Result<bool> read_record(Record& record);

  // 1-based line on which the last record returned or reported began.
  std::uint64_t line() const { return record_line_; }

 private:
  // Raw parse of the next record, no field-count or UTF-8 rules.
  Result<bool> parse_record(Record& record);
  Status check_record(const Record& record);
  Result<bool> fill();

  ByteSource& source_;
  ReaderOptions options_;
  ByteSet<3> special_;  // delimiter, CR and LF
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool at_start_ = true;
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 0;
  std::uint64_t records_read_ = 0;
  std::optional<std::size_t> expected_fields_;
  bool headers_done_ = false;
  Record header_;
  // Without has_headers the first record is read by headers() and handed
  // out again by the first read_record().
  bool header_pending_ = false;
};

}  // namespace dv::csv

/*
 * Buffers CSV records in one working string and hands the bytes to the sink when a finished record
 * brings the buffer to buffer_bytes, and at flush. write_field appends straight into the buffer.
 * end_record then checks the field count and either keeps the record by moving record_start_ past
 * it or rolls the buffer back to record_start_. A sink failure is stored and returned by every
 * later end_record and flush.
 */
#include "csv/writer.h"

#include <cstring>

namespace dv::csv {

Writer::Writer(ByteSink& sink, WriterOptions options)
    : sink_(sink),
      options_(options),
      needs_quotes_(std::array<char, 4>{options.delimiter, '"', '\r', '\n'}) {
  buffer_.resize(buffer_bytes);
}

void Writer::write_field(std::string_view field) {
  if (fields_ > 0) put(options_.delimiter);
  ++fields_;
  // Only the last field's emptiness is kept, and end_record looks at it only when the record has
  // exactly one field.
  last_field_empty_ = field.empty();
  if (!needs_quotes_.any(field.data(), field.size())) {
    put(field);
    return;
  }
  put('"');
  for (;;) {
    std::size_t quote = field.find('"');
    if (quote == std::string_view::npos) break;
    // Copies up to and including the quote, then adds a second one, so a"b is written as "a""b".
    put(field.substr(0, quote + 1));
    put('"');
    field.remove_prefix(quote + 1);
  }
  put(field);
  put('"');
}

Status Writer::end_record() {
  // The count is cleared before any return, so a refused record's fields are not counted into the
  // next record.
  std::size_t fields = fields_;
  fields_ = 0;
  if (sink_error_) {
    used_ = 0;
    record_start_ = 0;
    return fail(*sink_error_);
  }
  // The first record to end sets the expected count, even in flexible mode.
  if (!expected_fields_) expected_fields_ = fields;
  if (!options_.flexible && fields != *expected_fields_) {
    // Rolling used_ back to record_start_ removes exactly this record's bytes from the buffer.
    used_ = record_start_;
    return fail("record has " + std::to_string(fields) + " fields, but the first record has " +
                std::to_string(*expected_fields_));
  }
  if (fields == 1 && last_field_empty_) put("\"\"");
  put('\n');
  record_start_ = used_;
  // Writing out only here, after a record is complete, means each sink write ends on a record
  // boundary.
  if (used_ >= buffer_bytes) return write_out();
  return ok();
}

Status Writer::write_out() {
  auto written = sink_.write(std::string_view(buffer_.data(), used_));
  used_ = 0;
  record_start_ = 0;
  // Records already accepted are lost with the buffer, so the writer stays
  // failed: later records and the final flush report it too.
  if (!written) sink_error_ = written.error();
  return written;
}

Status Writer::write_record(const Record& record) {
  for (std::size_t i = 0; i < record.size(); ++i) write_field(record[i]);
  return end_record();
}

Status Writer::flush() {
  if (sink_error_) return fail(*sink_error_);
  if (used_ > 0) {
    if (auto written = write_out(); !written) return written;
  }
  return sink_.flush();
}

}  // namespace dv::csv

#include "csv/writer.h"

#include <cstring>

namespace dv::csv {

Writer::Writer(ByteSink& sink, WriterOptions options)
    : sink_(sink),
      options_(options),
      needs_quotes_(std::array<char, 4>{options.delimiter, '"', '\r', '\n'}) {
  buffer_.reserve(buffer_bytes);
}

void Writer::write_field(std::string_view field) {
  if (fields_ > 0) buffer_.push_back(options_.delimiter);
  ++fields_;
  last_field_empty_ = field.empty();
  if (!needs_quotes_.any(field.data(), field.size())) {
    buffer_.append(field);
    return;
  }
  buffer_.push_back('"');
  for (;;) {
    std::size_t quote = field.find('"');
    if (quote == std::string_view::npos) break;
    buffer_.append(field.substr(0, quote + 1));
    buffer_.push_back('"');
    field.remove_prefix(quote + 1);
  }
  buffer_.append(field);
  buffer_.push_back('"');
}

Status Writer::end_record() {
  std::size_t fields = fields_;
  fields_ = 0;
  if (sink_error_) {
    buffer_.clear();
    return fail(*sink_error_);
  }
  if (!expected_fields_) expected_fields_ = fields;
  if (!options_.flexible && fields != *expected_fields_) {
    buffer_.resize(record_start_);
    return fail("record has " + std::to_string(fields) + " fields, but the first record has " +
                std::to_string(*expected_fields_));
  }
  if (fields == 1 && last_field_empty_) buffer_.append("\"\"");
  buffer_.push_back('\n');
  record_start_ = buffer_.size();
  if (buffer_.size() >= buffer_bytes) return write_out();
  return ok();
}

Status Writer::write_out() {
  auto written = sink_.write(buffer_);
  buffer_.clear();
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
  if (!buffer_.empty()) {
    if (auto written = write_out(); !written) return written;
  }
  return sink_.flush();
}

}  // namespace dv::csv

/*
 * Parses CSV one record at a time with a byte-level state machine over a refillable buffer. fill()
 * reloads the buffer and drops a leading byte-order mark, parse_record() builds one record's
 * fields across refills, and check_record() applies the field-count and UTF-8 rules. read_record()
 * runs headers() first on demand, and without a header row it hands that already parsed first
 * record out once.
 */
#include "csv/reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "csv/utf8_check.h"

namespace dv::csv {

Reader::Reader(ByteSource& source, ReaderOptions options)
    : source_(source),
      options_(options),
      special_(std::array<char, 3>{options.delimiter, '\r', '\n'}),
      buffer_(buffer_bytes) {
  assert(options_.delimiter != '"' && options_.delimiter != '\r' && options_.delimiter != '\n');
}

Result<bool> Reader::fill() {
  for (;;) {
    if (eof_) return false;
    auto n = source_.read(buffer_);
    if (!n) return n.take_error();
    pos_ = 0;
    end_ = *n;
    if (end_ == 0) {
      eof_ = true;
      return false;
    }
    if (at_start_) {
      at_start_ = false;
      // The mark is looked for only in the first read that returned at least three bytes. If the
      // mark is all of that read, pos_ equals end_ and the loop reads again.
      if (options_.skip_bom && end_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0)
        pos_ = 3;
    }
    // The parser expects at least one byte after a successful fill.
    if (pos_ < end_) return true;
  }
}

Result<bool> Reader::parse_record(Record& record) {
  enum class State { start_record, start_field, in_field, in_quoted, quote_in_quoted };
  record.clear();
  State state = State::start_record;
  const char delimiter = options_.delimiter;
  for (;;) {
    if (pos_ == end_) {
      auto more = fill();
      if (!more) return more.take_error();
      if (!*more) {
        // At end of input a started record keeps its last field, even inside an unterminated
        // quote. For example "a," then end of input gives the two fields "a" and "".
        if (state == State::start_record) return false;
        record.end_field();
        return true;
      }
    }
    const char* buf = buffer_.data();
    switch (state) {
      case State::start_record: {
        char c = buf[pos_];
        // Line ends before a record's first byte are blank lines. Only "\n" advances line_, so
        // "\r\n" counts once.
        if (c == '\n' || c == '\r') {
          if (c == '\n') ++line_;
          ++pos_;
          continue;
        }
        record_line_ = line_;
        state = State::start_field;
        continue;
      }
      case State::start_field:
        if (buf[pos_] == '"') {
          ++pos_;
          state = State::in_quoted;
          continue;
        }
        state = State::in_field;
        [[fallthrough]];
      case State::in_field: {
        // Unquoted fields follow one another here without a trip through
        // the state switch; a quote, a line end or the buffer's end leaves.
        for (;;) {
          // A quote is not one of the marked bytes, so inside an unquoted field it is kept as
          // text.
          std::size_t p = static_cast<std::size_t>(special_.find(buf + pos_, buf + end_) - buf);
          record.append_bytes(std::string_view(buf + pos_, p - pos_));
          pos_ = p;
          if (p == end_) break;
          char c = buf[pos_++];
          record.end_field();
          if (c != delimiter) {
            // A "\r" ends the record; the "\n" of a "\r\n" is then skipped
            // as a blank line when the next record starts.
            if (c == '\n') ++line_;
            return true;
          }
          // After a delimiter at the buffer's end, the next field's first byte is unknown until
          // the refill. start_field then checks it for a quote.
          if (pos_ == end_) {
            state = State::start_field;
            break;
          }
          if (buf[pos_] == '"') {
            ++pos_;
            state = State::in_quoted;
            break;
          }
        }
        continue;
      }
      case State::in_quoted: {
        const void* quote = std::memchr(buf + pos_, '"', end_ - pos_);
        std::size_t p = quote != nullptr ? static_cast<const char*>(quote) - buf : end_;
        // Line feeds inside quotes still advance line_, so later records report their true
        // starting line.
        line_ += static_cast<std::uint64_t>(std::count(buf + pos_, buf + p, '\n'));
        record.append_bytes(std::string_view(buf + pos_, p - pos_));
        pos_ = p;
        // Running out of buffer here stays in in_quoted; the refill at the top of the loop
        // continues the field.
        if (p == end_) continue;
        ++pos_;
        state = State::quote_in_quoted;
        continue;
      }
      case State::quote_in_quoted: {
        char c = buf[pos_];
        // `"a""b"` reads as a"b: the first quote of the pair only moved the state here, and this
        // one is kept.
        if (c == '"') {
          record.append_byte('"');
          ++pos_;
          state = State::in_quoted;
        } else if (c == delimiter) {
          ++pos_;
          record.end_field();
          state = State::start_field;
        } else if (c == '\n' || c == '\r') {
          ++pos_;
          if (c == '\n') ++line_;
          record.end_field();
          return true;
        } else {
          // `"ab"c` reads as `abc`, as lenient readers do.
          state = State::in_field;
        }
        continue;
      }
    }
  }
}

Status Reader::check_record(const Record& record) {
  // The first record checked (the header row when there is one) fixes the expected count.
  if (!expected_fields_) expected_fields_ = record.size();
  if (!options_.flexible && record.size() != *expected_fields_) {
    return fail("record on line " + std::to_string(record_line_) + " has " +
                std::to_string(record.size()) + " fields, but the first record has " +
                std::to_string(*expected_fields_));
  }
  if (options_.require_utf8) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (!is_utf8(record[i])) {
        return fail("invalid UTF-8 in field " + std::to_string(i) + " of the record on line " +
                    std::to_string(record_line_));
      }
    }
  }
  return ok();
}

Result<const Record*> Reader::headers() {
  if (!headers_done_) {
    headers_done_ = true;
    auto got = parse_record(header_);
    if (!got) return got.take_error();
    if (*got) {
      if (auto checked = check_record(header_); !checked) {
        header_.clear();
        // The bad header is cleared, and headers_done_ stays set. Later headers() calls then
        // return an empty record instead of rereading.
        return checked.take_error();
      }
      // Without has_headers the first record is also the first data record, which read_record
      // hands out.
      header_pending_ = !options_.has_headers;
    }
  }
  return &header_;
}

Result<bool> Reader::read_record(Record& record) {
  if (!headers_done_) {
    auto first = headers();
    // Without a header row the first record's fault is that record's.
    if (!first) return first.take_error();
  }
  if (header_pending_) {
    header_pending_ = false;
    record = header_;
    return true;
  }
  auto got = parse_record(record);
  // A read failure and the end of input both pass through unchanged.
  if (!got || !*got) return got;
  // The failed record has already been consumed, so the next call reads the one after it.
  if (auto checked = check_record(record); !checked) return checked.take_error();
  return true;
}

}  // namespace dv::csv

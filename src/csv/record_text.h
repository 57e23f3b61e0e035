// RecordText: CSV records appended to a caller's string, in the layout of
// the Writer (minimal quoting with '"', a quote inside a field doubled,
// "\n" at the end, a record whose only field is empty written as "").
//
// For callers that put output together in their own buffers, for instance
// several threads each filling a block of rows that is written out later in
// order. It checks no field count and never fails. Immutable once made;
// thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "csv/byte_scan.h"

namespace dv::csv {

class RecordText {
 public:
  explicit RecordText(char delimiter = ',');

  // With `checked`, a field whose entry is 0 is taken to hold none of the
  // bytes that make a field quoted (the caller knows its alphabet), and is
  // copied without a look.
  void append(std::string& out, std::span<const std::string_view> fields,
              std::span<const char> checked = {}) const;

 private:
  char delimiter_;
  // The bytes that make a field quoted: the delimiter, '"', CR and LF.
  ByteSet<4> needs_quotes_;
};

}  // namespace dv::csv

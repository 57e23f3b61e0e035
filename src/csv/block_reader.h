// BlockReader: a CSV input cut into blocks of whole records, for readers
// that hand the records of a block to other threads.
//
// The records are those of the Reader, with the same rules: the one-byte
// delimiter, '"' quoting with doubled quotes, records ending at "\n", "\r\n"
// or "\r", blank lines skipped, a quote inside an unquoted field kept as
// text, text after a closing quote joined to the field, an unterminated
// quote running to the end, and an optional leading byte-order mark
// dropped. A block holds the raw bytes of its records back to back with
// where each record begins and ends (its line end left out) and the line it
// began on; split_record then gives a record's fields. Only a search for
// quotes and line ends runs while blocks are cut; the fields are split
// later, wherever the caller likes.
//
// A block takes up to `block_bytes` of input, more only for a record larger
// than that. The source must outlive the reader. Failures are the source's
// error text. One reader per input; not thread-safe. Blocks are plain
// values that may go to any thread once filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "csv/byte_io.h"
#include "csv/record.h"

namespace dv::csv {

struct RecordBlock {
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint64_t line = 0;  // 1-based line the record began on
  };
  std::vector<char> bytes;
  std::size_t size = 0;  // bytes in use
  std::vector<Span> records;

  std::string_view record(std::size_t i) const {
    return std::string_view(bytes.data() + records[i].begin, records[i].end - records[i].begin);
  }
};

class BlockReader {
 public:
  static constexpr std::size_t default_block_bytes = 128 * 1024;

  BlockReader(ByteSource& source, char delimiter, bool skip_bom,
              std::size_t block_bytes = default_block_bytes);

  // The first record into `record` (false for an input without records).
  // With `consume` it is taken out of the input (a header row); without,
  // the first block begins with it again. Call before next(), at most once.
  Result<bool> first_record(Record& record, bool consume);

  // Fills `block` with the next records, at least one unless the input has
  // ended (false). After a failure `block` holds the whole records read
  // before it, and the input is not read any further.
  Result<bool> next(RecordBlock& block);

 private:
  // Where the record that starts at `begin` ends in [begin, size): the
  // position of its line end, or of `size` at the end of input; npos when
  // more bytes are needed. Counts the line feeds inside quoted fields.
  std::size_t record_end(const char* bytes, std::size_t begin, std::size_t size,
                         std::uint64_t& quoted_lines) const;

  ByteSource& source_;
  char delimiter_;
  bool skip_bom_;
  std::size_t block_bytes_;
  // Input read but not yet handed out, beginning at a record or blank line.
  std::vector<char> carry_;
  std::uint64_t line_ = 1;
  bool at_start_ = true;
  bool eof_ = false;
  bool failed_ = false;
};

// The fields of one whole record as BlockReader cut it (line end left out).
void split_record(std::string_view raw, char delimiter, Record& record);
// The same as views: into `raw` for a field without quotes, into
// `unquoted` (replaced, and reserved so that it never moves) for the text
// of a quoted one. The views live as long as both texts stay unchanged.
void split_record_views(std::string_view raw, char delimiter, std::vector<std::string_view>& fields,
                        std::string& unquoted);

}  // namespace dv::csv

// The block reader against the record reader: on inputs made of the bytes
// that steer CSV parsing, both must give the same records, fields and
// lines, wherever the blocks and the source's reads happen to end.
#include "csv/block_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "csv/reader.h"

namespace dv::csv {
namespace {

// Hands out at most `chunk` bytes per read.
class ChunkSource final : public ByteSource {
 public:
  // Each read hands out the smallest of the buffer size, the bytes left and chunk. With chunk 7
  // and a 16-byte buffer, 20 bytes come out as 7, 7 and 6, and once the text is used up each read
  // returns 0.
  ChunkSource(std::string_view text, std::size_t chunk) : text_(text), chunk_(chunk) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    std::size_t n = std::min({buffer.size(), text_.size(), chunk_});
    std::copy_n(text_.data(), n, buffer.data());
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  std::size_t chunk_;
};

struct Row {
  std::vector<std::string> fields;
  std::uint64_t line;
  bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << "line " << row.line << " " << testing::PrintToString(row.fields);
}

std::vector<std::string> fields_of(const Record& r) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < r.size(); ++i) out.emplace_back(r[i]);
  return out;
}

// Header (when asked for) first, then every record.
std::vector<Row> by_reader(std::string_view text, char delimiter, bool header) {
  // One read of up to 1 MiB takes any generated input whole, so this side is the reference the
  // block reader is held to.
  ChunkSource source(text, 1 << 20);
  ReaderOptions options{delimiter, header, true, false, true};
  Reader reader(source, options);
  std::vector<Row> rows;
  if (header) {
    auto h = reader.headers();
    EXPECT_TRUE(h);
    rows.push_back({fields_of(**h), 0});
  }
  Record record;
  for (;;) {
    auto got = reader.read_record(record);
    EXPECT_TRUE(got);
    if (!got || !*got) break;
    rows.push_back({fields_of(record), reader.line()});
  }
  return rows;
}

std::vector<Row> by_blocks(std::string_view text, char delimiter, bool header,
                           std::size_t block_bytes, std::size_t chunk) {
  ChunkSource source(text, chunk);
  BlockReader reader(source, delimiter, true, block_bytes);
  std::vector<Row> rows;
  Record record;
  if (header) {
    auto first = reader.first_record(record, true);
    EXPECT_TRUE(first);
    rows.push_back({fields_of(record), 0});
  }
  RecordBlock block;
  for (;;) {
    auto got = reader.next(block);
    EXPECT_TRUE(got);
    if (!got || !*got) break;
    for (std::size_t i = 0; i < block.records.size(); ++i) {
      // Records come out of a block as raw text and are split here with the same delimiter, so the
      // comparison covers the block's record boundaries and the splitting together.
      split_record(block.record(i), delimiter, record);
      rows.push_back({fields_of(record), block.records[i].line});
    }
  }
  return rows;
}

TEST(CsvBlockReader, GivesTheRecordsOfTheRecordReader) {
  const std::vector<std::string> pieces = {"a",  "bb", ",",    ";", "\"",       "\"\"",
                                           "\r", "\n", "\r\n", " ", "\xC3\xA9", "long field text"};
  // A fixed seed makes each run build the same 3000 inputs, so a failure can be reproduced from
  // its trace.
  std::mt19937 rng(20240517);
  for (int n = 0; n < 3000; ++n) {
    std::string text = n % 7 == 0 ? "\xEF\xBB\xBF" : "";
    // Up to 39 pieces of at most 15 bytes give inputs of up to about 585 bytes, so most of them
    // span many 16-byte blocks.
    const int length = static_cast<int>(rng() % 40);
    for (int k = 0; k < length; ++k) text += pieces[rng() % pieces.size()];
    // Both delimiters are among the pieces, so each input also holds the other one as plain field
    // text.
    for (char delimiter : {',', ';'}) {
      for (bool header : {false, true}) {
        const std::vector<Row> want = by_reader(text, delimiter, header);
        // These pairs put block ends and read ends in different places: one-byte reads inside
        // small blocks, whole reads with small blocks, 7-byte reads against 64-byte blocks, and a
        // block large enough to hold the whole input.
        for (auto [block_bytes, chunk] : {std::pair<std::size_t, std::size_t>{16, 1},
                                          {16, 1 << 20},
                                          {64, 7},
                                          {1 << 16, 1 << 20}}) {
          SCOPED_TRACE(testing::Message()
                       << "input " << testing::PrintToString(text) << " delimiter " << delimiter
                       << " header " << header << " block " << block_bytes << " read " << chunk);
          ASSERT_EQ(by_blocks(text, delimiter, header, block_bytes, chunk), want);
        }
      }
    }
  }
}

}  // namespace
}  // namespace dv::csv

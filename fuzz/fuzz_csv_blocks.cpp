// Cuts arbitrary bytes into record blocks and splits them; the records,
// fields and lines must equal those of the record reader, for small blocks
// and reads that end anywhere.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csv/block_reader.h"
#include "csv/byte_io.h"
#include "csv/reader.h"

namespace {

// Hands out at most `chunk` bytes per read.
class ChunkSource final : public dv::csv::ByteSource {
 public:
  ChunkSource(std::string_view text, std::size_t chunk) : text_(text), chunk_(chunk) {}
  // Copies the smallest of the buffer size, the remaining text and chunk; once the text is used
  // up, every read returns 0.
  dv::Result<std::size_t> read(std::span<char> buffer) override {
    std::size_t n = std::min({buffer.size(), text_.size(), chunk_});
    std::copy_n(text_.data(), n, buffer.data());
    text_.remove_prefix(n);
    return n;
  }

 private:
  // This is a view only, so the fuzz input must outlive the source; each read shrinks it from the
  // front.
  std::string_view text_;
  std::size_t chunk_;
};

struct Row {
  std::vector<std::string> fields;
  std::uint64_t line;
  // Rows are equal only when both the fields and the reported line agree.
  bool operator==(const Row&) const = default;
};

// Copies each field into an owned string, so the collected rows stay valid when the record is
// reused.
std::vector<std::string> fields_of(const dv::csv::Record& r) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < r.size(); ++i) out.emplace_back(r[i]);
  return out;
}

// Returns false when the reader reports an error and true at end of input; the caller drops
// failing inputs, so only text the reader accepts is compared.
bool by_reader(std::string_view text, char delimiter, std::vector<Row>& rows) {
  ChunkSource source(text, 1 << 20);
  dv::csv::Reader reader(source, {delimiter, false, true, false, true});
  dv::csv::Record record;
  for (;;) {
    auto got = reader.read_record(record);
    if (!got) return false;
    if (!*got) return true;
    rows.push_back({fields_of(record), reader.line()});
  }
}

std::vector<Row> by_blocks(std::string_view text, char delimiter, std::size_t block_bytes,
                           std::size_t chunk) {
  ChunkSource source(text, chunk);
  dv::csv::BlockReader reader(source, delimiter, true, block_bytes);
  std::vector<Row> rows;
  dv::csv::Record record;
  dv::csv::RecordBlock block;
  std::vector<std::string_view> views;
  std::string unquoted;
  for (;;) {
    auto got = reader.next(block);
    if (!got) std::abort();  // an in-memory source never fails
    if (!*got) break;
    for (std::size_t i = 0; i < block.records.size(); ++i) {
      dv::csv::split_record(block.record(i), delimiter, record);
      // The block keeps each record's line, which must equal the line the record reader reported.
      Row row{fields_of(record), block.records[i].line};
      // The view form must give the same fields.
      dv::csv::split_record_views(block.record(i), delimiter, views, unquoted);
      if (views.size() != row.fields.size()) std::abort();
      for (std::size_t f = 0; f < views.size(); ++f)
        if (views[f] != row.fields[f]) std::abort();
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The low bit of the first byte picks the delimiter, e.g. 0x03 gives ';', and the rest of the
  // input is the CSV text.
  const char delimiter = (data[0] & 1) ? ';' : ',';
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<Row> want;
  if (!by_reader(text, delimiter, want)) return 0;
  // Uses 8-byte blocks fed one byte per read, 16-byte blocks fed three bytes at a time, and 64 KiB
  // blocks with reads that take everything at once, so records and reads end at every offset.
  for (auto [block_bytes, chunk] :
       {std::pair<std::size_t, std::size_t>{8, 1}, {16, 3}, {1 << 16, 1 << 20}}) {
    if (by_blocks(text, delimiter, block_bytes, chunk) != want) std::abort();
  }
  return 0;
}

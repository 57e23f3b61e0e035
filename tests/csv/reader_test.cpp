/*
 * Checks Reader on quotes, line ends, blank lines and delimiters. It also covers the field-count
 * and UTF-8 errors the reader reports and then reads past, header handling, and records longer
 * than its buffer. The ReadsRecords cases are fed through ChunkSource at several read sizes, so
 * record and field edges fall at different places in a buffer.
 */
#include "csv/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dv::csv {
namespace {

// Each record as its fields, or "!" followed by the error text.
using Rows = std::vector<std::vector<std::string>>;

// Hands out at most `chunk` bytes per read, to put buffer edges anywhere.
class ChunkSource final : public ByteSource {
 public:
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

Rows read_all(ByteSource& source, ReaderOptions options) {
  Reader reader(source, options);
  Rows rows;
  Record record;
  for (;;) {
    auto got = reader.read_record(record);
    // An error does not stop the loop: the next call gives the record after the bad one, as the
    // expected rows show.
    if (!got) {
      rows.push_back({"!" + got.error()});
      continue;
    }
    if (!*got) break;
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < record.size(); ++i) fields.emplace_back(record[i]);
    rows.push_back(std::move(fields));
  }
  return rows;
}

TEST(CsvReader, ReadsRecords) {
  // Fields left unset keep their defaults. The "header row" case shows the default treats the
  // first line as a header, so plain turns that off.
  const ReaderOptions plain{.delimiter = ',', .has_headers = false};
  struct Case {
    const char* name;
    std::string input;
    ReaderOptions options;
    Rows expected;
  };
  const Case cases[] = {
      {"line ends of all kinds, blank lines skipped",
       "a,b\r\nc,d\n\n\re,f\rg,h",
       plain,
       {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}}},
      {"quoted delimiter, line break and doubled quote",
       "\"x,y\",\"1\n2\",\"say \"\"hi\"\"\"\n",
       plain,
       {{"x,y", "1\n2", "say \"hi\""}}},
      {"empty fields and trailing delimiter",
       ",,\n\"\",x,\n",
       plain,
       {{"", "", ""}, {"", "x", ""}}},
      {"lenient quotes", "ab\"c,\"de\"f,\"open", plain, {{"ab\"c", "def", "open"}}},
      {"semicolon delimiter keeps commas",
       "a;b,c\n",
       {.delimiter = ';', .has_headers = false},
       {{"a", "b,c"}}},
      {"header row is not a data record", "h1,h2\n1,2\n", {}, {{"1", "2"}}},
      {"wrong field count is reported and skipped",
       "a,b\n1,2,3\n4\n5,6\n",
       plain,
       {{"a", "b"},
        {"!record on line 2 has 3 fields, but the first record has 2"},
        {"!record on line 3 has 1 fields, but the first record has 2"},
        {"5", "6"}}},
      {"line numbers count breaks inside quotes",
       "a,b\n\"1\n\n2\",3,4\n",
       plain,
       {{"a", "b"}, {"!record on line 2 has 3 fields, but the first record has 2"}}},
      {"flexible accepts any count",
       "a,b\n1\n",
       {.has_headers = false, .flexible = true},
       {{"a", "b"}, {"1"}}},
      {"invalid UTF-8 is reported and skipped",
       "a,b\nok,\xC3\x28\n\xE2\x82\xAC,2\n",
       plain,
       {{"a", "b"}, {"!invalid UTF-8 in field 1 of the record on line 2"}, {"\xE2\x82\xAC", "2"}}},
      {"UTF-8 check can be off",
       "\xFF\n",
       {.has_headers = false, .require_utf8 = false},
       {{"\xFF"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Chunk 1 puts a buffer edge after every byte. Chunk 3 puts edges between them. Input size
    // plus one hands over all the text in one read.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.input.size() + 1}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      ChunkSource source(c.input, chunk);
      EXPECT_EQ(read_all(source, c.options), c.expected);
    }
  }
}

TEST(CsvReader, HeadersAndFirstRecord) {
  {
    StringSource source("name,name,x\n1,2,3\n");
    Reader reader(source, {});
    auto headers = reader.headers();
    ASSERT_TRUE(headers);
    // Duplicate header names are kept as they are, and the first read_record after headers() gives
    // the first data row.
    EXPECT_EQ(**headers, (Record{"name", "name", "x"}));
    Record record;
    ASSERT_TRUE(*reader.read_record(record));
    EXPECT_EQ(record, (Record{"1", "2", "3"}));
    EXPECT_FALSE(*reader.read_record(record));
  }
  {
    // Without a header row the first record is still handed out once.
    StringSource source("1,2\n3,4\n");
    Reader reader(source, {.has_headers = false});
    ASSERT_TRUE(reader.headers());
    Record record;
    ASSERT_TRUE(*reader.read_record(record));
    EXPECT_EQ(record, (Record{"1", "2"}));
    ASSERT_TRUE(*reader.read_record(record));
    EXPECT_EQ(record, (Record{"3", "4"}));
  }
  {
    StringSource source("");
    Reader reader(source, {});
    auto headers = reader.headers();
    ASSERT_TRUE(headers);
    // Empty input gives an empty header record rather than an error.
    EXPECT_TRUE((*headers)->empty());
  }
  {
    StringSource source("a,\xFF\n");
    Reader reader(source, {});
    auto headers = reader.headers();
    ASSERT_FALSE(headers);
    EXPECT_EQ(headers.error(), "invalid UTF-8 in field 1 of the record on line 1");
  }
}

TEST(CsvReader, RecordLargerThanBuffer) {
  // Three buffers plus 17 bytes, so the quoted field must grow across several buffer refills.
  std::string quoted(3 * Reader::buffer_bytes + 17, 'x');
  std::string unquoted = quoted;
  unquoted[Reader::buffer_bytes] = '"';  // a quote inside an unquoted field is text
  // The first record's field is the x's followed by a comma and one quote. Inside quotes the comma
  // is text, and the doubled quote becomes one quote before the closing quote. The "h" line is the
  // header row.
  std::string input = "h\n\"" + quoted + ",\"\"\"\n" + unquoted + "\n";
  StringSource source(input);
  Rows rows = read_all(source, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], std::vector<std::string>{quoted + ",\""});
  EXPECT_EQ(rows[1], std::vector<std::string>{unquoted});
}

}  // namespace
}  // namespace dv::csv

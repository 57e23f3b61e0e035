// The CSV module's word-at-a-time scans, which every export's speed rests
// on: a special byte at any offset of a field, in a word or in its tail,
// must be found by the writer's quoting check and the reader's field split.
#include <gtest/gtest.h>

#include <string>

#include "csv/byte_io.h"
#include "csv/reader.h"
#include "csv/writer.h"

namespace dv::csv {
namespace {

TEST(CsvScan, QuotesAFieldWhateverTheOffsetOfItsSpecialByte) {
  // Each length from 1 to 19 gets one special byte at every position. 'x' is the control case: it
  // needs no quoting.
  for (std::size_t length = 1; length <= 19; ++length) {
    for (char special : {',', '"', '\r', '\n', 'x'}) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string field(length, 'a');
        field[at] = special;
        SCOPED_TRACE(testing::Message() << "length " << length << " at " << at << " byte "
                                        << static_cast<int>(special));
        StringSink sink;
        Writer writer(sink, WriterOptions{});
        writer.write_field(field);
        // The second field shows that the first field's quoting ended where it should and was
        // followed by the delimiter.
        writer.write_field("z");
        ASSERT_TRUE(writer.end_record());
        ASSERT_TRUE(writer.flush());
        std::string expected = field;
        // A special field is wrapped in quotes, with each '"' doubled. For example, a"a becomes
        // "a""a".
        if (special != 'x') {
          std::string doubled;
          for (char c : field) {
            doubled.push_back(c);
            if (c == '"') doubled.push_back('"');
          }
          expected = "\"" + doubled + "\"";
        }
        // With default options the writer is expected to join fields with ',' and end the record
        // with "\n".
        EXPECT_EQ(sink.text(), expected + ",z\n");
      }
    }
  }
}

TEST(CsvScan, SplitsAtADelimiterOrLineEndAtAnyOffset) {
  for (char delimiter : {',', ';', '\t', '|'}) {
    for (std::size_t first = 0; first <= 18; ++first) {
      for (const char* end : {"\n", "\r\n", "\r"}) {
        const std::string a(first, 'a');
        // a and b always total 18 bytes, so the delimiter lands at each offset from 0 to 18 and
        // the line end at offset 19.
        const std::string b(18 - first, 'b');
        const std::string text = a + delimiter + b + end + "c" + delimiter + "d\n";
        SCOPED_TRACE(testing::Message() << "delimiter " << static_cast<int>(delimiter) << " first "
                                        << first << " end " << static_cast<int>(end[0]) << end[1]);
        StringSource source(text);
        ReaderOptions options;
        options.delimiter = delimiter;
        options.has_headers = false;
        Reader reader(source, options);
        Record record;
        auto got = reader.read_record(record);
        ASSERT_TRUE(got && *got);
        EXPECT_EQ(record, (Record{a, b}));
        got = reader.read_record(record);
        ASSERT_TRUE(got && *got);
        EXPECT_EQ(record, (Record{"c", "d"}));
        // The third read must succeed with false, which means end of input rather than an error.
        got = reader.read_record(record);
        ASSERT_TRUE(got);
        EXPECT_FALSE(*got);
      }
    }
  }
}

}  // namespace
}  // namespace dv::csv

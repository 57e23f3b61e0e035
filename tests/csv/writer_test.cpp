/*
 * Checks the Writer: which fields get quoted, the refusal of a record with a different field
 * count, a sink error that keeps later calls failing, and a round trip through Reader. It also
 * checks that RecordText append lays records out byte for byte as the writer does, including
 * fields marked to be copied unchecked.
 */
#include "csv/writer.h"

#include <gtest/gtest.h>

#include "csv/reader.h"
#include "csv/record_text.h"

namespace dv::csv {
namespace {

class FailingSink final : public ByteSink {
 public:
  // Writes fail while flush succeeds, so any error seen comes from a write.
  Status write(std::string_view) override { return fail("No space left on device"); }
  Status flush() override { return ok(); }
};

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  struct Case {
    const char* name;
    std::vector<Record> records;
    WriterOptions options;
    std::string expected;
  };
  // Fields with the delimiter in use, a quote, LF or CR are quoted, and inner quotes are doubled.
  // A space or the other delimiter is left bare. A record of one empty field becomes two quotes,
  // so its line is not blank.
  const Case cases[] = {
      {"plain and special fields",
       {{"a", "b c", "x,y", "say \"hi\"", "1\n2", "cr\r"}},
       {},
       "a,b c,\"x,y\",\"say \"\"hi\"\"\",\"1\n2\",\"cr\r\"\n"},
      {"semicolons need no quotes with a comma delimiter", {{"a;b", ""}}, {}, "a;b,\n"},
      {"the delimiter in use is quoted", {{"a;b", "c,d"}}, {.delimiter = ';'}, "\"a;b\";c,d\n"},
      {"a lone empty field stays a record", {{""}, {"x"}}, {}, "\"\"\nx\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringSink sink;
    Writer writer(sink, c.options);
    for (const Record& r : c.records) ASSERT_TRUE(writer.write_record(r));
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(sink.text(), c.expected);
  }
}

TEST(CsvWriter, RecordTextLaysRecordsOutAsTheWriterDoes) {
  // Every record both ways: the quoted fields fall before, between and
  // after unquoted ones, since the text is sized for unquoted fields first.
  const std::vector<Record> records = {
      {"a", "b c", "x,y", "say \"hi\"", "1\n2", "cr\r"},
      {"\"\"\"", "", ",", "long enough to pass the first word test, with a comma"},
      {""},
      {"", ""},
      {"a;b", "\"", "z"},
      {},
  };
  for (char delimiter : {',', ';'}) {
    SCOPED_TRACE(std::string("delimiter ") + delimiter);
    StringSink sink;
    // flexible lets the records differ in field count, including the empty record.
    Writer writer(sink, {.delimiter = delimiter, .flexible = true});
    const RecordText layout(delimiter);
    // The "kept " prefix shows that append adds to the string rather than replacing it.
    std::string text = "kept ";
    for (const Record& r : records) {
      ASSERT_TRUE(writer.write_record(r));
      std::vector<std::string_view> fields;
      for (std::size_t i = 0; i < r.size(); ++i) fields.push_back(r[i]);
      layout.append(text, fields);
    }
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(text, "kept " + sink.text());
  }
  // Fields marked as needing no look are copied as they are, the others
  // still quoted where they must be.
  const RecordText layout(',');
  std::string text;
  const std::vector<std::string_view> fields = {"x,y", "0a1f", "Zm9v+/8=", "a\"b"};
  // 1 marks a field to check and quote where needed, and 0 marks one to copy as it stands. So the
  // comma in the first field and the quote in the last still get quotes.
  const std::vector<char> checked = {1, 0, 0, 1};
  layout.append(text, fields, checked);
  EXPECT_EQ(text, "\"x,y\",0a1f,Zm9v+/8=,\"a\"\"b\"\n");
}

TEST(CsvWriter, RefusesWrongFieldCountWhole) {
  StringSink sink;
  Writer writer(sink, {});
  ASSERT_TRUE(writer.write_record({"a", "b"}));
  auto refused = writer.write_record({"1", "2", "3"});
  ASSERT_FALSE(refused);
  // The final text shows that the refused record left nothing behind and that the first record's
  // count still applies.
  EXPECT_EQ(refused.error(), "record has 3 fields, but the first record has 2");
  ASSERT_TRUE(writer.write_record({"4", "5"}));
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(sink.text(), "a,b\n4,5\n");
}

TEST(CsvWriter, SinkFailureSticks) {
  FailingSink sink;
  Writer writer(sink, {});
  // The test expects a field as large as the whole buffer to reach the sink inside write_record,
  // so the failure shows on the first call.
  std::string big(Writer::buffer_bytes, 'x');
  auto first = writer.write_record({big});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "No space left on device");
  // After one failure, later records and flush fail too, with the same text.
  EXPECT_FALSE(writer.write_record({"y"}));
  auto flushed = writer.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(), "No space left on device");
}

TEST(CsvWriter, RoundTripsThroughReader) {
  const std::vector<Record> records = {
      {"id", "note"}, {"1", "\"quoted\", with comma"}, {"2", "multi\r\nline"}, {"3", ""}};
  StringSink sink;
  Writer writer(sink, {});
  for (const Record& r : records) ASSERT_TRUE(writer.write_record(r));
  ASSERT_TRUE(writer.flush());
  StringSource source(sink.text());
  // Headers are off, so the header row written first is read back as an ordinary record.
  Reader reader(source, {.has_headers = false});
  Record record;
  for (const Record& expected : records) {
    auto got = reader.read_record(record);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(record, expected);
  }
  EXPECT_FALSE(*reader.read_record(record));
}

}  // namespace
}  // namespace dv::csv

// The TDS reply reader on hand-built token streams: every token and cell
// form the client meets, fed in pieces of every size, and streams it must
// refuse.
#include "db/tds_tokens.h"

#include <gtest/gtest.h>

#include "db/tds_text.h"

namespace dv::db {
namespace {

// Hands the stream over `step` bytes at a time, so that every token and
// value is split at every place once.
class PieceSource final : public TdsByteSource {
 public:
  // Keeps the whole stream and a cursor; each read_more call appends at most step bytes to out, so
  // the reader must keep asking until it holds the bytes a token needs.
  PieceSource(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  bool read_more(std::string& out) override {
    // Returning false once the cursor passes the end is how the reader learns the stream is over;
    // a token cut short there must surface as an error.
    if (pos_ >= data_.size()) return false;
    // append clamps the count to what remains, so the last piece may be shorter than step.
    out.append(data_, pos_, step_);
    pos_ += step_;
    return true;
  }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// Builds wire bytes little-endian: u16, u32 and u64 write the low byte or half first, so
// u16(0x1234) yields 34 then 12.
struct Bytes {
  std::string s;
  Bytes& u8(unsigned v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(v >> 32); }
  Bytes& raw(std::string_view b) {
    s.append(b);
    return *this;
  }
  Bytes& utf16(std::string_view text) {
    utf8_to_utf16le(text, s);
    return *this;
  }
  // A one-byte character count before UTF-16LE text, so "8192" takes 1 + 8 bytes.
  Bytes& b_varchar(std::string_view ascii) { return u8(ascii.size()).utf16(ascii); }
  // A token with a 2-byte length before its body.
  Bytes& token(unsigned t, const Bytes& body) { return u8(t).u16(body.s.size()).raw(body.s); }
};

// Five collation bytes placed after the type info of the character columns; under it the text
// cell's byte E9 must come out as UTF-8 C3 A9.
const std::string latin1_collation("\x09\x04\xD0\x00\x34", 5);

// One reply in order: a transaction change, a packet-size change, a token carrying "hi", five
// column descriptions, a full row, a row with a null bitmap, an error and a final DONE.
std::string sample_stream() {
  Bytes b;
  b.token(0xE3, Bytes().u8(8).u8(8).u64(0x1122334455667788ULL).u8(0));  // begin transaction
  // New value first, old value second: the reader must report 8192, not 4096.
  b.token(0xE3, Bytes().u8(4).b_varchar("8192").b_varchar("4096"));     // packet size
  // Yields no event of its own and is not among the errors read at the end.
  b.token(0xAB, Bytes().u32(5701).u8(2).u8(0).u16(2).utf16("hi").b_varchar("S").u8(0).u32(1));
  // Column-metadata token with a two-byte count of 5; each column is four zero bytes, flags 1, the
  // type byte, its type info and a one-byte-count UTF-16 name.
  b.u8(0x81).u16(5);
  b.u32(0).u16(1).u8(0xE7).u16(0xFFFF).raw(latin1_collation).b_varchar("doc");  // nvarchar(max)
  b.u32(0).u16(1).u8(0x26).u8(4).b_varchar("n");                                // int NULL
  b.u32(0).u16(1).u8(0x62).u32(8009).b_varchar("v");                            // sql_variant
  // Type info of value length 5, precision 10 and scale 2; the scale places the point in -12.50
  // and 0.05.
  b.u32(0).u16(1).u8(0x6A).u8(5).u8(10).u8(2).b_varchar("d");                   // decimal(10,2)
  // After the length and collation, the text type info names a table in one part, "t", before the
  // column name.
  b.u32(0)
      .u16(1)
      .u8(0x23)
      .u32(0x7FFFFFFF)
      .raw(latin1_collation)
      .u8(1)
      .u16(1)
      .utf16("t")
      .b_varchar("txt");  // text
  // ROW: the long value in two chunks, with an unpaired surrogate.
  Bytes doc;
  // 12 bytes: 6 for "Grü", 2 for the lone high surrogate, 4 for "ße".
  doc.utf16("Grü").u16(0xD800).utf16("ße");
  // A long value: total length 12, a 4-byte chunk ending after "Gr", an 8-byte chunk with the
  // rest, then a zero-length chunk that ends it; the chunks must add up to the total.
  b.u8(0xD1)
      .u64(doc.s.size())
      .u32(4)
      .raw(doc.s.substr(0, 4))
      .u32(doc.s.size() - 4)
      .raw(doc.s.substr(4))
      .u32(0);
  // Int cell: length byte 4, then -5 as a 32-bit two's-complement value.
  b.u8(4).u32(static_cast<std::uint32_t>(-5));
  // Variant cell: its total of 4 counts the base-type byte, the property count 0 and the two value
  // bytes.
  b.u32(4).u8(0x34).u8(0).u16(static_cast<std::uint16_t>(-2));  // variant smallint -2
  // Decimal cell: length 5, sign byte 0 for negative, magnitude 1250; scale 2 makes it -12.50,
  // while sign 1 and 5 in the next row give 0.05.
  b.u8(5).u8(0).u32(1250);                                      // -12.50
  // Text cell: a 16-byte text pointer, 8 timestamp bytes, then a four-byte length and the bytes in
  // the column's collation.
  b.u8(16).raw(std::string(16, '\xA5')).raw(std::string(8, '\0')).u32(4).raw("caf\xE9");
  // NBCROW: doc and v NULL.
  b.u8(0xD2).u8(0x05).u8(4).u32(7).u8(5).u8(1).u32(5).u8(16).raw(std::string(24, '\0')).u32(0);
  // Its text is collected for take_errors, and reading goes on to the DONE that follows.
  b.token(0xAA, Bytes().u32(8134).u8(1).u8(16).u16(4).utf16("boom").b_varchar("S").u8(0).u32(1));
  // Status 0x12 must carry tds_done_error and mark this DONE as final, as the checks below
  // require.
  b.u8(0xFD).u16(0x12).u16(0xC1).u64(2);
  return b.s;
}

TEST(TdsTokenReader, ReadsEveryTokenWhereverTheStreamIsSplit) {
  std::string stream = sample_stream();
  // Steps 1, 3 and 7 cut tokens and values at every offset; 4096 exceeds the stream, so it arrives
  // whole.
  for (std::size_t step : {1u, 3u, 7u, 4096u}) {
    SCOPED_TRACE(step);
    PieceSource source(stream, step);
    TdsTokenReader reader(source);
    // The transaction, packet-size and "hi" tokens raise no event: the first event is the column
    // set, with their values already stored.
    ASSERT_EQ(reader.next(), TdsTokenReader::Event::columns);
    EXPECT_EQ(reader.transaction_descriptor(), 0x1122334455667788ULL);
    EXPECT_EQ(reader.packet_size(), 8192u);
    ASSERT_EQ(reader.columns().size(), 5u);
    std::vector<std::string> words;
    for (const auto& c : reader.columns()) words.emplace_back(c.type_word);
    EXPECT_EQ(words,
              (std::vector<std::string>{"NVarchar", "Intn", "SSVariant", "Decimaln", "Text"}));

    ASSERT_EQ(reader.next(), TdsTokenReader::Event::row);
    const auto& r = reader.row();
    // The value rejoined across its two chunks, the lone surrogate turned into the UTF-8
    // replacement character.
    EXPECT_EQ(std::get<std::string>(r[0]), "Grü\xEF\xBF\xBDße");
    EXPECT_EQ(std::get<std::int64_t>(r[1]), -5);
    EXPECT_EQ(std::get<std::int64_t>(r[2]), -2);
    // cell_types gives the type each variant cell actually carried.
    EXPECT_EQ(reader.cell_types()[2], "Int2");
    EXPECT_EQ(std::get<TdsDecimal>(r[3]).text, "-12.50");
    EXPECT_EQ(std::get<std::string>(r[4]), "caf\xC3\xA9");

    ASSERT_EQ(reader.next(), TdsTokenReader::Event::row);
    const auto& n = reader.row();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(n[0]));
    EXPECT_EQ(std::get<std::int64_t>(n[1]), 7);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(n[2]));
    EXPECT_EQ(reader.cell_types()[2], "");
    EXPECT_EQ(std::get<TdsDecimal>(n[3]).text, "0.05");
    // A present pointer with zero length is an empty string, not monostate.
    EXPECT_EQ(std::get<std::string>(n[4]), "");

    ASSERT_EQ(reader.next(), TdsTokenReader::Event::done);
    EXPECT_TRUE(reader.done_is_final());
    // The error is not thrown: the DONE carries the error bit and the text waits in take_errors.
    EXPECT_EQ(reader.done_status() & tds_done_error, tds_done_error);
    EXPECT_EQ(reader.take_errors(), std::vector<std::string>{"boom"});
  }
}

// last_count follows the latest DONE or DONEINPROC whose status has the count bit; a later DONE
// without it leaves 9 in place although its field holds 7.
TEST(TdsTokenReader, KeepsTheCountOfTheLastDoneThatCarriesOne) {
  // DONE_COUNT | DONE_MORE with 5 rows; DONEINPROC with 9 and the bit; a
  // final DONE whose count field is set without the bit.
  Bytes b;
  b.u8(0xFD).u16(0x0011).u16(0xC3).u64(5);
  b.u8(0xFF).u16(0x0011).u16(0xC3).u64(9);
  b.u8(0xFD).u16(0x0000).u16(0xC1).u64(7);
  PieceSource source(b.s, 5);
  TdsTokenReader reader(source);
  EXPECT_EQ(reader.last_count(), std::nullopt);
  ASSERT_EQ(reader.next(), TdsTokenReader::Event::done);
  EXPECT_EQ(reader.last_count(), std::optional<std::uint64_t>(5));
  ASSERT_EQ(reader.next(), TdsTokenReader::Event::done);
  ASSERT_EQ(reader.next(), TdsTokenReader::Event::done);
  EXPECT_TRUE(reader.done_is_final());
  EXPECT_EQ(reader.last_count(), std::optional<std::uint64_t>(9));
  // reset_count returns last_count to nullopt.
  reader.reset_count();
  EXPECT_EQ(reader.last_count(), std::nullopt);
}

TEST(TdsTokenReader, RefusesMalformedStreams) {
  // A metadata token for one column, laid out as in sample_stream: count 1, four zero bytes, flags
  // 1; each case appends the type byte and what follows.
  const std::string column_head("\x81\x01\x00\x00\x00\x00\x00\x01\x00", 9);
  struct Case {
    const char* name;
    std::string stream;
    std::string error;
  } cases[] = {
      {"unknown token", "\x01", "the server's reply is malformed: unknown token 0x01"},
      {"ends inside a token", std::string("\xFD\x00", 2),
       "the server's reply is malformed: it ends inside a token"},
      {"unknown data type", column_head + "\x99",
       "the server's reply is malformed: unknown data type 0x99"},
      {"time scale above 7", column_head + "\x29\x08",
       "the server's reply is malformed: a time scale above 7"},
      {"long value chunks short of its length",
       column_head + std::string("\xA5\xFF\xFF\x01x\x00\xD1", 7) +
           Bytes().u64(10).u32(2).raw("ab").u32(0).s,
       "the server's reply is malformed: a long value's chunks do not add up to its length"},
      {"variant properties overrun it",
       column_head + std::string("\x62\x00\x00\x00\x00\x01v\x00\xD1", 9) +
           Bytes().u32(3).u8(0x6A).u8(2).u8(9).s,
       "the server's reply is malformed: a sql_variant's properties overrun it"},
      {"COMPUTE rows", "\x88", "COMPUTE BY results cannot be read"},
  };
  // Each case goes in two bytes at a time until next throws a protocol error with the exact text;
  // the long value declares 10 bytes but sends one 2-byte chunk, and the variant's total of 3
  // leaves one byte for two declared properties.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PieceSource source(c.stream, 2);
    TdsTokenReader reader(source);
    try {
      while (true) reader.next();
    } catch (const TdsStreamError& e) {
      EXPECT_EQ(e.what(), c.error);
      EXPECT_EQ(e.kind, TdsStreamError::Kind::protocol);
    }
  }
}

// decode_tds_value turns one cell's bytes, already cut to length, into a TdsValue by the column's
// type info.
TEST(TdsValues, DecodesTheStoredForms) {
  // Type info with only the type and scale set; other members keep their defaults.
  auto info = [](std::uint8_t type, std::uint8_t scale = 0) {
    TdsTypeInfo t;
    t.type = type;
    t.scale = scale;
    return t;
  };
  // Renders each result as comparable text: decimals and strings as they are, money as its count
  // of ten-thousandths, dates field by field with the offset or "-", and unreadable cells as a
  // marker.
  auto text = [](const TdsValue& v) -> std::string {
    if (const auto* d = std::get_if<TdsDecimal>(&v)) return d->text;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* m = std::get_if<TdsMoney>(&v)) return std::to_string(m->ten_thousandths);
    if (const auto* t = std::get_if<TdsDateTime>(&v)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%09lld %s", t->year, t->month,
                    t->day, t->hour, t->minute, t->second, static_cast<long long>(t->nanosecond),
                    t->offset_minutes ? std::to_string(*t->offset_minutes).c_str() : "-");
      return buf;
    }
    if (std::holds_alternative<TdsUnreadable>(v)) return "unreadable";
    return "other";
  };
  TdsTypeInfo cyrillic = info(tds_type::bigvarchr);
  cyrillic.collation = {0x00D00419, 0};  // Cyrillic_General_CI_AS: code page 1251
  TdsTypeInfo utf8 = info(tds_type::bigvarchr);
  utf8.collation = {0x04D00409, 0};  // a _UTF8 collation
  TdsTypeInfo japanese = info(tds_type::bigchar);
  japanese.collation = {0x00D00411, 0};
  struct Case {
    const char* name;
    TdsTypeInfo type;
    std::string data;
    std::string expected;
  } cases[] = {
      {"decimal zero keeps its scale", info(tds_type::decimaln, 4), Bytes().u8(0).u32(0).s,
       "0.0000"},
      {"decimal(38) magnitude", info(tds_type::numericn, 10),
       Bytes().u8(0).u64(0xFFFFFFFFFFFFFFFFULL).u64(0x1ED09BEAD87C0378ULL).s,
       "-4096000000000000000281749414.8129488895"},
      {"decimal without scale", info(tds_type::decimaln), Bytes().u8(1).u32(12345).s, "12345"},
      {"money high half first", info(tds_type::moneyn), Bytes().u32(0xFFFFFFFF).u32(0xFFFFFFFE).s,
       "-2"},
      {"datetime 1/300 s", info(tds_type::datetimn), Bytes().u32(0).u32(300 * 61 + 150).s,
       "1900-01-01 00:01:01.500000000 -"},
      {"datetime before 1900", info(tds_type::datetime),
       Bytes().u32(static_cast<std::uint32_t>(-1)).u32(0).s, "1899-12-31 00:00:00.000000000 -"},
      {"datetimeoffset back over midnight", info(tds_type::datetimeoffsetn, 0),
       Bytes()
           .raw(std::string("\x10\x0E\x00", 3))
           .raw(std::string("\x01\x00\x00", 3))
           .u16(static_cast<std::uint16_t>(-480))
           .s,
       "0001-01-01 17:00:00.000000000 -480"},
      {"time(7) fraction", info(tds_type::timen, 7), Bytes().u32(0x7FFFFFFF).u8(0).s,
       "0001-01-01 00:03:34.748364700 -"},
      {"code page 1251", cyrillic, "\xCF\xF0\xE8", "При"},
      {"UTF-8 collation", utf8, "\xC3\xA9\xFF", "é\xEF\xBF\xBD"},
      {"code page 932, a byte it does not map", japanese, "\x82\xA0\xFF", "あ\xEF\xBF\xBD"},
      {"odd UTF-16 byte", info(tds_type::nvarchar), std::string("a\0b", 3), "a\xEF\xBF\xBD"},
      {"wrong width", info(tds_type::intn), "abc", "unreadable"},
  };
  // Money reads high -1 and low 0xFFFFFFFE, so 0xFFFFFFFFFFFFFFFE is -2; 300*61+150 ticks of 1/300
  // s make 61.5 s; the offset case stores 3600 s on day 1, and -480 minutes moves it to 17:00 the
  // day before; time(7) counts 2147483647 units of 100 ns, 214.7483647 s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(decode_tds_value(c.type, c.data)), c.expected);
  }
}

}  // namespace
}  // namespace dv::db

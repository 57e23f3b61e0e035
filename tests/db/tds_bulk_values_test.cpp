// The bytes of bulk-load values as MS-TDS lays them out, for the types
// whose forms are easy to get wrong: byte order of money, rounding of the
// datetime types, the UTC shift of datetimeoffset, PLP text.
#include <gtest/gtest.h>

#include "db/tds_bulk.h"

namespace dv::db {
namespace {

// Lowercase hex, two digits per byte with the high nibble first, so expected bytes read in the
// order they are written.
std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Every type gets the same collation, and precision and scale default to 0 for the types that have
// none.
TdsTypeInfo type(std::uint8_t t, std::uint32_t size, std::uint8_t precision = 0,
                 std::uint8_t scale = 0) {
  TdsTypeInfo info;
  info.type = t;
  info.size = size;
  info.precision = precision;
  info.scale = scale;
  info.collation = {0x00D00409, 52};
  return info;
}

// offset_minutes stays unset unless an offset is given, as only datetimeoffset uses it.
TdsDateTime at(int y, int mo, int d, int h, int mi, int s, std::int64_t ns = 0,
               std::optional<int> offset = std::nullopt) {
  TdsDateTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.nanosecond = ns;
  t.offset_minutes = offset;
  return t;
}

// Each case appends one value to an empty buffer. The expected text is the hex of the appended
// bytes on success and the error text on failure, so one column holds both kinds of outcome.
TEST(TdsBulkValues, WireFormOfEachType) {
  namespace t = tds_type;
  struct Case {
    const char* name;
    TdsTypeInfo type;
    TdsBulkValue value;
    std::string bytes;  // hex, or the failure text
  } cases[] = {
      {"fixed bigint goes as INTN", type(t::int8, 8), std::int64_t{-2}, "08feffffffffffffff"},
      {"tinyint is unsigned", type(t::intn, 1), std::string("255"), "01ff"},
      {"tinyint 256", type(t::intn, 1), std::int64_t{256},
       "the value is out of the column's range"},
      {"NULL int", type(t::int4, 4), std::monostate{}, "00"},
      {"money: high half first", type(t::money, 8), std::string("429496.7296"),
       "08"
       "01000000"
       "00000000"},
      {"money from a double", type(t::moneyn, 8), 12.34,
       "08"
       "00000000"
       "08e20100"},
      {"datetime in 1/300 s", type(t::datetime, 8), at(2024, 2, 29, 13, 45, 12, 500'000'000),
       "08"
       "25b10000"
       "76a6e200"},
      {"smalldatetime rounds 23:59:30 up to the next day", type(t::datetim4, 4),
       at(2024, 2, 29, 23, 59, 30),
       "04"
       "26b1"
       "0000"},
      {"datetimeoffset holds UTC and the offset", type(t::datetimeoffsetn, 0, 0, 0),
       at(2024, 1, 1, 2, 0, 0, 0, 330),
       "08"
       "482001"
       "44460b"
       "4a01"},
      {"decimal rounds half away from zero", type(t::decimaln, 9, 18, 4), std::string("-12.34565"),
       "09"
       "00"
       "41e2010000000000"},
      {"empty nvarchar(max) is a zero-length PLP", type(t::nvarchar, 0xFFFF), std::string(),
       "0000000000000000"
       "00000000"},
      {"NULL nvarchar(max)", type(t::nvarchar, 0xFFFF), std::monostate{}, "ffffffffffffffff"},
      {"NULL varchar", type(t::bigvarchr, 10), std::monostate{}, "ffff"},
      {"varchar in its code page", type(t::bigvarchr, 10), std::string("é€"),
       "0200"
       "e980"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // out is only inspected when put succeeded.
    Status put = append_bulk_value(out, c.type, c.value);
    EXPECT_EQ(put ? hex(out) : put.error(), c.bytes);
  }
}

// Of the four descriptions, only writable (flags 0x0009) is filled by a load. The other three
// differ from it in flags and, for timestamp, in user_type 80.
TEST(TdsBulkValues, WhichColumnsALoadFillsAndHowItDeclaresThem) {
  namespace t = tds_type;
  TdsTypeInfo identity = type(t::int8, 8);
  identity.flags = 0x0010;
  TdsTypeInfo read_only = type(t::intn, 4);
  read_only.flags = 0x0001;  // nullable, usUpdateable 0
  TdsTypeInfo timestamp = type(t::bigbinary, 8);
  timestamp.flags = 0x0008;
  timestamp.user_type = 80;
  TdsTypeInfo writable = type(t::intn, 4);
  writable.flags = 0x0009;
  EXPECT_FALSE(tds_bulk_fills(identity));
  EXPECT_FALSE(tds_bulk_fills(read_only));
  EXPECT_FALSE(tds_bulk_fills(timestamp));
  EXPECT_TRUE(tds_bulk_fills(writable));
  // The nchar size of 20 bytes is declared as nchar(10), two bytes per character. numeric takes
  // its precision and scale, datetim4 is named smalldatetime, and xml gets no name at all.
  EXPECT_EQ(tds_bulk_type_name(type(t::nchar, 20)), "nchar(10)");
  EXPECT_EQ(tds_bulk_type_name(type(t::numericn, 13, 28, 6)), "numeric(28,6)");
  EXPECT_EQ(tds_bulk_type_name(type(t::datetim4, 4)), "smalldatetime");
  EXPECT_EQ(tds_bulk_type_name(type(t::xml, 0)), "");
}

}  // namespace
}  // namespace dv::db

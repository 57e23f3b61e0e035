/*
 * Parses the token stream of a TDS reply into column metadata, decoded row cells and session
 * state, pulling bytes from a TdsByteSource only as each token needs them. next() drives it: it
 * reads one token byte at a time, handles tokens that only update state (messages, environment
 * changes, login and feature acknowledgements) in place, and returns on COLMETADATA, a row or a
 * DONE. read_colmetadata and read_type_info fill types_, which read_row and read_value then use to
 * split each row into cells. decode_tds_value and the helpers above it turn one cell's raw bytes
 * into a number, date, text or bytes. All reads go through need(), which keeps unread bytes at
 * buf_[pos_...], so a string_view into buf_ is valid only until the next read.
 */
#include "db/tds_tokens.h"

#include <chrono>
#include <cstring>

#include "db/failure_text.h"

namespace dv::db {
namespace {

using Kind = TdsStreamError::Kind;

// Every structural fault in the reply ends here as a protocol-kind TdsStreamError, and the reader
// cannot continue after it.
[[noreturn]] void malformed(const std::string& what) {
  throw TdsStreamError(Kind::protocol, "the server's reply is malformed: " + what);
}

// Two uppercase hex digits with a 0x prefix, e.g. 0xA3 gives "0xA3", for naming an unexpected byte
// in an error.
std::string hex_byte(std::uint8_t b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Token bytes (MS-TDS 2.2.7).
namespace token {
constexpr std::uint8_t offset = 0x78, returnstatus = 0x79, colmetadata = 0x81, altmetadata = 0x88,
                       dataclassification = 0xA3, tabname = 0xA4, colinfo = 0xA5, order = 0xA9,
                       error = 0xAA, info = 0xAB, returnvalue = 0xAC, loginack = 0xAD,
                       featureextack = 0xAE, row = 0xD1, nbcrow = 0xD2, altrow = 0xD3,
                       envchange = 0xE3, sessionstate = 0xE4, sspi = 0xED, done = 0xFD,
                       doneproc = 0xFE, doneinproc = 0xFF;
}

// PLP length markers: all ones means a NULL value; the next value down means the length is not
// known in advance and chunks are read until the terminator.
constexpr std::uint64_t plp_null = 0xFFFFFFFFFFFFFFFFULL;
constexpr std::uint64_t plp_unknown_length = 0xFFFFFFFFFFFFFFFEULL;
// 86,400 seconds times 10,000,000 hundred-nanosecond units per second.
constexpr std::int64_t hundred_ns_per_day = 864'000'000'000;

// Reads exactly sizeof(T) bytes, least significant first; d must hold at least that many. It walks
// from the last byte down, shifting through the unsigned type so a signed T is never shifted.
// Bytes 34 12 as uint16_t give 0x1234.
template <class T>
T little(std::string_view d) {
  T v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) {
    v = static_cast<T>((static_cast<std::make_unsigned_t<T>>(v) << 8) |
                       static_cast<unsigned char>(d[i]));
  }
  return v;
}

// Like little but for any length up to 8 bytes, as for the 3-byte dates and 3-to-5-byte times; an
// empty view gives 0.
std::uint64_t unsigned_le(std::string_view d) {
  std::uint64_t v = 0;
  for (std::size_t i = d.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(d[i]);
  return v;
}

// A date counted in days from 0001-01-01 and a time of day in 100 ns units.
TdsValue date_time(std::int64_t days, std::int64_t hundred_ns) {
  using namespace std::chrono;
  // Day 3,652,058 is the last day of year 9999; anything outside a day or that range becomes
  // TdsUnreadable rather than a wrong date.
  if (hundred_ns < 0 || hundred_ns >= hundred_ns_per_day || days < 0 || days > 3'652'058) {
    return TdsUnreadable{};
  }
  // Day 693,595 (days_to_1900) gives 1900-01-01.
  const year_month_day ymd(sys_days(year(1) / January / 1) + std::chrono::days(days));
  TdsDateTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  // E.g. 36,615,000,000 units gives 3661 seconds, so 01:01:01, and the remainder 5,000,000 units
  // gives 500,000,000 ns.
  const std::int64_t seconds = hundred_ns / 10'000'000;
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  t.nanosecond = hundred_ns % 10'000'000 * 100;
  return t;
}

// 0001-01-01 to 1900-01-01, the epoch of datetime and smalldatetime.
constexpr std::int64_t days_to_1900 = 693'595;

// time(n): 10^-n second units in 3 to 5 bytes, as 100 ns units.
std::int64_t time_units(std::string_view d, std::uint8_t scale) {
  std::int64_t v = static_cast<std::int64_t>(unsigned_le(d));
  // Scales the count up to 7 decimal places: scale 3 with raw 1500 (1.5 s) is multiplied by 10^4
  // to 15,000,000; scale 7 is left as is.
  for (int s = scale; s < 7; ++s) v *= 10;
  return v;
}

// d[0] is the sign byte (0 means negative) and the rest is a little-endian magnitude of 1 to 16
// bytes, which fits unsigned __int128. An empty result tells the caller the bytes are unreadable.
// Example: 01 39 30 00 00 with scale 2 is 12345, giving "123.45".
std::string decimal_text(std::string_view d, std::uint8_t scale) {
  if (d.size() < 2 || d.size() > 17) return {};
  unsigned __int128 v = 0;
  for (std::size_t i = d.size(); i-- > 1;) v = (v << 8) | static_cast<unsigned char>(d[i]);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  // A zero magnitude is never shown as "-0", whatever its sign byte.
  const bool negative = d[0] == 0 && digits != "0";
  if (scale > 0) {
    // Pads to at least scale+1 digits so a zero stands before the point: 5 with scale 3 becomes
    // "0005", then "0.005".
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, 1, '.');
  }
  return negative ? "-" + digits : digits;
}

std::string guid_text(std::string_view b) {
  // The first three groups travel little-endian, the last two as written.
  static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // The caller guarantees 16 bytes; the result is 36 characters of uppercase hex with hyphens
    // before bytes 4, 6, 8 and 10.
    auto c = static_cast<unsigned char>(b[order[i]]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Returns the raw signed integer as sent; d must be 4 or 8 bytes, as decode_tds_value checks
// first.
std::int64_t money_units(std::string_view d) {
  if (d.size() == 4) return little<std::int32_t>(d);
  // Eight-byte money: the high 32 bits first, then the low 32 bits.
  const auto high = static_cast<std::uint32_t>(little<std::int32_t>(d.substr(0, 4)));
  const auto low = static_cast<std::uint32_t>(little<std::int32_t>(d.substr(4, 4)));
  // E.g. high 1 and low 0 give 4,294,967,296; the low word is taken unsigned so its top bit is
  // never sign-extended.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// Bytes of a type with no length prefix; SIZE_MAX means the type is not fixed, which read_value
// takes as a cue to read a 1-byte length.
std::size_t fixed_size(std::uint8_t type) {
  using namespace tds_type;
  switch (type) {
    case null_type:
      return 0;
    case int1:
    case bit:
      return 1;
    case int2:
      return 2;
    case int4:
    case datetim4:
    case flt4:
    case money4:
      return 4;
    case money:
    case datetime:
    case flt8:
    case int8:
      return 8;
    default:
      return SIZE_MAX;
  }
}

// Types whose values are code-page bytes and so need a collation; the n-types are UTF-16 and are
// not among them.
bool is_char_type(std::uint8_t t) {
  return t == tds_type::bigvarchr || t == tds_type::bigchar || t == tds_type::text ||
         t == tds_type::char_ || t == tds_type::varchar;
}

}  // namespace

// Several bytes share one word, so the word alone does not tell which byte was sent.
std::string_view tds_type_word(std::uint8_t type) {
  using namespace tds_type;
  switch (type) {
    case null_type:
      return "Null";
    case int1:
      return "Int1";
    case bit:
      return "Bit";
    case int2:
      return "Int2";
    case int4:
      return "Int4";
    case datetim4:
      return "Datetime4";
    case flt4:
      return "Float4";
    case money:
      return "Money";
    case datetime:
      return "Datetime";
    case flt8:
      return "Float8";
    case money4:
      return "Money4";
    case int8:
      return "Int8";
    case guid:
      return "Guid";
    case intn:
      return "Intn";
    // The legacy short types, which TDS 7 servers do not send, go by the
    // words of the types that replaced them.
    case decimal:
      return "Decimaln";
    case numeric:
      return "Numericn";
    case bitn:
      return "Bitn";
    case decimaln:
      return "Decimaln";
    case numericn:
      return "Numericn";
    case fltn:
      return "Floatn";
    // MONEYNTYPE goes by the word of MONEYTYPE.
    case moneyn:
      return "Money";
    case datetimn:
      return "Datetimen";
    case daten:
      return "Daten";
    case timen:
      return "Timen";
    case datetime2n:
      return "Datetime2";
    case datetimeoffsetn:
      return "DatetimeOffsetn";
    case char_:
      return "BigChar";
    case varchar:
      return "BigVarChar";
    case binary:
      return "BigBinary";
    case varbinary:
      return "BigVarBin";
    case bigvarbin:
      return "BigVarBin";
    case bigvarchr:
      return "BigVarChar";
    case bigbinary:
      return "BigBinary";
    case bigchar:
      return "BigChar";
    case nvarchar:
      return "NVarchar";
    case nchar:
      return "NChar";
    case xml:
      return "Xml";
    case udt:
      return "Udt";
    case text:
      return "Text";
    case image:
      return "Image";
    case ntext:
      return "NText";
    case ssvariant:
      return "SSVariant";
    default:
      return "Unknown";
  }
}

// Chooses the decoding by the actual byte count n, not the declared size, so intn, fltn, moneyn
// and datetimn each cover several widths. Any width the type cannot have yields TdsUnreadable
// rather than an exception.
TdsValue decode_tds_value(const TdsTypeInfo& t, std::string_view d) {
  using namespace tds_type;
  const std::size_t n = d.size();
  switch (t.type) {
    case null_type:
      return std::monostate{};
    case int1:
    case int2:
    case int4:
    case int8:
    case intn:
      switch (n) {
        case 1:
          // A 1-byte integer is tinyint and reads unsigned (0 to 255); the wider ones are signed.
          return static_cast<std::int64_t>(static_cast<unsigned char>(d[0]));
        case 2:
          return static_cast<std::int64_t>(little<std::int16_t>(d));
        case 4:
          return static_cast<std::int64_t>(little<std::int32_t>(d));
        case 8:
          return little<std::int64_t>(d);
        default:
          return TdsUnreadable{};
      }
    case bit:
    case bitn:
      if (n != 1) return TdsUnreadable{};
      return d[0] != 0;
    case flt4:
    case flt8:
    case fltn:
      if (n == 4) {
        float f;
        auto bits = little<std::uint32_t>(d);
        // The bits are copied as they are, so the value round-trips exactly, NaN and infinities
        // included.
        std::memcpy(&f, &bits, sizeof f);
        return f;
      }
      if (n == 8) {
        double v;
        auto bits = little<std::uint64_t>(d);
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
      return TdsUnreadable{};
    case money:
    case money4:
    case moneyn:
      if (n != 4 && n != 8) return TdsUnreadable{};
      return TdsMoney{money_units(d)};
    case datetime:
    case datetim4:
    case datetimn:
      if (n == 8) {
        // Days since 1900 and 1/300 s since midnight.
        const std::int64_t days = little<std::int32_t>(d.substr(0, 4));
        const std::int64_t ticks = little<std::uint32_t>(d.substr(4, 4));
        // 300 ticks are one second: 300 * 100,000 / 3 = 10,000,000 units.
        return date_time(days_to_1900 + days, ticks * 100'000 / 3);
      }
      if (n == 4) {
        const std::int64_t days = little<std::uint16_t>(d.substr(0, 2));
        const std::int64_t minutes = little<std::uint16_t>(d.substr(2, 2));
        // Smalldatetime counts whole minutes; one minute is 600,000,000 units.
        return date_time(days_to_1900 + days, minutes * 600'000'000);
      }
      return TdsUnreadable{};
    case daten:
      if (n != 3) return TdsUnreadable{};
      return date_time(static_cast<std::int64_t>(unsigned_le(d)), 0);
    case timen:
      if (n < 3 || n > 5 || t.scale > 7) return TdsUnreadable{};
      return date_time(0, time_units(d, t.scale));
    case datetime2n:
      if (n < 6 || n > 8 || t.scale > 7) return TdsUnreadable{};
      // The last three bytes are the date; the 3 to 5 bytes before them are the time at the
      // column's scale.
      return date_time(static_cast<std::int64_t>(unsigned_le(d.substr(n - 3))),
                       time_units(d.substr(0, n - 3), t.scale));
    case datetimeoffsetn: {
      if (n < 8 || n > 10 || t.scale > 7) return TdsUnreadable{};
      // The wire holds UTC; SQL Server shows the local time beside its offset.
      const auto offset = little<std::int16_t>(d.substr(n - 2));
      const std::int64_t utc_days = static_cast<std::int64_t>(unsigned_le(d.substr(n - 5, 3)));
      // Local time is UTC plus the offset: UTC day 1 at midnight with offset -60 gives
      // 828,000,000,000 units, so 23:00 on day 0.
      std::int64_t total = utc_days * hundred_ns_per_day + time_units(d.substr(0, n - 5), t.scale) +
                           static_cast<std::int64_t>(offset) * 600'000'000;
      std::int64_t days = total / hundred_ns_per_day;
      std::int64_t rest = total % hundred_ns_per_day;
      // Division truncates toward zero, so a negative total is moved to the previous day; day 0
      // minus one hour ends at day -1, which date_time reports unreadable.
      if (rest < 0) {
        rest += hundred_ns_per_day;
        --days;
      }
      TdsValue v = date_time(days, rest);
      // The offset is set only when date_time produced a date rather than TdsUnreadable.
      if (auto* dt = std::get_if<TdsDateTime>(&v)) dt->offset_minutes = offset;
      return v;
    }
    case decimal:
    case numeric:
    case decimaln:
    case numericn: {
      std::string text = decimal_text(d, t.scale);
      if (text.empty()) return TdsUnreadable{};
      return TdsDecimal{std::move(text)};
    }
    case guid:
      if (n != 16) return TdsUnreadable{};
      return TdsGuid{guid_text(d)};
    case bigvarchr:
    case bigchar:
    case text:
    case char_:
    case varchar:
      // The collation reaching here has already been given the session default if the column sent
      // none.
      return code_page_to_utf8(d, tds_code_page(t.collation));
    case nvarchar:
    case nchar:
    case ntext:
    case xml:
      return utf16le_to_utf8(d);
    case bigvarbin:
    case bigbinary:
    case image:
    case udt:
    case binary:
    case varbinary:
      // Binary, image and udt values are kept as uninterpreted bytes.
      return TdsBytes{std::string(d)};
    default:
      return TdsUnreadable{};
  }
}

// ---- bytes -------------------------------------------------------------------

void TdsTokenReader::need(std::size_t n) {
  // Guarantees n unread bytes at buf_[pos_]. Consumed bytes are dropped only when more must be
  // read, and that shifts buf_, so views taken before a need are invalid afterwards.
  if (buf_.size() - pos_ >= n) return;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  // After the compaction pos_ is 0, so buf_.size() counts only unread bytes; a source that runs
  // dry first throws.
  while (buf_.size() < n) {
    if (!source_->read_more(buf_)) malformed("it ends inside a token");
  }
}

// The integer readers each call need first and read little-endian.
std::uint8_t TdsTokenReader::u8() {
  need(1);
  return static_cast<std::uint8_t>(buf_[pos_++]);
}

std::uint16_t TdsTokenReader::u16() {
  need(2);
  auto v = little<std::uint16_t>(std::string_view(buf_).substr(pos_, 2));
  pos_ += 2;
  return v;
}

std::uint32_t TdsTokenReader::u32() {
  need(4);
  auto v = little<std::uint32_t>(std::string_view(buf_).substr(pos_, 4));
  pos_ += 4;
  return v;
}

std::uint64_t TdsTokenReader::u64() {
  need(8);
  auto v = little<std::uint64_t>(std::string_view(buf_).substr(pos_, 8));
  pos_ += 8;
  return v;
}

// Copies the bytes out, so the result outlives later reads, unlike a view into buf_.
std::string TdsTokenReader::take(std::size_t n) {
  need(n);
  std::string out = buf_.substr(pos_, n);
  pos_ += n;
  return out;
}

void TdsTokenReader::skip(std::size_t n) {
  // In pieces, so that a long value passed over is never held whole.
  while (n > 0) {
    // Only when every buffered byte is passed over is the buffer emptied and refilled; skip(0)
    // reads nothing.
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
      if (!source_->read_more(buf_)) malformed("it ends inside a token");
      continue;
    }
    std::size_t k = std::min(n, buf_.size() - pos_);
    pos_ += k;
    n -= k;
  }
}

// The length is in UTF-16 code units, two bytes each: a count of 3 takes 6 bytes.
std::string TdsTokenReader::b_varchar() {
  std::size_t chars = u8();
  return utf16le_to_utf8(take(2 * chars));
}

// As b_varchar but with a 2-byte count, for longer names.
std::string TdsTokenReader::us_varchar() {
  std::size_t chars = u16();
  return utf16le_to_utf8(take(2 * chars));
}

// ---- tokens ------------------------------------------------------------------

TdsTokenReader::Event TdsTokenReader::next() {
  // Tokens that only change state loop back here; only COLMETADATA, a row or a DONE variant
  // return.
  while (true) {
    const std::uint8_t t = u8();
    switch (t) {
      case token::colmetadata:
        read_colmetadata();
        return Event::columns;
      case token::row:
      case token::nbcrow:
        read_row(t == token::nbcrow);
        return Event::row;
      case token::done:
      case token::doneproc:
      case token::doneinproc: {
        // DONE layout: status (2), current command (2), row count (8).
        done_status_ = u16();
        u16();  // the current command
        const std::uint64_t count = u64();
        if ((done_status_ & tds_done_count) != 0) last_count_ = count;
        // A reply is finished only at a DONE or DONEPROC without the more bit: status 0x0011 keeps
        // its count but is not final.
        done_final_ = t != token::doneinproc && (done_status_ & tds_done_more) == 0;
        return Event::done;
      }
      case token::error:
      case token::info:
        // INFO is parsed for its length and then dropped; ERROR text is kept in errors_.
        read_message(t == token::error);
        break;
      case token::envchange:
        read_envchange();
        break;
      case token::loginack:
        read_loginack();
        break;
      case token::featureextack:
        read_featureextack();
        break;
      case token::returnstatus:
      case token::offset:
        // These are passed over as four fixed bytes without being read.
        skip(4);
        break;
      case token::order:
      case token::tabname:
      case token::colinfo:
      case token::sspi:
        // Each of these carries a 2-byte length, so its body is skipped whole.
        skip(u16());
        break;
      case token::sessionstate:
        skip(u32());
        break;
      case token::returnvalue: {
        // The return value is parsed field by field only to keep the stream aligned; nothing of it
        // is kept.
        u16();  // the parameter's ordinal
        b_varchar();
        u8();   // status
        u32();  // user type
        u16();  // flags
        TdsTypeInfo type = read_type_info();
        std::string_view ignored;
        // Its type word goes to a local that is discarded.
        read_value(type, ignored);
        break;
      }
      case token::altmetadata:
      case token::altrow:
        // The COMPUTE BY tokens end the reply with an error instead of being skipped.
        throw TdsStreamError(Kind::protocol, "COMPUTE BY results cannot be read");
      case token::dataclassification:
      default:
        // Data classification is not parsed, so it counts as unknown and stops the reply.
        malformed("unknown token " + hex_byte(t));
    }
  }
}

// Reads the type byte and then only the fields that type carries, so the stream position stays
// right for whatever follows in the token.
TdsTypeInfo TdsTokenReader::read_type_info() {
  using namespace tds_type;
  TdsTypeInfo t;
  t.type = u8();
  switch (t.type) {
    case null_type:
    case int1:
    case bit:
    case int2:
    case int4:
    case datetim4:
    case flt4:
    case money:
    case datetime:
    case flt8:
    case money4:
    case int8:
      // Fixed types carry no length on the wire; their size comes from the table.
      t.size = static_cast<std::uint32_t>(fixed_size(t.type));
      break;
    case guid:
    case intn:
    case bitn:
    case fltn:
    case moneyn:
    case datetimn:
    case char_:
    case varchar:
    case binary:
    case varbinary:
      // These carry a 1-byte maximum length.
      t.size = u8();
      break;
    case decimal:
    case numeric:
    case decimaln:
    case numericn:
      t.size = u8();
      t.precision = u8();
      t.scale = u8();
      break;
    case daten:
      // The date type carries no length field; its value is always read with a 1-byte prefix in
      // read_value.
      t.size = 3;
      break;
    case timen:
    case datetime2n:
    case datetimeoffsetn:
      t.scale = u8();
      // Rejected here because time_units multiplies only up to scale 7.
      if (t.scale > 7) malformed("a time scale above 7");
      break;
    case bigvarbin:
    case bigbinary:
      t.size = u16();
      // A declared size of 0xFFFF marks a (max) column whose values come as PLP chunks.
      t.plp = t.size == 0xFFFF;
      break;
    case bigvarchr:
    case bigchar:
    case nvarchar:
    case nchar:
      t.size = u16();
      t.plp = t.size == 0xFFFF;
      t.collation.info = u32();
      t.collation.sort_id = u8();
      break;
    case xml:
      // A nonzero byte means schema-collection names follow; they are read and dropped.
      if (u8() != 0) {  // a schema collection: database, owner, name
        b_varchar();
        b_varchar();
        us_varchar();
      }
      t.plp = true;
      break;
    case udt:
      t.size = u16();
      b_varchar();   // database
      b_varchar();   // schema
      b_varchar();   // type name
      us_varchar();  // assembly-qualified name
      // UDT values always come as PLP; the names are read only to pass over them.
      t.plp = true;
      break;
    case text:
    case ntext:
      t.size = u32();
      t.collation.info = u32();
      t.collation.sort_id = u8();
      break;
    case image:
    case ssvariant:
      t.size = u32();
      break;
    default:
      malformed("unknown data type " + hex_byte(t.type));
  }
  // A char-type column that sent an all-zero collation gets the session's default, set by
  // ENVCHANGE type 7.
  if (is_char_type(t.type) && t.collation.empty()) t.collation = default_collation_;
  return t;
}

// Replaces the previous description, so rows after this token are split by the new types.
void TdsTokenReader::read_colmetadata() {
  columns_.clear();
  types_.clear();
  const std::uint16_t count = u16();
  // 0xFFFF means no metadata: columns_ and types_ stay empty and later rows read no cells.
  if (count == 0xFFFF) return;  // no metadata
  columns_.reserve(count);
  types_.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint32_t user_type = u32();
    const std::uint16_t flags = u16();
    TdsTypeInfo type = read_type_info();
    type.flags = flags;
    type.user_type = user_type;
    if (type.type == tds_type::text || type.type == tds_type::ntext ||
        type.type == tds_type::image) {
      // Text, ntext and image columns carry their table name as a count of parts, each a
      // US_VARCHAR, which is skipped.
      for (std::uint8_t parts = u8(); parts > 0; --parts) us_varchar();
    }
    std::string name = b_varchar();
    // columns_ and types_ are filled at the same index; flag bit 0x0001 fills the column's third
    // field.
    columns_.push_back({std::move(name), tds_type_word(type.type), (flags & 0x0001) != 0});
    types_.push_back(type);
  }
}

// Cells are read in column order, each by its column's TdsTypeInfo; row_ and cell_types_ are
// resized, not cleared, and every slot is overwritten.
void TdsTokenReader::read_row(bool nbc) {
  const std::size_t n = columns_.size();
  std::string bitmap;
  // The NBCROW null bitmap has one bit per column, rounded up to whole bytes: 10 columns take 2
  // bytes.
  if (nbc) bitmap = take((n + 7) / 8);
  row_.resize(n);
  cell_types_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    cell_types_[i] = columns_[i].type_word;
    // Bit i%8 of byte i/8, lowest bit first: column 9 is bit 1 of byte 1. A set bit means the cell
    // is NULL and has no bytes on the wire.
    if (nbc && (static_cast<unsigned char>(bitmap[i / 8]) >> (i % 8) & 1) != 0) {
      row_[i] = std::monostate{};
      // A NULL sql_variant has no base type, so its type word is empty.
      if (types_[i].type == tds_type::ssvariant) cell_types_[i] = {};
      continue;
    }
    row_[i] = read_value(types_[i], cell_types_[i]);
  }
}

// Gathers a PLP value whole: an 8-byte total, then chunks each led by a 4-byte length, ended by a
// zero-length chunk.
std::string TdsTokenReader::read_plp(bool& is_null) {
  const std::uint64_t total = u64();
  is_null = total == plp_null;
  std::string out;
  if (is_null) return out;
  if (total != plp_unknown_length) {
    // Reservation is capped at 1 MiB, so a large declared length does not allocate up front.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, 1u << 20)));
  }
  while (true) {
    const std::uint32_t chunk = u32();
    if (chunk == 0) break;
    // Each chunk must fit in the buffer at once before it is appended.
    need(chunk);
    out.append(buf_, pos_, chunk);
    pos_ += chunk;
  }
  // A declared total must match the bytes received; an unknown length skips this check.
  if (total != plp_unknown_length && out.size() != total) {
    malformed("a long value's chunks do not add up to its length");
  }
  return out;
}

// Reads one cell's length prefix and bytes, then decodes them; NULL in any prefix form gives
// std::monostate. Each view into buf_ is decoded before pos_ moves and before any other read.
TdsValue TdsTokenReader::read_value(const TdsTypeInfo& t, std::string_view& cell_type) {
  using namespace tds_type;
  // PLP columns ((max), xml, udt) are checked before the type switch, since they share type bytes
  // with the 2-byte-length forms.
  if (t.plp) {
    bool is_null = false;
    std::string data = read_plp(is_null);
    if (is_null) return std::monostate{};
    return decode_tds_value(t, data);
  }
  switch (t.type) {
    case bigvarbin:
    case bigvarchr:
    case bigbinary:
    case bigchar:
    case nvarchar:
    case nchar: {
      const std::uint16_t len = u16();
      // 0xFFFF is NULL for the 2-byte-prefix types; 0 is a real empty value.
      if (len == 0xFFFF) return std::monostate{};
      need(len);
      TdsValue v = decode_tds_value(t, std::string_view(buf_).substr(pos_, len));
      pos_ += len;
      return v;
    }
    case text:
    case ntext:
    case image: {
      // For the text types a zero text-pointer length means NULL.
      const std::uint8_t pointer = u8();
      if (pointer == 0) return std::monostate{};
      // The pointer bytes and the 8-byte timestamp after them are not needed to read the value.
      skip(pointer + 8u);  // text pointer and timestamp
      const std::uint32_t len = u32();
      need(len);
      TdsValue v = decode_tds_value(t, std::string_view(buf_).substr(pos_, len));
      pos_ += len;
      return v;
    }
    case ssvariant:
      // Only sql_variant sets the cell's type word, from its base type.
      return read_variant(cell_type);
    default:
      break;
  }
  // Fixed types take their size with no prefix; the rest take a 1-byte length where 0 means NULL.
  std::size_t len = fixed_size(t.type);
  if (len == SIZE_MAX) {
    len = u8();
    if (len == 0) return std::monostate{};
  }
  // Fixed null_type has size 0 and decodes as std::monostate.
  need(len);
  TdsValue v = decode_tds_value(t, std::string_view(buf_).substr(pos_, len));
  pos_ += len;
  return v;
}

// A sql_variant is a 4-byte total, the base type byte, a property byte count, the properties and
// then the value. The whole value is consumed even when its base type is not understood, so the
// next cell stays aligned.
TdsValue TdsTokenReader::read_variant(std::string_view& cell_type) {
  using namespace tds_type;
  const std::uint32_t len = u32();
  // A zero total is NULL and has no base type.
  if (len == 0) {
    cell_type = {};
    return std::monostate{};
  }
  if (len < 2) malformed("a sql_variant shorter than its header");
  need(2);
  TdsTypeInfo base;
  base.type = static_cast<std::uint8_t>(buf_[pos_]);
  const std::uint8_t props = static_cast<std::uint8_t>(buf_[pos_ + 1]);
  pos_ += 2;
  // The properties must fit in the total: len 6 with 0 properties leaves 4 value bytes, as for an
  // int4 base.
  if (props + 2u > len) malformed("a sql_variant's properties overrun it");
  const std::string p = take(props);
  auto prop = [&p](std::size_t i) { return static_cast<std::uint8_t>(p[i]); };
  const std::size_t data_len = len - 2 - props;
  // known turns false for a base type outside the list or a property count other than the one its
  // base type takes.
  bool known = true;
  switch (base.type) {
    case decimaln:
    case numericn:
      // Decimal properties are precision then scale.
      known = props == 2;
      if (known) base.precision = prop(0), base.scale = prop(1);
      break;
    case timen:
    case datetime2n:
    case datetimeoffsetn:
      known = props == 1;
      if (known) base.scale = prop(0);
      break;
    case bigvarchr:
    case bigchar:
    case nvarchar:
    case nchar:
      // Seven properties: the 5-byte collation, then two bytes not read here.
      known = props == 7;
      if (known) {
        base.collation.info = little<std::uint32_t>(std::string_view(p).substr(0, 4));
        base.collation.sort_id = prop(4);
        if (is_char_type(base.type) && base.collation.empty()) base.collation = default_collation_;
      }
      break;
    case bigvarbin:
    case bigbinary:
      known = props == 2;
      // Binary properties are read and dropped.
      break;
    case int1:
    case bit:
    case int2:
    case int4:
    case int8:
    case flt4:
    case flt8:
    case money:
    case money4:
    case datetime:
    case datetim4:
    case guid:
    case daten:
      // Fixed-width bases need no properties and are accepted whatever their property count.
      break;
    default:
      known = false;
  }
  // Read even when the value is not decoded, to pass over its bytes.
  need(data_len);
  // An unknown base yields the word "Unknown" and a TdsUnreadable cell.
  cell_type = known ? tds_type_word(base.type) : std::string_view("Unknown");
  TdsValue v = known ? decode_tds_value(base, std::string_view(buf_).substr(pos_, data_len))
                     : TdsValue(TdsUnreadable{});
  pos_ += data_len;
  return v;
}

// The whole token is taken first, so its fields can be checked against its own length.
void TdsTokenReader::read_message(bool error) {
  const std::string body = take(u16());
  std::string_view b(body);
  // Number (4), state (1), class (1), then the text with a 2-byte length.
  if (b.size() < 8) malformed("a message token too short for its text");
  const std::size_t chars = little<std::uint16_t>(b.substr(6, 2));
  if (8 + 2 * chars > b.size()) malformed("a message token's text overruns it");
  // Only an error's text is kept; number, state, class and the fields after the text are not read.
  if (error) errors_.push_back(clean_error(utf16le_to_utf8(b.substr(8, 2 * chars))));
}

// Each change is bounds-checked against the token's own length through byte_at.
void TdsTokenReader::read_envchange() {
  const std::string body = take(u16());
  std::string_view b(body);
  if (b.empty()) malformed("an empty environment change");
  const std::uint8_t type = static_cast<std::uint8_t>(b[0]);
  auto byte_at = [&b](std::size_t i) {
    if (i >= b.size()) malformed("an environment change overruns its token");
    return static_cast<std::uint8_t>(b[i]);
  };
  switch (type) {
    case 4: {  // packet size, as decimal text
      const std::size_t chars = byte_at(1);
      if (2 + 2 * chars > b.size()) malformed("an environment change overruns its token");
      const std::string text = utf16le_to_utf8(b.substr(2, 2 * chars));
      std::uint32_t size = 0;
      for (char c : text) {
        // A non-digit, or a value already above 1,000,000 before another digit, drops the whole
        // value; the cap also keeps size*10+9 far from overflowing 32 bits.
        if (c < '0' || c > '9' || size > 1'000'000) {
          size = 0;
          break;
        }
        size = size * 10 + static_cast<std::uint32_t>(c - '0');
      }
      // "4096" gives 4096; a value outside 512 to 32767 leaves the previous packet size unchanged.
      if (size >= 512 && size <= 32767) packet_size_ = size;
      break;
    }
    case 7: {  // the default collation of the session
      const std::size_t len = byte_at(1);
      // Only a 5-byte new value is taken; 2 header bytes plus 5 need at least 7 bytes.
      if (len == 5 && b.size() >= 7) {
        default_collation_.info = little<std::uint32_t>(b.substr(2, 4));
        default_collation_.sort_id = byte_at(6);
      }
      break;
    }
    case 8: {  // a transaction began: its descriptor
      // Only an 8-byte descriptor is stored.
      if (byte_at(1) == 8 && b.size() >= 10) transaction_ = little<std::uint64_t>(b.substr(2, 8));
      break;
    }
    case 9:   // committed
    case 10:  // rolled back
    case 17:  // ended
      transaction_ = 0;
      break;
    default:
      break;
  }
}

// The fields after the version are not read.
void TdsTokenReader::read_loginack() {
  const std::string body = take(u16());
  if (body.size() < 5) malformed("a login acknowledgement too short");
  // Interface (1), then the agreed TDS version, most significant byte first.
  tds_version_ = 0;
  // Bytes 74 00 00 04 give 0x74000004.
  for (int i = 1; i <= 4; ++i)
    tds_version_ = (tds_version_ << 8) | static_cast<unsigned char>(body[i]);
  login_ack_ = true;
}

// Each acknowledgement is a feature byte, a 4-byte length and data, all passed over until the 0xFF
// terminator.
void TdsTokenReader::read_featureextack() {
  while (true) {
    if (u8() == 0xFF) return;
    skip(u32());
  }
}

}  // namespace dv::db

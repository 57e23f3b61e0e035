/*
 * Encodes rows for a TDS bulk load. append_bulk_colmetadata writes the COLMETADATA token,
 * declaring each column in a nullable, length-prefixed wire form. append_bulk_value then appends
 * one column's value in that same form: it converts an integer, floating-point, true/false, text
 * or date-time input to the column's kind, or returns a failure text. kind_of folds each TDS type
 * byte into a Kind, so fixed and nullable forms share one path, and both functions must be given
 * the same TdsTypeInfo for a column so that the declared lengths and the written values agree.
 * tds_bulk_fills picks out the columns a load may write, and tds_bulk_type_name names a column's
 * SQL type, or gives empty text when it has none here.
 */
#include "db/tds_bulk.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "db/tds_text.h"

namespace dv::db {
namespace {

namespace t = tds_type;

// The token byte that opens the column description.
constexpr std::uint8_t colmetadata_token = 0x81;
// Column flag bits; identity and computed columns are never filled by a load, as tds_bulk_fills
// checks.
constexpr std::uint16_t flag_nullable = 0x0001, flag_identity = 0x0010, flag_computed = 0x0020;
// The user type that marks a timestamp column; tds_bulk_fills leaves such columns out.
constexpr std::uint32_t timestamp_user_type = 80;
// A declared size of 0xFFFF marks a (max) column, whose values are sent in length-prefixed chunks
// rather than with a 2-byte length.
constexpr std::uint16_t max_length = 0xFFFF;
// The eight-byte length that marks NULL in a (max) column.
constexpr std::uint64_t plp_null = 0xFFFFFFFFFFFFFFFFULL;

void put_u8(std::string& out, unsigned v) { out.push_back(static_cast<char>(v & 0xFF)); }
// Little-endian, low byte first: put_le(out, 0x1234, 2) appends 0x34 then 0x12, and bits above
// bytes*8 are dropped.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) put_u8(out, static_cast<unsigned>(v >> (8 * i)));
}

// What a column is, whatever form (fixed or nullable) the select sent.
enum class Kind {
  integer,
  bit,
  floating,
  money,
  datetime,
  date,
  time,
  datetime2,
  offset,
  decimal,
  varchar,
  charr,
  nvarchar,
  nchar,
  none
};

// Folds fixed and nullable type bytes into one Kind; any type byte not listed gives none and
// cannot be loaded.
Kind kind_of(std::uint8_t type) {
  switch (type) {
    case t::int1:
    case t::int2:
    case t::int4:
    case t::int8:
    case t::intn:
      return Kind::integer;
    case t::bit:
    case t::bitn:
      return Kind::bit;
    case t::flt4:
    case t::flt8:
    case t::fltn:
      return Kind::floating;
    case t::money:
    case t::money4:
    case t::moneyn:
      return Kind::money;
    case t::datetime:
    case t::datetim4:
    case t::datetimn:
      return Kind::datetime;
    case t::daten:
      return Kind::date;
    case t::timen:
      return Kind::time;
    case t::datetime2n:
      return Kind::datetime2;
    case t::datetimeoffsetn:
      return Kind::offset;
    case t::decimal:
    case t::numeric:
    case t::decimaln:
    case t::numericn:
      return Kind::decimal;
    case t::bigvarchr:
      return Kind::varchar;
    case t::bigchar:
      return Kind::charr;
    case t::nvarchar:
      return Kind::nvarchar;
    case t::nchar:
      return Kind::nchar;
    default:
      return Kind::none;
  }
}

// Tells numeric from decimal, which matters only for the name and for the type byte that is
// declared.
bool is_numeric_type(std::uint8_t type) { return type == t::numeric || type == t::numericn; }

// Bytes of a decimal value: one sign byte plus 4, 8, 12 or 16 magnitude bytes by precision, so
// precision 10 gives 9.
std::size_t decimal_bytes(std::uint8_t precision) {
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

// Bytes of a time part by scale: scale 7 gives 5 and scale 3 gives 4.
std::size_t time_bytes(std::uint8_t scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// ---- conversions -------------------------------------------------------------

using Failure = std::string;

// Trims spaces and tabs only; any other whitespace stays and makes number parsing fail.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Names the held alternative by its position in TdsBulkValue for failure texts, so positions 1 to
// 4 must follow the variant's order; any other position reads as a date and time.
const char* value_kind(const TdsBulkValue& v) {
  switch (v.index()) {
    case 1:
      return "an integer";
    case 2:
      return "a floating-point number";
    case 3:
      return "a true/false value";
    case 4:
      return "a text";
    default:
      return "a date and time";
  }
}

Failure cannot_become(const TdsBulkValue& v, const char* what) {
  return std::string(value_kind(v)) + " cannot become " + what;
}

// A bool gives 1 or 0, a double must be whole and within the 64-bit range, and text must be an
// optional sign and digits after trimming; the column's own width is checked by the caller.
std::optional<Failure> to_integer(const TdsBulkValue& v, std::int64_t& out) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out = *i;
  } else if (const auto* b = std::get_if<bool>(&v)) {
    out = *b ? 1 : 0;
  } else if (const auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d) || *d != std::trunc(*d))
      return Failure("the value is not a whole number");
    // The bounds are -2^63 and 2^63; 2^63 itself is excluded because it does not fit in int64,
    // while -2^63 does.
    if (*d < -9.2233720368547758e18 || *d >= 9.2233720368547758e18) {
      return Failure("the value is out of the column's range");
    }
    out = static_cast<std::int64_t>(*d);
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    std::string_view text = trimmed(*s);
    // A leading '+' is dropped because from_chars accepts only '-'.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Checked before the format test, so "99999999999999999999" reports a range failure rather
    // than a format failure.
    if (ec == std::errc::result_out_of_range)
      return Failure("the value is out of the column's range");
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return Failure("the text is not a whole number");
    }
  } else {
    return cannot_become(v, "a number");
  }
  return std::nullopt;
}

// Takes the same inputs as to_integer: "1e3" gives 1000, "inf" parses but fails the finiteness
// check below, and "1e400" is out of range for from_chars and fails as not a number.
std::optional<Failure> to_floating(const TdsBulkValue& v, double& out) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out = static_cast<double>(*i);
  } else if (const auto* b = std::get_if<bool>(&v)) {
    out = *b ? 1.0 : 0.0;
  } else if (const auto* d = std::get_if<double>(&v)) {
    out = *d;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    std::string_view text = trimmed(*s);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return Failure("the text is not a number");
    }
  } else {
    return cannot_become(v, "a number");
  }
  // SQL Server's float holds neither infinity nor NaN.
  if (!std::isfinite(out)) return Failure("the value is not a finite number");
  return std::nullopt;
}

// Any nonzero number is true; text is matched without regard to case, so " TRUE " is true while
// "yes" fails.
std::optional<Failure> to_bit(const TdsBulkValue& v, bool& out) {
  if (const auto* b = std::get_if<bool>(&v)) {
    out = *b;
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out = *i != 0;
  } else if (const auto* d = std::get_if<double>(&v)) {
    out = *d != 0;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    std::string lower(trimmed(*s));
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "1" || lower == "true") {
      out = true;
    } else if (lower == "0" || lower == "false") {
      out = false;
    } else {
      return Failure("the text is not a bit (1, 0, true or false)");
    }
  } else {
    return cannot_become(v, "a bit");
  }
  return std::nullopt;
}

// Reads exactly n ASCII digits and consumes them only on success; a short or non-digit run leaves
// s where it was.
bool read_digits(std::string_view& s, std::size_t n, int& out) {
  if (s.size() < n) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return true;
}

// "YYYY-MM-DD", optionally followed by "T" or " " and HH:MM[:SS[.fraction]].
std::optional<TdsDateTime> parse_date_time(std::string_view s) {
  s = trimmed(s);
  TdsDateTime d;
  if (!read_digits(s, 4, d.year) || s.empty() || s[0] != '-') return std::nullopt;
  s.remove_prefix(1);
  if (!read_digits(s, 2, d.month) || s.empty() || s[0] != '-') return std::nullopt;
  s.remove_prefix(1);
  if (!read_digits(s, 2, d.day)) return std::nullopt;
  if (!s.empty()) {
    if (s[0] != 'T' && s[0] != ' ') return std::nullopt;
    s.remove_prefix(1);
    if (!read_digits(s, 2, d.hour) || s.empty() || s[0] != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!read_digits(s, 2, d.minute)) return std::nullopt;
    if (!s.empty() && s[0] == ':') {
      s.remove_prefix(1);
      if (!read_digits(s, 2, d.second)) return std::nullopt;
      if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        // Each fraction digit is worth a tenth of the one before: ".5" gives 500,000,000 ns and
        // ".123" gives 123,000,000; digits past the ninth add nothing.
        std::int64_t scale = 100'000'000;
        if (s.empty()) return std::nullopt;
        for (; !s.empty() && s[0] >= '0' && s[0] <= '9'; s.remove_prefix(1)) {
          d.nanosecond += (s[0] - '0') * scale;
          scale /= 10;
        }
      }
    }
  }
  // Anything left over, such as a "Z" or an offset suffix, rejects the whole text; the calendar
  // date is checked in to_date_time.
  if (!s.empty() || d.hour > 23 || d.minute > 59 || d.second > 59) return std::nullopt;
  return d;
}

// std::chrono checks the calendar date, so day 30 of month 2 or month 13 fails, along with years
// outside 1 to 9999; each column's narrower range is checked when the value is encoded.
std::optional<Failure> to_date_time(const TdsBulkValue& v, TdsDateTime& out) {
  if (const auto* d = std::get_if<TdsDateTime>(&v)) {
    out = *d;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    auto parsed = parse_date_time(*s);
    if (!parsed) return Failure("the text is not a date (YYYY-MM-DD, then an optional time)");
    out = *parsed;
  } else {
    return cannot_become(v, "a date");
  }
  using namespace std::chrono;
  if (!year_month_day(year(out.year), month(static_cast<unsigned>(out.month)),
                      day(static_cast<unsigned>(out.day)))
           .ok() ||
      out.year < 1 || out.year > 9999 || out.hour < 0 || out.hour > 23 || out.minute < 0 ||
      out.minute > 59 || out.second < 0 || out.second > 59 || out.nanosecond < 0 ||
      out.nanosecond > 999'999'999) {
    return Failure("the value is not a valid date");
  }
  return std::nullopt;
}

// Days since 0001-01-01.
std::int64_t days_since_year_one(const TdsDateTime& d) {
  using namespace std::chrono;
  // A difference of two sys_days, so the count follows the proleptic Gregorian calendar, and the
  // first day of year 1 gives 0.
  const sys_days day_of(year(d.year) / month(static_cast<unsigned>(d.month)) /
                        day(static_cast<unsigned>(d.day)));
  return (day_of - sys_days(year(1) / January / 1)).count();
}

// Subtracted from days_since_year_one so that datetime and smalldatetime count days from
// 1900-01-01, as their range texts state; earlier dates give negative counts.
constexpr std::int64_t days_to_1900 = 693'595;

void append_two_digits(std::string& out, int v) {
  put_u8(out, static_cast<unsigned>('0' + v / 10 % 10));
  put_u8(out, static_cast<unsigned>('0' + v % 10));
}

// The text form used when a date-time goes into a text column: "YYYY-MM-DD HH:MM:SS", then a
// fraction only when nonzero, then an offset when one is set.
std::string date_time_text(const TdsDateTime& d) {
  std::string out = std::to_string(d.year);
  // Years below 1000 are zero-padded to four digits.
  out.insert(0, 4 - std::min<std::size_t>(4, out.size()), '0');
  out += '-';
  append_two_digits(out, d.month);
  out += '-';
  append_two_digits(out, d.day);
  out += ' ';
  append_two_digits(out, d.hour);
  out += ':';
  append_two_digits(out, d.minute);
  out += ':';
  append_two_digits(out, d.second);
  if (d.nanosecond != 0) {
    // Seven fraction digits in 100 ns units with trailing zeros dropped: 500,000,000 ns gives
    // 5,000,000 + 10,000,000, "15000000" without its leading 1 is "5000000", and the output is
    // ".5".
    std::string frac = std::to_string(d.nanosecond / 100 + 10'000'000).substr(1);
    while (frac.back() == '0') frac.pop_back();
    out += '.' + frac;
  }
  if (d.offset_minutes) {
    const int m = *d.offset_minutes;
    out += m < 0 ? " -" : " +";
    append_two_digits(out, std::abs(m) / 60);
    out += ':';
    append_two_digits(out, std::abs(m) % 60);
  }
  return out;
}

// Never returns a failure, because each non-null input has a text form; string columns and
// to_scaled rely on that.
std::optional<Failure> to_text(const TdsBulkValue& v, std::string& out) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    out = *s;
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out = std::to_string(*i);
  } else if (const auto* b = std::get_if<bool>(&v)) {
    out = *b ? "1" : "0";
  } else if (const auto* d = std::get_if<double>(&v)) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    // The shortest round-trip form; a failed conversion leaves the text empty.
    out.assign(buf, ec == std::errc() ? end : buf);
  } else {
    out = date_time_text(std::get<TdsDateTime>(v));
  }
  return std::nullopt;
}

// A decimal text as an integer of 10^-scale units, rounded half away from
// zero; none when it is not a plain decimal number.
std::optional<unsigned __int128> scaled_decimal(std::string_view s, int scale, bool& negative) {
  s = trimmed(s);
  negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned __int128 v = 0;
  bool digits = false, point = false;
  int fraction = 0;
  bool round_up = false;
  // Digits up to the scale are accumulated, the first digit past it decides the rounding, and
  // later ones are only counted. Example: "1.23456" at scale 4 builds 12345, then the 6 sets
  // round_up, giving 12346.
  for (char c : s) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (point && fraction >= scale) {
      if (fraction == scale) round_up = c >= '5';
      ++fraction;
      continue;
    }
    // Stops before v * 10 could overflow 128 bits, with a bound a factor of ten stricter than
    // needed.
    if (v > (~static_cast<unsigned __int128>(0)) / 100)
      return std::nullopt;  // far beyond 38 digits
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (point) ++fraction;
  }
  if (!digits) return std::nullopt;
  // Pads missing fraction digits: "2.5" at scale 4 builds 25, which becomes 25000.
  for (int f = std::min(fraction, scale); f < scale; ++f) v *= 10;
  // The rounding acts on the magnitude, so negative values round away from zero too.
  if (round_up) ++v;
  return v;
}

// Produces a magnitude in 10^-scale units with a separate sign, for money and decimal columns.
std::optional<Failure> to_scaled(const TdsBulkValue& v, int scale, unsigned __int128& units,
                                 bool& negative) {
  std::string text;
  if (const auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d)) return Failure("the value is not a finite number");
    char buf[400];
    // Doubles are printed in fixed form with one digit past the scale, so scaled_decimal can round
    // on that digit; a value too long for the 400-byte buffer fails as out of range.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed, scale + 1);
    if (ec != std::errc()) return Failure("the value is out of the column's range");
    text.assign(buf, end);
  } else if (std::holds_alternative<TdsDateTime>(v)) {
    return cannot_become(v, "a number");
  } else {
    (void)to_text(v, text);
  }
  auto scaled = scaled_decimal(text, scale, negative);
  if (!scaled) {
    // Only text can be malformed; other inputs print as plain digits, so a failure for them means
    // too many digits.
    if (std::holds_alternative<std::string>(v)) return Failure("the text is not a decimal number");
    return Failure("the value is out of the column's range");
  }
  units = *scaled;
  // Clears the sign of zero, so -0.00001 at scale 4 is not written as a negative zero.
  if (units == 0) negative = false;
  return std::nullopt;
}

// 10^n in 128 bits; any n up to 38 fits.
unsigned __int128 power_of_ten(int n) {
  unsigned __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

Failure too_long(std::size_t bytes, std::size_t limit) {
  return "the value is too long for the column (" + std::to_string(bytes) + " bytes, at most " +
         std::to_string(limit) + ")";
}

Failure out_of_range() { return "the value is out of the column's range"; }

// Sized columns get a 2-byte length and then the bytes. (max) columns get the 8-byte total length,
// one chunk with its 4-byte length, then a zero-length chunk that ends the value; an empty value
// has no chunk, only the total 0 and the terminator.
void append_length_prefixed(std::string& out, const TdsTypeInfo& type, std::string_view bytes) {
  if (type.size == max_length) {
    put_le(out, bytes.size(), 8);
    if (!bytes.empty()) {
      put_le(out, bytes.size(), 4);
      out.append(bytes);
    }
    put_le(out, 0, 4);  // the terminator
    return;
  }
  put_le(out, bytes.size(), 2);
  out.append(bytes);
}

}  // namespace

bool tds_bulk_fills(const TdsTypeInfo& type) {
  // Bits 2 and 3 of the flags hold updatability. A column is filled only when it is neither
  // identity nor computed, is not read-only, and is not a timestamp.
  const unsigned updatable = (type.flags >> 2) & 3;  // 0 read-only, 1 read/write, 2 unknown
  return (type.flags & (flag_identity | flag_computed)) == 0 && updatable != 0 &&
         type.user_type != timestamp_user_type;
}

std::string tds_bulk_type_name(const TdsTypeInfo& type) {
  const auto scaled = [&](const char* name) {
    return std::string(name) + "(" + std::to_string(type.scale) + ")";
  };
  // A (max) size prints as "max"; other sizes are bytes divided by the unit, so an nvarchar of 100
  // bytes is nvarchar(50).
  const auto sized = [&](const char* name, std::uint32_t unit) {
    return std::string(name) + "(" +
           (type.size == max_length ? std::string("max") : std::to_string(type.size / unit)) + ")";
  };
  switch (kind_of(type.type)) {
    case Kind::integer:
      // The integer name comes from the declared size; any other size has no name, and the result
      // is empty text.
      switch (type.size) {
        case 1:
          return "tinyint";
        case 2:
          return "smallint";
        case 4:
          return "int";
        case 8:
          return "bigint";
        default:
          return {};
      }
    case Kind::bit:
      return "bit";
    case Kind::floating:
      return type.size == 4 ? "real" : "float";
    case Kind::money:
      return type.size == 4 ? "smallmoney" : "money";
    case Kind::datetime:
      return type.size == 4 ? "smalldatetime" : "datetime";
    case Kind::date:
      return "date";
    case Kind::time:
      return scaled("time");
    case Kind::datetime2:
      return scaled("datetime2");
    case Kind::offset:
      return scaled("datetimeoffset");
    case Kind::decimal:
      return std::string(is_numeric_type(type.type) ? "numeric(" : "decimal(") +
             std::to_string(type.precision) + "," + std::to_string(type.scale) + ")";
    case Kind::varchar:
      return sized("varchar", 1);
    case Kind::charr:
      // char and nchar have no (max) form, so that size gives an empty name.
      return type.size == max_length ? std::string() : sized("char", 1);
    case Kind::nvarchar:
      return sized("nvarchar", 2);
    case Kind::nchar:
      return type.size == max_length ? std::string() : sized("nchar", 2);
    case Kind::none:
      break;
  }
  return {};
}

// types[i] must describe columns[i], and types needs at least as many entries as columns.
void append_bulk_colmetadata(std::string& out, const std::vector<TdsColumn>& columns,
                             const std::vector<TdsTypeInfo>& types) {
  put_u8(out, colmetadata_token);
  // The column count as two little-endian bytes.
  put_le(out, columns.size(), 2);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TdsTypeInfo& ty = types[i];
    put_le(out, 0, 4);  // user type
    // Nullable and updatable flags as the table has them.
    put_le(out, ty.flags & 0x000F, 2);
    // Fixed kinds are declared in their nullable form with a length byte, which lets
    // append_bulk_value write a NULL for them as a zero length.
    switch (kind_of(ty.type)) {
      case Kind::integer:
        put_u8(out, t::intn);
        put_u8(out, ty.size);
        break;
      case Kind::bit:
        put_u8(out, t::bitn);
        put_u8(out, 1);
        break;
      case Kind::floating:
        put_u8(out, t::fltn);
        put_u8(out, ty.size);
        break;
      case Kind::money:
        put_u8(out, t::moneyn);
        put_u8(out, ty.size);
        break;
      case Kind::datetime:
        put_u8(out, t::datetimn);
        put_u8(out, ty.size);
        break;
      case Kind::date:
        put_u8(out, t::daten);
        break;
      case Kind::time:
      case Kind::datetime2:
      case Kind::offset:
        // time, datetime2 and datetimeoffset already are nullable forms; only their scale follows
        // the type byte.
        put_u8(out, ty.type);
        put_u8(out, ty.scale);
        break;
      case Kind::decimal:
        put_u8(out, is_numeric_type(ty.type) ? t::numericn : t::decimaln);
        // The byte count follows the precision, as in append_bulk_value: precision 18 declares 9
        // bytes.
        put_u8(out, static_cast<unsigned>(decimal_bytes(ty.precision)));
        put_u8(out, ty.precision);
        put_u8(out, ty.scale);
        break;
      case Kind::varchar:
      case Kind::charr:
      case Kind::nvarchar:
      case Kind::nchar:
        put_u8(out, ty.type);
        put_le(out, ty.size, 2);
        // Strings carry their type byte, their size in bytes and the table's five-byte collation.
        put_le(out, ty.collation.info, 4);
        put_u8(out, ty.collation.sort_id);
        break;
      case Kind::none:
        break;  // refused before the stream opens
    }
    std::string name;
    // A name goes as UTF-16LE, preceded by one byte holding its length in UTF-16 units.
    utf8_to_utf16le(columns[i].name, name);
    put_u8(out, static_cast<unsigned>(name.size() / 2));
    out += name;
  }
}

// Appends one value of the column that type describes, in the form append_bulk_colmetadata
// declared for it; otherwise it returns the reason.
Status append_bulk_value(std::string& out, const TdsTypeInfo& type, const TdsBulkValue& value) {
  const Kind kind = kind_of(type.type);
  // NULL: (max) strings use the eight-byte null marker, sized strings the 0xFFFF length, and every
  // other kind a zero length byte.
  if (std::holds_alternative<std::monostate>(value)) {
    switch (kind) {
      case Kind::varchar:
      case Kind::charr:
      case Kind::nvarchar:
      case Kind::nchar:
        if (type.size == max_length) {
          put_le(out, plp_null, 8);
        } else {
          put_le(out, 0xFFFF, 2);
        }
        break;
      default:
        put_u8(out, 0);  // a zero length
    }
    return ok();
  }
  std::optional<Failure> failed;
  switch (kind) {
    case Kind::integer: {
      std::int64_t v = 0;
      if ((failed = to_integer(value, v))) break;
      const int bits = static_cast<int>(type.size) * 8;
      // tinyint is unsigned, 0 to 255; smallint and int are signed, so size 2 allows -32768 to
      // 32767; bigint takes any 64-bit value.
      const bool fits = type.size == 1   ? (v >= 0 && v <= 255)
                        : type.size == 8 ? true
                                         : (v >= -(std::int64_t{1} << (bits - 1)) &&
                                            v < (std::int64_t{1} << (bits - 1)));
      if (!fits) {
        failed = out_of_range();
        break;
      }
      put_u8(out, type.size);
      // Negative values keep their two's-complement bytes, cut to the column's width.
      put_le(out, static_cast<std::uint64_t>(v), static_cast<int>(type.size));
      break;
    }
    case Kind::bit: {
      bool v = false;
      if ((failed = to_bit(value, v))) break;
      put_u8(out, 1);
      put_u8(out, v ? 1 : 0);
      break;
    }
    case Kind::floating: {
      double v = 0;
      if ((failed = to_floating(value, v))) break;
      put_u8(out, type.size);
      if (type.size == 4) {
        // Checked before narrowing, because a double beyond float's range has no float value.
        if (std::abs(v) > std::numeric_limits<float>::max()) {
          failed = out_of_range();
          break;
        }
        const float f = static_cast<float>(v);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        put_le(out, bits, 4);
      } else {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        put_le(out, bits, 8);
      }
      break;
    }
    case Kind::money: {
      unsigned __int128 units = 0;
      bool negative = false;
      if ((failed = to_scaled(value, 4, units, negative))) break;
      using U128 = unsigned __int128;
      // Money is an integer count of ten-thousandths, and only the negative side may reach the
      // limit itself: smallmoney allows -2^31 to 2^31-1 units.
      const U128 limit = type.size == 4 ? (U128{1} << 31) : (U128{1} << 63);
      if (units > limit || (!negative && units == limit)) {
        failed = out_of_range();
        break;
      }
      // Computed as -(units - 1) - 1 so that units = 2^63 reaches the minimum without overflowing
      // a signed 64-bit value.
      const std::int64_t v =
          negative ? -static_cast<std::int64_t>(units - 1) - 1 : static_cast<std::int64_t>(units);
      put_u8(out, type.size);
      if (type.size == 4) {
        put_le(out, static_cast<std::uint32_t>(v), 4);
      } else {
        // Eight-byte money: the high 32 bits first, then the low 32 bits.
        const auto u = static_cast<std::uint64_t>(v);
        put_le(out, u >> 32, 4);
        put_le(out, u & 0xFFFFFFFF, 4);
      }
      break;
    }
    case Kind::datetime: {
      TdsDateTime d;
      if ((failed = to_date_time(value, d))) break;
      // Days from 1900-01-01 in both forms, negative for dates before it.
      std::int64_t days = days_since_year_one(d) - days_to_1900;
      const std::int64_t seconds = d.hour * 3600 + d.minute * 60 + d.second;
      if (type.size == 4) {
        // smalldatetime: whole minutes, rounded.
        std::int64_t minutes = seconds / 60 + (seconds % 60 >= 30 ? 1 : 0);
        // From 23:59:30 on, the rounded minute is 1440, which becomes minute 0 of the next day.
        if (minutes == 24 * 60) {
          minutes = 0;
          ++days;
        }
        if (days < 0 || days > 65'535 /* 2079-06-06 */) {
          failed = Failure("the date is out of the column's range (1900-01-01 to 2079-06-06)");
          break;
        }
        put_u8(out, 4);
        put_le(out, static_cast<std::uint64_t>(days), 2);
        put_le(out, static_cast<std::uint64_t>(minutes), 2);
      } else {
        // datetime: 1/300 s since midnight, rounded.
        std::int64_t ticks = seconds * 300 + (d.nanosecond * 300 + 500'000'000) / 1'000'000'000;
        if (ticks >= 300 * 86'400) {
          ticks -= 300 * 86'400;
          ++days;
        }
        if (days < -53'690 /* 1753-01-01 */ || days > 2'958'463 /* 9999-12-31 */) {
          failed = Failure("the date is out of the column's range (1753-01-01 to 9999-12-31)");
          break;
        }
        put_u8(out, 8);
        // The day count is signed, so dates before 1900 go as two's complement.
        put_le(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(days)), 4);
        put_le(out, static_cast<std::uint64_t>(ticks), 4);
      }
      break;
    }
    case Kind::date:
    case Kind::time:
    case Kind::datetime2:
    case Kind::offset: {
      TdsDateTime d;
      if ((failed = to_date_time(value, d))) break;
      // Only a value that carries an offset is shifted; one without it is written unchanged, with
      // offset 0.
      if (kind == Kind::offset && d.offset_minutes) {
        // The wire holds the UTC time and then the offset.
        using namespace std::chrono;
        const auto local = sys_days(year(d.year) / month(static_cast<unsigned>(d.month)) /
                                    day(static_cast<unsigned>(d.day))) +
                           hours(d.hour) + minutes(d.minute) + seconds(d.second);
        // Local time minus the offset: 10:00 at +120 minutes is stored as 08:00 UTC, and the shift
        // can move the date one day either way; the fraction of a second is kept unchanged.
        const auto utc = local - minutes(*d.offset_minutes);
        const auto utc_day = floor<days>(utc);
        const year_month_day ymd(utc_day);
        const hh_mm_ss<seconds> tod(utc - utc_day);
        if (!ymd.ok() || static_cast<int>(ymd.year()) < 1 || static_cast<int>(ymd.year()) > 9999) {
          failed = out_of_range();
          break;
        }
        d.year = static_cast<int>(ymd.year());
        d.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
        d.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
        d.hour = static_cast<int>(tod.hours().count());
        d.minute = static_cast<int>(tod.minutes().count());
        d.second = static_cast<int>(tod.seconds().count());
      }
      std::string bytes;
      if (kind != Kind::date) {
        // Fractions finer than the column's scale are cut off.
        std::int64_t units = d.hour * 3600 + d.minute * 60 + d.second;
        std::int64_t fraction = d.nanosecond;
        for (int s = 0; s < type.scale; ++s) units *= 10;
        for (int s = type.scale; s < 9; ++s) fraction /= 10;
        put_le(bytes, static_cast<std::uint64_t>(units + fraction),
               static_cast<int>(time_bytes(type.scale)));
      }
      // The date part is three bytes of days since year one, placed after the time part for
      // datetime2 and datetimeoffset.
      if (kind != Kind::time) put_le(bytes, static_cast<std::uint64_t>(days_since_year_one(d)), 3);
      if (kind == Kind::offset) {
        // The offset in minutes, as a signed 2-byte value after the date.
        put_le(bytes,
               static_cast<std::uint16_t>(static_cast<std::int16_t>(d.offset_minutes.value_or(0))),
               2);
      }
      // One length byte ahead of the parts, matching the nullable declaration.
      put_u8(out, static_cast<unsigned>(bytes.size()));
      out += bytes;
      break;
    }
    case Kind::decimal: {
      unsigned __int128 units = 0;
      bool negative = false;
      if ((failed = to_scaled(value, type.scale, units, negative))) break;
      // The magnitude must have fewer digits than the precision: at precision 5 and scale 2,
      // 999.99 (99,999 units) fits and 1000.00 (100,000 units) does not.
      if (units >= power_of_ten(type.precision)) {
        failed = out_of_range();
        break;
      }
      const std::size_t size = decimal_bytes(type.precision);
      put_u8(out, static_cast<unsigned>(size));
      // The sign byte is 1 for positive or zero and 0 for negative; the magnitude follows
      // little-endian in the remaining bytes.
      put_u8(out, negative ? 0 : 1);
      for (std::size_t i = 0; i + 1 < size; ++i)
        put_u8(out, static_cast<unsigned>(units >> (8 * i)));
      break;
    }
    case Kind::varchar:
    case Kind::charr:
    case Kind::nvarchar:
    case Kind::nchar: {
      std::string text;
      (void)to_text(value, text);
      std::string bytes;
      if (kind == Kind::nvarchar || kind == Kind::nchar) {
        utf8_to_utf16le(text, bytes);
      } else {
        // Non-Unicode columns are converted to the code page of the column's collation.
        bytes = utf8_to_code_page(text, tds_code_page(type.collation));
      }
      // The limit counts encoded bytes, not characters: an nvarchar(10) declares 20 bytes, so 11
      // characters of two bytes each fail.
      if (type.size != max_length && bytes.size() > type.size) {
        failed = too_long(bytes.size(), type.size);
        break;
      }
      append_length_prefixed(out, type, bytes);
      break;
    }
    case Kind::none:
      // A column of kind none writes nothing and fails with this text.
      failed = Failure("the column's type cannot be bulk loaded");
      break;
  }
  if (failed) return fail(std::move(*failed));
  return ok();
}

}  // namespace dv::db

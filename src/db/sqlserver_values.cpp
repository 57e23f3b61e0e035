// Preview values and columns of SQL Server results, by TDS type word.
#include <cstdio>
#include <string>

#include "db/sqlserver.h"

namespace dv::db {
namespace {

// Merges the lambdas below into one visitor, so std::visit picks the call operator by the
// alternative the value holds.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14).
template <class... F>
Overload(F...) -> Overload<F...>;

// Exact, case-sensitive comparison against each listed word.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (w == word) return true;
  }
  return false;
}

// Fields are zero-padded, so month 3 and day 7 print as "-03-07".
std::string date_text(const TdsDateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

std::string time_text(const TdsDateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

// The sign, then hours and minutes of an offset given in minutes: -330 gives "-05:30" and 0 gives
// "+00:00".
std::string offset_text(int minutes) {
  char buf[16];
  int m = minutes < 0 ? -minutes : minutes;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
  return buf;
}

// Upper-case hex after "0x": the bytes 0x0A and 0xFF give "0x0AFF", and no bytes give "0x".
std::string hex_text(const std::string& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

// One output column per result column, in the same order, so cell i of a row belongs to column i.
std::vector<PreviewColumn> sqlserver_preview_columns(const std::vector<TdsColumn>& columns) {
  std::vector<PreviewColumn> out;
  out.reserve(columns.size());
  for (const auto& c : columns)
    out.push_back({c.name, map_db_type_to_column_type(c.type_word), true});
  return out;
}

// Each alternative gives a value only when the column's type word agrees with it, so a reading
// that does not match its declared type becomes null rather than a mistyped value.
json::Value sqlserver_cell_json(std::string_view word, const TdsValue& value,
                                std::string_view cell_type) {
  if (word == "SSVariant") {
    // The value inside, read by its base type: only text, int, bigint,
    // float and bit have a reading.
    if (!is_one_of(cell_type, {"BigVarChar", "BigChar", "NVarchar", "NChar", "Int4", "Int8",
                               "Float8", "Bit"})) {
      return json::Value(nullptr);
    }
    // The recursion stops after one step: none of the accepted base words is SSVariant, and
    // cell_type is passed empty.
    return sqlserver_cell_json(cell_type, value, {});
  }
  // Word groups for alternatives that several type words share; the bit, money, date, time,
  // decimal and GUID words are checked inside their own alternatives.
  const bool text_word =
      is_one_of(word, {"BigVarChar", "BigChar", "NVarchar", "NChar", "Text", "NText", "Xml"});
  const bool int_word = is_one_of(word, {"Int1", "Int2", "Int4", "Int8", "Intn"});
  const bool float_word = is_one_of(word, {"Float4", "Float8", "Floatn"});
  const bool datetime_word = is_one_of(word, {"Datetime4", "Datetime", "Datetimen", "Datetime2"});
  const bool binary_word = is_one_of(word, {"BigVarBin", "BigBinary", "Image", "Udt"});
  return std::visit(
      Overload{
          [](std::monostate) { return json::Value(nullptr); },
          [&](std::int64_t v) { return int_word ? json::Value(v) : json::Value(nullptr); },
          // Widened to double precision: a stored 0.1 is 0.10000000149011612.
          // The nullable real (Floatn of 4 bytes) is read the same way.
          [&](float v) {
            return float_word ? json::Value(static_cast<double>(v)) : json::Value(nullptr);
          },
          [&](double v) { return float_word ? json::Value(v) : json::Value(nullptr); },
          [&](bool v) {
            // The fixed and the nullable bit words both read as JSON booleans.
            return word == "Bit" || word == "Bitn" ? json::Value(v) : json::Value(nullptr);
          },
          [&](TdsMoney m) {
            // Money is read as ten-thousandths: 12345 becomes 1.2345.
            return word == "Money" || word == "Money4"
                       ? json::Value(static_cast<double>(m.ten_thousandths) / 10000.0)
                       : json::Value(nullptr);
          },
          [&](const std::string& s) {
            return text_word ? json::Value(std::string(s)) : json::Value(nullptr);
          },
          [&](const TdsDateTime& t) {
            // Any fraction of a second is dropped.
            if (datetime_word) return json::Value(date_text(t) + " " + time_text(t));
            if (word == "Daten") return json::Value(date_text(t));
            if (word == "Timen") return json::Value(time_text(t));
            // A missing offset prints as +00:00.
            if (word == "DatetimeOffsetn") {
              return json::Value(date_text(t) + " " + time_text(t) + " " +
                                 offset_text(t.offset_minutes.value_or(0)));
            }
            return json::Value(nullptr);
          },
          // Exact digits as text: a JSON number would round decimal(38).
          [&](const TdsDecimal& d) {
            return word == "Decimaln" || word == "Numericn" ? json::Value(std::string(d.text))
                                                            : json::Value(nullptr);
          },
          [&](const TdsGuid& g) {
            return word == "Guid" ? json::Value(std::string(g.text)) : json::Value(nullptr);
          },
          [&](const TdsBytes& b) {
            // Binary, image and UDT bytes become upper-case hex text.
            return binary_word ? json::Value(hex_text(b.bytes)) : json::Value(nullptr);
          },
          [](TdsUnreadable) { return json::Value(nullptr); },
      },
      value);
}

}  // namespace dv::db

/*
 * Turns each kind of value the TDS client reads into export text. A visitor picks one writer per
 * alternative of the value. Dates and times go through a form chosen from the column's type word.
 * The integer, money and date writers build their digits with std::to_chars, which ignores the
 * locale.
 */
#include "db_export/sqlserver_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "db_export/db_values.h"
#include "protect/typed_value.h"

namespace dv::db_export {
namespace {

// Gathers the lambdas handed to std::visit into one callable whose call operator is overloaded for
// each alternative of the value.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14).
template <class... F>
Overload(F...) -> Overload<F...>;

// Compares ignoring ASCII case, so a client's folded word such as "datetimeoffsetn" matches; bytes
// outside A to Z must be equal as they are.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void append_int(std::int64_t v, std::string& out) {
  // 24 chars hold any int64 in decimal with its sign (at most 20).
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// `width` digits with leading zeros (values here are never negative).
void append_digits(long long v, int width, std::string& out) {
  char buf[24];
  // Only the magnitude is printed, and padding counts its digits: month 3 at width 2 gives "03",
  // while year 12345 at width 4 stays "12345".
  auto r = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
  for (auto n = r.ptr - buf; n < width; ++n) out += '0';
  out.append(buf, r.ptr);
}

void append_date(const db::TdsDateTime& t, std::string& out) {
  append_digits(t.year, 4, out);
  out += '-';
  append_digits(t.month, 2, out);
  out += '-';
  append_digits(t.day, 2, out);
}

void append_time(const db::TdsDateTime& t, std::string& out) {
  append_digits(t.hour, 2, out);
  out += ':';
  append_digits(t.minute, 2, out);
  out += ':';
  append_digits(t.second, 2, out);
}

void append_date_time(SqlServerDateForm form, const db::TdsDateTime& t, std::string& out) {
  // A cell without a fixed date type is written with its offset when it carries one, else as UTC
  // with a trailing Z.
  if (form == SqlServerDateForm::by_value || form == SqlServerDateForm::by_cell) {
    form = t.offset_minutes ? SqlServerDateForm::offset : SqlServerDateForm::by_value;
  }
  switch (form) {
    case SqlServerDateForm::date:
      append_date(t, out);
      out += "T00:00:00Z";
      return;
    case SqlServerDateForm::time:
      out += "1900-01-01T";
      append_time(t, out);
      out += 'Z';
      return;
    case SqlServerDateForm::offset: {
      append_date(t, out);
      out += 'T';
      append_time(t, out);
      // Hours and minutes come from the absolute offset, so -330 gives "-05:30".
      const int minutes = t.offset_minutes.value_or(0);
      out += minutes < 0 ? '-' : '+';
      append_digits(std::abs(minutes) / 60, 2, out);
      out += ':';
      append_digits(std::abs(minutes) % 60, 2, out);
      return;
    }
    case SqlServerDateForm::by_value:
    case SqlServerDateForm::by_cell:
      append_date(t, out);
      out += 'T';
      append_time(t, out);
      out += 'Z';
      return;
  }
}

// The shortest text that reads back to the same single-precision value.
void append_float(float v, std::string& out) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    char buf[48];
    // to_chars with a format and no precision gives the shortest digits that read back to this
    // float itself, not to a widened double.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    out += plain_float_text(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }
}

// Money counts ten-thousandths: the exact amount, without trailing zeros.
void append_money(std::int64_t ten_thousandths, std::string& out) {
  // The magnitude is taken in unsigned arithmetic so that negating the most negative amount cannot
  // overflow.
  std::uint64_t magnitude = ten_thousandths < 0 ? 0 - static_cast<std::uint64_t>(ten_thousandths)
                                                : static_cast<std::uint64_t>(ten_thousandths);
  if (ten_thousandths < 0) out += '-';
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, magnitude / 10000);
  out.append(buf, r.ptr);
  // The fraction is laid out as four digits with leading zeros, then its trailing zeros are cut:
  // 123400 gives "12" and fraction 3400, so "12.34"; 5 gives "0.0005". The loop stops because the
  // fraction is non-zero.
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction == 0) return;
  char digits[4];
  for (int i = 3; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  int n = 4;
  while (digits[n - 1] == '0') --n;
  out += '.';
  out.append(digits, static_cast<std::size_t>(n));
}

void append_hex(const std::string& bytes, std::string& out) {
  // Each byte becomes two upper-case hex digits, high nibble first; an empty value gives just
  // "0x".
  static constexpr char digits[] = "0123456789ABCDEF";
  out += "0x";
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
}

}  // namespace

// Only these four words pick a special form; any other word, datetime and datetime2 among them,
// goes by the value.
SqlServerDateForm sqlserver_date_form(std::string_view word) {
  if (same_word(word, "Daten")) return SqlServerDateForm::date;
  if (same_word(word, "Timen")) return SqlServerDateForm::time;
  if (same_word(word, "DatetimeOffsetn")) return SqlServerDateForm::offset;
  if (same_word(word, "SSVariant")) return SqlServerDateForm::by_cell;
  return SqlServerDateForm::by_value;
}

// NULL and unreadable values append nothing, so the caller gets an empty text.
void append_sqlserver_value(SqlServerDateForm form, const db::TdsValue& value, std::string& out) {
  std::visit(Overload{
                 [](std::monostate) {},
                 [&](std::int64_t v) { append_int(v, out); },
                 [&](float v) { append_float(v, out); },
                 [&](double v) { out += protect::plain_number_text(v); },
                 [&](bool v) { out += v ? "true" : "false"; },
                 [&](db::TdsMoney m) { append_money(m.ten_thousandths, out); },
                 [&](const std::string& s) { out += s; },
                 [&](const db::TdsDateTime& t) { append_date_time(form, t, out); },
                 [&](const db::TdsDecimal& d) { out += d.text; },
                 [&](const db::TdsGuid& g) { out += g.text; },
                 [&](const db::TdsBytes& b) { append_hex(b.bytes, out); },
                 [](db::TdsUnreadable) {},
             },
             value);
}

}  // namespace dv::db_export

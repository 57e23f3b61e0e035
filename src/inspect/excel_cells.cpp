/*
 * Turns workbook cells into preview values, header texts and first type guesses, and converts
 * between column letters and indices. Serial-window numbers and date-time cells become date texts
 * through xlsx::serial_date and the two formatters, and fall back to number_text when no day is
 * found. Column letters use bijective base 26.
 */
#include "inspect/excel_cells.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "inspect/number_syntax.h"
#include "xlsx/serial_date.h"

namespace dv::inspect {
namespace {

// The floats that read as serial dates: 1969-12-30 to 2029-12-30.
constexpr double first_serial_date = 25567.0;
constexpr double last_serial_date = 47482.0;
constexpr double seconds_per_day = 86400.0;

std::string format_date(const xlsx::CivilDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// Splits the seconds within a day: 43200 gives 12:00:00.
std::string format_date_time(const xlsx::CivilDate& d, std::int64_t seconds) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds % 3600 / 60),
                static_cast<int>(seconds % 60));
  return buf;
}

std::string serial_float_text(double v) {
  double whole = std::trunc(v);
  auto date = xlsx::serial_date(whole);
  if (!date) return number_text(v);
  double fraction = v - whole;
  if (fraction == 0.0) return format_date(*date);
  // The time is cut, not rounded: 45000.75 gives 64800 seconds, 18:00:00, and a fraction just
  // short of the next second drops it.
  auto seconds = static_cast<std::int64_t>(std::trunc(fraction * seconds_per_day));
  return format_date_time(*date, seconds);
}

}  // namespace

std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation at its shortest round-trip length: 1e20 is written out
  // in full, 1e-7 as 0.0000001.
  char buf[400];
  // Without a precision argument to_chars picks the shortest digits that read back as v; 400 bytes
  // hold the longest fixed form of a double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string excel_datetime_to_text(double v) {
  double whole = std::trunc(v);
  auto date = xlsx::serial_date(whole);
  if (!date) return number_text(v);
  // A fraction of 0.999996 gives 86399.65, which rounds to 86400, and the next step carries that
  // into the following day.
  double rounded = std::round((v - whole) * seconds_per_day);
  // A serial below zero leaves a negative fraction, since trunc rounds toward zero; it clamps to 0
  // seconds.
  std::int64_t seconds = rounded <= 0 ? 0 : static_cast<std::int64_t>(rounded);
  if (seconds >= static_cast<std::int64_t>(seconds_per_day)) {
    // Within half a second of the next day: that day's midnight.
    date = xlsx::serial_date(whole + 1);
    if (!date) return number_text(v);
    seconds = 0;
  }
  return format_date_time(*date, seconds);
}

json::Value excel_cell_to_text(const xlsx::Cell& cell) {
  using xlsx::CellKind;
  switch (cell.kind) {
    case CellKind::integer:
      return json::Value(cell.integer);
    case CellKind::number:
      // Numbers in the serial window become date texts even when they are plain quantities.
      // Outside it a NaN or infinity becomes integer 0, and other values stay numbers.
      if (cell.number >= first_serial_date && cell.number <= last_serial_date)
        return json::Value(serial_float_text(cell.number));
      if (!std::isfinite(cell.number)) return json::Value(std::int64_t{0});
      return json::Value(cell.number);
    case CellKind::text:
    case CellKind::iso_date_time:
    case CellKind::iso_duration:
      return json::Value(cell.text);
    case CellKind::boolean:
      return json::Value(cell.boolean);
    case CellKind::date_time:
      return json::Value(excel_datetime_to_text(cell.number));
    case CellKind::error:
      return json::Value("Error");
    case CellKind::empty:
      break;
  }
  return json::Value();
}

std::string excel_header_text(const xlsx::Cell& cell) {
  using xlsx::CellKind;
  switch (cell.kind) {
    case CellKind::integer:
      return std::to_string(cell.integer);
    case CellKind::number:
      return number_text(cell.number);
    case CellKind::text:
    case CellKind::iso_date_time:
    case CellKind::iso_duration:
      return cell.text;
    case CellKind::boolean:
      return cell.boolean ? "true" : "false";
    case CellKind::date_time:
      return excel_datetime_to_text(cell.number);
    case CellKind::error:
      return "Error";
    case CellKind::empty:
      break;
  }
  return {};
}

std::string_view excel_cell_type_word(const xlsx::Cell& cell) {
  using xlsx::CellKind;
  switch (cell.kind) {
    case CellKind::integer:
      return "decimal";
    case CellKind::number:
      return cell.number >= first_serial_date && cell.number <= last_serial_date
                 ? "potential_datetime"
                 : "decimal";
    case CellKind::text:
      // Text that parses as a float after trimming is typed decimal, though excel_cell_to_text
      // keeps it a string.
      return is_float_syntax(trim_space(cell.text)) ? "decimal" : "string";
    case CellKind::boolean:
      return "boolean";
    case CellKind::date_time:
    case CellKind::iso_date_time:
      return "datetime";
    case CellKind::iso_duration:
    case CellKind::error:
    case CellKind::empty:
      break;
  }
  return "string";
}

bool is_non_empty_cell(const xlsx::Cell& cell) {
  switch (cell.kind) {
    case xlsx::CellKind::empty:
    case xlsx::CellKind::error:
      return false;
    case xlsx::CellKind::text:
      return !trim_space(cell.text).empty();
    default:
      // Integers, numbers, booleans, date-times and ISO texts count as non-empty whatever their
      // value, zero and false included.
      return true;
  }
}

std::uint64_t column_letters_to_index(std::string_view letters) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < letters.size()) {
    // Whole code points, as the letters are counted by their Unicode value.
    auto b = static_cast<unsigned char>(letters[i]);
    std::uint32_t cp = b;
    std::size_t len = 1;
    // The lead byte gives the sequence length and its payload bits, and each continuation byte
    // adds six bits; a sequence cut short by the end of the text keeps only the bits it read.
    if (b >= 0xF0) {
      cp = b & 0x07;
      len = 4;
    } else if (b >= 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else if (b >= 0xC0) {
      cp = b & 0x1F;
      len = 2;
    }
    for (std::size_t k = 1; k < len && i + k < letters.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(letters[i + k]) & 0x3F);
    i += len;
    // Each letter adds its code point minus 64, so A is 1 and Z is 26: "AB" gives 1, then 1×26+2 =
    // 28, and the final minus one makes it 27.
    value = value * 26 + static_cast<std::uint64_t>(cp) - 64;
  }
  return value - 1;
}

std::string column_index_to_letters(std::uint64_t index) {
  std::string out;
  std::uint64_t n = index;
  for (;;) {
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    if (n < 26) break;
    // Subtracting one after dividing makes the base bijective: 26 gives "AA" rather than "BA", and
    // 27 gives "B", then n = 0 prepends "A" for "AB".
    n = n / 26 - 1;
  }
  return out;
}

}  // namespace dv::inspect

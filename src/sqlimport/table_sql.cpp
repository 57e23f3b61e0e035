/*
 * Writes the T-SQL that creates an import table and turns CSV cell text into JSON values for the
 * inserts. build_create_table_sql maps each analysed type word through sqlserver_column_type.
 * build_column_converters picks a converter per column name, and convert_cell applies it with
 * read_integer or read_float, falling back to a default value instead of failing.
 */
#include "sqlimport/table_sql.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "db/console.h"
#include "db/sql_text.h"
#include "inspect/date_format.h"
#include "sqlimport/names.h"

namespace dv::sqlimport {
namespace {

// Lowers only ASCII A–Z; every other byte, including each byte of a multi-byte UTF-8 character,
// passes through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string bracket_quote(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  out += ']';
  return out;
}

std::string string_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string_view sqlserver_column_type(std::string_view type) {
  if (type == "integer") return "BIGINT";
  if (type == "decimal" || type == "number") return "FLOAT";
  if (type == "date") return "DATE";
  if (type == "datetime") return "DATETIME";
  if (type == "boolean") return "BIT";
  return "VARCHAR(255)";
}

std::string build_create_table_sql(std::string_view table, const std::vector<CsvColumn>& columns,
                                   bool replace_existing) {
  // The guard passes the already bracket-quoted name as a string literal; for example, table o'k
  // gives OBJECT_ID('[o''k]', 'U').
  const std::string quoted = bracket_quote(table);
  std::string sql;
  if (replace_existing) {
    sql += "IF OBJECT_ID(" + string_literal(quoted) + ", 'U') IS NOT NULL DROP TABLE " + quoted +
           ";\n";
  }
  sql += "CREATE TABLE " + quoted + " (\n";
  // This line ends with its own comma, so the loop adds separators only between the CSV columns.
  sql += "    [rc_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ",\n";
    const auto& c = columns[i];
    sql += "    [" + sql_column_name(c.name) + "] ";
    sql += sqlserver_column_type(c.type);
    sql += c.nullable ? " NULL" : " NOT NULL";
  }
  sql += "\n);";
  return sql;
}

ColumnConverters build_column_converters(const std::vector<CsvColumn>& columns) {
  ColumnConverters out;
  for (const auto& c : columns) {
    const std::string lower = ascii_lower(c.name);
    // Names containing id, code or label in any ASCII case stay text whatever their type, unless
    // they contain fraction. The test is a plain substring match, so Valid and Barcode also stay
    // text.
    const bool textual = (lower.find("id") != std::string::npos ||
                          lower.find("code") != std::string::npos ||
                          lower.find("label") != std::string::npos) &&
                         lower.find("fraction") == std::string::npos;
    Converter k = Converter::text;
    if (textual) {
      k = Converter::text;
    } else if (c.type == "integer") {
      k = Converter::integer;
    } else if (c.type == "decimal" || c.type == "number") {
      k = Converter::decimal;
    } else if (c.type == "boolean") {
      k = Converter::boolean;
    } else if ((c.type == "date" || c.type == "datetime") && c.format) {
      k = Converter::date_as_text;
      db::console_line("🔍 DEBUG: Setting up converter for column '" + c.name + "' with format '" +
                       *c.format + "' - keeping original format");
    } else if (c.type == "date" || c.type == "datetime") {
      k = Converter::date_normaliser;
    }
    out.insert_or_assign(c.name, k);
  }
  return out;
}

std::optional<std::int64_t> read_integer(std::string_view t) {
  // One leading + is dropped before the minus check. The digit scan rejects spaces, dots and signs
  // elsewhere, and from_chars rejects values outside 64 bits, such as 9223372036854775808.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::size_t digits_from = t.front() == '-' ? 1 : 0;
  if (digits_from == t.size()) return std::nullopt;
  for (std::size_t i = digits_from; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> read_float(std::string_view t) {
  // "+-" is refused here because from_chars would otherwise read the - as the sign.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be read, so "1.5x" gives no value.
  if (end != t.data() + t.size()) return std::nullopt;
  // Out of range: the nearest value, as other float readers give it.
  if (ec == std::errc::result_out_of_range) {
    // Only an exponent with a minus sign counts as underflow: 1e-400 gives 0.0, and -1e400 gives
    // -infinity.
    bool negative = t.front() == '-';
    bool tiny = false;
    auto e = t.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-') tiny = true;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

json::Value convert_cell(Converter converter, std::string_view cell) {
  switch (converter) {
    case Converter::text:
      return json::Value(std::string(cell));
    case Converter::integer: {
      // The cell is trimmed before reading. Anything unreadable, including an empty cell or 3.5,
      // becomes 0.
      auto v = read_integer(db::trim_unicode_space(cell));
      return json::Value(v.value_or(0));
    }
    case Converter::decimal: {
      auto v = read_float(db::trim_unicode_space(cell));
      // Infinity and NaN, including the ±HUGE_VAL that read_float returns on overflow, also become
      // 0.0.
      if (!v || !std::isfinite(*v)) return json::Value(0.0);
      return json::Value(*v);
    }
    case Converter::boolean: {
      const std::string lower = ascii_lower(db::trim_unicode_space(cell));
      if (lower == "1" || lower == "true" || lower == "yes") return json::Value(true);
      if (lower == "0" || lower == "false" || lower == "no") return json::Value(false);
      return json::Value(std::string(cell));
    }
    case Converter::date_as_text:
      // A blank or whitespace-only cell becomes null; any other cell keeps its untrimmed text.
      if (db::trim_unicode_space(cell).empty()) return json::Value();
      return json::Value(std::string(cell));
    case Converter::date_normaliser:
      return inspect::parse_date_with_formats(cell);
  }
  return json::Value(std::string(cell));
}

}  // namespace dv::sqlimport

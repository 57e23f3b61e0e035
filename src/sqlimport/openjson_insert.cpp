/*
 * Converts analysed CSV rows into SQL Server inserts in two forms. On the OPENJSON path,
 * openjson_value normalises each cell by its column type. batch_to_openjson_json writes a batch as
 * a JSON array whose objects all carry the same keys, and build_openjson_with_clause with
 * openjson_insert_statement wraps it in one INSERT ... SELECT ... FROM OPENJSON statement.
 * insert_json_batches splits oversized batches by batch_row_limit and runs each piece on the
 * caller's connection. normalise_sql_date instead yields one typed value per cell, with dates kept
 * as days since 1900-01-01 plus 1/300-second ticks, and sql_datetime_text turns such a value back
 * into text.
 */
#include "sqlimport/openjson_insert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "db/sql_text.h"
#include "inspect/date_format.h"
#include "model/json/writer.h"
#include "sqlimport/import_connection.h"
#include "sqlimport/import_console.h"
#include "sqlimport/names.h"
#include "sqlimport/table_sql.h"

namespace dv::sqlimport {
namespace {

using Clock = std::chrono::steady_clock;

// Only ASCII A-Z are lowered and every other byte, UTF-8 sequences included, passes unchanged, so
// the word tests below ignore case only for ASCII letters.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// These are the words that stand for a missing value in numeric cells; "NA", "n/a" and "Null" all
// match once lowered.
bool is_null_word(std::string_view trimmed) {
  const std::string lower = ascii_lower(trimmed);
  return lower == "na" || lower == "n/a" || lower == "null";
}

bool is_date_type(std::string_view type) { return type == "date" || type == "datetime"; }

// A reading as a date and time needs the format to give a time of day.
std::optional<inspect::DateTimeFields> read_date_time(std::string_view text,
                                                      std::string_view format) {
  // A date-only format gives nothing here, so callers fall through to read_date; any other kind is
  // matched together with its time fields.
  const auto kind = inspect::parse_kind_of(format);
  if (kind == inspect::ParseKind::date) return std::nullopt;
  return inspect::match_date_format(text, format, kind);
}

std::optional<inspect::DateTimeFields> read_date(std::string_view text, std::string_view format) {
  auto f = inspect::match_date_format(text, format, inspect::parse_kind_of(format));
  // Any time the format did read is dropped, so the result always stands for midnight.
  if (f) f->hour = f->minute = f->second = 0;
  return f;
}

std::string date_time_text(const inspect::DateTimeFields& f) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  return buf;
}

std::string date_text(const inspect::DateTimeFields& f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", f.year, f.month, f.day);
  return buf;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 11 and 12 of the previous year so the leap day falls at
  // the end of the counted year. For 1970-01-01: year 1969, era 4, year-of-era 369, day-of-year
  // 306, day-of-era 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Floor division, so eras of 400 years (146097 days) also line up for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

SqlDateTime sql_datetime_of(const inspect::DateTimeFields& f) {
  // Computed once: 1900-01-01 counted from 1970 is -25567, so subtracting it makes 1900-01-01 day
  // 0.
  static const std::int64_t base = days_from_civil(1900, 1, 1);
  SqlDateTime v;
  v.days = static_cast<std::int32_t>(
      days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) - base);
  // Whole seconds times 300, e.g. 12:00:00 is 43200 s and gives 12,960,000 ticks; the fields carry
  // no fraction, so ticks are always a multiple of 300.
  v.time_300 = static_cast<std::uint32_t>((f.hour * 3600 + f.minute * 60 + f.second) * 300);
  return v;
}

std::string json_path(std::string_view name) {
  // A name goes bare into the path only when it is non-empty, does not start with a digit and
  // holds only ASCII letters, digits and "_". Otherwise it is quoted, with "\" before each
  // backslash or double quote, e.g. 2nd gives $."2nd" and a"b gives $."a\"b". Any non-ASCII byte
  // also forces quoting.
  bool plain = !name.empty() && !(name.front() >= '0' && name.front() <= '9');
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '_';
    if (!ok) plain = false;
  }
  if (plain) return "$." + std::string(name);
  std::string out = "$.\"";
  for (char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The SQL type OPENJSON reads each member as; "decimal" and "number" both become FLOAT and any
// other type name becomes NVARCHAR(500).
std::string_view with_clause_type(std::string_view type) {
  if (type == "integer") return "BIGINT";
  if (type == "decimal" || type == "number") return "FLOAT";
  if (type == "boolean") return "BIT";
  if (type == "date") return "DATE";
  if (type == "datetime") return "DATETIME2";
  return "NVARCHAR(500)";
}

// Doubles each single quote so the text can sit inside an N'...' literal; the reserve allows for
// about one quote per 16 bytes.
std::string doubled_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace

DateFormats collect_date_formats(const std::vector<CsvColumn>& columns) {
  DateFormats out;
  for (const auto& c : columns) {
    // Only date and datetime columns with a detected format enter; a later column of the same name
    // replaces an earlier one's format.
    if (!is_date_type(c.type) || !c.format) continue;
    say("✅ Using pre-detected format '" + *c.format + "' for column '" + c.name + "'");
    out.insert_or_assign(c.name, *c.format);
  }
  return out;
}

std::vector<std::string> bracketed_column_list(const std::vector<CsvColumn>& columns) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(bracket_quote(c.name));
  return out;
}

std::string build_openjson_with_clause(const std::vector<CsvColumn>& columns) {
  std::string out = "WITH (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    // Each entry reads "[name] TYPE '$.path'", e.g. an integer column 2nd gives [2nd] BIGINT
    // '$."2nd"'.
    out += bracket_quote(columns[i].name);
    out += ' ';
    out += with_clause_type(columns[i].type);
    out += ' ';
    out += string_literal(json_path(columns[i].name));
  }
  out += ')';
  return out;
}

json::Value openjson_value(const CsvColumn& column, const json::Value* value,
                           const DateFormats& date_formats) {
  // Absent and JSON null both give null, whatever the type.
  if (value == nullptr || value->is_null()) return json::Value();
  const std::string& type = column.type;
  const bool is_string = value->is_string();
  const std::string_view trimmed =
      is_string ? db::trim_unicode_space(value->as_string()) : std::string_view();
  // Numbers are kept as read and only strings are parsed; any other JSON kind becomes null. Empty
  // text, "-", "NA", "N/A" and "null" give null silently, and other unreadable text gives null
  // with a warning.
  if (type == "integer") {
    if (value->is_number()) return *value;
    if (!is_string) return json::Value();
    if (trimmed.empty() || trimmed == "-" || is_null_word(trimmed)) return json::Value();
    if (auto n = read_integer(trimmed)) return json::Value(*n);
    say("⚠️ Invalid integer value '" + std::string(trimmed) + "' in column '" + column.name +
        "', converting to NULL");
    return json::Value();
  }
  if (type == "decimal" || type == "number") {
    if (value->is_number()) return *value;
    if (!is_string) return json::Value();
    if (trimmed.empty() || trimmed == "-" || is_null_word(trimmed)) return json::Value();
    // Infinite and NaN readings are refused too, because JSON has no form for them.
    if (auto d = read_float(trimmed); d && std::isfinite(*d)) return json::Value(*d);
    say("⚠️ Invalid decimal value '" + std::string(trimmed) + "' in column '" + column.name +
        "', converting to NULL");
    return json::Value();
  }
  if (type == "boolean") {
    if (value->is_bool()) return *value;
    if (!is_string) return json::Value();
    const std::string lower = ascii_lower(trimmed);
    if (lower.empty()) return json::Value();
    // Only "1", "y", "yes" and "true" (any ASCII case) give true; any other non-empty text, such
    // as "no" or "maybe", gives false.
    return json::Value(lower == "1" || lower == "y" || lower == "yes" || lower == "true");
  }
  if (is_date_type(type)) {
    if (!is_string || trimmed.empty()) return json::Value();
    auto format = date_formats.find(column.name);
    // Without a detected format the original, untrimmed string goes on for the server to read.
    if (format == date_formats.end()) return *value;
    // A reading with time is tried first and written as full date-time text, then a date-only
    // reading; text matching neither becomes null without a warning.
    if (auto f = read_date_time(trimmed, format->second)) return json::Value(date_time_text(*f));
    if (auto f = read_date(trimmed, format->second)) return json::Value(date_text(*f));
    return json::Value();
  }
  // Other types keep strings untrimmed, turn blank ones into null, and write any non-string value
  // as its JSON text, e.g. the number 5 becomes the string "5".
  if (is_string) {
    if (trimmed.empty()) return json::Value();
    return *value;
  }
  return json::Value(json::to_string(*value));
}

Result<std::string> batch_to_openjson_json(const std::vector<JsonRow>& rows,
                                           const std::vector<CsvColumn>& columns,
                                           const DateFormats& date_formats) {
  // One member per distinct name, in byte order, from the last column of
  // that name.
  std::map<std::string_view, const CsvColumn*> members;
  // The keys are views into `columns`, which must outlive the call. Every member is written for
  // every row, null where the row lacks the name, so all objects share one key set.
  for (const auto& c : columns) members.insert_or_assign(c.name, &c);
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& row : rows) {
    w.begin_object();
    for (const auto& [name, column] : members) {
      auto found = row.find(name);
      w.key(name);
      w.value(openjson_value(*column, found == row.end() ? nullptr : &found->second, date_formats));
    }
    w.end_object();
  }
  w.end_array();
  return out;
}

std::size_t batch_row_limit(std::size_t columns, std::size_t payload_bytes, std::size_t rows) {
  // The base limit follows width: over 50 columns 25,000 rows, over 30 50,000, over 15 75,000,
  // else 100,000. Rows averaging over 1500 or 3000 bytes cut it to three quarters or half.
  std::size_t limit = columns > 50 ? 25'000 : columns > 30 ? 50'000 : columns > 15 ? 75'000 : 100'000;
  const std::size_t average = rows == 0 ? 0 : payload_bytes / rows;
  if (average > 3000) {
    limit /= 2;
  } else if (average > 1500) {
    limit = limit * 3 / 4;
  }
  // Payload size then caps it: above 50 MiB always 10,000, above 20 MiB at most 25,000. E.g. 20
  // columns and 40 MiB over 10,000 rows: 75,000, average about 4194 bytes gives 37,500, then
  // 25,000.
  const double mib = static_cast<double>(payload_bytes) / 1048576.0;
  if (mib > 50.0) return 10'000;
  if (mib > 20.0) return std::min<std::size_t>(limit, 25'000);
  return limit;
}

std::string openjson_insert_statement(std::string_view table, std::string_view with_clause,
                                      std::string_view payload,
                                      const std::vector<CsvColumn>& columns) {
  std::string insert_columns;
  std::string select_list;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      insert_columns += ", ";
      select_list += ", ";
    }
    // The insert list holds the sanitised table column names and the select list the raw header
    // names that the WITH clause declares, so the two pair up by position.
    insert_columns += bracket_quote(sql_column_name(columns[i].name));
    select_list += bracket_quote(columns[i].name);
  }
  const std::string indent(9, ' ');
  std::string sql;
  // Room for the payload, its doubled quotes and the fixed SQL around it.
  sql.reserve(payload.size() + payload.size() / 16 + 256);
  sql += "INSERT INTO " + bracket_quote(table) + " (" + insert_columns + ") \n";
  sql += indent + "SELECT " + select_list + " \n";
  sql += indent + "FROM OPENJSON(N'";
  sql += doubled_quotes(payload);
  sql += "') \n";
  sql += indent;
  sql += with_clause;
  return sql;
}

Result<std::uint64_t> insert_openjson_batch(db::TdsClient& client, std::string_view table,
                                            std::string_view with_clause, std::string_view payload,
                                            const std::vector<CsvColumn>& columns) {
  const std::string sql = openjson_insert_statement(table, with_clause, payload, columns);
  const auto start = Clock::now();
  auto affected = execute_counted(client, sql);
  const auto elapsed = Clock::now() - start;
  if (!affected) {
    say("❌ OPENJSON insert failed: " + affected.error());
    return fail_step("OPENJSON insert failed", affected.error());
  }
  const std::uint64_t m = *affected;
  // A line is written only for batches over 10,000 rows or lasting 6 s or more.
  if (m > 10'000 || std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() >= 6) {
    say("✅ OPENJSON: " + std::to_string(m) + " rows in " + format_duration(elapsed) + " (" +
        format_fixed(static_cast<double>(m) / seconds_of(elapsed), 0) + " rows/sec)");
  }
  return m;
}

Result<std::uint64_t> insert_json_batches(db::TdsClient& client, std::string_view table,
                                          const std::vector<CsvColumn>& columns,
                                          const std::vector<JsonRow>& rows,
                                          const DateFormats& date_formats) {
  // An empty batch sends no statement.
  if (rows.empty()) return std::uint64_t{0};
  const std::string with_clause = build_openjson_with_clause(columns);
  // The whole batch is serialised first because its size decides whether it must be split; when it
  // is split, this payload is discarded and each part is serialised again.
  auto payload = batch_to_openjson_json(rows, columns, date_formats);
  if (!payload) return payload.take_error();
  const std::size_t limit = batch_row_limit(columns.size(), payload->size(), rows.size());
  if (rows.size() <= limit) {
    return insert_openjson_batch(client, table, with_clause, *payload, columns);
  }
  say("📦 Large dataset: " + std::to_string(rows.size()) + " rows, chunking into " +
      std::to_string(limit / 1000) + "k row batches");
  // Ceiling division: 120,000 rows with a limit of 50,000 give 3 parts of 50,000, 50,000 and
  // 20,000.
  const std::size_t count = (rows.size() + limit - 1) / limit;
  std::uint64_t total = 0;
  for (std::size_t j = 1; j <= count; ++j) {
    const std::size_t from = (j - 1) * limit;
    const std::size_t to = std::min(rows.size(), from + limit);
    std::vector<JsonRow> part(rows.begin() + static_cast<std::ptrdiff_t>(from),
                              rows.begin() + static_cast<std::ptrdiff_t>(to));
    auto text = batch_to_openjson_json(part, columns, date_formats);
    if (!text) return text.take_error();
    auto m = insert_openjson_batch(client, table, with_clause, *text, columns);
    // The first failing part ends the call with its error, and no later part is sent.
    if (!m) return m.take_error();
    total += *m;
    // Parts 1, 11, 21, ... and the last are reported.
    if ((j - 1) % 10 == 0 || j == count) {
      say("✅ JSON Batch " + std::to_string(j) + "/" + std::to_string(count) + ": " +
          std::to_string(*m) + " rows inserted");
    }
  }
  return total;
}

SqlValue normalise_sql_date(std::string_view cell, std::string_view type,
                            const DateFormats& date_formats, std::string_view column) {
  const std::string_view t = db::trim_unicode_space(cell);
  // A blank cell becomes a null of the column's SQL type so a typed NULL can be bound.
  if (t.empty()) {
    if (type == "integer") return SqlNull::bigint;
    if (type == "decimal" || type == "number") return SqlNull::float64;
    if (type == "boolean") return SqlNull::bit;
    if (is_date_type(type)) return SqlNull::datetime;
    return SqlNull::string;
  }
  // Text the type cannot read falls through and is kept as its trimmed string.
  if (type == "integer") {
    if (auto n = read_integer(t)) return *n;
  } else if (type == "decimal" || type == "number") {
    if (auto d = read_float(t)) return *d;
  } else if (type == "boolean") {
    const std::string lower = ascii_lower(t);
    // Unlike openjson_value, "y" is not true here, only "0", "no" and "false" are false, and
    // anything else stays text.
    if (lower == "1" || lower == "yes" || lower == "true") return true;
    if (lower == "0" || lower == "no" || lower == "false") return false;
  } else if (is_date_type(type)) {
    auto format = date_formats.find(column);
    // Only a column with a detected format is read as a date: its format with time, the same
    // format date-only, then ISO date-time and ISO date as fallbacks. A column without a format
    // keeps its text.
    if (format != date_formats.end()) {
      if (auto f = read_date_time(t, format->second)) return sql_datetime_of(*f);
      if (auto f = read_date(t, format->second)) return sql_datetime_of(*f);
      if (auto f = read_date_time(t, "%Y-%m-%dT%H:%M:%S")) return sql_datetime_of(*f);
      if (auto f = read_date(t, "%Y-%m-%d")) return sql_datetime_of(*f);
    }
  }
  return std::string(t);
}

std::string sql_datetime_text(const SqlDateTime& v) {
  static const std::int64_t base = days_from_civil(1900, 1, 1);
  // civil_from_days
  std::int64_t z = base + v.days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months counted from March map back: mp 0 to 9 are March to December, and 10 and 11 are January
  // and February of the following year.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  // Ticks below a whole second are dropped, e.g. 12,960,299 gives 43200 s, so 12:00:00.
  const std::uint32_t seconds = v.time_300 / 300;
  inspect::DateTimeFields f;
  f.year = static_cast<int>(y);
  f.month = static_cast<int>(m);
  f.day = static_cast<int>(d);
  f.hour = static_cast<int>(seconds / 3600);
  f.minute = static_cast<int>(seconds / 60 % 60);
  f.second = static_cast<int>(seconds % 60);
  return date_time_text(f);
}

}  // namespace dv::sqlimport

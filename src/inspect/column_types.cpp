/*
 * Infers a type word for each header by scanning that header's value in every row. Values are
 * sorted into seen-kind flags, then the type is chosen in order: the name rule, then the workbook
 * cell-type map if given, then a date vote, then the flags. analyze calls infer once per column
 * through a Lookup, so infer never knows whether rows are JSON objects or hash maps. Each decision
 * is printed to standard output, and every column comes back nullable.
 */
#include "inspect/column_types.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>

#include "inspect/date_format.h"
#include "inspect/number_syntax.h"

namespace dv::inspect {
namespace {

// The has_ flags record only whether a kind was seen, not how often; only total_non_null and
// date_count count. samples keeps every string value, date-like or not, for the date validator.
struct Tallies {
  bool has_string = false, has_integer = false, has_decimal = false, has_boolean = false,
       has_date = false;
  std::size_t total_non_null = 0, date_count = 0;
  std::vector<std::string> samples;
};

void classify(const json::Value& v, Tallies& t) {
  using K = json::Value::Kind;
  switch (v.kind()) {
    case K::null: return;
    case K::boolean: t.has_boolean = true; break;
    case K::i64: t.has_integer = true; break;
    case K::u64:
      if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        t.has_decimal = true;
      else
        t.has_integer = true;
      break;
    case K::f64: {
      double d = v.as_f64();
      if (std::isfinite(d) && d == std::trunc(d)) t.has_integer = true;
      else t.has_decimal = true;
      break;
    }
    case K::array:
    case K::object: t.has_string = true; break;
    case K::string: {
      const std::string& s = v.as_string();
      t.samples.push_back(s);
      if (parse_date_text(s)) {
        t.has_date = true;
        ++t.date_count;
      } else if (parse_i64(s)) {
        t.has_integer = true;
      } else if (is_float_syntax(s)) {
        (s.find('.') != std::string::npos ? t.has_decimal : t.has_integer) = true;
      } else {
        t.has_string = true;
      }
      return;
    }
  }
}

// Only reached when no date text was seen. Worked cases: decimal with boolean gives string;
// integer with string gives decimal; integer with boolean gives string; booleans alone give
// boolean; a column with no values gives string.
std::string text_decision(const Tallies& t) {
  if (t.has_decimal) return t.has_boolean ? "string" : "decimal";
  if (t.has_integer) {
    if (t.has_boolean) return "string";
    return t.has_string ? "decimal" : "integer";
  }
  if (t.has_boolean && !t.has_string) return "boolean";
  return "string";
}

// Any number without a boolean gives decimal, even when strings are mixed in, so a workbook column
// never becomes "integer".
std::string workbook_decision(const Tallies& t) {
  if (!t.has_boolean && (t.has_integer || t.has_decimal)) return "decimal";
  if (t.has_boolean && !t.has_string && !t.has_integer && !t.has_decimal) return "boolean";
  return "string";
}

const char* flag(bool b) { return b ? "true" : "false"; }

std::string debug_map(const ExcelCellTypes& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    out += "\"" + k + "\": \"" + v + "\"";
  }
  return out + "}";
}

std::string debug_names(const ExcelCellTypes& m) {
  std::string out = "[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    out += "\"" + k + "\"";
  }
  return out + "]";
}

using Lookup = std::function<const json::Value*(std::size_t row, const std::string& name)>;

// Nulls and missing values are skipped before classify, so they count neither toward
// total_non_null nor toward the date share.
CsvColumn infer(const std::string& name, std::size_t row_count, const Lookup& value_at,
                const std::optional<ExcelCellTypes>& excel, const std::optional<std::string>& locale) {
  std::cout << "Debug: Analyzing column '" << name << "'\n";
  bool forced = forced_string_name(name);
  Tallies t;
  for (std::size_t r = 0; r < row_count; ++r) {
    const json::Value* v = value_at(r, name);
    if (v == nullptr || v->is_null()) continue;
    ++t.total_non_null;
    classify(*v, t);
  }
  std::string type;
  std::optional<std::string> format;
  // Returns false when no date text was seen, leaving the caller to use the flags. The share
  // divides by all non-null values, numbers included. For example, 8 dates in 10 values gives 0.8
  // and goes to the validator, while 7 in 10 gives "string".
  auto date_branch = [&]() -> bool {
    if (!t.has_date || t.total_non_null == 0) return false;
    double share = static_cast<double>(t.date_count) / static_cast<double>(t.total_non_null);
    if (share >= 0.8) {
      auto verdict = validate_datetime_column(t.samples, name, locale);
      type = verdict.type;
      format = verdict.format;
    } else {
      type = "string";
    }
    return true;
  };
  // The name rule comes first and overrides even a workbook type.
  if (forced) {
    std::cout << "Debug: Column '" << name << "' forced to string type\n";
    type = "string";
  } else if (excel) {
    std::cout << "Debug: Column '" << name << "' checking Excel cell types map\n";
    auto found = excel->find(name);
    // Stays true for a column missing from the map and for an unrecognised type word; both then
    // use the date vote and then workbook_decision.
    bool fallback = true;
    if (found != excel->end()) {
      const std::string& word = found->second;
      std::cout << "Debug: Column '" << name << "' has Excel type: " << word << "\n";
      fallback = false;
      if (word == "decimal") {
        std::cout << "Debug: Setting column '" << name << "' to decimal type based on Excel analysis\n";
        type = "decimal";
      } else if (word == "boolean") {
        std::cout << "Debug: Setting column '" << name << "' to boolean type based on Excel analysis\n";
        type = "boolean";
      } else if (word == "potential_datetime") {
        // A workbook column still marked potential_datetime is treated as a number, not a date.
        std::cout << "Debug: Column '" << name
                  << "' still marked as potential_datetime - defaulting to decimal\n";
        type = "decimal";
      } else if (word == "datetime") {
        // Workbook datetimes get this fixed format; the sampled texts are not examined.
        format = "%Y-%m-%d %H:%M:%S";
        std::cout << "Debug: Setting column '" << name << "' to datetime type with format: "
                  << *format << "\n";
        type = "datetime";
      } else {
        std::cout << "Debug: Column '" << name << "' Excel type '" << word
                  << "' - using fallback analysis\n";
        fallback = true;
      }
    } else {
      std::cout << "Debug: Column '" << name << "' not found in Excel cell types - using fallback\n"
                << "Debug: Available Excel cell types: " << debug_names(*excel) << "\n";
    }
    if (fallback && !date_branch()) type = workbook_decision(t);
  } else if (!date_branch()) {
    type = text_decision(t);
  }
  std::cout << "Debug: Column '" << name << "' analysis summary:\n"
            << "  - has_string: " << flag(t.has_string) << ", has_integer: " << flag(t.has_integer)
            << ", has_decimal: " << flag(t.has_decimal) << ", has_boolean: " << flag(t.has_boolean)
            << ", has_date: " << flag(t.has_date) << "\n"
            << "  - total_non_null: " << t.total_non_null << ", date_count: " << t.date_count << "\n"
            << "  - final type: " << type << ", format: "
            << (format ? "Some(\"" + *format + "\")" : std::string("None")) << std::endl;
  // The third field is always true, which makes every column nullable; format is set only by the
  // datetime paths.
  return CsvColumn{name, type, true, format};
}

// rows is used only for its size; values are reached only through lookup.
template <class Rows>
std::vector<CsvColumn> analyze(const std::vector<std::string>& headers, const Rows& rows,
                               const std::optional<ExcelCellTypes>& excel,
                               const std::optional<std::string>& locale, const Lookup& lookup) {
  std::cout << "Debug: Starting column analysis for " << headers.size() << " headers with "
            << rows.size() << " rows\n";
  if (excel) std::cout << "Debug: Excel cell types provided: " << debug_map(*excel) << "\n";
  std::vector<CsvColumn> columns;
  columns.reserve(headers.size());
  for (const auto& h : headers) columns.push_back(infer(h, rows.size(), lookup, excel, locale));
  return columns;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

// Lowercases ASCII letters, and "fraction" anywhere vetoes the rule. Examples: "User_ID" becomes
// "user_id", which ends in "_id" and gives true; "identity" gives false; "id_fraction" gives
// false; "Price Label" gives true.
bool forced_string_name(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view n(lowered);
  if (n.find("fraction") != std::string_view::npos) return false;
  return n == "id" || n == "code" || starts_with(n, "id_") || starts_with(n, "id ") ||
         starts_with(n, "code_") || ends_with(n, "_id") || ends_with(n, " id") ||
         ends_with(n, "_code") || n.find("label") != std::string_view::npos;
}

std::vector<CsvColumn> analyze_columns(const std::vector<std::string>& headers,
                                       const std::vector<json::Value>& rows,
                                       const std::optional<ExcelCellTypes>& excel_cell_types,
                                       const std::optional<std::string>& date_locale) {
  return analyze(headers, rows, excel_cell_types, date_locale,
                 [&](std::size_t r, const std::string& name) { return rows[r].find(name); });
}

// The hash-map lookup turns a missing key into nullptr, so that row does not vote.
std::vector<CsvColumn> analyze_columns(const std::vector<std::string>& headers,
                                       const std::vector<RowMap>& rows,
                                       const std::optional<ExcelCellTypes>& excel_cell_types,
                                       const std::optional<std::string>& date_locale) {
  return analyze(headers, rows, excel_cell_types, date_locale,
                 [&](std::size_t r, const std::string& name) -> const json::Value* {
                   auto it = rows[r].find(name);
                   return it == rows[r].end() ? nullptr : &it->second;
                 });
}

// Infers one column directly, without analyze's opening debug lines.
CsvColumn infer_column_type(const std::string& name, const std::vector<json::Value>& rows,
                            const std::optional<ExcelCellTypes>& excel_cell_types,
                            const std::optional<std::string>& date_locale) {
  return infer(
      name, rows.size(), [&](std::size_t r, const std::string& n) { return rows[r].find(n); },
      excel_cell_types, date_locale);
}

}  // namespace dv::inspect

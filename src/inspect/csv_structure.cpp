/*
 * Checks that a decoded CSV text splits into records of similar width, and decides which delimiter
 * bytes the CSV reader can split on.
 */
#include "inspect/csv_structure.h"

#include <cstddef>
#include <string>

#include "csv/reader.h"

namespace dv::inspect {
namespace {

constexpr std::size_t checked_records = 100;

}  // namespace

bool usable_delimiter(char delimiter) {
  return delimiter != '"' && delimiter != '\r' && delimiter != '\n';
}

Status check_csv_structure(std::string_view text, char delimiter) {
  if (!usable_delimiter(delimiter)) {
    return fail("Parse error at line 1: the delimiter cannot be a quote or a line break");
  }
  csv::StringSource source(text);
  csv::Reader reader(source, {.delimiter = delimiter, .has_headers = true, .flexible = true});
  csv::Record record;
  std::size_t n = 0;
  std::size_t expected = 0;
  std::size_t inconsistent = 0;
  // For example, a first record of 5 fields accepts later records of 4 to 6 fields. With 100
  // records read, up to 20 may fall outside that range. With 4 records, n / 5 is 0, so a single
  // record outside fails.
  while (n < checked_records) {
    auto got = reader.read_record(record);
    // The number is the count of records read so far plus one, not a physical line of the text.
    if (!got) return fail("Parse error at line " + std::to_string(n + 1) + ": " + got.error());
    if (!*got) break;
    ++n;
    if (n == 1) {
      expected = record.size();
      continue;
    }
    std::size_t low = expected > 0 ? expected - 1 : 0;
    if (record.size() < low || record.size() > expected + 1) ++inconsistent;
  }
  if (n == 0) return fail("No valid CSV records found");
  if (inconsistent > n / 5) {
    return fail("Too many lines with inconsistent field counts. Expected around " +
                std::to_string(expected) + " fields, but " + std::to_string(inconsistent) +
                " out of " + std::to_string(n) + " lines had different counts");
  }
  return ok();
}

}  // namespace dv::inspect

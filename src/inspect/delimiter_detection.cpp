/*
 * Guesses a text's field separator by reading its first lines once per candidate with the CSV
 * reader, then scoring each candidate on how many fields the lines yield and how steady that count
 * is.
 */
#include "inspect/delimiter_detection.h"

#include <cstddef>
#include <map>
#include <vector>

#include "csv/reader.h"
#include "inspect/number_syntax.h"
#include "inspect/text_decode.h"

namespace dv::inspect {
namespace {

constexpr std::size_t sniffed_lines = 5;

// Fields of the first record of `line`, 0 when it yields none or fails.
std::size_t field_count(std::string_view line, char delimiter) {
  csv::StringSource source(line);
  csv::Reader reader(source, {.delimiter = delimiter, .has_headers = false, .flexible = true});
  csv::Record record;
  auto got = reader.read_record(record);
  // A read error and a line that yields no record both give 0, so detect_delimiter skips such
  // lines as it does one-field lines.
  if (!got || !*got) return 0;
  return record.size();
}

}  // namespace

char detect_delimiter(std::string_view text) {
  auto lines = first_lines(text, sniffed_lines);
  char best = ',';
  double best_score = 0.0;
  for (char candidate : delimiter_candidates) {
    std::vector<std::size_t> counts;
    std::size_t total = 0;
    for (std::string_view line : lines) {
      if (trim_space(line).empty()) continue;
      std::size_t n = field_count(line, candidate);
      if (n > 1) {
        counts.push_back(n);
        total += n;
      }
    }
    if (counts.empty()) continue;
    std::map<std::size_t, std::size_t> occurrences;
    std::size_t mode_count = 0;
    for (std::size_t n : counts) mode_count = std::max(mode_count, ++occurrences[n]);
    auto n = static_cast<double>(counts.size());
    double consistency = static_cast<double>(mode_count) / n;
    double average = static_cast<double>(total) / n;
    // Counts 4,4,4,3,4 give consistency 0.8 and average 3.8, so the score is 3.8 × 0.64 = 2.432; a
    // steady count beats a larger uneven one, and a tie keeps the earlier candidate.
    double score = average * consistency * consistency;
    if (average >= 2.0 && score > best_score) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

}  // namespace dv::inspect

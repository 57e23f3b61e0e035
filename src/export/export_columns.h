// Which columns of a source an export writes, in which order and under
// which names.
//
// From the request's column rules every export builds three lists, in rule
// order: imported (should_import), pseudonymised (should_pseudonymize,
// imported or not) and anonymised (should_anonymize and should_import).
// A rule's protection pattern is reducing ("date", "postcode", "generic")
// or hashing ("token" or none); a token-pseudonymised rule is pseudonymised
// with a hashing pattern, and its presence alone decides whether a run sets
// up encryption and fetches the pseudonymisation key. The source column
// index maps a source column name to its position (a repeated name refers
// to its later position). Pure functions; the lists own prepared copies of
// the rules and are shared read-only by a run.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/columns.h"
#include "protect/prepared_column.h"

namespace dv::exports {

inline bool is_hashing(const ColumnConfig& rule) { return !protect::is_reduced(rule); }

inline bool is_token_pseudonymised(const ColumnConfig& rule) {
  return rule.should_pseudonymize && is_hashing(rule);
}

bool has_token_pseudonymised_column(std::span<const ColumnConfig> rules);

// A member of the imported list written as it is: neither pseudonymised nor
// anonymised.
inline bool is_plain(const ColumnConfig& rule) {
  return rule.should_import && !rule.should_pseudonymize && !rule.should_anonymize;
}

struct ColumnLists {
  std::vector<protect::PreparedColumn> imported;
  std::vector<protect::PreparedColumn> pseudonymised;
  std::vector<protect::PreparedColumn> anonymised;
};

ColumnLists build_column_lists(std::span<const ColumnConfig> rules);

// "column_{i}" for first <= i < last: the names of a source without a
// header row.
std::vector<std::string> default_csv_column_names(std::size_t first, std::size_t last);

using SourceColumnIndex = std::unordered_map<std::string, std::size_t>;

SourceColumnIndex build_source_column_index(std::span<const std::string> names);

}  // namespace dv::exports

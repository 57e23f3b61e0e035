/*
 * Turns a request's column rules into the per-run column lists, the default header-less names and
 * the name-to-position index. Each function is one pass over its input in order, with no shared
 * state.
 */
#include "export/export_columns.h"

namespace dv::exports {

bool has_token_pseudonymised_column(std::span<const ColumnConfig> rules) {
  for (const ColumnConfig& rule : rules) {
    if (is_token_pseudonymised(rule)) return true;
  }
  return false;
}

ColumnLists build_column_lists(std::span<const ColumnConfig> rules) {
  ColumnLists lists;
  for (const ColumnConfig& rule : rules) {
    if (rule.should_import) lists.imported.emplace_back(rule);
    if (rule.should_pseudonymize) lists.pseudonymised.emplace_back(rule);
    if (rule.should_anonymize && rule.should_import) lists.anonymised.emplace_back(rule);
  }
  return lists;
}

std::vector<std::string> default_csv_column_names(std::size_t first, std::size_t last) {
  std::vector<std::string> names;
  // Numbering starts at `first`, not at zero: first 2 and last 4 give "column_2" and "column_3",
  // and first >= last gives an empty list.
  for (std::size_t i = first; i < last; ++i) names.push_back("column_" + std::to_string(i));
  return names;
}

SourceColumnIndex build_source_column_index(std::span<const std::string> names) {
  SourceColumnIndex index;
  // For example, names {"a", "b", "a"} give a -> 2 and b -> 1.
  for (std::size_t i = 0; i < names.size(); ++i) index.insert_or_assign(names[i], i);
  return index;
}

}  // namespace dv::exports

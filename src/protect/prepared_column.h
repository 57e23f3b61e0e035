// PreparedColumn: one column rule made ready for an export run, its strip
// pattern (if any) compiled once.
//
// Built once per column per run, then shared read-only by every row and
// thread of that run (the compiled pattern is immutable). Holds its own copy
// of the rule.
#pragma once

#include <memory>

#include "model/columns.h"

namespace re2 {
class RE2;
}

namespace dv::protect {

// A "date", "postcode" or "generic" column is reduced; any other protected
// column is hashed.
inline bool is_reduced(const ColumnConfig& column) {
  return column.anon_pattern == AnonPattern::date || column.anon_pattern == AnonPattern::postcode ||
         column.anon_pattern == AnonPattern::generic;
}

// The name a column has in the output: `output_name`, else `name`.
inline const std::string& output_name(const ColumnConfig& column) {
  return column.output_name ? *column.output_name : column.name;
}

class PreparedColumn {
 public:
  explicit PreparedColumn(ColumnConfig column);
  PreparedColumn(PreparedColumn&&) noexcept;
  PreparedColumn& operator=(PreparedColumn&&) noexcept;
  ~PreparedColumn();

  const ColumnConfig& column() const { return column_; }
  // The extraction step, or null.
  const AnonExtract* extract() const {
    return column_.anon_options && column_.anon_options->extract ? &*column_.anon_options->extract
                                                                 : nullptr;
  }
  // The compiled strip expression; null without a strip step or when the
  // pattern does not compile (the value then goes on unchanged).
  const re2::RE2* strip() const { return strip_.get(); }

 private:
  ColumnConfig column_;
  std::unique_ptr<re2::RE2> strip_;
};

}  // namespace dv::protect

// ProtectRule: what the protection routines read of one column's export rule
// (its name, protection flags, pattern and options), and PreparedColumn, the
// same rule made ready for a run (its strip pattern compiled once).
//
// Built once per column per run and then shared read-only by every row and
// thread of that run. Plain data; the compiled pattern is immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace re2 {
class RE2;
}

namespace dv::protect {

enum class Pattern { none, token, date, postcode, generic };

struct RangeExtract {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> length;
};

enum class StripSide { prefix, suffix };
enum class StripPatternType { literal, mask };

struct StripExtract {
  StripSide side = StripSide::prefix;
  StripPatternType pattern_type = StripPatternType::literal;
  std::string pattern;
};

using Extract = std::variant<std::monostate, RangeExtract, StripExtract>;

struct ProtectRule {
  std::string name;
  bool should_pseudonymize = false;
  bool should_anonymize = false;
  Pattern pattern = Pattern::none;
  // Options; absent ones take their defaults where they are read.
  std::optional<std::string> date_granularity;
  std::optional<std::string> postcode_level;
  std::optional<std::uint64_t> keep;
  Extract extract;
};

// A "date", "postcode" or "generic" column is reduced; any other protected
// column is hashed.
inline bool is_reduced(Pattern p) {
  return p == Pattern::date || p == Pattern::postcode || p == Pattern::generic;
}

class PreparedColumn {
 public:
  explicit PreparedColumn(ProtectRule rule);
  PreparedColumn(PreparedColumn&&) noexcept;
  PreparedColumn& operator=(PreparedColumn&&) noexcept;
  ~PreparedColumn();

  const ProtectRule& rule() const { return rule_; }
  // The compiled strip expression; null without a strip step or when the
  // pattern does not compile (the value then goes on unchanged).
  const re2::RE2* strip() const { return strip_.get(); }

 private:
  ProtectRule rule_;
  std::unique_ptr<re2::RE2> strip_;
};

}  // namespace dv::protect

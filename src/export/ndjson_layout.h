// The NDJSON line of one CSV record.
//
// One JSON object per record, compact, keys in ascending byte order, each
// key once. Plain columns carry their value typed by the rule's column type
// (an empty value leaves the key out); imported pseudonymised and
// anonymised columns with a non-empty value carry, for a reducing pattern,
// the reduced text as a string (possibly ""), and for a hashing pattern the
// object {"anonymized", "encrypted", "hash"} (pseudonymised) or
// {"anonymized", "hash"} (anonymised); injected columns carry their value
// as a string. A later value under the same key replaces an earlier one in
// the order plain, pseudonymised, anonymised, injected, each in list order.
// Rules whose name the source lacks, and fields beyond a short record, give
// no key.
//
// The key order is worked out once per run; each record then costs its
// values only. A hashing or encryption failure returns the protection
// routine's own text. Made over the run's column lists (which must outlive
// it); one builder per run, not thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_columns.h"
#include "model/export.h"
#include "protect/hash_keys.h"
#include "protect/value_cipher.h"

namespace dv::exports {

class NdjsonRowBuilder {
 public:
  NdjsonRowBuilder(const ColumnLists& lists, std::span<const InjectedColumn> injected,
                   const SourceColumnIndex& index, std::optional<std::string> date_locale);

  // Appends the object's text (no line end) to `line`; on failure `line`
  // holds part of it and the cause is returned.
  std::optional<std::string> build(std::span<const std::string_view> source,
                                   const protect::HashKeys& keys,
                                   const protect::ValueCipher* cipher, std::string& line);

 private:
  enum class Kind { plain, reduced, pseudonym, anon_token, injected };
  struct Producer {
    Kind kind;
    const protect::PreparedColumn* column = nullptr;
    std::size_t source = 0;  // field position; for an injected column its text
    std::size_t key = 0;     // position in keys_
  };

  // Each key as `"name":`, in output order.
  std::vector<std::string> keys_;
  std::vector<Producer> producers_;
  std::vector<std::string> injected_texts_;  // each value as a JSON string
  std::optional<std::string> date_locale_;
  // The value of each key for the record being built: JSON text, or a
  // record field still to be written as a JSON string (`quote`). `json`
  // views `owned`, an injected text or the record, all alive until the
  // line is put together.
  struct Value {
    std::string_view json;
    bool quote = false;
    std::string owned;
  };
  std::vector<Value> values_;
  std::vector<char> present_;
  // Hash, encrypted text and token of the protected value being written.
  std::string hash_;
  std::string encrypted_;
  std::string token_;
};

}  // namespace dv::exports

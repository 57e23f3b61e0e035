// The CSV export layout: the header record and the data records of a
// protected CSV export.
//
// Fields come in four groups: plain columns under their output names;
// imported pseudonymised columns, a reducing one as one field under its
// output name and a hashing one as "{out}_hash", "{out}_encrypted",
// "{out}_anonymized"; anonymised columns, reducing as one field and hashing
// as "{out}_hash", "{out}_anonymized"; then the injected columns under
// their names. A data record has the same fields: the source value, the
// reduced value (no date locale: dates day first), hash / encrypted copy of
// the value as read / token, hash / token, and the injected value. A rule
// whose name the source lacks gives empty fields of the right number.
//
// The builder is made once per run over the run's column lists (which must
// outlive it) and reused for every record; its output views stay valid until
// the next build. A hashing or encryption failure is returned, not thrown;
// the caller words it with the record number. One builder per run; not
// thread-safe.
#pragma once

#include <cstdint>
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

std::vector<std::string> csv_header_fields(const ColumnLists& lists,
                                           std::span<const InjectedColumn> injected);

// Why a record could not be built: step is "Tokenisation failed" or
// "Encryption failed", cause the protection routine's own text.
struct CellFailure {
  std::string_view step;
  std::string cause;
};

class CsvRecordBuilder {
 public:
  CsvRecordBuilder(const ColumnLists& lists, std::span<const InjectedColumn> injected,
                   const SourceColumnIndex& index);

  std::size_t field_count() const { return field_count_; }

  // When every record is made of the source's first n fields as they stand,
  // in order, then injected columns only: n (at least 1). Otherwise none.
  std::optional<std::size_t> leading_source_fields() const;

  // Per output field: 0 for a hash, an encrypted value or a token, whose
  // alphabets hold nothing that is ever quoted; 1 for any other field.
  std::span<const char> quote_checks() const { return quote_checks_; }

  // `source` holds the record's fields; a position beyond it reads as empty.
  std::optional<CellFailure> build(std::span<const std::string_view> source,
                                   const protect::HashKeys& keys,
                                   const protect::ValueCipher* cipher,
                                   std::vector<std::string_view>& out);

 private:
  enum class Kind { plain, reduced, pseudonym, anon_token, injected };
  struct Cell {
    Kind kind;
    const protect::PreparedColumn* column = nullptr;
    std::optional<std::size_t> source;  // none: the source lacks the column
    std::string_view injected;
  };

  std::vector<Cell> cells_;
  std::size_t field_count_ = 0;
  std::vector<char> quote_checks_;
  // Owned texts of the protected fields, reused from record to record.
  std::vector<std::string> scratch_;
};

}  // namespace dv::exports

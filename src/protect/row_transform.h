// Value encryption and the row transforms of the exports.
//
// A database export first turns each protected cell into a PreparedValue
// (transform_db_value: reduced text, or hash plus the cell as read) while it
// reads a batch; then each row goes through transform_row_columns (CSV
// cells) or db_ndjson_row_object (one compact NDJSON line) on the pool,
// where the encryption and tokens are made. csv_row_to_ndjson builds the
// record of a CSV-to-NDJSON export in one go.
// Cell shapes: a pseudonymised cell gives hash, encrypted value, token (CSV)
// or {"anonymized","encrypted","hash"} (NDJSON); a token-anonymised cell hash
// and token, or {"anonymized","hash"}; a reduced or plain cell one value.
// NDJSON records are sorted maps: keys in byte order, a later key replaces
// an earlier one of the same name.
// Failures are texts: the missing key of pseudonymise_value, and
// "Encryption failed: {e}" or encrypt_value's own text (see each function).
// All functions share only read-only inputs (cipher, keys, column rules) and
// may run on any number of threads at once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "model/json/value.h"
#include "protect/hash_keys.h"
#include "protect/prepared_column.h"
#include "protect/value_cipher.h"

namespace dv::protect {

// One cell of a database row after its protection step.
struct PreparedValue {
  enum class Kind {
    text,       // a plain or reduced cell: `text`
    pseudonym,  // `hash` and `cell`: hash, encrypted cell, token
    anon_token  // `hash` and `cell`: hash, token
  };
  Kind kind = Kind::text;
  std::string text;
  std::string hash;
  std::string cell;

  static PreparedValue make_text(std::string text) { return {Kind::text, std::move(text), {}, {}}; }
};

// The same for the database-to-NDJSON export, with the output column name;
// a text entry also carries the column-type name that decides its JSON type
// ("Integer", "DateTime", ...; "String" for a reduced cell).
struct NamedPreparedValue {
  PreparedValue value;
  std::string name;
  std::string type_name;
};

// The empty text stays empty (also without a cipher); otherwise it needs a
// cipher: "Encryption is required but not configured. Cannot generate
// encrypted value without a valid encryption key." or
// "Encryption failed: {e}" with the cipher's own text.
Result<std::string> encrypt_value(std::string_view value, const ValueCipher* cipher);
// The same into `out` (replacing what it held; left empty on a failure).
Status encrypt_value_into(std::string_view value, const ValueCipher* cipher, std::string& out);

Result<PreparedValue> transform_db_value(const PreparedColumn& column, std::string_view value,
                                         const HashKeys& keys,
                                         std::optional<std::string_view> date_locale,
                                         bool with_encrypted);

Result<NamedPreparedValue> transform_db_value_named(const PreparedColumn& column,
                                                    std::string_view value, const HashKeys& keys,
                                                    std::optional<std::string_view> date_locale,
                                                    bool with_encrypted);

// The CSV cells of one row; "Encryption failed: {e}" fails the whole row.
Result<std::vector<std::string>> transform_row_columns(std::span<const PreparedValue> row,
                                                       const ValueCipher* cipher);

// One NDJSON line without its line end; empty protected cells and null
// typed values leave their key out.
Result<std::string> db_ndjson_row_object(std::span<const NamedPreparedValue> row,
                                         const ValueCipher* cipher);

// The record of one CSV row: plain typed values of the imported columns
// that are neither pseudonymised nor anonymised, then the pseudonymised
// columns, then the anonymised ones (later passes replace earlier keys).
// Columns missing from the header index are skipped; an empty header index
// gives {}.
Result<json::Value> csv_row_to_ndjson(
    std::span<const std::string> record,
    const std::unordered_map<std::string, std::size_t>& header_index,
    std::span<const PreparedColumn> imported, std::span<const PreparedColumn> pseudonymised,
    std::span<const PreparedColumn> anonymised, const ValueCipher* cipher, const HashKeys& keys,
    std::optional<std::string_view> date_locale);

}  // namespace dv::protect

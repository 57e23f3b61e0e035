/*
 * Turns protected cells into the shapes the exports write. Database rows go in two steps:
 * transform_db_value hashes or reduces each cell and keeps the raw text, then
 * transform_row_columns or db_ndjson_row_object encrypts that text and makes tokens for each row.
 * csv_row_to_ndjson does both steps for one CSV record. Tokens are always computed from the hash,
 * never from the cell.
 */
#include "protect/row_transform.h"

#include "model/json/writer.h"
#include "protect/anonymise.h"
#include "protect/pseudonym.h"
#include "protect/typed_value.h"

namespace dv::protect {
namespace {

constexpr const char* no_cipher =
    "Encryption is required but not configured. Cannot generate encrypted value without a valid "
    "encryption key.";

json::Object protected_object(std::string hash, std::optional<std::string> encrypted) {
  json::Object o;
  // The token is computed before the hash is moved into the object below; swapping these lines
  // would tokenise a moved-from string.
  o.emplace("anonymized", json::Value(pseudonym_token(hash)));
  if (encrypted) o.emplace("encrypted", json::Value(std::move(*encrypted)));
  o.emplace("hash", json::Value(std::move(hash)));
  return o;
}

void set_key(json::Object& record, const std::string& name, json::Value v) {
  // Overwrites an existing key, so a later column with the same output name wins.
  record.insert_or_assign(name, std::move(v));
}

}  // namespace

Status encrypt_value_into(std::string_view value, const ValueCipher* cipher, std::string& out) {
  out.clear();
  if (value.empty()) return ok();
  if (cipher == nullptr) return fail(no_cipher);
  if (auto sealed = aes_gcm_encrypt_append(*cipher, value, out); !sealed)
    return fail_step("Encryption failed", sealed.error());
  return ok();
}

Result<std::string> encrypt_value(std::string_view value, const ValueCipher* cipher) {
  std::string out;
  if (auto sealed = encrypt_value_into(value, cipher, out); !sealed) return sealed.take_error();
  return out;
}

Result<PreparedValue> transform_db_value(const PreparedColumn& column, std::string_view value,
                                         const HashKeys& keys,
                                         std::optional<std::string_view> date_locale,
                                         bool with_encrypted) {
  // Reduced columns need no key and no later step; only hashed columns carry the raw cell forward.
  if (is_reduced(column.column())) {
    return PreparedValue::make_text(anonymise_value(column.column(), value, date_locale));
  }
  auto hash = pseudonymise_value(column, value, keys);
  if (!hash) return hash.take_error();
  // cell keeps the value as read, not normalised, so the encrypted value is made from the original
  // text; with_encrypted only chooses which later shape is written.
  return PreparedValue{
      with_encrypted ? PreparedValue::Kind::pseudonym : PreparedValue::Kind::anon_token,
      {},
      std::move(*hash),
      std::string(value)};
}

Result<NamedPreparedValue> transform_db_value_named(const PreparedColumn& column,
                                                    std::string_view value, const HashKeys& keys,
                                                    std::optional<std::string_view> date_locale,
                                                    bool with_encrypted) {
  auto v = transform_db_value(column, value, keys, date_locale, with_encrypted);
  if (!v) return v.take_error();
  // Always labelled "String", so a reduced cell stays a JSON string in db_ndjson_row_object.
  return NamedPreparedValue{std::move(*v), output_name(column.column()), "String"};
}

Result<std::vector<std::string>> transform_row_columns(std::span<const PreparedValue> row,
                                                       const ValueCipher* cipher) {
  std::vector<std::string> cells;
  // Three cells per value is the most any kind produces, so the vector never grows past this
  // reserve.
  cells.reserve(row.size() * 3);
  for (const PreparedValue& v : row) {
    switch (v.kind) {
      case PreparedValue::Kind::text:
        cells.push_back(v.text);
        break;
      // An empty cell still gives three cells (an empty hash, encryption and token), which keeps
      // every row the same width.
      case PreparedValue::Kind::pseudonym: {
        auto encrypted = encrypt_value(v.cell, cipher);
        if (!encrypted) return fail_step("Encryption failed", encrypted.error());
        cells.push_back(v.hash);
        cells.push_back(std::move(*encrypted));
        cells.push_back(pseudonym_token(v.hash));
        break;
      }
      case PreparedValue::Kind::anon_token:
        cells.push_back(v.hash);
        cells.push_back(pseudonym_token(v.hash));
        break;
    }
  }
  return cells;
}

Result<std::string> db_ndjson_row_object(std::span<const NamedPreparedValue> row,
                                         const ValueCipher* cipher) {
  json::Object record;
  for (const NamedPreparedValue& entry : row) {
    const PreparedValue& v = entry.value;
    switch (v.kind) {
      case PreparedValue::Kind::text: {
        json::Value typed =
            typed_json_value(parse_column_type(entry.type_name), v.text, std::nullopt);
        // A null typed value, for example from empty text, leaves the key out instead of writing
        // null.
        if (!typed.is_null()) set_key(record, entry.name, std::move(typed));
        break;
      }
      case PreparedValue::Kind::pseudonym: {
        // The empty-cell check comes before encryption, so an empty protected cell needs no cipher
        // and writes no key.
        if (v.cell.empty()) break;
        auto encrypted = encrypt_value(v.cell, cipher);
        if (!encrypted) return fail_step("Encryption failed", encrypted.error());
        set_key(record, entry.name, protected_object(v.hash, std::move(*encrypted)));
        break;
      }
      case PreparedValue::Kind::anon_token:
        if (v.cell.empty()) break;
        set_key(record, entry.name, protected_object(v.hash, std::nullopt));
        break;
    }
  }
  return json::to_string(json::Value(std::move(record)));
}

Result<json::Value> csv_row_to_ndjson(
    std::span<const std::string> record,
    const std::unordered_map<std::string, std::size_t>& header_index,
    std::span<const PreparedColumn> imported, std::span<const PreparedColumn> pseudonymised,
    std::span<const PreparedColumn> anonymised, const ValueCipher* cipher, const HashKeys& keys,
    std::optional<std::string_view> date_locale) {
  json::Object out;
  // With no header no field can be found, so the record is empty.
  if (header_index.empty()) return json::Value(std::move(out));
  // The field of a column, or nullopt when the header does not name it.
  auto field_of = [&](const ColumnConfig& c) -> std::optional<std::string_view> {
    auto it = header_index.find(c.name);
    if (it == header_index.end()) return std::nullopt;
    // When the record is shorter than the header, a named column gets the empty field, which the
    // passes below skip or type to null.
    return it->second < record.size() ? std::string_view(record[it->second]) : std::string_view();
  };

  for (const PreparedColumn& p : imported) {
    const ColumnConfig& c = p.column();
    // Protected columns are left to the later passes, which also check should_import.
    if (c.should_pseudonymize || c.should_anonymize) continue;
    auto field = field_of(c);
    if (!field) continue;
    json::Value typed = typed_json_value(c.column_type, *field, date_locale);
    if (!typed.is_null()) set_key(out, output_name(c), std::move(typed));
  }
  for (const PreparedColumn& p : pseudonymised) {
    const ColumnConfig& c = p.column();
    if (!c.should_import) continue;
    auto field = field_of(c);
    // Empty fields are skipped, so they write no key and need neither a hash key nor a cipher.
    if (!field || field->empty()) continue;
    if (is_reduced(c)) {
      set_key(out, output_name(c), json::Value(anonymise_value(c, *field, date_locale)));
      continue;
    }
    auto hash = pseudonymise_value(p, *field, keys);
    if (!hash) return hash.take_error();
    // The raw field is encrypted, while the hash came from its normalised form.
    auto encrypted = encrypt_value(*field, cipher);
    // Errors pass up unchanged here, without the "Encryption failed" prefix that the database path
    // adds.
    if (!encrypted) return encrypted.take_error();
    set_key(out, output_name(c), protected_object(std::move(*hash), std::move(*encrypted)));
  }
  // This pass runs last, so an anonymised column that shares an output name with an earlier one
  // replaces it.
  for (const PreparedColumn& p : anonymised) {
    const ColumnConfig& c = p.column();
    if (!c.should_import) continue;
    auto field = field_of(c);
    if (!field || field->empty()) continue;
    if (is_reduced(c)) {
      set_key(out, output_name(c), json::Value(anonymise_value(c, *field, date_locale)));
      continue;
    }
    auto hash = pseudonymise_value(p, *field, keys);
    if (!hash) return hash.take_error();
    set_key(out, output_name(c), protected_object(std::move(*hash), std::nullopt));
  }
  return json::Value(std::move(out));
}

}  // namespace dv::protect

// Pseudonyms and tokens of hashed columns.
//
// pseudonymise_value: the lowercase hex HMAC-SHA-256 of a cell after all
// Unicode White_Space is removed, the text is upper-cased (full mapping) and
// the column's optional extraction step (range or strip) is applied; the
// empty text when the cell, or what is left of it, is empty. The key is the
// pseudonymisation key for a pseudonymised column, else the anonymisation key
// for an anonymised one; a missing key fails with
// "No pseudonymisation key available for column '{name}'".
// pseudonym_token: the first 10 hex digits of a hash as 8 Crockford base32
// characters "XXXX-XXXX"; never fails. mask_to_regex: the strip mask syntax.
// Pure functions over read-only inputs; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "protect/hash_keys.h"
#include "protect/prepared_column.h"

namespace dv::protect {

Result<std::string> pseudonymise_value(const PreparedColumn& column, std::string_view value,
                                       const HashKeys& keys);
// The same into `out` (replacing what it held), for callers that reuse one
// string from value to value.
Status pseudonymise_value_into(const PreparedColumn& column, std::string_view value,
                               const HashKeys& keys, std::string& out);
// For a one-off value: prepares the column first (compiles its pattern).
Result<std::string> pseudonymise_value(const ColumnConfig& column, std::string_view value,
                                       const HashKeys& keys);

std::string pseudonym_token(std::string_view hash);
// The same into `out` (replacing what it held).
void pseudonym_token_into(std::string_view hash, std::string& out);

std::string mask_to_regex(std::string_view mask);

}  // namespace dv::protect

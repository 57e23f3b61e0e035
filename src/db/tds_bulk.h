// The pieces of a TDS bulk load (MS-TDS 2.2.6.1): which columns of a
// zero-row select a load fills, how INSERT BULK declares them, and the
// COLMETADATA and row values of the BulkLoad stream.
//
// Values go in the nullable form of each type (INTN for int, BITN for
// bit, DATETIMN for datetime ...), so that a NULL can always be written
// and the server alone decides whether the column takes it. A value is
// converted to its column's type as SQL Server converts it (text to
// number or date, number to text, ...); a value that cannot be converted,
// is out of the type's range or longer than the column fails with a cause
// that never shows the value. Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "db/tds_client.h"
#include "db/tds_tokens.h"

namespace dv::db {

// A column the server lets a load fill: not identity, computed, timestamp
// or read-only.
bool tds_bulk_fills(const TdsTypeInfo& type);
// The type as INSERT BULK declares it ("bigint", "varchar(255)",
// "nvarchar(max)", "datetime2(7)", "decimal(18,4)"); empty for a type the
// load cannot send (binary, xml, sql_variant, text ...).
std::string tds_bulk_type_name(const TdsTypeInfo& type);
// The COLMETADATA token that opens the stream.
void append_bulk_colmetadata(std::string& out, const std::vector<TdsColumn>& columns,
                             const std::vector<TdsTypeInfo>& types);
// One value of a ROW token in the column's type.
Status append_bulk_value(std::string& out, const TdsTypeInfo& type, const TdsBulkValue& value);

}  // namespace dv::db

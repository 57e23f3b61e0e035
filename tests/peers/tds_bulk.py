"""Bulk load for the TDS test peer: INSERT BULK and the BulkLoad stream.

A client opens a load with the statement INSERT BULK [schema.]table
([column] type [COLLATE name] [NULL | NOT NULL], ...) [WITH (...)]; the
peer checks the table and the columns (they must exist and not be an
identity column) and keeps the declaration for the session. The client
then sends one message of packet type 0x07 (MS-TDS 2.2.6.1): COLMETADATA,
ROW (or NBCROW) tokens and a DONE. The peer reads it, checks that the
metadata declares the columns of the INSERT BULK in order and with their
types (in the fixed or the nullable form of each type), decodes every
value, converts it to the table column's type as SQL Server would, and
stores all rows or none (inside the session's transaction when one is
open). Columns the load leaves out get NULL, identity columns their next
value. The answer is DONE with the count bit and the rows stored, or an
ERROR.

A session that declared a load and then sends a SQL batch instead gets
error 4022; a load message that ends with the "ignore" status bit is
dropped unread, the declaration with it.

Written from MS-TDS; shares nothing with the product's client.
"""

import datetime
import decimal
import re
import struct

import tds_statements as stm
from tds_values import Collation, SqlType, FixtureError

CURCMD_INSERT_BULK = 0xF0

TOKEN_COLMETADATA = 0x81
TOKEN_ROW = 0xD1
TOKEN_NBCROW = 0xD2
TOKEN_DONE = 0xFD

PLP_NULL = 0xFFFFFFFFFFFFFFFF
PLP_UNKNOWN = 0xFFFFFFFFFFFFFFFE

# Type bytes (MS-TDS 2.2.5.4) and their fixed lengths.
FIXED = {0x30: 1, 0x32: 1, 0x34: 2, 0x38: 4, 0x3A: 4, 0x3B: 4, 0x3C: 8, 0x3D: 8, 0x3E: 8, 0x7A: 4,
         0x7F: 8}
BYTE_LEN = {0x24, 0x26, 0x68, 0x6D, 0x6E, 0x6F}  # guid, intn, bitn, fltn, moneyn, datetimn
DECIMALS = {0x37, 0x3F, 0x6A, 0x6C}
SCALED = {0x29, 0x2A, 0x2B}  # time, datetime2, datetimeoffset
DATEN = 0x28
SHORT_BINARY = {0xA5, 0xAD}
SHORT_CHAR = {0xA7, 0xAF}
SHORT_NCHAR = {0xE7, 0xEF}
LONG_TYPES = {0x23, 0x63, 0x22}  # text, ntext, image

# Nullable families: a fixed type and its nullable form compare equal.
FAMILY = {0x30: 0x26, 0x34: 0x26, 0x38: 0x26, 0x7F: 0x26, 0x32: 0x68, 0x3B: 0x6D, 0x3E: 0x6D,
          0x3C: 0x6E, 0x7A: 0x6E, 0x3D: 0x6F, 0x3A: 0x6F, 0x37: 0x6A, 0x3F: 0x6C}

_BY_WIRE = {}
for _name in Collation.KNOWN:
    _c = Collation(_name)
    _BY_WIRE.setdefault(_c.wire, _c.codec)


class StreamError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise StreamError("the bulk load stream ends inside a token")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))

    def b_varchar(self):
        return self.take(2 * self.u8()).decode("utf-16-le", errors="replace")

    def us_varchar(self):
        return self.take(2 * self.unpack("<H")[0]).decode("utf-16-le", errors="replace")

    def at_end(self):
        return self.pos >= len(self.data)


def read_type_info(r):
    """TYPE_INFO (MS-TDS 2.2.5.6) as a dict."""
    t = r.u8()
    info = {"type": t, "size": None, "precision": None, "scale": None, "collation": None, "plp": False}
    if t in FIXED:
        info["size"] = FIXED[t]
    elif t in BYTE_LEN:
        info["size"] = r.u8()
    elif t in DECIMALS:
        info["size"], info["precision"], info["scale"] = r.u8(), r.u8(), r.u8()
    elif t == DATEN:
        info["size"] = 3
    elif t in SCALED:
        info["scale"] = r.u8()
        if info["scale"] > 7:
            raise StreamError("a time scale above 7")
    elif t in SHORT_BINARY:
        info["size"] = r.unpack("<H")[0]
        info["plp"] = info["size"] == 0xFFFF
    elif t in SHORT_CHAR or t in SHORT_NCHAR:
        info["size"] = r.unpack("<H")[0]
        info["plp"] = info["size"] == 0xFFFF
        info["collation"] = r.take(5)
    elif t in LONG_TYPES:
        info["size"] = r.unpack("<i")[0]
        if t != 0x22:
            info["collation"] = r.take(5)
    else:
        raise StreamError("unknown data type 0x%02X" % t)
    return info


def type_text(info):
    """A short name of a received type for the log: "intn(8)", "nvarchar(max)" ..."""
    names = {0x26: "intn", 0x68: "bitn", 0x6D: "fltn", 0x6E: "moneyn", 0x6F: "datetimn", 0x28: "daten",
             0x29: "timen", 0x2A: "datetime2n", 0x2B: "datetimeoffsetn", 0x6A: "decimaln",
             0x6C: "numericn", 0xA7: "bigvarchar", 0xAF: "bigchar", 0xE7: "nvarchar", 0xEF: "nchar",
             0xA5: "bigvarbinary", 0xAD: "bigbinary"}
    t = info["type"]
    name = names.get(t, "0x%02X" % t)
    if info["plp"]:
        return name + "(max)"
    if t in DECIMALS:
        return "%s(%d,%d)" % (name, info["precision"], info["scale"])
    if t in SCALED:
        return "%s(%d)" % (name, info["scale"])
    if t == DATEN:
        return name
    return "%s(%d)" % (name, info["size"])


def same_type(received, declared):
    """Whether the metadata's type is the declaration's, in either form."""
    def key(info):
        return (FAMILY.get(info["type"], info["type"]), info["size"], info["precision"], info["scale"])
    expected = [read_type_info(Reader(declared.type_info(n))) for n in (True, False)]
    return key(received) in [key(e) for e in expected]


def read_plp(r):
    total = r.unpack("<Q")[0]
    if total == PLP_NULL:
        return None
    parts = []
    while True:
        n = r.unpack("<I")[0]
        if n == 0:
            break
        parts.append(r.take(n))
    data = b"".join(parts)
    if total != PLP_UNKNOWN and total != len(data):
        raise StreamError("a long value's chunks do not add up to its length")
    return data


def read_value(r, info):
    """One value of a row as a Python value (None for NULL)."""
    t = info["type"]
    if info["plp"]:
        data = read_plp(r)
    elif t in SHORT_BINARY or t in SHORT_CHAR or t in SHORT_NCHAR:
        n = r.unpack("<H")[0]
        data = None if n == 0xFFFF else r.take(n)
    elif t in LONG_TYPES:
        if r.u8() == 0:
            return None
        raise StreamError("text, ntext and image values are not read by this peer")
    elif t in FIXED:
        data = r.take(FIXED[t])
    else:
        n = r.u8()
        data = None if n == 0 else r.take(n)
    if data is None:
        return None
    return decode(info, data)


def decode(info, data):
    t = info["type"]
    n = len(data)
    if t in (0x30, 0x34, 0x38, 0x7F, 0x26):
        if n not in (1, 2, 4, 8):
            raise StreamError("an integer of %d bytes" % n)
        return int.from_bytes(data, "little", signed=(n != 1))
    if t in (0x32, 0x68):
        return data[0] != 0
    if t in (0x3B, 0x3E, 0x6D):
        return struct.unpack("<f" if n == 4 else "<d", data)[0]
    if t in (0x3C, 0x7A, 0x6E):
        if n == 4:
            units = struct.unpack("<i", data)[0]
        else:
            high, low = struct.unpack("<iI", data)
            units = (high << 32) | low
        return decimal.Decimal(units).scaleb(-4)
    if t in (0x3D, 0x3A, 0x6F):
        base = datetime.datetime(1900, 1, 1)
        if n == 8:
            days, ticks = struct.unpack("<iI", data)
            return base + datetime.timedelta(days=days, milliseconds=round(ticks * 10 / 3))
        days, minutes = struct.unpack("<HH", data)
        return base + datetime.timedelta(days=days, minutes=minutes)
    if t == DATEN:
        return datetime.datetime.combine(datetime.date.fromordinal(int.from_bytes(data, "little") + 1),
                                         datetime.time())
    if t in SCALED:
        scale = info["scale"]
        tlen = 3 if scale <= 2 else 4 if scale <= 4 else 5
        units = int.from_bytes(data[:tlen], "little")
        micro = units * 10**6 // 10**scale
        if t == 0x29:
            return (datetime.datetime.min + datetime.timedelta(microseconds=micro)).time()
        day = datetime.date.fromordinal(int.from_bytes(data[tlen:tlen + 3], "little") + 1)
        value = datetime.datetime.combine(day, datetime.time()) + datetime.timedelta(microseconds=micro)
        if t == 0x2B:
            value += datetime.timedelta(minutes=struct.unpack("<h", data[tlen + 3:])[0])
        return value
    if t in DECIMALS:
        units = int.from_bytes(data[1:], "little")
        return decimal.Decimal(units if data[0] == 1 else -units).scaleb(-info["scale"])
    if t in SHORT_NCHAR or t == 0x63:
        return data.decode("utf-16-le", errors="replace")
    if t in SHORT_CHAR or t == 0x23:
        return data.decode(_BY_WIRE.get(info["collation"], "cp1252"), errors="replace")
    if t == 0x24:
        return str(__import__("uuid").UUID(bytes_le=data)).upper()
    return bytes(data)


def read_stream(payload, expected_count):
    """(metadata, rows): the columns' (name, type info) and the rows' values."""
    r = Reader(payload)
    if r.at_end() or r.u8() != TOKEN_COLMETADATA:
        raise StreamError("the bulk load stream does not begin with COLMETADATA")
    count = r.unpack("<H")[0]
    if count != expected_count:
        raise StreamError("the stream describes %d columns, INSERT BULK declared %d" % (count, expected_count))
    metadata = []
    for _ in range(count):
        r.unpack("<IH")  # user type, flags
        info = read_type_info(r)
        if info["type"] in LONG_TYPES:
            for _ in range(r.u8()):
                r.us_varchar()
        metadata.append((r.b_varchar(), info))
    rows, done = [], False
    while not r.at_end():
        token = r.u8()
        if token == TOKEN_ROW:
            rows.append([read_value(r, info) for _, info in metadata])
        elif token == TOKEN_NBCROW:
            bitmap = r.take((count + 7) // 8)
            rows.append([None if bitmap[i // 8] >> (i % 8) & 1 else read_value(r, info)
                         for i, (_, info) in enumerate(metadata)])
        elif token == TOKEN_DONE:
            r.unpack("<HHQ")
            done = True
            break
        else:
            raise StreamError("unexpected token 0x%02X in the bulk load stream" % token)
    if not done or not r.at_end():
        raise StreamError("the bulk load stream does not end with DONE")
    return metadata, rows


# ---- INSERT BULK ----------------------------------------------------------------

def handle_insert_bulk(session, text, tokens, m):
    (schema, name), i = stm._object_name(tokens, 2)
    i = stm._expect(tokens, i, "(")
    end = stm._matching_paren(tokens, i - 1)
    declared = []
    for item in stm._split_top(tokens[i:end]):
        if len(item) < 2 or item[0].kind not in ("word", "bracket", "quoted"):
            raise stm.StatementError(102, "Incorrect syntax near '%s'." % (item[0].text if item else ")"))
        decl = item[1].text
        j = 2
        if j < len(item) and item[j].text == "(":
            close = stm._matching_paren(item, j)
            decl += "(" + "".join(t.text for t in item[j + 1:close]) + ")"
            j = close + 1
        rest = [t.text.upper() for t in item[j:]]
        if rest[:1] == ["COLLATE"]:
            rest = rest[2:]
        if rest not in ([], ["NULL"], ["NOT", "NULL"]):
            raise stm.StatementError(102, "Incorrect syntax near '%s'." % item[j].text)
        try:
            declared.append((stm.identifier_text(item[0]), SqlType(decl)))
        except (FixtureError, ValueError):
            raise stm.StatementError(2715, "Column, parameter, or variable #%d: Cannot find data type %s."
                                     % (len(declared) + 1, decl))
    if end + 1 < len(tokens) and not tokens[end + 1].is_word("WITH"):
        raise stm.StatementError(102, "Incorrect syntax near '%s'." % tokens[end + 1].text)
    with stm._IMPORT_WRITE_LOCK:
        found = stm._table_row(session, schema, name)
        if not found or found[2] != "BASE TABLE":
            raise stm.StatementError(208, "Invalid object name '%s'." % name)
        table_columns = stm._table_columns(session, found[0], found[1])
    by_name = {c[0].lower(): c for c in table_columns}
    seen = set()
    for col, _ in declared:
        known = by_name.get(col.lower())
        if known is None:
            raise stm.StatementError(207, "Invalid column name '%s'." % col)
        if known[3]:
            raise stm.StatementError(544, "Cannot insert explicit value for identity column in table '%s' "
                                     "when IDENTITY_INSERT is set to OFF." % name)
        if col.lower() in seen:
            raise stm.StatementError(264, "The column name '%s' is specified more than once in the SET "
                                     "clause or column list of an INSERT." % col)
        seen.add(col.lower())
    session.bulk = {"schema": found[0], "name": found[1], "columns": declared}
    yield stm.Done(CURCMD_INSERT_BULK)


def _column_value(value, col_name, col_type, table):
    """A received value as the target column stores it."""
    if col_type.kind in ("decimal", "numeric", "money", "smallmoney") and value is not None:
        try:
            exact = decimal.Decimal(str(value) if not isinstance(value, bool) else int(value))
            scale = 4 if col_type.kind in ("money", "smallmoney") else col_type.scale
            return col_type.to_storage(exact.quantize(decimal.Decimal(1).scaleb(-scale),
                                                      rounding=decimal.ROUND_HALF_UP))
        except (decimal.InvalidOperation, FixtureError):
            raise stm.StatementError(8115, "Arithmetic overflow error converting %s to data type %s."
                                     % (type(value).__name__, col_type.decl))
    if isinstance(value, decimal.Decimal):
        value = format(value, "f")
    if isinstance(value, datetime.time):
        value = value.isoformat()
    if isinstance(value, bytes):
        raise stm.StatementError(stm.NOT_IMPLEMENTED, "The TDS test peer does not load binary values.")
    return stm._stored(stm._to_type(value, col_type), col_type, table, col_name)


def load_rows(session, payload):
    """Stores the rows of a BulkLoad message; gives (rows stored, log fields)."""
    bulk, session.bulk = session.bulk, None
    if bulk is None:
        raise stm.StatementError(4022, "Bulk load data was received without an INSERT BULK statement.")
    declared = bulk["columns"]
    try:
        metadata, rows = read_stream(payload, len(declared))
    except (StreamError, struct.error, ValueError, OverflowError) as e:
        raise stm.StatementError(4804, "While reading current row from host, a premature end-of-message "
                                 "was encountered (%s)." % e)
    fields = {"table": "%s.%s" % (bulk["schema"], bulk["name"]),
              "columns": ["%s %s" % (n, type_text(info)) for n, info in metadata], "rows": len(rows)}
    for k, ((name, info), (col, decl)) in enumerate(zip(metadata, declared)):
        if name.lower() != col.lower() or not same_type(info, decl):
            raise stm.StatementError(4816, "Invalid column type from bcp client for colid %d." % (k + 1))
    schema, name = bulk["schema"], bulk["name"]
    with stm._IMPORT_WRITE_LOCK:
        table_columns = stm._table_columns(session, schema, name)
        position = {col.lower(): k for k, (col, _) in enumerate(declared)}
        stored = []
        for row in rows:
            out = []
            for col_name, col_type, nullable, is_identity in table_columns:
                k = position.get(col_name.lower())
                try:
                    value = None if k is None else _column_value(row[k], col_name, col_type, name)
                except FixtureError as e:
                    raise stm.StatementError(stm.NOT_IMPLEMENTED, "The TDS test peer cannot store a "
                                             "value of column '%s': %s" % (col_name, e))
                if is_identity:
                    value = "identity"
                elif value is None and not nullable:
                    raise stm.StatementError(515, "Cannot insert the value NULL into column '%s', table "
                                             "'%s.%s.%s'; column does not allow nulls. INSERT fails."
                                             % (col_name, session.catalog.database, schema, name))
                out.append(value)
            stored.append(out)
        stm._store_rows(session, schema, name, table_columns, stored, "INSERT BULK")
    return len(stored), fields


HANDLERS = [stm.Handler("insert bulk", r"\s*INSERT\s+BULK\s", handle_insert_bulk)]
stm.HANDLERS[0:0] = HANDLERS

"""SQL Server column types as the TDS test peer stores and sends them.

A column type is parsed from its T-SQL declaration ("decimal(10,4)",
"nvarchar(max)", "datetime2(3)" ...). It knows three forms of a value:

- the fixture form: what a catalog file holds (JSON numbers, booleans and
  strings written the way SQL Server prints the value, binary as "0x..."
  text, sql_variant as {"type": DECL, "value": FIXTURE-FORM});
- the storage form: what the peer keeps in SQLite (int, float, text, blob);
- the wire form: TYPE_INFO and value bytes as MS-TDS 7.4 lays them out.

Standard library only; shares nothing with the product's client.
"""

import datetime
import decimal
import json
import re
import struct
import uuid

# TDS data type bytes (MS-TDS 2.2.5.4).
NULLTYPE = 0x1F
INT1TYPE = 0x30
BITTYPE = 0x32
INT2TYPE = 0x34
INT4TYPE = 0x38
DATETIM4TYPE = 0x3A
FLT4TYPE = 0x3B
MONEYTYPE = 0x3C
DATETIMETYPE = 0x3D
FLT8TYPE = 0x3E
MONEY4TYPE = 0x7A
INT8TYPE = 0x7F
GUIDTYPE = 0x24
INTNTYPE = 0x26
DATENTYPE = 0x28
TIMENTYPE = 0x29
DATETIME2NTYPE = 0x2A
DATETIMEOFFSETNTYPE = 0x2B
BITNTYPE = 0x68
DECIMALNTYPE = 0x6A
NUMERICNTYPE = 0x6C
FLTNTYPE = 0x6D
MONEYNTYPE = 0x6E
DATETIMNTYPE = 0x6F
BIGVARBINTYPE = 0xA5
BIGVARCHRTYPE = 0xA7
BIGBINARYTYPE = 0xAD
BIGCHARTYPE = 0xAF
NVARCHARTYPE = 0xE7
NCHARTYPE = 0xEF
XMLTYPE = 0xF1
TEXTTYPE = 0x23
IMAGETYPE = 0x22
NTEXTTYPE = 0x63
SSVARIANTTYPE = 0x62

PLP_NULL = 0xFFFFFFFFFFFFFFFF
PLP_CHUNK_BYTES = 8000
MAX_LEN = -1  # the "(max)" length

DEFAULT_COLLATION = "SQL_Latin1_General_CP1_CI_AS"

# decimal(38, s) needs more digits than Python's default 28; new threads
# start from DefaultContext, so both are widened.
decimal.DefaultContext.prec = 80
decimal.setcontext(decimal.Context(prec=80))


class FixtureError(ValueError):
    """A catalog value or declaration the peer cannot represent."""


class Collation:
    """Five collation bytes (MS-TDS 2.2.5.1.2) and the code page behind them."""

    # name -> (LCID, flag bits, version, SortId, Python codec)
    KNOWN = {
        "SQL_Latin1_General_CP1_CI_AS": (0x0409, 0x0D, 0, 52, "cp1252"),
        "SQL_Latin1_General_CP1_CS_AS": (0x0409, 0x0C, 0, 51, "cp1252"),
        "Latin1_General_CI_AS": (0x0409, 0x0D, 0, 0, "cp1252"),
        "Latin1_General_CS_AS": (0x0409, 0x0C, 0, 0, "cp1252"),
        "Latin1_General_BIN2": (0x0409, 0x20, 0, 0, "cp1252"),
        "Cyrillic_General_CI_AS": (0x0419, 0x0D, 0, 0, "cp1251"),
        "Greek_CI_AS": (0x0408, 0x0D, 0, 0, "cp1253"),
    }

    def __init__(self, name):
        if name not in self.KNOWN:
            raise FixtureError("unknown collation %r" % name)
        self.name = name
        lcid, flags, version, sort_id, codec = self.KNOWN[name]
        info = lcid | (flags << 20) | (version << 28)
        self.wire = struct.pack("<IB", info, sort_id)
        self.codec = codec
        # fIgnoreCase is bit 0 of the flags.
        self.case_insensitive = bool(flags & 0x01)


def _decl_parts(decl):
    m = re.fullmatch(r"\s*([A-Za-z_0-9]+)\s*(?:\(\s*([^)]*)\))?\s*", decl)
    if not m:
        raise FixtureError("cannot read type declaration %r" % decl)
    args = [a.strip().lower() for a in m.group(2).split(",")] if m.group(2) else []
    return m.group(1).lower(), args


# Fraction digits -> bytes of the time part (MS-TDS 2.2.5.5.1.8).
def _time_bytes(scale):
    return 3 if scale <= 2 else 4 if scale <= 4 else 5


def _decimal_bytes(precision):
    return 5 if precision <= 9 else 9 if precision <= 19 else 13 if precision <= 28 else 17


DATE_RE = re.compile(r"(\d{4})-(\d{2})-(\d{2})")
TIME_RE = re.compile(r"(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,7}))?")
OFFSET_RE = re.compile(r"([+-])(\d{2}):(\d{2})")


def _parse_date(text):
    m = DATE_RE.fullmatch(text)
    if not m:
        raise FixtureError("bad date %r" % text)
    return datetime.date(int(m.group(1)), int(m.group(2)), int(m.group(3)))


def _parse_time(text, max_digits):
    m = TIME_RE.fullmatch(text)
    if not m:
        raise FixtureError("bad time %r" % text)
    h, mi, s = int(m.group(1)), int(m.group(2)), int(m.group(3))
    frac = m.group(4) or ""
    if h > 23 or mi > 59 or s > 59 or len(frac) > max_digits:
        raise FixtureError("time %r out of range for %d fraction digits" % (text, max_digits))
    return h, mi, s, frac


class SqlType:
    """One SQL Server column type."""

    INTEGERS = {"tinyint": (1, INT1TYPE, 0, 255), "smallint": (2, INT2TYPE, -2**15, 2**15 - 1),
                "int": (4, INT4TYPE, -2**31, 2**31 - 1), "bigint": (8, INT8TYPE, -2**63, 2**63 - 1)}

    def __init__(self, decl, collation=None):
        self.decl = decl
        name, args = _decl_parts(decl)
        if name == "numeric":
            name = "numeric"
        self.kind = name
        self.length = None
        self.precision = None
        self.scale = None
        self.collation = None
        if name in self.INTEGERS or name in ("bit", "real", "money", "smallmoney", "smalldatetime",
                                             "datetime", "date", "uniqueidentifier", "text", "ntext",
                                             "image", "xml", "sql_variant"):
            if args:
                raise FixtureError("%s takes no arguments" % decl)
        elif name == "float":
            # float(1..24) is real, float(25..53) is float.
            if args and int(args[0]) <= 24:
                self.kind = "real"
        elif name in ("time", "datetime2", "datetimeoffset"):
            self.scale = int(args[0]) if args else 7
            if not 0 <= self.scale <= 7:
                raise FixtureError("bad scale in %s" % decl)
        elif name in ("decimal", "numeric"):
            self.precision = int(args[0]) if args else 18
            self.scale = int(args[1]) if len(args) > 1 else 0
            if not (1 <= self.precision <= 38 and 0 <= self.scale <= self.precision):
                raise FixtureError("bad precision or scale in %s" % decl)
        elif name in ("char", "varchar", "nchar", "nvarchar", "binary", "varbinary"):
            if not args:
                self.length = 1
            elif args[0] == "max":
                if name in ("char", "nchar", "binary"):
                    raise FixtureError("%s cannot be max" % decl)
                self.length = MAX_LEN
            else:
                self.length = int(args[0])
                limit = 4000 if name.startswith("n") else 8000
                if not 1 <= self.length <= limit:
                    raise FixtureError("bad length in %s" % decl)
        else:
            raise FixtureError("unsupported column type %r" % decl)
        if self.kind in ("char", "varchar", "nchar", "nvarchar", "text", "ntext"):
            self.collation = Collation(collation or DEFAULT_COLLATION)
        elif collation:
            raise FixtureError("collation on a non-character type %s" % decl)

    # ---- storage -------------------------------------------------------
    @property
    def affinity(self):
        """The SQLite affinity word for the stored form."""
        if self.kind in self.INTEGERS or self.kind == "bit":
            return "int"
        if self.kind in ("real", "float"):
            return "real"
        if self.kind in ("binary", "varbinary", "image"):
            return "blob"
        return "text"

    def is_max(self):
        return self.length == MAX_LEN

    def to_storage(self, value):
        """Checks a fixture value against the type and gives the stored form."""
        if value is None:
            return None
        k = self.kind
        value = expand_repeat(value)
        if k in self.INTEGERS:
            _, _, lo, hi = self.INTEGERS[k]
            if not isinstance(value, int) or isinstance(value, bool) or not lo <= value <= hi:
                raise FixtureError("%r is not a %s" % (value, k))
            return value
        if k == "bit":
            if not isinstance(value, bool):
                raise FixtureError("%r is not a bit (use true/false)" % (value,))
            return int(value)
        if k == "real":
            # Keep exactly the single-precision value that goes on the wire.
            return struct.unpack("<f", struct.pack("<f", float(value)))[0]
        if k == "float":
            return float(value)
        if k in ("money", "smallmoney"):
            d = decimal.Decimal(str(value))
            units = d * 10000
            if units != units.to_integral_value():
                raise FixtureError("%r has more than 4 decimals" % value)
            lim = 2**63 if k == "money" else 2**31
            if not -lim <= int(units) < lim:
                raise FixtureError("%r out of range for %s" % (value, k))
            return "{:.4f}".format(d)
        if k in ("decimal", "numeric"):
            d = decimal.Decimal(str(value))
            q = d.quantize(decimal.Decimal(1).scaleb(-self.scale))
            if q != d:
                raise FixtureError("%r has more than %d decimals" % (value, self.scale))
            if len(q.as_tuple().digits) > self.precision and q != 0:
                raise FixtureError("%r has more than %d digits" % (value, self.precision))
            return "{:f}".format(q)
        if k == "uniqueidentifier":
            return str(uuid.UUID(value)).upper()
        if k == "date":
            _parse_date(value)
            return value
        if k == "time":
            _parse_time(value, self.scale)
            return self._pad_fraction(value)
        if k in ("datetime2", "datetime", "smalldatetime"):
            date_text, _, time_text = value.partition(" ")
            _parse_date(date_text)
            digits = {"datetime2": self.scale, "datetime": 3, "smalldatetime": 0}[k]
            h, mi, s, frac = _parse_time(time_text, digits)
            if k == "smalldatetime" and s != 0:
                raise FixtureError("smalldatetime %r must have zero seconds" % value)
            if k == "datetime" and (int((frac + "000")[:3]) * 3) % 10:
                # datetime counts 1/300 s; keep fixtures exact on the wire.
                raise FixtureError("datetime %r: milliseconds must be a multiple of 10" % value)
            return value if k != "datetime2" else self._pad_fraction(value)
        if k == "datetimeoffset":
            parts = value.split(" ")
            if len(parts) != 3 or not OFFSET_RE.fullmatch(parts[2]):
                raise FixtureError("bad datetimeoffset %r" % value)
            _parse_date(parts[0])
            _parse_time(parts[1], self.scale)
            return self._pad_fraction(value)
        if k in ("char", "varchar", "text"):
            if not isinstance(value, str):
                raise FixtureError("%r is not text" % (value,))
            try:
                data = value.encode(self.collation.codec)
            except UnicodeEncodeError:
                raise FixtureError("%r does not fit code page %s" % (value, self.collation.codec))
            if k != "text" and not self.is_max() and len(data) > self.length:
                raise FixtureError("%r is longer than %s" % (value, self.decl))
            if k == "char":
                value += " " * (self.length - len(data))
            return value
        if k in ("nchar", "nvarchar", "ntext", "xml"):
            if not isinstance(value, str):
                raise FixtureError("%r is not text" % (value,))
            units = len(value.encode("utf-16-le")) // 2
            if k in ("nchar", "nvarchar") and not self.is_max() and units > self.length:
                raise FixtureError("%r is longer than %s" % (value, self.decl))
            if k == "nchar":
                value += " " * (self.length - units)
            return value
        if k in ("binary", "varbinary", "image"):
            if not isinstance(value, str) or not value.lower().startswith("0x"):
                raise FixtureError("binary values are written 0x...: %r" % (value,))
            data = bytes.fromhex(value[2:])
            if k != "image" and not self.is_max() and len(data) > self.length:
                raise FixtureError("%r is longer than %s" % (value, self.decl))
            if k == "binary":
                data += b"\x00" * (self.length - len(data))
            return data
        if k == "sql_variant":
            if value is None:
                return None
            if not isinstance(value, dict) or set(value) != {"type", "value"}:
                raise FixtureError("sql_variant values are {\"type\": ..., \"value\": ...}")
            inner = SqlType(value["type"])
            if inner.kind in ("text", "ntext", "image", "xml", "sql_variant") or inner.is_max():
                raise FixtureError("%s cannot be held in a sql_variant" % value["type"])
            stored = inner.to_storage(value["value"])
            if stored is None:
                raise FixtureError("a sql_variant NULL is written as null")
            if isinstance(stored, bytes):
                stored = "0x" + stored.hex()
            return json.dumps({"type": value["type"], "value": stored})
        raise FixtureError("no storage for %s" % self.decl)

    def _pad_fraction(self, text):
        """Writes the fraction with exactly `scale` digits, as SQL Server prints it."""
        def pad(m):
            frac = (m.group(4) or "").ljust(self.scale, "0")
            return "%s:%s:%s%s" % (m.group(1), m.group(2), m.group(3), "." + frac if frac else "")
        return TIME_RE.sub(pad, text, count=1)

    # ---- wire ----------------------------------------------------------
    def has_fixed_form(self):
        return self.kind in self.INTEGERS or self.kind in (
            "bit", "real", "float", "money", "smallmoney", "datetime", "smalldatetime")

    def type_info(self, nullable):
        """TYPE_INFO bytes of a column (MS-TDS 2.2.5.6)."""
        k = self.kind
        fixed = not nullable and self.has_fixed_form()
        if k in self.INTEGERS:
            size, fixed_type, _, _ = self.INTEGERS[k]
            return bytes([fixed_type]) if fixed else bytes([INTNTYPE, size])
        if k == "bit":
            return bytes([BITTYPE]) if fixed else bytes([BITNTYPE, 1])
        if k == "real":
            return bytes([FLT4TYPE]) if fixed else bytes([FLTNTYPE, 4])
        if k == "float":
            return bytes([FLT8TYPE]) if fixed else bytes([FLTNTYPE, 8])
        if k == "money":
            return bytes([MONEYTYPE]) if fixed else bytes([MONEYNTYPE, 8])
        if k == "smallmoney":
            return bytes([MONEY4TYPE]) if fixed else bytes([MONEYNTYPE, 4])
        if k == "datetime":
            return bytes([DATETIMETYPE]) if fixed else bytes([DATETIMNTYPE, 8])
        if k == "smalldatetime":
            return bytes([DATETIM4TYPE]) if fixed else bytes([DATETIMNTYPE, 4])
        if k == "date":
            return bytes([DATENTYPE])
        if k == "time":
            return bytes([TIMENTYPE, self.scale])
        if k == "datetime2":
            return bytes([DATETIME2NTYPE, self.scale])
        if k == "datetimeoffset":
            return bytes([DATETIMEOFFSETNTYPE, self.scale])
        if k in ("decimal", "numeric"):
            t = DECIMALNTYPE if k == "decimal" else NUMERICNTYPE
            return bytes([t, _decimal_bytes(self.precision), self.precision, self.scale])
        if k == "uniqueidentifier":
            return bytes([GUIDTYPE, 16])
        if k in ("char", "varchar"):
            t = BIGCHARTYPE if k == "char" else BIGVARCHRTYPE
            n = 0xFFFF if self.is_max() else self.length
            return bytes([t]) + struct.pack("<H", n) + self.collation.wire
        if k in ("nchar", "nvarchar"):
            t = NCHARTYPE if k == "nchar" else NVARCHARTYPE
            n = 0xFFFF if self.is_max() else self.length * 2
            return bytes([t]) + struct.pack("<H", n) + self.collation.wire
        if k in ("binary", "varbinary"):
            t = BIGBINARYTYPE if k == "binary" else BIGVARBINTYPE
            n = 0xFFFF if self.is_max() else self.length
            return bytes([t]) + struct.pack("<H", n)
        if k == "text":
            return bytes([TEXTTYPE]) + struct.pack("<i", 0x7FFFFFFF) + self.collation.wire
        if k == "ntext":
            return bytes([NTEXTTYPE]) + struct.pack("<i", 0x7FFFFFFE) + self.collation.wire
        if k == "image":
            return bytes([IMAGETYPE]) + struct.pack("<i", 0x7FFFFFFF)
        if k == "xml":
            return bytes([XMLTYPE, 0])  # no schema
        if k == "sql_variant":
            return bytes([SSVARIANTTYPE]) + struct.pack("<i", 8009)
        raise FixtureError("no TYPE_INFO for %s" % self.decl)

    def has_table_name(self):
        """text, ntext and image carry the table name in COLMETADATA."""
        return self.kind in ("text", "ntext", "image")

    def encode(self, stored, nullable):
        """The value bytes of one column in a ROW token; None is NULL."""
        k = self.kind
        fixed = not nullable and self.has_fixed_form()
        if stored is None:
            if fixed:
                raise FixtureError("NULL in a NOT NULL %s column" % self.decl)
            return self.null_bytes()
        if k in ("char", "varchar", "nchar", "nvarchar", "binary", "varbinary"):
            data = self._raw_string(stored)
            if self.is_max():
                return plp(data)
            return struct.pack("<H", len(data)) + data
        if k in ("text", "ntext", "image"):
            data = self._raw_string(stored)
            # Text pointer (16 bytes) and timestamp (8 bytes) mean nothing to a
            # reader of a result; any non-empty pointer marks a non-NULL value.
            return b"\x10" + b"\xA5" * 16 + b"\x00" * 8 + struct.pack("<i", len(data)) + data
        if k == "xml":
            return plp(stored.encode("utf-16-le"))
        if k == "sql_variant":
            body = self._variant_body(stored)
            return struct.pack("<I", len(body)) + body
        raw = self.raw_fixed(stored)
        return raw if fixed else bytes([len(raw)]) + raw

    def null_bytes(self):
        k = self.kind
        if k in ("char", "varchar", "nchar", "nvarchar", "binary", "varbinary"):
            return struct.pack("<Q", PLP_NULL) if self.is_max() else b"\xFF\xFF"
        if k in ("text", "ntext", "image"):
            return b"\x00"
        if k == "xml":
            return struct.pack("<Q", PLP_NULL)
        if k == "sql_variant":
            return b"\x00\x00\x00\x00"
        return b"\x00"

    def _raw_string(self, stored):
        if self.kind in ("binary", "varbinary", "image"):
            return bytes(stored)
        if self.kind in ("nchar", "nvarchar", "ntext"):
            return stored.encode("utf-16-le")
        return stored.encode(self.collation.codec)

    def raw_fixed(self, stored):
        """Value bytes without any length prefix (the fixed-length types and
        the variable ones whose length prefix is a single byte)."""
        k = self.kind
        if k in self.INTEGERS:
            size = self.INTEGERS[k][0]
            return stored.to_bytes(size, "little", signed=(k != "tinyint"))
        if k == "bit":
            return bytes([1 if stored else 0])
        if k == "real":
            return struct.pack("<f", stored)
        if k == "float":
            return struct.pack("<d", stored)
        if k == "money":
            units = int(decimal.Decimal(stored) * 10000)
            # Eight-byte money is the high 32 bits first, then the low 32 bits.
            return struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
        if k == "smallmoney":
            return struct.pack("<i", int(decimal.Decimal(stored) * 10000))
        if k == "datetime":
            date_text, _, time_text = stored.partition(" ")
            days = (_parse_date(date_text) - datetime.date(1900, 1, 1)).days
            h, mi, s, frac = _parse_time(time_text, 3)
            ms = ((h * 60 + mi) * 60 + s) * 1000 + int((frac + "000")[:3])
            return struct.pack("<iI", days, ms * 3 // 10)
        if k == "smalldatetime":
            date_text, _, time_text = stored.partition(" ")
            days = (_parse_date(date_text) - datetime.date(1900, 1, 1)).days
            h, mi, _, _ = _parse_time(time_text, 0)
            return struct.pack("<HH", days, h * 60 + mi)
        if k == "date":
            return _date_wire(_parse_date(stored))
        if k == "time":
            return self._time_wire(stored)
        if k == "datetime2":
            date_text, _, time_text = stored.partition(" ")
            return self._time_wire(time_text) + _date_wire(_parse_date(date_text))
        if k == "datetimeoffset":
            date_text, time_text, offset_text = stored.split(" ")
            m = OFFSET_RE.fullmatch(offset_text)
            offset = (int(m.group(2)) * 60 + int(m.group(3))) * (-1 if m.group(1) == "-" else 1)
            h, mi, s, frac = _parse_time(time_text, self.scale)
            local = datetime.datetime.combine(_parse_date(date_text), datetime.time(h, mi, s))
            # The wire holds UTC date and time, then the offset in minutes.
            utc = local - datetime.timedelta(minutes=offset)
            utc_time = "%02d:%02d:%02d%s" % (utc.hour, utc.minute, utc.second, "." + frac if frac else "")
            return self._time_wire(utc_time) + _date_wire(utc.date()) + struct.pack("<h", offset)
        if k in ("decimal", "numeric"):
            d = decimal.Decimal(stored)
            units = int(d.scaleb(self.scale))
            size = _decimal_bytes(self.precision) - 1
            return bytes([0 if units < 0 else 1]) + abs(units).to_bytes(size, "little")
        if k == "uniqueidentifier":
            return uuid.UUID(stored).bytes_le
        raise FixtureError("no fixed form for %s" % self.decl)

    def _time_wire(self, time_text):
        h, mi, s, frac = _parse_time(time_text, self.scale)
        units = ((h * 60 + mi) * 60 + s) * 10**self.scale + int(frac.ljust(self.scale, "0") or 0)
        return units.to_bytes(_time_bytes(self.scale), "little")

    def _variant_body(self, stored):
        """sql_variant: base type, property bytes, properties, data (2.2.5.5.4)."""
        v = json.loads(stored)
        inner = SqlType(v["type"])
        value = v["value"]
        if inner.affinity == "blob":
            value = bytes.fromhex(value[2:])
        k = inner.kind
        if k in ("char", "varchar", "nchar", "nvarchar"):
            base = {"char": BIGCHARTYPE, "varchar": BIGVARCHRTYPE, "nchar": NCHARTYPE,
                    "nvarchar": NVARCHARTYPE}[k]
            max_bytes = inner.length * (2 if k.startswith("n") else 1)
            props = inner.collation.wire + struct.pack("<H", max_bytes)
            data = inner._raw_string(value)
        elif k in ("binary", "varbinary"):
            base = BIGBINARYTYPE if k == "binary" else BIGVARBINTYPE
            props = struct.pack("<H", inner.length)
            data = bytes(value)
        elif k in ("decimal", "numeric"):
            base = DECIMALNTYPE if k == "decimal" else NUMERICNTYPE
            props = bytes([inner.precision, inner.scale])
            data = inner.raw_fixed(value)
        elif k in ("time", "datetime2", "datetimeoffset"):
            base = inner.type_info(True)[0]
            props = bytes([inner.scale])
            data = inner.raw_fixed(value)
        else:
            # Every other base type is sent in its fixed-length form.
            base = inner.type_info(False)[0]
            props = b""
            data = inner.raw_fixed(value)
        return bytes([base, len(props)]) + props + data


def expand_repeat(value):
    """{"repeat": TEXT, "times": N} stands for TEXT written N times (for
    binary, the hex digits after 0x are repeated)."""
    if isinstance(value, dict) and set(value) == {"repeat", "times"}:
        text, times = value["repeat"], value["times"]
        if text.lower().startswith("0x"):
            return "0x" + text[2:] * times
        return text * times
    return value


def _date_wire(d):
    return (d.toordinal() - 1).to_bytes(3, "little")  # days since 0001-01-01


def plp(data):
    """A partially length-prefixed value: total length, chunks, terminator."""
    out = [struct.pack("<Q", len(data))]
    for i in range(0, len(data), PLP_CHUNK_BYTES):
        chunk = data[i:i + PLP_CHUNK_BYTES]
        out.append(struct.pack("<I", len(chunk)))
        out.append(chunk)
    out.append(b"\x00\x00\x00\x00")
    return b"".join(out)


def infer_type(values):
    """The type of a computed result column, from the values it holds."""
    sample = [v for v in values if v is not None]
    if not sample:
        return SqlType("int")
    if all(isinstance(v, int) for v in sample):
        fits = all(-2**31 <= v < 2**31 for v in sample)
        return SqlType("int" if fits else "bigint")
    if all(isinstance(v, (int, float)) for v in sample):
        return SqlType("float")
    if all(isinstance(v, bytes) for v in sample):
        longest = max(len(v) for v in sample)
        return SqlType("varbinary(max)" if longest > 8000 else "varbinary(8000)")
    longest = max(len(str(v).encode("utf-16-le")) // 2 for v in sample)
    return SqlType("nvarchar(max)" if longest > 4000 else "nvarchar(4000)")


def storage_for_inferred(sql_type, value):
    """Brings a SQLite value of a computed column into the inferred type's form."""
    if value is None:
        return None
    if sql_type.kind in ("nvarchar",):
        return value if isinstance(value, str) else str(value)
    if sql_type.kind == "float":
        return float(value)
    return value

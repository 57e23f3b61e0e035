"""The statement layer of the TDS test peer: a catalog of tables held in
SQLite and a table of statement handlers that act on it.

Each SQL batch is split into statements; each statement goes to the first
handler whose pattern matches it, and a statement no handler takes is
answered with an error that names it. A handler yields events (result sets,
done counts, informational messages, environment changes) that the server
turns into TDS tokens, or raises StatementError.

The data lives in a shared in-memory SQLite database (one attached database
per SQL Server schema, so that [dbo].[t] reads as written). Column types are
kept in a registry: every column is declared in SQLite with a token naming
its registry entry, so the SQL Server type of a result column can be found
again through a temporary view (SQLite carries declared types through
views and subqueries). Every session has its own SQLite connection, so
later handlers (transactions, inserts) get one transaction per session.

New statements are added by appending a Handler to HANDLERS.
"""

import itertools
import json
import re
import sqlite3
import threading

from tds_values import SqlType, FixtureError, infer_type, storage_for_inferred

CURCMD_SELECT = 0xC1
CURCMD_SET = 0xBE  # any value serves; clients do not read it for SET
CURCMD_USE = 0xBD  # likewise

NOT_IMPLEMENTED = 50000


class StatementError(Exception):
    """An error the server answers with an ERROR token."""

    def __init__(self, number, message, severity=16, state=1):
        super().__init__(message)
        self.number = number
        self.message = message
        self.severity = severity
        self.state = state


# ---- events a handler yields ------------------------------------------------

class Column:
    def __init__(self, name, sql_type, nullable=True, table=None, identity=False):
        self.name = name
        self.sql_type = sql_type
        self.nullable = nullable
        self.table = table  # (schema, name) for text/ntext/image columns
        self.identity = identity  # an IDENTITY column of a table


class ResultSet:
    """Column metadata and an iterator of rows (lists of stored values)."""

    def __init__(self, columns, rows, curcmd=CURCMD_SELECT):
        self.columns = columns
        self.rows = rows
        self.curcmd = curcmd


class Done:
    def __init__(self, curcmd, count=None):
        self.curcmd = curcmd
        self.count = count


class Info:
    def __init__(self, number, message, state=1, severity=0):
        self.number = number
        self.message = message
        self.state = state
        self.severity = severity


class EnvChange:
    DATABASE = 1
    LANGUAGE = 2
    PACKET_SIZE = 4

    def __init__(self, kind, new, old):
        self.kind = kind
        self.new = new
        self.old = old


# ---- tokens -------------------------------------------------------------------

TOKEN_RE = re.compile(r"""
 (?P<ws>\s+)
|(?P<comment>--[^\n]*|/\*.*?\*/)
|(?P<nstring>[Nn]'(?:[^']|'')*')
|(?P<string>'(?:[^']|'')*')
|(?P<bracket>\[(?:[^\]]|\]\])*\])
|(?P<quoted>"(?:[^"]|"")*")
|(?P<var>@@?[A-Za-z_0-9#$@]+)
|(?P<number>(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)
|(?P<word>[A-Za-z_#][A-Za-z_0-9#$@]*)
|(?P<op><=|>=|<>|!=|[(),;.*=<>!+\-/%])
|(?P<other>.)
""", re.S | re.X)


class Token:
    __slots__ = ("kind", "text")

    def __init__(self, kind, text):
        self.kind = kind
        self.text = text

    def is_word(self, *words):
        return self.kind == "word" and self.text.upper() in words

    def __repr__(self):
        return "Token(%s,%r)" % (self.kind, self.text)


def tokenize(text):
    tokens = []
    for m in TOKEN_RE.finditer(text):
        kind = m.lastgroup
        if kind == "other" and m.group() == "'":
            raise StatementError(105, "Unclosed quotation mark after the character string '%s'."
                                 % text[m.start() + 1:])
        tokens.append(Token(kind, m.group()))
    return tokens


def significant(tokens):
    return [t for t in tokens if t.kind not in ("ws", "comment")]


def split_statements(text):
    """Splits a batch at the semicolons outside parentheses; gives (text, tokens)."""
    statements, current, depth = [], [], 0
    for tok in tokenize(text):
        if tok.text == "(":
            depth += 1
        elif tok.text == ")":
            depth -= 1
        if tok.text == ";" and depth == 0:
            statements.append(current)
            current = []
        else:
            current.append(tok)
    statements.append(current)
    out = []
    for toks in statements:
        if significant(toks):
            out.append(("".join(t.text for t in toks).strip(), toks))
    return out


def identifier_text(tok):
    """The name an identifier token stands for."""
    if tok.kind == "bracket":
        return tok.text[1:-1].replace("]]", "]")
    if tok.kind == "quoted":
        return tok.text[1:-1].replace('""', '"')
    return tok.text


def quote_sqlite(name):
    return '"' + name.replace('"', '""') + '"'


def string_value(tok):
    body = tok.text[2:-1] if tok.kind == "nstring" else tok.text[1:-1]
    return body.replace("''", "'")


# ---- catalog ------------------------------------------------------------------

class ColumnEntry:
    def __init__(self, sql_type, nullable, table):
        self.sql_type = sql_type
        self.nullable = nullable
        self.table = table


class Catalog:
    """Tables and views of the peer's one database, shared by all sessions."""

    _instances = itertools.count(1)

    def __init__(self, database):
        self.database = database
        self._uri = "file:dvtds%d_%%s?mode=memory&cache=shared" % next(self._instances)
        self._lock = threading.Lock()
        self._registry = []
        self.schemas = []
        self._anchor = self._open()  # keeps the shared in-memory databases alive
        self._info_schema_columns = {}
        self._create_information_schema()

    # Registry tokens look like dv12_text: the number finds the entry, the
    # suffix gives SQLite the storage affinity the type needs (text for
    # decimals and dates, so that no digit is lost to numeric conversion).
    TOKEN_RE = re.compile(r"dv(\d+)_[a-z]+", re.I)

    def _register(self, sql_type, nullable, table):
        with self._lock:
            self._registry.append(ColumnEntry(sql_type, nullable, table))
            return "dv%d_%s" % (len(self._registry) - 1, sql_type.affinity)

    def entry_for(self, decltype):
        m = self.TOKEN_RE.fullmatch(decltype or "")
        return self._registry[int(m.group(1))] if m else None

    def _open(self):
        conn = sqlite3.connect(self._uri % "main", uri=True, isolation_level=None,
                               check_same_thread=False)
        for schema in self.schemas:
            self._attach(conn, schema)
        return conn

    def _attach(self, conn, schema):
        conn.execute("ATTACH DATABASE ? AS %s" % quote_sqlite(schema),
                     (self._uri % ("s_" + schema.encode().hex()),))

    def connect(self):
        """A new SQLite connection for one session, with every schema attached."""
        return self._open()

    def ensure_schema(self, schema):
        if schema.lower() not in (s.lower() for s in self.schemas):
            self.schemas.append(schema)
            self._attach(self._anchor, schema)

    def attach_missing(self, conn):
        attached = {row[1].lower() for row in conn.execute("PRAGMA database_list")}
        for schema in self.schemas:
            if schema.lower() not in attached:
                self._attach(conn, schema)

    def _create_information_schema(self):
        self.ensure_schema("INFORMATION_SCHEMA")
        self._info_schema_columns["TABLES"] = [
            ("TABLE_CATALOG", "nvarchar(128)", True), ("TABLE_SCHEMA", "nvarchar(128)", True),
            ("TABLE_NAME", "nvarchar(128)", False), ("TABLE_TYPE", "varchar(10)", True)]
        self._create_table("INFORMATION_SCHEMA", "TABLES",
                           [{"name": n, "type": t, "nullable": nl}
                            for n, t, nl in self._info_schema_columns["TABLES"]])

    def _create_table(self, schema, name, columns):
        parts = []
        for col in columns:
            sql_type = SqlType(col["type"], col.get("collation"))
            nullable = col.get("nullable", True)
            token = self._register(sql_type, nullable, (schema, name))
            collate = " COLLATE NOCASE" if sql_type.collation and sql_type.collation.case_insensitive else ""
            parts.append("%s %s%s" % (quote_sqlite(col["name"]), token, collate))
        self._anchor.execute("CREATE TABLE %s.%s (%s)" % (
            quote_sqlite(schema), quote_sqlite(name), ", ".join(parts)))
        return [SqlType(c["type"], c.get("collation")) for c in columns]

    def add_table(self, definition):
        schema, name = definition.get("schema", "dbo"), definition["name"]
        self.ensure_schema(schema)
        columns = definition["columns"]
        types = self._create_table(schema, name, columns)
        rows = []
        for i, row in enumerate(definition.get("rows", [])):
            if len(row) != len(columns):
                raise FixtureError("%s.%s row %d has %d values for %d columns"
                                   % (schema, name, i + 1, len(row), len(columns)))
            stored = []
            for col, sql_type, value in zip(columns, types, row):
                if value is None and not col.get("nullable", True):
                    raise FixtureError("%s.%s row %d: NULL in NOT NULL column %s"
                                       % (schema, name, i + 1, col["name"]))
                try:
                    stored.append(sql_type.to_storage(value))
                except FixtureError as e:
                    raise FixtureError("%s.%s row %d column %s: %s"
                                       % (schema, name, i + 1, col["name"], e))
            rows.append(stored)
        if rows:
            self._anchor.executemany("INSERT INTO %s.%s VALUES (%s)" % (
                quote_sqlite(schema), quote_sqlite(name), ", ".join("?" * len(columns))), rows)
        self._list_object(schema, name, "BASE TABLE")

    def add_view(self, definition):
        schema, name = definition.get("schema", "dbo"), definition["name"]
        self.ensure_schema(schema)
        body = translate(significant(tokenize(definition["view"])))
        self._anchor.execute("CREATE VIEW %s.%s AS %s" % (quote_sqlite(schema), quote_sqlite(name), body))
        self._list_object(schema, name, "VIEW")

    def _list_object(self, schema, name, kind):
        self._anchor.execute('INSERT INTO "INFORMATION_SCHEMA"."TABLES" VALUES (?, ?, ?, ?)',
                             (self.database, schema, name, kind))

    def load(self, document):
        """Loads a catalog document: {"tables": [table or view definition, ...]}."""
        for definition in document.get("tables", []):
            try:
                if "view" in definition:
                    self.add_view(definition)
                else:
                    self.add_table(definition)
            except (sqlite3.Error, KeyError, TypeError) as e:
                raise FixtureError("%s.%s: %s" % (definition.get("schema", "dbo"), definition.get("name"), e))


# ---- T-SQL to SQLite ------------------------------------------------------------

def _parse_top(tokens, i):
    """tokens[i] is TOP: gives (limit, index after the clause)."""
    j = i + 1
    if j < len(tokens) and tokens[j].text == "(":
        if j + 2 < len(tokens) and tokens[j + 1].kind == "number" and tokens[j + 2].text == ")":
            limit, j = tokens[j + 1].text, j + 3
        else:
            raise StatementError(NOT_IMPLEMENTED, "The TDS test peer takes only a number in TOP (n).")
    elif j < len(tokens) and tokens[j].kind == "number":
        limit, j = tokens[j].text, j + 1
    else:
        raise StatementError(102, "Incorrect syntax near 'TOP'.")
    if not limit.isdigit():
        raise StatementError(1060, "The number of rows in the TOP clause must be an integer.")
    if j < len(tokens) and (tokens[j].is_word("PERCENT") or tokens[j].is_word("WITH")):
        raise StatementError(NOT_IMPLEMENTED, "The TDS test peer does not implement TOP ... %s."
                             % tokens[j].text.upper())
    return limit, j


def translate(tokens):
    """T-SQL tokens (no white space) to SQLite text: TOP becomes LIMIT at
    the end of its own query level, N'' strings become plain strings,
    [bracket] names become "quoted" names."""
    out = []
    pending = {}  # parenthesis depth -> LIMIT to add when that level closes
    depth = 0
    i = 0
    while i < len(tokens):
        tok = tokens[i]
        if tok.is_word("SELECT"):
            out.append("SELECT")
            i += 1
            if i < len(tokens) and tokens[i].is_word("DISTINCT", "ALL"):
                out.append(tokens[i].text)
                i += 1
            if i < len(tokens) and tokens[i].is_word("TOP"):
                limit, i = _parse_top(tokens, i)
                pending[depth] = limit
            continue
        if tok.text == "(":
            depth += 1
        elif tok.text == ")":
            if depth in pending:
                out.append("LIMIT %s" % pending.pop(depth))
            depth -= 1
        if tok.kind == "nstring":
            out.append(tok.text[1:])
        elif tok.kind == "bracket":
            out.append(quote_sqlite(identifier_text(tok)))
        elif tok.kind == "var":
            raise StatementError(NOT_IMPLEMENTED, "The TDS test peer does not implement %s here." % tok.text)
        else:
            out.append(tok.text)
        i += 1
    if 0 in pending:
        out.append("LIMIT %s" % pending.pop(0))
    return " ".join(out)


def _matching_paren(tokens, i):
    depth = 0
    for j in range(i, len(tokens)):
        if tokens[j].text == "(":
            depth += 1
        elif tokens[j].text == ")":
            depth -= 1
            if depth == 0:
                return j
    raise StatementError(102, "Incorrect syntax near '('.")


def _top_level(tokens):
    """Indexes of the tokens at parenthesis depth 0."""
    depth = 0
    for i, tok in enumerate(tokens):
        if tok.text == ")":
            depth -= 1
        if depth == 0:
            yield i
        if tok.text == "(":
            depth += 1


def select_items(tokens):
    """The select list of a SELECT as lists of tokens, one per item."""
    items, current = [], []
    start = 1
    if start < len(tokens) and tokens[start].is_word("DISTINCT", "ALL"):
        start += 1
    if start < len(tokens) and tokens[start].is_word("TOP"):
        _, start = _parse_top(tokens, start)
    depth = 0
    for tok in tokens[start:]:
        if depth == 0 and tok.is_word("FROM", "WHERE", "GROUP", "ORDER", "HAVING", "UNION", "INTO"):
            break
        if tok.text == "(":
            depth += 1
        elif tok.text == ")":
            depth -= 1
        if tok.text == "," and depth == 0:
            items.append(current)
            current = []
        else:
            current.append(tok)
    items.append(current)
    return items


def _is_plain_reference(item):
    """a, t.a, [a] ...: a column reference, which always names its column."""
    return bool(item) and all(
        (t.kind in ("word", "bracket", "quoted")) if k % 2 == 0 else t.text == "."
        for k, t in enumerate(item)) and len(item) % 2 == 1


def unnamed_positions(tokens, names):
    """Result positions that SQL Server would leave without a name: computed
    items that have no alias (SQLite names them by their own text)."""
    items = select_items(tokens)
    if any(t.text == "*" and len(item) <= 3 for item in items for t in item) or len(items) != len(names):
        return set()
    unnamed = set()
    for pos, (item, name) in enumerate(zip(items, names)):
        if _is_plain_reference(item):
            continue
        if name.replace(" ", "") == translate(item).replace(" ", ""):
            unnamed.add(pos)
    return unnamed


# ---- sessions and handlers --------------------------------------------------------

class Session:
    """What one client connection has set: database, options, its SQLite link."""

    _views = itertools.count(1)

    def __init__(self, catalog):
        self.catalog = catalog
        self.database = catalog.database
        self.db = catalog.connect()
        self.options = {"nocount": False}
        self.bulk = None  # the columns of an INSERT BULK whose stream is due

    def close(self):
        self.db.close()

    def execute_batch(self, text):
        """Yields the events of every statement of a batch; stops at the
        first StatementError, which it raises after the earlier events."""
        for stmt_text, tokens in split_statements(text):
            sig = significant(tokens)
            for handler in HANDLERS:
                m = handler.pattern.match(stmt_text)
                if m:
                    yield from handler.run(self, stmt_text, sig, m)
                    break
            else:
                raise StatementError(NOT_IMPLEMENTED,
                                     "The TDS test peer does not implement this statement: %s" % stmt_text)

    # -- running a query on SQLite, with SQL Server column types --------------------

    def _sqlite_error(self, e, statement):
        msg = str(e)
        m = re.match(r"no such table: (.*)", msg)
        if m:
            return StatementError(208, "Invalid object name '%s'." % m.group(1))
        m = re.match(r"no such column: (.*)", msg)
        if m:
            return StatementError(207, "Invalid column name '%s'." % m.group(1))
        m = re.match(r'near "(.*)": syntax error', msg)
        if m:
            return StatementError(102, "Incorrect syntax near '%s'." % m.group(1))
        return StatementError(NOT_IMPLEMENTED, "The TDS test peer could not run this statement (%s): %s"
                              % (msg, statement))

    def _result_columns(self, sqlite_text):
        """(name, declared type) of every result column, through a temporary view."""
        view = "_dv_types_%d" % next(self._views)
        try:
            self.db.execute("CREATE TEMP VIEW %s AS %s" % (view, sqlite_text))
            return [(row[1], row[2]) for row in self.db.execute("PRAGMA temp.table_info(%s)" % view)]
        finally:
            self.db.execute("DROP VIEW IF EXISTS temp.%s" % view)

    def check_derived_tables(self, tokens):
        """What SQL Server refuses in a derived table: ORDER BY without TOP,
        and a computed column without a name."""
        for i, tok in enumerate(tokens):
            if tok.text != "(" or i + 1 >= len(tokens) or not tokens[i + 1].is_word("SELECT"):
                continue
            end = _matching_paren(tokens, i)
            inner = tokens[i + 1:end]
            j = end + 1
            if j < len(tokens) and tokens[j].is_word("AS"):
                j += 1
            alias = identifier_text(tokens[j]) if j < len(tokens) and tokens[j].kind in (
                "word", "bracket", "quoted") else None
            top_level = [inner[k] for k in _top_level(inner)]
            has_top = len(inner) > 1 and (inner[1].is_word("TOP") or (
                inner[1].is_word("DISTINCT", "ALL") and len(inner) > 2 and inner[2].is_word("TOP")))
            for a, b in zip(top_level, top_level[1:]):
                if a.is_word("ORDER") and b.is_word("BY") and not has_top:
                    raise StatementError(1033, "The ORDER BY clause is invalid in views, inline functions, "
                                         "derived tables, subqueries, and common table expressions, "
                                         "unless TOP, OFFSET or FOR XML is also specified.")
            if alias is None:
                continue
            try:
                described = self._result_columns(translate(inner))
            except sqlite3.Error as e:
                raise self._sqlite_error(e, " ".join(t.text for t in inner))
            for pos in sorted(unnamed_positions(inner, [name for name, _ in described])):
                if not described[pos][1]:
                    raise StatementError(8155, "No column name was specified for column %d of '%s'."
                                         % (pos + 1, alias))

    def run_select(self, statement, tokens):
        self.check_derived_tables(tokens)
        sqlite_text = translate(tokens)
        try:
            decls = [decl for _, decl in self._result_columns(sqlite_text)]
            cursor = self.db.execute(sqlite_text)
        except sqlite3.Error as e:
            raise self._sqlite_error(e, statement)
        names = [d[0] for d in cursor.description]
        unnamed = unnamed_positions(tokens, names)
        entries = [self.catalog.entry_for(d) for d in decls]
        buffered = None
        if any(e is None for e in entries):
            # A computed column gets its type from its values, so read them all.
            buffered = cursor.fetchall()
        columns = []
        for pos, (name, entry) in enumerate(zip(names, entries)):
            col_name = "" if pos in unnamed else name
            if entry is None:
                sql_type = infer_type([row[pos] for row in buffered])
                columns.append(Column(col_name, sql_type, True))
            else:
                columns.append(Column(col_name, entry.sql_type, entry.nullable, entry.table,
                                      getattr(entry, "identity", False)))
        inferred = [entry is None for entry in entries]

        def rows():
            chunks = [buffered] if buffered is not None else iter(lambda: cursor.fetchmany(500), [])
            for chunk in chunks:
                for row in chunk:
                    yield [storage_for_inferred(columns[k].sql_type, v) if inferred[k] else v
                           for k, v in enumerate(row)]
            cursor.close()
        return ResultSet(columns, rows())


class Handler:
    def __init__(self, name, pattern, run):
        self.name = name
        self.pattern = re.compile(pattern, re.I | re.S)
        self.run = run


def handle_version(session, text, tokens, m):
    yield ResultSet([Column("", SqlType("nvarchar(300)"), True)], iter([[VERSION_TEXT]]))
    yield Done(CURCMD_SELECT, 1)


def handle_select(session, text, tokens, m):
    yield session.run_select(text, tokens)
    yield Done(CURCMD_SELECT, None)  # the server fills in the rows it sent


SET_OPTIONS = {
    # option -> accepted values (None: a number)
    "TEXTSIZE": None, "LOCK_TIMEOUT": None, "ROWCOUNT": None, "DATEFIRST": None,
    "QUERY_GOVERNOR_COST_LIMIT": None,
    "LANGUAGE": ("US_ENGLISH",), "DATEFORMAT": ("MDY", "DMY", "YMD", "YDM", "MYD", "DYM"),
}
ON_OFF_OPTIONS = {
    "NOCOUNT", "QUOTED_IDENTIFIER", "ARITHABORT", "ARITHIGNORE", "NUMERIC_ROUNDABORT", "ANSI_WARNINGS",
    "ANSI_PADDING", "ANSI_NULLS", "ANSI_NULL_DFLT_ON", "ANSI_NULL_DFLT_OFF", "ANSI_DEFAULTS",
    "CONCAT_NULL_YIELDS_NULL", "CURSOR_CLOSE_ON_COMMIT", "IMPLICIT_TRANSACTIONS", "XACT_ABORT",
    "FMTONLY", "NOEXEC", "PARSEONLY", "STATISTICS",
}
ISOLATION_LEVELS = ("READ UNCOMMITTED", "READ COMMITTED", "REPEATABLE READ", "SNAPSHOT", "SERIALIZABLE")


def handle_set(session, text, tokens, m):
    """SET options, one or more in one statement (clients send a block of
    SET lines without semicolons after the login)."""
    groups, current = [], []
    for tok in tokens:
        if tok.is_word("SET") and current:
            groups.append(current)
            current = []
        current.append(tok)
    groups.append(current)
    for group in groups:
        words = [t.text.upper() for t in group[1:]]
        if not words:
            raise StatementError(102, "Incorrect syntax near 'SET'.")
        option = words[0]
        if option == "TRANSACTION":
            level = " ".join(words[3:])
            if words[1:3] != ["ISOLATION", "LEVEL"] or level not in ISOLATION_LEVELS:
                near = group[-1].text if words[1:3] == ["ISOLATION", "LEVEL"] else group[1].text
                raise StatementError(102, "Incorrect syntax near '%s'." % near)
            session.options["isolation"] = level
        elif option in ON_OFF_OPTIONS:
            if len(words) != 2 or words[1] not in ("ON", "OFF"):
                raise StatementError(102, "Incorrect syntax near '%s'." % group[-1].text)
            session.options[option.lower()] = words[1] == "ON"
        elif option in SET_OPTIONS:
            accepted = SET_OPTIONS[option]
            ok = len(group) == 3 and (group[2].kind == "number" if accepted is None
                                      else words[1] in accepted or group[2].kind == "string")
            if not ok:
                raise StatementError(102, "Incorrect syntax near '%s'." % group[-1].text)
            session.options[option.lower()] = group[2].text
        else:
            raise StatementError(102, "Incorrect syntax near '%s'." % group[1].text)
    yield Done(CURCMD_SET)


def handle_use(session, text, tokens, m):
    if len(tokens) != 2:
        raise StatementError(102, "Incorrect syntax near 'USE'.")
    name = identifier_text(tokens[1])
    if name.lower() != session.catalog.database.lower():
        raise StatementError(911, "Database '%s' does not exist. Make sure that the name is entered correctly."
                             % name)
    old, session.database = session.database, session.catalog.database
    yield EnvChange(EnvChange.DATABASE, session.database, old)
    yield Info(5701, "Changed database context to '%s'." % session.database, state=1)
    yield Done(CURCMD_USE)


VERSION_TEXT = ("Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n"
                "\tdavevozorar TDS test peer (TDS 7.4 on loopback)")

HANDLERS = [
    Handler("version", r"\s*SELECT\s+@@VERSION\s*$", handle_version),
    Handler("set", r"\s*SET\s", handle_set),
    Handler("use", r"\s*USE\s", handle_use),
    Handler("select", r"\s*SELECT\s", handle_select),
]


def load_catalog(database, documents):
    catalog = Catalog(database)
    for doc in documents:
        catalog.load(doc)
    return catalog


def read_catalog_file(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


# ---- CSV import: tables, transactions and OPENJSON inserts --------------------
#
# What the CSV import sends: CREATE TABLE with an IDENTITY key, the guard
# "IF OBJECT_ID('[t]', 'U') IS NOT NULL DROP TABLE [t]", BEGIN / COMMIT /
# ROLLBACK TRANSACTION (real SQLite transactions on the session's
# connection), INSERT INTO [t] (...) SELECT ... FROM OPENJSON(N'...') WITH
# (...) with one-step paths ('$.name', '$."any name"', '$[n]') and SELECT
# @@ROWCOUNT. Inserts convert every value as SQL Server would (OPENJSON's
# WITH type, then the target column's type) and store all rows or none.
# Writes of all sessions go through one lock: SQLite's shared cache refuses
# concurrent writers instead of waiting.

import datetime as _dt

CURCMD_INSERT = 0xC3
CURCMD_CREATE_TABLE = 0xC6
CURCMD_DROP_TABLE = 0xC7
CURCMD_BEGIN_TRAN = 0xD4
CURCMD_COMMIT_TRAN = 0xD5
CURCMD_ROLLBACK_TRAN = 0xD6

_IMPORT_WRITE_LOCK = threading.RLock()
_IDENTITY_LOCK = threading.Lock()


def _object_name(tokens, i):
    """[schema.]name at tokens[i]: gives ((schema, name), index after it)."""
    if i >= len(tokens) or tokens[i].kind not in ("word", "bracket", "quoted"):
        raise StatementError(102, "Incorrect syntax near '%s'." % (tokens[i].text if i < len(tokens) else ""))
    parts = [identifier_text(tokens[i])]
    i += 1
    while i + 1 < len(tokens) and tokens[i].text == "." and tokens[i + 1].kind in ("word", "bracket", "quoted"):
        parts.append(identifier_text(tokens[i + 1]))
        i += 2
    if len(parts) == 1:
        return ("dbo", parts[0]), i
    return (parts[-2], parts[-1]), i


def _split_top(tokens):
    """The items of a parenthesised list (tokens inside the parentheses)."""
    items, current, depth = [], [], 0
    for tok in tokens:
        if tok.text == "(":
            depth += 1
        elif tok.text == ")":
            depth -= 1
        if tok.text == "," and depth == 0:
            items.append(current)
            current = []
        else:
            current.append(tok)
    if current:
        items.append(current)
    return items


def _expect(tokens, i, text):
    if i >= len(tokens) or tokens[i].text.upper() != text:
        near = tokens[i].text if i < len(tokens) else text
        raise StatementError(102, "Incorrect syntax near '%s'." % near)
    return i + 1


def _table_row(session, schema, name):
    session.catalog.attach_missing(session.db)
    return session.db.execute(
        'SELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE FROM "INFORMATION_SCHEMA"."TABLES" '
        "WHERE lower(TABLE_SCHEMA) = lower(?) AND lower(TABLE_NAME) = lower(?)", (schema, name)).fetchone()


def _identity_columns(catalog):
    if not hasattr(catalog, "_import_identity"):
        catalog._import_identity = {}  # (schema, name) lower -> {column lower: next value}
    return catalog._import_identity


def _table_columns(session, schema, name):
    """[(name, SqlType, nullable, identity)] of a stored table, in order."""
    identity = _identity_columns(session.catalog).get((schema.lower(), name.lower()), {})
    out = []
    for row in session.db.execute("PRAGMA %s.table_info(%s)" % (quote_sqlite(schema), quote_sqlite(name))):
        entry = session.catalog.entry_for(row[2])
        if entry is None:
            raise StatementError(NOT_IMPLEMENTED, "The TDS test peer cannot insert into %s.%s." % (schema, name))
        out.append((row[1], entry.sql_type, entry.nullable, row[1].lower() in identity))
    return out


def handle_create_table(session, text, tokens, m):
    (schema, name), i = _object_name(tokens, 2)
    i = _expect(tokens, i, "(")
    end = _matching_paren(tokens, i - 1)
    if _table_row(session, schema, name):
        raise StatementError(2714, "There is already an object named '%s' in the database." % name)
    columns, identity, seen = [], {}, set()
    for item in _split_top(tokens[i:end]):
        if not item or item[0].kind not in ("word", "bracket", "quoted"):
            raise StatementError(102, "Incorrect syntax near ','.")
        col = identifier_text(item[0])
        if col.lower() in seen:
            raise StatementError(2705, "Column names in each table must be unique. Column name '%s' in "
                                 "table '%s' is specified more than once." % (col, name))
        seen.add(col.lower())
        j = 1
        decl = item[j].text if j < len(item) else ""
        j += 1
        if j < len(item) and item[j].text == "(":
            close = _matching_paren(item, j)
            decl += "(" + "".join(t.text for t in item[j + 1:close]) + ")"
            j = close + 1
        try:
            sql_type = SqlType(decl)
        except (FixtureError, ValueError):
            raise StatementError(2715, "Column, parameter, or variable #%d: Cannot find data type %s."
                                 % (len(columns) + 1, decl))
        nullable = True
        words = [t.text.upper() for t in item[j:]]
        rest = " ".join(words)
        if "IDENTITY" in words:
            identity[col.lower()] = 1
            nullable = False
        if "PRIMARY KEY" in rest or "NOT NULL" in rest:
            nullable = False
        columns.append((col, sql_type, nullable))
    with _IMPORT_WRITE_LOCK:
        session.catalog.ensure_schema(schema)
        session.catalog.attach_missing(session.db)
        parts = []
        for col, sql_type, nullable in columns:
            token = session.catalog._register(sql_type, nullable, (schema, name))
            # Result columns of this table say which one is the identity.
            session.catalog.entry_for(token).identity = col.lower() in identity
            parts.append("%s %s" % (quote_sqlite(col), token))
        try:
            session.db.execute("CREATE TABLE %s.%s (%s)" % (quote_sqlite(schema), quote_sqlite(name), ", ".join(parts)))
            session.db.execute('INSERT INTO "INFORMATION_SCHEMA"."TABLES" VALUES (?, ?, ?, ?)',
                               (session.catalog.database, schema, name, "BASE TABLE"))
        except sqlite3.Error as e:
            raise session._sqlite_error(e, text)
        with _IDENTITY_LOCK:
            _identity_columns(session.catalog)[(schema.lower(), name.lower())] = identity
    yield Done(CURCMD_CREATE_TABLE)


def _drop_table(session, schema, name, text):
    found = _table_row(session, schema, name)
    if not found or found[2] != "BASE TABLE":
        raise StatementError(3701, "Cannot drop the table '%s', because it does not exist or you do not "
                             "have permission." % name)
    with _IMPORT_WRITE_LOCK:
        try:
            session.db.execute("DROP TABLE %s.%s" % (quote_sqlite(found[0]), quote_sqlite(found[1])))
            session.db.execute('DELETE FROM "INFORMATION_SCHEMA"."TABLES" WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?',
                               (found[0], found[1]))
        except sqlite3.Error as e:
            raise session._sqlite_error(e, text)
        with _IDENTITY_LOCK:
            _identity_columns(session.catalog).pop((schema.lower(), name.lower()), None)


def handle_drop_table(session, text, tokens, m):
    (schema, name), i = _object_name(tokens, 2)
    if i != len(tokens):
        raise StatementError(102, "Incorrect syntax near '%s'." % tokens[i].text)
    _drop_table(session, schema, name, text)
    yield Done(CURCMD_DROP_TABLE)


def handle_if_object_id(session, text, tokens, m):
    """IF OBJECT_ID('name'[, 'type']) IS [NOT] NULL <statement>."""
    i = _expect(tokens, 2, "(")
    if i >= len(tokens) or tokens[i].kind not in ("string", "nstring"):
        raise StatementError(NOT_IMPLEMENTED, "The TDS test peer takes only a literal name in OBJECT_ID.")
    inner = significant(tokenize(string_value(tokens[i])))
    (schema, name), _ = _object_name(inner, 0)
    i += 1
    kind = None
    if i < len(tokens) and tokens[i].text == ",":
        kind = string_value(tokens[i + 1]).strip().upper()
        i += 2
    i = _expect(tokens, i, ")")
    i = _expect(tokens, i, "IS")
    negate = i < len(tokens) and tokens[i].is_word("NOT")
    if negate:
        i += 1
    i = _expect(tokens, i, "NULL")
    found = _table_row(session, schema, name)
    exists = bool(found) and (kind is None or (kind == "U") == (found[2] == "BASE TABLE"))
    if exists == negate:
        rest = " ".join(t.text for t in tokens[i:])
        yield from session.execute_batch(rest)


def handle_begin_tran(session, text, tokens, m):
    if not session.options.get("trancount"):
        session.db.execute("BEGIN")
    session.options["trancount"] = session.options.get("trancount", 0) + 1
    yield Done(CURCMD_BEGIN_TRAN)


def handle_commit_tran(session, text, tokens, m):
    count = session.options.get("trancount", 0)
    if not count:
        raise StatementError(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.")
    session.options["trancount"] = count - 1
    if count == 1:
        with _IMPORT_WRITE_LOCK:
            session.db.execute("COMMIT")
    yield Done(CURCMD_COMMIT_TRAN)


def handle_rollback_tran(session, text, tokens, m):
    if not session.options.get("trancount"):
        raise StatementError(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.")
    session.options["trancount"] = 0
    session.db.execute("ROLLBACK")
    yield Done(CURCMD_ROLLBACK_TRAN)


def handle_rowcount(session, text, tokens, m):
    yield ResultSet([Column("", SqlType("int"), False)], iter([[session.options.get("@@rowcount", 0)]]))
    yield Done(CURCMD_SELECT, 1)


_PATH_RE = re.compile(r'\$(?:\.([A-Za-z_][A-Za-z0-9_]*)|\."((?:[^"\\]|\\.)*)"|\[(\d+)\])$', re.S)
_INT_TEXT_RE = re.compile(r"\s*[+-]?\d+\s*$")
_DATETIME_RE = re.compile(r"(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,7}))?)?)?$")


def _json_at(element, path):
    m = _PATH_RE.match(path)
    if not m:
        raise StatementError(13607, "JSON path is not properly formatted. Unexpected character found at position 0.")
    if m.group(3) is not None:
        k = int(m.group(3))
        return element[k] if isinstance(element, list) and k < len(element) else None
    key = m.group(1) if m.group(1) is not None else re.sub(r"\\(.)", r"\1", m.group(2))
    return element.get(key) if isinstance(element, dict) else None


def _conversion_error(value, type_name):
    shown = json.dumps(value) if not isinstance(value, str) else value
    return StatementError(245, "Conversion failed when converting the nvarchar value '%s' to data type %s."
                          % (shown, type_name))


def _parse_datetime(text):
    m = _DATETIME_RE.match(text.strip()) if isinstance(text, str) else None
    if not m:
        raise StatementError(241, "Conversion failed when converting date and/or time from character string.")
    try:
        return _dt.datetime(int(m.group(1)), int(m.group(2)), int(m.group(3)), int(m.group(4) or 0),
                            int(m.group(5) or 0), int(m.group(6) or 0), int((m.group(7) or "0").ljust(6, "0")[:6]))
    except ValueError:
        raise StatementError(241, "Conversion failed when converting date and/or time from character string.")


def _to_type(value, sql_type):
    """A value (JSON, or already converted) as SQL Server converts it to sql_type."""
    if value is None:
        return None
    k = sql_type.kind
    if k in SqlType.INTEGERS:
        if isinstance(value, bool):
            return int(value)
        if isinstance(value, int):
            result = value
        elif isinstance(value, float) and value == int(value):
            result = int(value)
        elif isinstance(value, str) and _INT_TEXT_RE.match(value):
            result = int(value)
        else:
            raise StatementError(8114, "Error converting data type nvarchar to %s." % k)
        lo, hi = SqlType.INTEGERS[k][2], SqlType.INTEGERS[k][3]
        if not lo <= result <= hi:
            raise StatementError(8115, "Arithmetic overflow error converting expression to data type %s." % k)
        return result
    if k in ("float", "real"):
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            return float(value)
        if isinstance(value, str):
            try:
                f = float(value)
                if f == f and f not in (float("inf"), float("-inf")):
                    return f
            except ValueError:
                pass
        raise StatementError(8114, "Error converting data type nvarchar to float.")
    if k == "bit":
        if isinstance(value, bool):
            return value
        if isinstance(value, (int, float)):
            return value != 0
        if isinstance(value, str) and value.strip().lower() in ("true", "false", "1", "0"):
            return value.strip().lower() in ("true", "1")
        raise _conversion_error(value, "bit")
    if k in ("date", "datetime", "datetime2", "smalldatetime"):
        if isinstance(value, _dt.datetime):
            return value
        return _parse_datetime(value)
    if k in ("char", "varchar", "nchar", "nvarchar", "text", "ntext"):
        if isinstance(value, str):
            return value
        if isinstance(value, bool):
            return "true" if value else "false"
        if isinstance(value, _dt.datetime):
            return value.isoformat()
        if isinstance(value, float) and value == int(value) and abs(value) < 1e16:
            return str(int(value)) if sql_type.kind not in ("char", "varchar") else repr(value)
        return json.dumps(value)
    raise StatementError(NOT_IMPLEMENTED, "The TDS test peer does not convert to %s." % sql_type.decl)


def _stored(value, sql_type, table, column):
    """The stored form of a converted value in a column of sql_type."""
    if value is None:
        return None
    k = sql_type.kind
    if k == "bit":
        return int(bool(value))
    if isinstance(value, _dt.datetime):
        # Written out by hand: strftime drops the leading zeros of years before 1000.
        day = "%04d-%02d-%02d" % (value.year, value.month, value.day)
        clock = "%02d:%02d:%02d" % (value.hour, value.minute, value.second)
    if k == "date":
        return day
    if k == "datetime" and value.microsecond:
        # datetime keeps milliseconds (in steps of 1/300 s on the wire).
        return "%s %s.%03d" % (day, clock, min(999, round(value.microsecond / 1000)))
    if k in ("datetime", "smalldatetime"):
        return "%s %s" % (day, clock)
    if k == "datetime2":
        return sql_type.to_storage("%s %s.%06d" % (day, clock, value.microsecond))
    if k in ("char", "varchar", "nchar", "nvarchar"):
        try:
            return sql_type.to_storage(value)
        except FixtureError:
            raise StatementError(2628, "String or binary data would be truncated in table '%s', column '%s'. "
                                 "Truncated value: '%s'." % (table, column, value[:sql_type.length or 0]))
    return value


def handle_insert_openjson(session, text, tokens, m):
    (schema, name), i = _object_name(tokens, 2)
    i = _expect(tokens, i, "(")
    end = _matching_paren(tokens, i - 1)
    targets = [identifier_text(item[0]) for item in _split_top(tokens[i:end])]
    i = _expect(tokens, end + 1, "SELECT")
    j = i
    while j < len(tokens) and not tokens[j].is_word("FROM"):
        j += 1
    selected = [identifier_text(item[0]) for item in _split_top(tokens[i:j])]
    i = _expect(tokens, j, "FROM")
    i = _expect(tokens, i, "OPENJSON")
    i = _expect(tokens, i, "(")
    if i >= len(tokens) or tokens[i].kind not in ("string", "nstring"):
        raise StatementError(NOT_IMPLEMENTED, "The TDS test peer takes only a literal in OPENJSON.")
    try:
        document = json.loads(string_value(tokens[i]))
    except ValueError:
        raise StatementError(13609, "JSON text is not properly formatted. Unexpected character found.")
    i = _expect(tokens, i + 1, ")")
    i = _expect(tokens, i, "WITH")
    i = _expect(tokens, i, "(")
    end = _matching_paren(tokens, i - 1)
    with_columns = {}
    for item in _split_top(tokens[i:end]):
        if len(item) < 3 or item[-1].kind not in ("string", "nstring"):
            raise StatementError(NOT_IMPLEMENTED, "The TDS test peer needs an explicit path in every WITH column.")
        decl = "".join(t.text for t in item[1:-1]).lower()
        with_columns[identifier_text(item[0]).lower()] = (SqlType(decl), string_value(item[-1]))
    if len(targets) != len(selected):
        raise StatementError(120, "The select list for the INSERT statement contains fewer items than the insert list.")
    # Other sessions' inserts into the same table wait: SQLite's shared
    # cache would refuse the read of the table's shape meanwhile.
    with _IMPORT_WRITE_LOCK:
        count = _insert_rows(session, schema, name, targets, selected, with_columns, document, text)
    session.options["@@rowcount"] = count
    yield Done(CURCMD_INSERT, count)


def _insert_rows(session, schema, name, targets, selected, with_columns, document, text):
    found = _table_row(session, schema, name)
    if not found:
        raise StatementError(208, "Invalid object name '%s'." % name)
    schema, name = found[0], found[1]
    table_columns = _table_columns(session, schema, name)
    by_name = {c[0].lower(): c for c in table_columns}
    for t in targets:
        if t.lower() not in by_name:
            raise StatementError(207, "Invalid column name '%s'." % t)
        if by_name[t.lower()][3]:
            raise StatementError(544, "Cannot insert explicit value for identity column in table '%s' when "
                                 "IDENTITY_INSERT is set to OFF." % name)
    for s in selected:
        if s.lower() not in with_columns:
            raise StatementError(207, "Invalid column name '%s'." % s)
    elements = document if isinstance(document, list) else [document]
    rows = []
    for element in elements:
        values = {}
        for target, source in zip(targets, selected):
            with_type, path = with_columns[source.lower()]
            value = _to_type(_json_at(element, path), with_type)
            col_name, col_type, nullable, _ = by_name[target.lower()]
            values[col_name.lower()] = _stored(_to_type(value, col_type), col_type, name, col_name)
        row = []
        for col_name, col_type, nullable, is_identity in table_columns:
            value = values.get(col_name.lower())
            if is_identity:
                value = "identity"
            elif value is None and not nullable:
                raise StatementError(515, "Cannot insert the value NULL into column '%s', table '%s.%s.%s'; "
                                     "column does not allow nulls. INSERT fails."
                                     % (col_name, session.catalog.database, schema, name))
            row.append(value)
        rows.append(row)
    _store_rows(session, schema, name, table_columns, rows, text)
    return len(rows)


def _store_rows(session, schema, name, table_columns, rows, text):
    """Stores complete rows, identity columns ("identity") numbered on."""
    with _IMPORT_WRITE_LOCK:
        identity = _identity_columns(session.catalog).get((schema.lower(), name.lower()), {})
        with _IDENTITY_LOCK:
            for row in rows:
                for k, (col_name, _, _, is_identity) in enumerate(table_columns):
                    if is_identity:
                        row[k] = identity[col_name.lower()]
                        identity[col_name.lower()] += 1
        try:
            if rows:
                session.db.executemany("INSERT INTO %s.%s VALUES (%s)" % (
                    quote_sqlite(schema), quote_sqlite(name), ", ".join("?" * len(table_columns))), rows)
        except sqlite3.Error as e:
            raise session._sqlite_error(e, text)


IMPORT_HANDLERS = [
    Handler("create table", r"\s*CREATE\s+TABLE\s", handle_create_table),
    Handler("drop table", r"\s*DROP\s+TABLE\s", handle_drop_table),
    Handler("if object_id", r"\s*IF\s+OBJECT_ID\s*\(", handle_if_object_id),
    Handler("begin transaction", r"\s*BEGIN\s+TRAN(SACTION)?\s*$", handle_begin_tran),
    Handler("commit transaction", r"\s*COMMIT(\s+TRAN(SACTION)?)?\s*$", handle_commit_tran),
    Handler("rollback transaction", r"\s*ROLLBACK(\s+TRAN(SACTION)?)?\s*$", handle_rollback_tran),
    Handler("rowcount", r"\s*SELECT\s+@@ROWCOUNT\s*$", handle_rowcount),
    Handler("insert openjson", r"\s*INSERT\s+INTO\s.*\bFROM\s+OPENJSON\s*\(", handle_insert_openjson),
]
# Ahead of the general SELECT handler, which would take SELECT @@ROWCOUNT.
HANDLERS[0:0] = IMPORT_HANDLERS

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
    def __init__(self, name, sql_type, nullable=True, table=None):
        self.name = name
        self.sql_type = sql_type
        self.nullable = nullable
        self.table = table  # (schema, name) for text/ntext/image columns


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
                columns.append(Column(col_name, entry.sql_type, entry.nullable, entry.table))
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

#!/usr/bin/python3
"""Checks the SQL Server test peer (tests/peers/tds_server.py) with three
clients that are not ours: FreeTDS's tsql, python3-tds (pytds) and tedious.

Each logs in over TLS, runs SELECT @@VERSION and reads dbo.all_types; the
decoded values must equal the fixture's, which this file works out from the
catalog file on its own (it shares no code with the peer). Further groups
check the refusals (encryption, certificates, password), the fault switches,
the SQL Server Browser responder and bulk loads made by pytds.

Usage: validate_peer.py GROUP...   (groups: tsql pytds tedious faults browser bulk)
Prints one line per check and closes with "N passed, M failed".
"""

import datetime
import decimal
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PEERS = os.path.join(ROOT, "tests", "peers")
CATALOG = os.path.join(ROOT, "tests", "fixtures", "tds", "catalog.json")
PYTHON = "/usr/bin/python3"
USER, PASSWORD, DATABASE = "dv_test", "dv_test_pw", "dv_test"
decimal.getcontext().prec = 80

results = {"passed": 0, "failed": 0}


def check(name, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    print("%s %s%s" % ("ok  " if ok else "FAIL", name, (": " + detail) if detail and not ok else ""),
          flush=True)
    return ok


# ---- what the fixture says ------------------------------------------------------

def expand(value):
    if isinstance(value, dict) and set(value) == {"repeat", "times"}:
        text = value["repeat"]
        return "0x" + text[2:] * value["times"] if text.lower().startswith("0x") else text * value["times"]
    return value


def decl_parts(decl):
    m = re.fullmatch(r"(\w+)(?:\((.*)\))?", decl.replace(" ", ""))
    return m.group(1).lower(), (m.group(2).split(",") if m.group(2) else [])


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def date_time_tuple(text):
    """'YYYY-MM-DD HH:MM:SS.fffffff' -> (y, mo, d, h, mi, s, 100ns units)."""
    m = re.fullmatch(r"(\d+)-(\d\d)-(\d\d)(?: (\d\d):(\d\d):(\d\d)(?:\.(\d+))?)?", text)
    y, mo, d = int(m.group(1)), int(m.group(2)), int(m.group(3))
    h, mi, s = (int(m.group(i) or 0) for i in (4, 5, 6))
    frac = int(((m.group(7) or "") + "0000000")[:7])
    return (y, mo, d, h, mi, s, frac)


def shift(t, minutes):
    """A date-time tuple moved by whole minutes (the fraction is kept)."""
    dt = datetime.datetime(*t[:6]) + datetime.timedelta(minutes=minutes)
    return (dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, t[6])


def expected(decl, value):
    """The fixture value as a comparable value: ints, bools, floats,
    Decimals, tuples for dates and times, str, bytes."""
    value = expand(value)
    if value is None:
        return None
    kind, args = decl_parts(decl)
    if kind in ("tinyint", "smallint", "int", "bigint"):
        return int(value)
    if kind == "bit":
        return bool(value)
    if kind == "real":
        return f32(value)
    if kind == "float":
        return float(value)
    if kind in ("money", "smallmoney", "decimal", "numeric"):
        return decimal.Decimal(str(value))
    if kind == "date":
        return date_time_tuple(value)[:3]
    if kind == "time":
        return date_time_tuple("1900-01-01 " + value)[3:]
    if kind in ("datetime", "smalldatetime", "datetime2"):
        return date_time_tuple(value)
    if kind == "datetimeoffset":
        date, time_, offset = value.split(" ")
        minutes = (int(offset[1:3]) * 60 + int(offset[4:6])) * (-1 if offset[0] == "-" else 1)
        local = date_time_tuple(date + " " + time_)
        return {"local": local, "offset": minutes, "utc": shift(local, -minutes)}
    if kind == "uniqueidentifier":
        return str(uuid.UUID(value)).upper()
    if kind in ("char", "nchar"):
        n = int(args[0]) if args else 1
        units = len(value.encode("utf-16-le")) // 2 if kind == "nchar" else len(value.encode("cp1252"))
        return value + " " * (n - units)
    if kind in ("binary", "varbinary", "image"):
        data = bytes.fromhex(value[2:])
        if kind == "binary":
            data += b"\x00" * (int(args[0]) - len(data))
        return data
    if kind == "sql_variant":
        return {"variant": value["type"], "value": expected(value["type"], value["value"])}
    return value  # character and xml types


def load_fixture(name):
    with open(CATALOG, encoding="utf-8") as f:
        for table in json.load(f)["tables"]:
            if table["name"] == name:
                return table
    raise KeyError(name)


def kind_of(decl):
    return decl_parts(decl)[0]


# ---- the peer --------------------------------------------------------------------

class Peer:
    def __init__(self, work, *args, bind="127.0.0.1"):
        self.log = os.path.join(work, "peer-%d.log" % random.randrange(1 << 30))
        cmd = [PYTHON, os.path.join(PEERS, "tds_server.py"), "--port", "0", "--log", self.log,
               "--bind", bind] + list(args)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("LISTENING "):
            raise RuntimeError("peer did not start: %r" % line)
        self.port = int(line.split()[1])
        self.browser_port = None
        if "--browser" in args:
            self.browser_port = int(self.proc.stdout.readline().split()[1])

    def entries(self, event=None):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            rows = [json.loads(line) for line in f]
        return [r for r in rows if event is None or r["event"] == event]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def tls_peer(work, tls, cert="localhost", *args, **kw):
    return Peer(work, "--cert", os.path.join(tls, cert + ".pem"), "--key", os.path.join(tls, cert + ".key"),
                *args, **kw)


# ---- comparing the decoded all-types table ------------------------------------------

def compare_table(client, table, got_rows, convert, skip=()):
    """got_rows: rows of raw client values in table column order; convert(decl, raw, want) gives
    (got, want) after the client's known precision limits are applied to want."""
    columns = table["columns"]
    want_rows = table["rows"]
    if not check("%s: all_types has %d rows" % (client, len(want_rows)), len(got_rows) == len(want_rows),
                 "got %d" % len(got_rows)):
        return
    mismatches = []
    for want_row, got_row in zip(want_rows, got_rows):
        for col, want_raw, raw in zip(columns, want_row, got_row):
            if col["name"] in skip:
                continue
            want = expected(col["type"], want_raw)
            try:
                got, want = convert(col["type"], raw, want)
            except Exception as e:  # a value the client gave in a form we did not expect
                got = "unreadable %r (%s)" % (raw, e)
            if got != want:
                mismatches.append("id %s %s: got %r, want %r" % (want_row[0], col["name"], got, want))
    check("%s: every value of all_types decodes to the fixture's" % client, not mismatches,
          "; ".join(m[:300] for m in mismatches[:8]) + (" (+%d more)" % (len(mismatches) - 8)
                                                        if len(mismatches) > 8 else ""))


# ---- tsql ----------------------------------------------------------------------------

COL_SEP, ROW_SEP = "\x1f", "\x1e"


class Tsql:
    """FreeTDS's tsql, configured by a freetds.conf of its own. Its date
    format can only come from /etc/freetds/locales.conf, so where a private
    mount namespace can be had, a folder with our locales.conf is mounted
    over /etc/freetds for the one process; otherwise the default format
    (to the minute) is read."""

    FULL_DATES = "%Y-%m-%d %H:%M:%S.%z"

    def __init__(self, work):
        self.work = work
        self.etc = os.path.join(work, "freetds-etc")
        os.makedirs(self.etc, exist_ok=True)
        with open(os.path.join(self.etc, "locales.conf"), "w") as f:
            f.write("[default]\n  date format = %s\n" % self.FULL_DATES)
        with open(os.path.join(self.etc, "freetds.conf"), "w") as f:
            f.write("[global]\n")
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                'mount --bind "$0" /etc/freetds && cat /etc/freetds/locales.conf', self.etc],
                               capture_output=True, text=True)
        self.full_dates = probe.returncode == 0 and "date format" in probe.stdout

    def run(self, port, sql, encryption="require", ca="ca", host="localhost", extra="", timeout=10):
        conf = os.path.join(self.work, "freetds-%d.conf" % random.randrange(1 << 30))
        lines = ["[global]", "  tds version = 7.4", "  text size = 1000000", "[peer]", "  host = %s" % host,
                 "  port = %d" % port, "  encryption = %s" % encryption]
        if ca:
            lines.append("  ca file = %s" % os.path.join(self.work, "tls", ca + ".pem"))
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n" + extra)
        cmd = ["tsql", "-S", "peer", "-U", USER, "-P", PASSWORD, "-o", "q", "-t", COL_SEP, "-r", ROW_SEP]
        if self.full_dates:
            cmd = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                   'mount --bind "$0" /etc/freetds && exec "$@"', self.etc] + cmd
        env = dict(os.environ, FREETDSCONF=conf)
        env.pop("TDSDUMP", None)
        try:
            p = subprocess.run(cmd, input=sql + "\ngo\nexit\n", capture_output=True, text=True, env=env,
                               timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, "timed out"
        return p.stdout, p.stderr

    @staticmethod
    def rows(out):
        """Rows of one result (the first block is the header)."""
        body = out.split(ROW_SEP)
        cells = [r.lstrip("\n").split(COL_SEP) for r in body if COL_SEP in r or r.strip()]
        return [[c.split("\n")[-1] if i == 0 else c for i, c in enumerate(r)] for r in cells]

    def convert(self, decl, raw, want):
        if raw == "NULL":
            return None, want
        if want is None:
            return raw, want
        kind = kind_of(decl)
        if kind in ("tinyint", "smallint", "int", "bigint"):
            return int(raw), want
        if kind == "bit":
            return raw == "1", want
        if kind == "real":
            return f32(float(raw)), want
        if kind == "float":
            return float(raw), want
        if kind in ("money", "smallmoney", "decimal", "numeric"):
            return decimal.Decimal(raw), want
        if kind in ("date", "time", "datetime", "smalldatetime", "datetime2", "datetimeoffset"):
            if kind == "datetimeoffset":
                want = want["local"]  # tsql prints the local time, without the offset
            elif kind == "date":
                want = want + (0, 0, 0, 0)
            elif kind == "time":
                want = (1900, 1, 1) + want
            if not self.full_dates:
                dt = datetime.datetime.strptime(" ".join(raw.split()), "%b %d %Y %I:%M%p")
                return (dt.year, dt.month, dt.day, dt.hour, dt.minute), want[:5]
            return date_time_tuple(raw), want
        if kind in ("binary", "varbinary", "image"):
            return bytes.fromhex(raw), want
        return raw, want


def group_tsql(work):
    tsql = Tsql(work)
    check("tsql: dates read to the 100 ns (private locales.conf)", True) if tsql.full_dates else \
        print("note tsql: no private mount namespace; dates compared to the minute")
    table = load_fixture("all_types")
    names = [c["name"] for c in table["columns"] if c["type"] != "sql_variant"]
    peer = tls_peer(work, os.path.join(work, "tls"))
    try:
        out, err = tsql.run(peer.port, "SELECT @@VERSION")
        check("tsql: logs in over TLS and reads @@VERSION", out is not None and "davevozorar TDS test peer" in out,
              err)
        logins = peer.entries("login")
        check("tsql: peer saw an encrypted login", bool(logins) and logins[0]["encryption"] == "full",
              repr(logins))
        out, err = tsql.run(peer.port, "SELECT %s FROM dbo.all_types" % ", ".join("[%s]" % n for n in names))
        rows = Tsql.rows(out or "")[1:]
        # FreeTDS 1.3.17 misreads a sql_variant column whose rows change base
        # type (a later, longer value lands in the earlier one's buffer), so
        # the variants are read one row at a time.
        variant_rows = []
        for row in table["rows"]:
            v_out, _ = tsql.run(peer.port, "SELECT c_variant FROM dbo.all_types WHERE id = %d" % row[0])
            v_rows = Tsql.rows(v_out or "")
            variant_rows.append(v_rows[1][0] if len(v_rows) > 1 else "missing")
        rows = [r[:len(names)] + [v] for r, v in zip(rows, variant_rows)]
        order = names + ["c_variant"]
        table_sorted = dict(table, columns=[next(c for c in table["columns"] if c["name"] == n) for n in order],
                            rows=[[r[[c["name"] for c in table["columns"]].index(n)] for n in order]
                                  for r in table["rows"]])

        def convert(decl, raw, want):
            if kind_of(decl) == "sql_variant" and want is not None:
                return tsql.convert(want["variant"], raw, want["value"])
            return tsql.convert(decl, raw, want)
        compare_table("tsql", table_sorted, rows, convert)
    finally:
        peer.stop()

    # "request" sends ENCRYPT_OFF: with the peer's OFF answer only the login
    # goes through TLS.
    peer = tls_peer(work, os.path.join(work, "tls"))
    try:
        out, err = tsql.run(peer.port, "SELECT @@VERSION", encryption="request", ca=None)
        logins = peer.entries("login")
        check("tsql: encryption = request logs in with only LOGIN7 under TLS",
              out is not None and "davevozorar" in out and logins and logins[0]["encryption"] == "login",
              "%r %r" % (err, logins))
        batches = peer.entries("batch")
        check("tsql: batches after a login-only TLS arrive in clear",
              bool(batches) and not any(b["encrypted"] for b in batches), repr(batches))
    finally:
        peer.stop()

    peer = tls_peer(work, os.path.join(work, "tls"), "localhost", "--encryption", "not_sup")
    try:
        out, err = tsql.run(peer.port, "SELECT @@VERSION")
        check("tsql: encryption = require refuses a server answering NOT_SUP",
              "davevozorar" not in (out or "") and not peer.entries("login"), out)
    finally:
        peer.stop()
    # FreeTDS 1.3.17 with "require" takes an ENCRYPT_OFF answer as login-only
    # encryption: the login goes under TLS, every batch after it in clear.
    peer = tls_peer(work, os.path.join(work, "tls"), "localhost", "--encryption", "off")
    try:
        out, err = tsql.run(peer.port, "SELECT @@VERSION")
        logins, batches = peer.entries("login"), peer.entries("batch")
        check("tsql: encryption = require against an OFF answer encrypts the login only (FreeTDS does not "
              "insist on full encryption)", logins and logins[0]["encryption"] == "login" and batches
              and not any(b["encrypted"] for b in batches), "%r %r" % (logins, batches))
    finally:
        peer.stop()
    for cert in ("selfsigned", "wronghost"):
        peer = tls_peer(work, os.path.join(work, "tls"), cert)
        try:
            out, err = tsql.run(peer.port, "SELECT @@VERSION")
            check("tsql: refuses the %s certificate against the test CA" % cert,
                  "davevozorar" not in (out or "") and not peer.entries("login"), out)
        finally:
            peer.stop()


# ---- pytds -------------------------------------------------------------------------

def pytds_connect(port, ca="ca", work=None, host="localhost", **kw):
    import pytds
    args = dict(server=host, port=port, database=DATABASE, user=USER, password=PASSWORD, autocommit=True,
                login_timeout=5, timeout=5)
    if ca:
        args["cafile"] = os.path.join(work, "tls", ca + ".pem")
    args.update(kw)
    return pytds.connect(**args)


def pytds_convert(decl, raw, want):
    if raw is None or want is None:
        return raw, want
    kind = kind_of(decl)
    if kind == "sql_variant":
        return pytds_convert(want["variant"], raw, want["value"])
    if kind == "real":
        return f32(raw), want
    if kind == "date":
        return (raw.year, raw.month, raw.day), want
    if kind == "time":
        # pytds gives Python times: microseconds, the 7th digit cut off.
        return (raw.hour, raw.minute, raw.second, raw.microsecond * 10), want[:3] + (want[3] // 10 * 10,)
    if kind in ("datetime", "smalldatetime", "datetime2"):
        return (raw.year, raw.month, raw.day, raw.hour, raw.minute, raw.second, raw.microsecond * 10), \
            want[:6] + (want[6] // 10 * 10,)
    if kind == "datetimeoffset":
        got = ((raw.year, raw.month, raw.day, raw.hour, raw.minute, raw.second, raw.microsecond * 10),
               int(raw.utcoffset().total_seconds() // 60))
        local = want["local"]
        return got, (local[:6] + (local[6] // 10 * 10,), want["offset"])
    if kind == "uniqueidentifier":
        return str(raw).upper(), want
    if kind in ("binary", "varbinary", "image"):
        return bytes(raw), want
    return raw, want


def group_pytds(work):
    import pytds
    table = load_fixture("all_types")
    peer = tls_peer(work, os.path.join(work, "tls"))
    try:
        with pytds_connect(peer.port, work=work) as conn:
            cur = conn.cursor()
            cur.execute("SELECT @@VERSION")
            version = cur.fetchall()
            check("pytds: logs in over TLS and reads @@VERSION", "davevozorar TDS test peer" in version[0][0])
            cur.execute("SELECT * FROM dbo.all_types")
            rows = cur.fetchall()
            names = [d[0] for d in cur.description]
            check("pytds: column names are the fixture's", names == [c["name"] for c in table["columns"]], names)
            compare_table("pytds", table, [list(r) for r in rows], pytds_convert)
        logins = peer.entries("login")
        check("pytds: peer saw an encrypted login and batch", logins and logins[0]["encryption"] == "full"
              and all(b["encrypted"] for b in peer.entries("batch")), repr(logins))
    finally:
        peer.stop()

    peer = tls_peer(work, os.path.join(work, "tls"))
    try:
        with pytds_connect(peer.port, work=work, enc_login_only=True) as conn:
            cur = conn.cursor()
            cur.execute("SELECT TOP 1 name FROM dbo.Patients")
            name = cur.fetchall()[0][0]
        logins = peer.entries("login")
        check("pytds: login-only encryption (ENCRYPT_OFF both ways) works",
              name == "Ada Lovelace" and logins[0]["encryption"] == "login", repr(logins))
    finally:
        peer.stop()

    for mode in ("not_sup", "off"):
        peer = tls_peer(work, os.path.join(work, "tls"), "localhost", "--encryption", mode)
        try:
            try:
                pytds_connect(peer.port, work=work).close()
                refused = False
            except pytds.Error:
                refused = True
            check("pytds: asking for encryption refuses a server answering %s" % mode.upper(),
                  refused and not peer.entries("login"))
        finally:
            peer.stop()
    for cert in ("selfsigned", "wronghost"):
        peer = tls_peer(work, os.path.join(work, "tls"), cert)
        try:
            try:
                pytds_connect(peer.port, work=work).close()
                refused = False
            except Exception:
                refused = True
            check("pytds: refuses the %s certificate against the test CA" % cert,
                  refused and not peer.entries("login"))
        finally:
            peer.stop()

    peer = tls_peer(work, os.path.join(work, "tls"))
    try:
        try:
            pytds_connect(peer.port, work=work, password="wrong").close()
            error = ""
        except pytds.Error as e:
            error = str(e)
        check("pytds: a wrong password gives error 18456",
              "Login failed for user 'dv_test'." in error and peer.entries("login")[0]["ok"] is False, error)
        check("pytds: the password never reaches the log", "wrong" not in open(peer.log).read()
              and PASSWORD not in open(peer.log).read())
        with pytds_connect(peer.port, work=work) as conn:
            cur = conn.cursor()
            try:
                cur.execute("DELETE FROM dbo.Patients")
                error = ""
            except pytds.Error as e:
                error = str(e)
            check("pytds: a statement the peer does not implement is an error naming it",
                  "DELETE FROM dbo.Patients" in error, error)
            try:
                cur.execute("SELECT COUNT(*) as row_count FROM (SELECT id FROM dbo.Patients ORDER BY id) "
                            "AS _count_query")
                error = ""
            except pytds.Error as e:
                error = str(e)
            check("pytds: ORDER BY without TOP in a derived table is refused", "ORDER BY clause is invalid" in error,
                  error)
            cur.execute("SELECT COUNT(*) as row_count FROM (SELECT * FROM [dbo].[Patient Data]) AS _count_query")
            check("pytds: count query", cur.fetchall() == [(2,)])
            cur.execute("SELECT TABLE_NAME, TABLE_SCHEMA, TABLE_TYPE FROM INFORMATION_SCHEMA.TABLES "
                        "WHERE TABLE_SCHEMA = 'dbo' ORDER BY TABLE_NAME")
            check("pytds: table listing", [r[0] for r in cur.fetchall()] ==
                  ["all_types", "empty_table", "Patient Data", "patient_names", "Patients"])
    finally:
        peer.stop()


def group_bulk(work):
    """pytds's bulk copy (INSERT BULK and a BulkLoad stream of its own making)
    into a table the peer then answers from."""
    import pytds
    import pytds.tds_types as tt
    peer = tls_peer(work, os.path.join(work, "tls"))
    try:
        with pytds_connect(peer.port, work=work) as conn:
            cur = conn.cursor()
            cur.execute("CREATE TABLE dbo.copied ([rc_id] BIGINT IDENTITY(1,1) PRIMARY KEY, [n] BIGINT NOT NULL, "
                        "[name] VARCHAR(255) NULL, [born] DATE NULL, [score] FLOAT NULL, [ok] BIT NULL)")
            # Column names only: every value travels as nvarchar(4000) text.
            cur.copy_to(data=[("1", "Ada", "1815-12-10", "98.5", "1"), ("2", None, None, None, "0")],
                        table_or_view="copied", columns=["n", "name", "born", "score", "ok"])
            typed = [pytds.Column("n", type=tt.BigIntType(), flags=0),
                     pytds.Column("name", type=tt.NVarCharType(size=255), flags=pytds.Column.fNullable),
                     pytds.Column("score", type=tt.FloatType(), flags=pytds.Column.fNullable)]
            cur.copy_to(data=[(3, "Grace \u00e9", 0.25)], table_or_view="copied", columns=typed)
            cur.execute("SELECT rc_id, n, name, born, score, ok FROM dbo.copied ORDER BY rc_id")
            rows = [tuple(r) for r in cur.fetchall()]
        want = [(1, 1, "Ada", datetime.date(1815, 12, 10), 98.5, True), (2, 2, None, None, None, False),
                (3, 3, "Grace \u00e9", None, 0.25, None)]
        check("pytds: bulk copies land in the table, identity numbered by the peer", rows == want, repr(rows))
        loads = peer.entries("bulk_load")
        check("pytds: the peer read both bulk load streams",
              [(e["ok"], e.get("rows")) for e in loads] == [(True, 2), (True, 1)], repr(loads))
    finally:
        peer.stop()


# ---- tedious -----------------------------------------------------------------------

def tedious(request, timeout=20):
    node_dir = os.path.join(PEERS, "node")
    p = subprocess.run(["node", os.path.join(node_dir, "tds_client.js"), json.dumps(request)],
                       capture_output=True, text=True, timeout=timeout, cwd=node_dir)
    try:
        return json.loads(p.stdout.strip().splitlines()[-1])
    except (IndexError, ValueError):
        return {"ok": False, "error": "no answer from node: %s" % p.stderr[-500:]}


def untag(v):
    if v is None:
        return None
    (key, value), = [(k, v[k]) for k in ("n", "s", "b", "hex", "date") if k in v]
    if key == "hex":
        return bytes.fromhex(value)
    if key == "date":
        return (value, v["ns"])
    return value


def js_date_tuple(value):
    """tedious dates (UTC, milliseconds, plus nanosecondsDelta in seconds) as a tuple."""
    iso, ns = value
    m = re.fullmatch(r"([+-]?\d+)-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z", iso)
    y, mo, d, h, mi, s, ms = (int(g) for g in m.groups())
    return (y, mo, d, h, mi, s, ms * 10000 + round(ns * 1e7))


TEDIOUS_SKIPPED = set()


def tedious_convert(decl, raw, want, variant=False):
    raw = untag(raw)
    if raw is None or want is None:
        return raw, want
    kind = kind_of(decl)
    if kind == "sql_variant":
        return tedious_convert(want["variant"], {"n": raw} if isinstance(raw, (int, float)) and not
                               isinstance(raw, bool) else {"b": raw} if isinstance(raw, bool) else
                               {"hex": raw.hex()} if isinstance(raw, bytes) else
                               {"date": raw[0], "ns": raw[1]} if isinstance(raw, tuple) else {"s": raw},
                               want["value"], variant=True)
    if kind == "bigint":
        return int(raw), want
    if kind in ("money", "smallmoney", "decimal", "numeric"):
        # tedious hands these over as JavaScript numbers, computed in double
        # arithmetic: the last bit or two may differ from the nearest double.
        exact = float(want)
        return (exact if abs(raw - exact) <= abs(exact) * 4e-16 else raw), exact
    if kind in ("char", "varchar") and variant and not want.isascii():
        # tedious reads a variant's character properties as maximum length,
        # then collation (MS-TDS, pytds and FreeTDS: collation first), so it
        # decodes non-ASCII text with a wrong code page; pytds and tsql check it.
        TEDIOUS_SKIPPED.add("non-ASCII varchar in sql_variant")
        return want, want
    if kind == "date":
        return js_date_tuple(raw)[:3], want
    if kind == "time":
        return js_date_tuple(raw)[3:], want
    if kind in ("datetime", "smalldatetime", "datetime2"):
        return js_date_tuple(raw), want
    if kind == "datetimeoffset":
        return js_date_tuple(raw), want["utc"]  # tedious gives the instant, not the offset
    if kind == "real":
        return f32(raw), want
    return raw, want


def group_tedious(work):
    table = load_fixture("all_types")
    peer = tls_peer(work, os.path.join(work, "tls"))
    base = dict(host="localhost", port=peer.port, user=USER, password=PASSWORD, database=DATABASE,
                encrypt=True, trust=False, ca=os.path.join(work, "tls", "ca.pem"), timeoutMs=5000)
    try:
        out = tedious(dict(base, queries=["SELECT @@VERSION", "SELECT * FROM dbo.all_types"]))
        ok = out.get("ok") and len(out["results"]) == 2
        check("tedious: logs in over TLS and reads @@VERSION",
              ok and "davevozorar TDS test peer" in out["results"][0][0][0]["s"], out.get("error", ""))
        if ok:
            compare_table("tedious", table, out["results"][1], tedious_convert)
            for what in sorted(TEDIOUS_SKIPPED):
                print("note tedious: not compared (tedious fault): %s" % what)
        logins = peer.entries("login")
        check("tedious: peer saw an encrypted login", logins and logins[0]["encryption"] == "full", repr(logins))
        batches = [b["sql"] for b in peer.entries("batch")]
        check("tedious: its start-up SET batch is accepted", any(b.lower().startswith("set ") for b in
                                                                  batches) and not peer.entries("batch_error"),
              repr(peer.entries("batch_error")))
    finally:
        peer.stop()

    for cert in ("selfsigned", "wronghost"):
        peer = tls_peer(work, os.path.join(work, "tls"), cert)
        try:
            out = tedious(dict(base, port=peer.port, queries=["SELECT @@VERSION"]))
            check("tedious: refuses the %s certificate against the test CA" % cert,
                  not out.get("ok") and not peer.entries("login"), repr(out))
            out = tedious(dict(base, port=peer.port, trust=True, ca=None, queries=["SELECT @@VERSION"]))
            check("tedious: trustServerCertificate accepts the %s certificate" % cert, out.get("ok"),
                  out.get("error", ""))
        finally:
            peer.stop()

    # tedious 19 with encrypt: true still logs in without TLS when the server
    # answers NOT_SUP or OFF: it asks for encryption but does not insist.
    # The peer's log shows that the login came in clear.
    for mode in ("not_sup", "off"):
        peer = tls_peer(work, os.path.join(work, "tls"), "localhost", "--encryption", mode)
        try:
            out = tedious(dict(base, port=peer.port, queries=["SELECT @@VERSION"]))
            logins = peer.entries("login")
            check("tedious: against a server answering %s its login arrives unencrypted (tedious does not "
                  "insist on encryption)" % mode.upper(),
                  out.get("ok") and logins and logins[0]["encryption"] == "none", repr(out))
        finally:
            peer.stop()


# ---- fault switches ------------------------------------------------------------------

def group_faults(work):
    tls = os.path.join(work, "tls")

    def attempt(peer, sql="SELECT @@VERSION", **kw):
        start = time.monotonic()
        try:
            with pytds_connect(peer.port, work=work, **kw) as conn:
                cur = conn.cursor()
                cur.execute(sql)
                rows = cur.fetchall()
            return "ok", rows, time.monotonic() - start
        except Exception as e:
            return type(e).__name__ + ": " + str(e), None, time.monotonic() - start

    peer = tls_peer(work, tls, "localhost", "--hang-on-prelogin")
    try:
        outcome, _, took = attempt(peer, login_timeout=1)
        check("faults: hang-on-prelogin leaves the client waiting until its own time limit",
              "timed out" in outcome and len(peer.entries("prelogin")) == 1 and not peer.entries("login"),
              "%s after %.1f s, %r" % (outcome, took, peer.entries()))
    finally:
        peer.stop()

    peer = tls_peer(work, tls, "localhost", "--hang-on-batch", "--hang-pattern", "@@VERSION")
    try:
        outcome, _, took = attempt(peer, timeout=1)
        check("faults: hang-on-batch logs in, then never answers the batch",
              "timed out" in outcome and peer.entries("login")[0]["ok"]
              and peer.entries("batch")[0]["sql"] == "SELECT @@VERSION", outcome)
    finally:
        peer.stop()

    peer = tls_peer(work, tls, "localhost", "--close-mid-result", "--close-after-rows", "2")
    try:
        outcome, rows, _ = attempt(peer, sql="SELECT * FROM dbo.all_types")
        check("faults: close-mid-result breaks the result after some rows",
              outcome != "ok" and peer.entries("fault")[0]["rows_sent"] == 2, outcome)
    finally:
        peer.stop()

    for mode in ("req", "on"):
        peer = tls_peer(work, tls, "localhost", "--encryption", mode)
        try:
            outcome, _, _ = attempt(peer, ca=None)
            check("faults: a client that cannot encrypt is %s by --encryption %s"
                  % ("refused" if mode == "req" else "served in clear", mode),
                  (outcome != "ok") if mode == "req" else (outcome == "ok"), outcome)
        finally:
            peer.stop()

    peer = tls_peer(work, tls, "localhost", "--row-format", "nbcrow")
    try:
        outcome, rows, _ = attempt(peer, sql="SELECT id, name, born FROM dbo.Patients")
        check("faults: --row-format nbcrow still reads back", outcome == "ok" and rows[2][0] == 3
              and rows[2][2] is None, outcome)
    finally:
        peer.stop()


# ---- SQL Server Browser ------------------------------------------------------------------

def group_browser(work):
    import pytds.tds
    tls = os.path.join(work, "tls")
    for mode in ("correct", "silent", "garbage"):
        # The clients ask UDP port 1434; a loopback address of our own keeps
        # that port free of anything else on the machine.
        addr = "127.%d.%d.%d" % (random.randrange(1, 255), random.randrange(0, 255), random.randrange(2, 255))
        try:
            peer = tls_peer(work, tls, "localhost", "--browser", "1434", "--browser-mode", mode,
                            "--instance", "DVTEST", bind=addr)
        except (RuntimeError, OSError) as e:
            check("browser: start on %s:1434" % addr, False, str(e))
            continue
        try:
            try:
                instances = pytds.tds.tds7_get_instances(addr, timeout=1)
                found = instances.get("DVTEST", {}).get("tcp")
            except Exception as e:
                found = "error: %s" % e
            out = tedious({"lookup": {"host": addr, "port": 1434, "instance": "DVTEST", "timeoutMs": 1000}})
            try:
                # tsql -L has no time limit of its own and waits on a silent browser.
                p = subprocess.run(["tsql", "-H", addr, "-L"], capture_output=True, text=True, timeout=3)
                listing = p.stdout + p.stderr
            except subprocess.TimeoutExpired:
                listing = "timed out"
            tsql_port = re.search(r"\btcp\s+(\d+)", listing)
            if mode == "correct":
                check("browser: pytds finds the instance's port", found == str(peer.port), repr(found))
                check("browser: tedious finds the instance's port", out.get("port") == peer.port, repr(out))
                check("browser: tsql -L lists the instance's port",
                      tsql_port is not None and int(tsql_port.group(1)) == peer.port, listing)
                sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sock.settimeout(1)
                sock.sendto(b"\x04DVTEST\x00", (addr, 1434))
                reply = sock.recv(4096)
                sock.sendto(b"\x04OTHER\x00", (addr, 1434))
                try:
                    sock.recv(4096)
                    other = "answered"
                except socket.timeout:
                    other = "silent"
                sock.close()
                check("browser: an instance request (4, name) is answered, an unknown name is not",
                      reply[0] == 5 and struct.unpack("<H", reply[1:3])[0] == len(reply) - 3
                      and ("tcp;%d;" % peer.port).encode() in reply and other == "silent", repr(reply))
            else:
                check("browser: %s mode gives pytds no port" % mode, not (found or "").isdigit(), repr(found))
                check("browser: %s mode gives tedious no port" % mode, not out.get("ok"), repr(out))
                check("browser: %s mode gives tsql -L no port" % mode, tsql_port is None, listing)
            check("browser: %s mode logs the requests" % mode, len(peer.entries("browser")) >= 2)
        finally:
            peer.stop()


GROUPS = {"tsql": group_tsql, "pytds": group_pytds, "tedious": group_tedious, "faults": group_faults,
          "browser": group_browser, "bulk": group_bulk}


def main(argv):
    groups = argv or list(GROUPS)
    work = tempfile.mkdtemp(prefix="tds-peer-check-")
    try:
        subprocess.run([os.path.join(PEERS, "make_tls.sh"), os.path.join(work, "tls")], check=True)
        for name in groups:
            start = time.monotonic()
            try:
                GROUPS[name](work)
            except Exception as e:
                import traceback
                traceback.print_exc()
                check("%s: ran to the end" % name, False, repr(e))
            print("# %s took %.1f s" % (name, time.monotonic() - start), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

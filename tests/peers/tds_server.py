#!/usr/bin/python3
"""SQL Server test peer: a TDS 7.4 server on loopback.

Speaks PRELOGIN (with a configurable encryption answer), the TLS handshake
carried in PRELOGIN packets followed by TLS over the whole stream (or over
the LOGIN7 packet alone when both sides said ENCRYPT_OFF), LOGIN7 with SQL
logins, SQL batches answered from a catalog of tables held in SQLite
(see tds_statements.py), and bulk loads: INSERT BULK and the BulkLoad
stream that follows it (see tds_bulk.py). A message whose last packet has
the "ignore" status bit is dropped unanswered. Optionally answers SQL
Server Browser instance lookups over UDP.

Usage: tds_server.py --port 0 --cert C --key K [--log FILE] [switches]
The first line on standard output is "LISTENING <port>"; with --browser a
second line "BROWSER <udp port>" follows. Every request (pre-login, login,
batch, attention, bulk load, ignored message, browser datagram) is written
to --log as one JSON line.

Logins: --login USER:PASSWORD (default dv_test:dv_test_pw), database
--database (default dv_test). Tables: tests/fixtures/tds/catalog.json
(dbo.all_types with every column type, dbo.Patients, dbo.[Patient Data],
dbo.empty_table, the view dbo.patient_names, sales.orders,
[O'Brien].accounts) plus any --catalog FILE of the same form.

TLS is 1.2, as SQL Server offers it inside PRELOGIN packets. Only
127.0.0.0/8 addresses can be bound (--bind), so that a browser test can use
UDP port 1434 on a loopback address of its own.

Standard library only, written from MS-TDS and MC-SQLR; shares nothing with
the product's client.
"""

import argparse
import ipaddress
import json
import os
import re
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tds_statements as stm  # noqa: E402
import tds_bulk  # noqa: E402
from tds_values import FixtureError  # noqa: E402

# Packet types (MS-TDS 2.2.3.1.1).
PT_SQL_BATCH = 0x01
PT_RPC = 0x03
PT_REPLY = 0x04
PT_ATTENTION = 0x06
PT_BULK_LOAD = 0x07
PT_TRANSACTION_MANAGER = 0x0E
PT_LOGIN7 = 0x10
PT_SSPI = 0x11
PT_PRELOGIN = 0x12
STATUS_EOM = 0x01
STATUS_IGNORE = 0x02

# Tokens (MS-TDS 2.2.7).
TOKEN_COLMETADATA = 0x81
TOKEN_ERROR = 0xAA
TOKEN_INFO = 0xAB
TOKEN_LOGINACK = 0xAD
TOKEN_FEATUREEXTACK = 0xAE
TOKEN_ROW = 0xD1
TOKEN_NBCROW = 0xD2
TOKEN_ENVCHANGE = 0xE3
TOKEN_DONE = 0xFD

DONE_FINAL = 0x0000
DONE_MORE = 0x0001
DONE_ERROR = 0x0002
DONE_COUNT = 0x0010
DONE_ATTN = 0x0020

ENVCHANGE_SQL_COLLATION = 7

# PRELOGIN option tokens and encryption values (MS-TDS 2.2.6.5).
PL_VERSION = 0x00
PL_ENCRYPTION = 0x01
PL_INSTOPT = 0x02
PL_THREADID = 0x03
PL_MARS = 0x04
PL_TERMINATOR = 0xFF
ENCRYPT_OFF = 0x00
ENCRYPT_ON = 0x01
ENCRYPT_NOT_SUP = 0x02
ENCRYPT_REQ = 0x03
ENCRYPT_NAMES = {ENCRYPT_OFF: "OFF", ENCRYPT_ON: "ON", ENCRYPT_NOT_SUP: "NOT_SUP", ENCRYPT_REQ: "REQ"}

SERVER_VERSION = (16, 0, 1000)  # reported in PRELOGIN and LOGINACK
SERVER_NAME = "DVTDSPEER"
PROG_NAME = "Microsoft SQL Server"  # what real servers put in LOGINACK
MIN_PACKET = 512
MAX_PACKET = 32767
DEFAULT_PACKET = 4096
TDS_74 = 0x74000004
TDS_73A = 0x730A0003
SERVER_COLLATION = bytes.fromhex("0904D00034")  # SQL_Latin1_General_CP1_CI_AS


class PeerClosed(Exception):
    """The client closed the connection, or the peer decided to drop it."""


# ---- logging ---------------------------------------------------------------

class RequestLog:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._lock = threading.Lock()

    def write(self, **entry):
        if not self._file:
            return
        entry["time"] = round(time.time(), 6)
        with self._lock:
            self._file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self._file.flush()


# ---- the byte stream of one connection -------------------------------------------

class Stream:
    """The connection's bytes: plain socket, or TLS over memory BIOs once
    the handshake that came inside PRELOGIN packets is done."""

    def __init__(self, sock):
        self.sock = sock
        self.raw = bytearray()  # received, not yet consumed, plain bytes
        self.tls = None
        self._in = None
        self._out = None
        self.plain = bytearray()  # decrypted, not yet consumed

    def _recv(self):
        try:
            data = self.sock.recv(65536)
        except OSError as e:
            raise PeerClosed(str(e))
        if not data:
            raise PeerClosed("client closed the connection")
        return data

    def read_exact(self, n):
        if self.tls is None:
            while len(self.raw) < n:
                self.raw += self._recv()
            data = bytes(self.raw[:n])
            del self.raw[:n]
            return data
        while len(self.plain) < n:
            try:
                self.plain += self.tls.read(65536)
            except ssl.SSLWantReadError:
                self._in.write(self._recv())
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                raise PeerClosed("client closed the TLS session")
            except ssl.SSLError as e:
                raise PeerClosed("TLS error: %s" % e)
        data = bytes(self.plain[:n])
        del self.plain[:n]
        return data

    def write(self, data):
        try:
            if self.tls is None:
                self.sock.sendall(data)
                return
            self.tls.write(data)
            self.sock.sendall(self._out.read())
        except OSError as e:
            raise PeerClosed(str(e))

    def start_tls(self, tls, incoming, outgoing):
        self.tls, self._in, self._out = tls, incoming, outgoing
        # Anything the client sent after its last handshake packet is TLS.
        if self.raw:
            incoming.write(bytes(self.raw))
            self.raw.clear()

    def stop_tls(self):
        """Back to plain bytes (ENCRYPT_OFF: only LOGIN7 went through TLS)."""
        self.tls = self._in = self._out = None
        self.plain.clear()


# ---- packets -------------------------------------------------------------------

class Packets:
    def __init__(self, stream, spid):
        self.stream = stream
        self.spid = spid
        self.size = DEFAULT_PACKET
        self._packet_id = 0

    def read_packet(self):
        header = self.stream.read_exact(8)
        ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        if length < 8 or length > MAX_PACKET + 8:
            raise PeerClosed("bad packet length %d" % length)
        body = self.stream.read_exact(length - 8)
        return ptype, status, body

    def read_message(self):
        """Packets up to the one marked end-of-message: (type, payload).
        last_ignored tells whether that packet also had the ignore bit: the
        sender withdrew the message."""
        self.last_ignored = False
        ptype, status, payload = self.read_packet()
        parts = [payload]
        while not status & STATUS_EOM:
            next_type, status, payload = self.read_packet()
            if next_type == PT_ATTENTION:
                return PT_ATTENTION, b""
            parts.append(payload)
        self.last_ignored = bool(status & STATUS_IGNORE)
        return ptype, b"".join(parts)

    def write_packet(self, ptype, payload, last):
        self._packet_id = (self._packet_id + 1) % 256
        header = struct.pack(">BBHHBB", ptype, STATUS_EOM if last else 0, len(payload) + 8,
                             self.spid, self._packet_id, 0)
        self.stream.write(header + payload)

    def send_message(self, ptype, payload):
        chunk = self.size - 8
        for i in range(0, max(len(payload), 1), chunk):
            part = payload[i:i + chunk]
            self.write_packet(ptype, part, i + chunk >= len(payload))


class Reply:
    """A tabular reply written as packets fill up, so that a long result
    streams, and so that a result can be cut off in the middle."""

    def __init__(self, packets):
        self.packets = packets
        self.buf = bytearray()

    def add(self, data):
        self.buf += data
        chunk = self.packets.size - 8
        while len(self.buf) > chunk:
            self.packets.write_packet(PT_REPLY, bytes(self.buf[:chunk]), False)
            del self.buf[:chunk]

    def finish(self):
        self.packets.write_packet(PT_REPLY, bytes(self.buf), True)
        self.buf.clear()

    def cut(self):
        """Sends what is buffered without end-of-message, for a reply that
        is then abandoned."""
        if self.buf:
            self.packets.write_packet(PT_REPLY, bytes(self.buf), False)
            self.buf.clear()


# ---- token encoding --------------------------------------------------------------

def b_varchar(text):
    data = text.encode("utf-16-le")
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def token_envchange(kind, new, old):
    if kind == ENVCHANGE_SQL_COLLATION:
        body = bytes([kind, len(new)]) + new + bytes([len(old)]) + old
    else:
        body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return bytes([TOKEN_ENVCHANGE]) + struct.pack("<H", len(body)) + body


def token_message(token, number, message, severity, state, line=1):
    body = (struct.pack("<iBB", number, state, severity) + us_varchar(message)
            + b_varchar(SERVER_NAME) + b_varchar("") + struct.pack("<i", line))
    return bytes([token]) + struct.pack("<H", len(body)) + body


def token_done(status, curcmd, count):
    return bytes([TOKEN_DONE]) + struct.pack("<HHQ", status, curcmd, count or 0)


def token_colmetadata(columns):
    out = bytearray([TOKEN_COLMETADATA]) + struct.pack("<H", len(columns))
    for col in columns:
        # Flags: fNullable, and usUpdateable "unknown" as real servers send
        # for result columns; an identity column has fIdentity and is
        # read-only.
        flags = (0x0001 if col.nullable else 0) | (0x0010 if col.identity else 0x0008)
        out += struct.pack("<IH", 0, flags)
        out += col.sql_type.type_info(col.nullable)
        if col.sql_type.has_table_name():
            parts = list(col.table) if col.table else []
            out += bytes([len(parts)]) + b"".join(us_varchar(p) for p in parts)
        out += b_varchar(col.name)
    return bytes(out)


def encode_row(columns, row, row_format):
    values = [col.sql_type.encode(v, col.nullable) for col, v in zip(columns, row)]
    nulls = [v is None for v in row]
    bitmap_len = (len(columns) + 7) // 8
    use_nbc = row_format == "nbcrow"
    if row_format == "auto" and any(nulls):
        # A server picks NBCROW when the bitmap costs less than the NULLs.
        saved = sum(len(v) for v, n in zip(values, nulls) if n)
        use_nbc = saved > bitmap_len
    if not use_nbc:
        return bytes([TOKEN_ROW]) + b"".join(values)
    bitmap = bytearray(bitmap_len)
    for i, is_null in enumerate(nulls):
        if is_null:
            bitmap[i // 8] |= 1 << (i % 8)
    return bytes([TOKEN_NBCROW]) + bytes(bitmap) + b"".join(
        v for v, n in zip(values, nulls) if not n)


# ---- LOGIN7 --------------------------------------------------------------------

def deobfuscate_password(data):
    """LOGIN7 passwords: every byte had its nibbles swapped and was XORed
    with 0xA5 (MS-TDS 2.2.6.4)."""
    out = bytearray()
    for b in data:
        b ^= 0xA5
        out.append(((b & 0x0F) << 4) | (b >> 4))
    return bytes(out).decode("utf-16-le", errors="replace")


def parse_login7(payload):
    if len(payload) < 94:
        raise ValueError("LOGIN7 shorter than its fixed part")
    (length, tds_version, packet_size, _prog_ver, _pid, _conn_id,
     flags1, flags2, type_flags, flags3, _tz, _lcid) = struct.unpack("<IIIIIIBBBBiI", payload[:36])

    def field(index, secret=False):
        off, count = struct.unpack("<HH", payload[36 + 4 * index:40 + 4 * index])
        raw = payload[off:off + 2 * count]
        return deobfuscate_password(raw) if secret else raw.decode("utf-16-le", errors="replace")

    login = {
        "tds_version": tds_version,
        "packet_size": packet_size,
        "hostname": field(0),
        "user": field(1),
        "password": field(2, secret=True),
        "app": field(3),
        "server": field(4),
        "library": field(6),
        "language": field(7),
        "database": field(8),
        "integrated": bool(flags2 & 0x80),
        "read_only_intent": bool(type_flags & 0x20),
        "features": [],
    }
    if flags3 & 0x10:
        # fExtension: the "Extension" slot holds the offset of a DWORD that
        # points to the feature list.
        off, count = struct.unpack("<HH", payload[56:60])
        if count >= 4 and off + 4 <= len(payload):
            pos = struct.unpack("<I", payload[off:off + 4])[0]
            while pos < len(payload) and payload[pos] != 0xFF:
                feature = payload[pos]
                flen = struct.unpack("<I", payload[pos + 1:pos + 5])[0]
                login["features"].append(feature)
                pos += 5 + flen
    return login


# ---- one client connection ---------------------------------------------------------

class Connection:
    ids = iter(range(1, 1 << 30))
    ids_lock = threading.Lock()

    def __init__(self, server, sock):
        self.server = server
        self.opts = server.opts
        self.log = server.request_log
        with self.ids_lock:
            self.id = next(self.ids)
        self.sock = sock
        self.stream = Stream(sock)
        self.packets = Packets(self.stream, 50 + self.id)
        self.session = None
        self.encryption = "none"  # none, login, full

    def note(self, event, **fields):
        self.log.write(conn=self.id, event=event, **fields)

    def run(self):
        try:
            self.prelogin()
            self.login()
            self.serve()
        except PeerClosed as e:
            self.note("closed", reason=str(e))
        except Exception as e:  # a fault of the peer itself: say so loudly
            traceback.print_exc()
            self.note("closed", reason="peer fault: %r" % e)
        finally:
            if self.session:
                self.session.close()
            try:
                self.sock.close()
            except OSError:
                pass

    # -- PRELOGIN -------------------------------------------------------------------

    def prelogin(self):
        ptype, payload = self.packets.read_message()
        if ptype != PT_PRELOGIN:
            self.note("unexpected", packet_type=ptype, expected="PRELOGIN")
            raise PeerClosed("first message is not PRELOGIN")
        options = {}
        pos = 0
        while pos < len(payload) and payload[pos] != PL_TERMINATOR:
            token, off, length = struct.unpack(">BHH", payload[pos:pos + 5])
            options[token] = payload[off:off + length]
            pos += 5
        client = options.get(PL_ENCRYPTION, b"\x00")[:1]
        client = client[0] & 0x0F if client else ENCRYPT_OFF
        answer = self.encryption_answer(client)
        instance = options.get(PL_INSTOPT, b"").rstrip(b"\x00").decode("latin-1")
        self.note("prelogin", client_encryption=ENCRYPT_NAMES.get(client, client),
                  answer=ENCRYPT_NAMES[answer], instance=instance)
        if self.opts.hang_on_prelogin:
            self.idle_forever()
        major, minor, build = SERVER_VERSION
        body = [(PL_VERSION, struct.pack(">BBHH", major, minor, build, 0)),
                (PL_ENCRYPTION, bytes([answer])),
                (PL_INSTOPT, b"\x00"),
                (PL_THREADID, b""),
                (PL_MARS, b"\x00")]
        header_len = 5 * len(body) + 1
        head, data = bytearray(), bytearray()
        for token, value in body:
            head += struct.pack(">BHH", token, header_len + len(data), len(value))
            data += value
        self.packets.send_message(PT_REPLY, bytes(head) + bytes([PL_TERMINATOR]) + bytes(data))
        self.client_encryption, self.answer = client, answer
        if client == ENCRYPT_NOT_SUP and answer == ENCRYPT_REQ:
            raise PeerClosed("client cannot encrypt and encryption is required")

    def encryption_answer(self, client):
        """What a server with the configured policy answers (MS-TDS 2.2.6.5):
        on = encrypts when asked; req = insists; off = offers only the login
        (ENCRYPT_OFF even to a client that asked for ON); not_sup = never."""
        mode = self.opts.encryption
        if mode == "not_sup":
            return ENCRYPT_NOT_SUP
        if client == ENCRYPT_NOT_SUP:
            return ENCRYPT_REQ if mode == "req" else ENCRYPT_NOT_SUP
        if mode == "off":
            return ENCRYPT_OFF
        if client in (ENCRYPT_ON, ENCRYPT_REQ):
            return ENCRYPT_ON
        return ENCRYPT_REQ if mode == "req" else ENCRYPT_OFF

    def handshake(self):
        """The TLS handshake, every flight carried in PRELOGIN packets."""
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.server.tls_context.wrap_bio(incoming, outgoing, server_side=True)
        while True:
            done = False
            try:
                tls.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                pass
            except ssl.SSLError as e:
                self.note("tls", ok=False, error=str(e))
                pending = outgoing.read()
                if pending:  # the alert that tells the client why
                    self.packets.send_message(PT_PRELOGIN, pending)
                raise PeerClosed("TLS handshake failed: %s" % e)
            pending = outgoing.read()
            if pending:
                self.packets.send_message(PT_PRELOGIN, pending)
            if done:
                break
            ptype, payload = self.packets.read_message()
            if ptype != PT_PRELOGIN:
                self.note("tls", ok=False, error="packet type %d during the handshake" % ptype)
                raise PeerClosed("handshake interrupted")
            incoming.write(payload)
        self.note("tls", ok=True, version=tls.version(), cipher=tls.cipher()[0])
        self.stream.start_tls(tls, incoming, outgoing)

    # -- LOGIN7 ------------------------------------------------------------------------

    def login(self):
        full = self.answer in (ENCRYPT_ON, ENCRYPT_REQ)
        may_tls = self.answer != ENCRYPT_NOT_SUP
        # A client starts the handshake with a PRELOGIN packet; a LOGIN7
        # packet instead means it chose to log in without TLS.
        peek = self.stream.read_exact(1)
        self.stream.raw[0:0] = peek
        if peek[0] == PT_PRELOGIN and may_tls:
            self.handshake()
            self.encryption = "full" if full else "login"
        elif full:
            self.note("login", ok=False, error="client sent its login without TLS after agreeing to encrypt")
            raise PeerClosed("login without TLS")
        ptype, payload = self.packets.read_message()
        if ptype != PT_LOGIN7:
            self.note("unexpected", packet_type=ptype, expected="LOGIN7")
            raise PeerClosed("expected LOGIN7")
        if self.encryption == "login":
            self.stream.stop_tls()
        try:
            login = parse_login7(payload)
        except (ValueError, struct.error) as e:
            self.note("login", ok=False, error="malformed LOGIN7: %s" % e)
            raise PeerClosed("malformed LOGIN7")
        self.packets.size = min(max(login["packet_size"] or DEFAULT_PACKET, MIN_PACKET), MAX_PACKET)
        version = login["tds_version"]
        entry = {"user": login["user"], "database": login["database"], "app": login["app"],
                 "server_name": login["server"], "library": login["library"],
                 "tds_version": "%08X" % version, "packet_size": self.packets.size,
                 "encryption": self.encryption, "integrated": login["integrated"],
                 "features": login["features"]}
        reply = Reply(self.packets)
        failure = None
        if login["integrated"]:
            failure = (18452, "Login failed. The login is from an untrusted domain and cannot be used "
                              "with Integrated authentication.")
        elif self.opts.logins.get(login["user"]) != login["password"]:
            failure = (18456, "Login failed for user '%s'." % login["user"])
        elif login["database"] and login["database"].lower() != self.server.catalog.database.lower():
            reply.add(token_message(TOKEN_ERROR, 4060, 'Cannot open database "%s" requested by the login. '
                                    "The login failed." % login["database"], 11, 1))
            failure = (18456, "Login failed for user '%s'." % login["user"])
        elif version < TDS_73A:
            failure = (18456, "Login failed for user '%s'. This test peer speaks TDS 7.3 and later."
                       % login["user"])
        if failure:
            reply.add(token_message(TOKEN_ERROR, failure[0], failure[1], 14, 1))
            reply.add(token_done(DONE_ERROR, 0, 0))
            # Logged before the answer, so that a test that has the answer
            # finds the entry.
            self.note("login", ok=False, error=failure[1], **entry)
            reply.finish()
            raise PeerClosed("login refused")
        self.session = stm.Session(self.server.catalog)
        db = self.session.database
        reply.add(token_envchange(stm.EnvChange.DATABASE, db, "master"))
        reply.add(token_message(TOKEN_INFO, 5701, "Changed database context to '%s'." % db, 0, 2))
        reply.add(token_envchange(ENVCHANGE_SQL_COLLATION, SERVER_COLLATION, b""))
        reply.add(token_envchange(stm.EnvChange.LANGUAGE, "us_english", ""))
        reply.add(token_message(TOKEN_INFO, 5703, "Changed language setting to us_english.", 0, 1))
        agreed = min(version, TDS_74)
        major, minor, build = SERVER_VERSION
        ack = (bytes([1]) + struct.pack(">I", agreed) + b_varchar(PROG_NAME)
               + struct.pack(">BBH", major, minor, build))
        reply.add(bytes([TOKEN_LOGINACK]) + struct.pack("<H", len(ack)) + ack)
        if login["features"]:
            # Acknowledges none of the requested features: the client then
            # uses none of them.
            reply.add(bytes([TOKEN_FEATUREEXTACK, 0xFF]))
        reply.add(token_envchange(stm.EnvChange.PACKET_SIZE, str(self.packets.size), str(DEFAULT_PACKET)))
        reply.add(token_done(DONE_FINAL, 0, 0))
        self.note("login", ok=True, **entry)
        reply.finish()

    # -- requests after the login ---------------------------------------------------------

    def serve(self):
        handlers = {
            PT_SQL_BATCH: self.sql_batch,
            PT_ATTENTION: self.attention,
            PT_RPC: self.unsupported("RPC request"),
            PT_BULK_LOAD: self.bulk_load,
            PT_TRANSACTION_MANAGER: self.unsupported("transaction manager request"),
        }
        while True:
            ptype, payload = self.packets.read_message()
            if self.packets.last_ignored:
                # Withdrawn by the client: nothing is done and nothing is
                # answered; a load it belonged to is over.
                self.note("ignored", packet_type=ptype, size=len(payload))
                self.session.bulk = None
                continue
            handler = handlers.get(ptype)
            if handler is None:
                self.note("unexpected", packet_type=ptype)
                raise PeerClosed("unexpected packet type %d" % ptype)
            handler(payload)

    def attention(self, payload):
        self.note("attention")
        self.session.bulk = None
        reply = Reply(self.packets)
        reply.add(token_done(DONE_ATTN, 0, 0))
        reply.finish()

    def unsupported(self, what):
        def answer(payload):
            self.note("unsupported", request=what, size=len(payload))
            reply = Reply(self.packets)
            reply.add(token_message(TOKEN_ERROR, stm.NOT_IMPLEMENTED,
                                    "The TDS test peer does not implement this request: %s" % what, 16, 1))
            reply.add(token_done(DONE_ERROR, 0, 0))
            reply.finish()
        return answer

    def bulk_load(self, payload):
        if self.opts.close_on_bulk:
            self.note("fault", fault="close-on-bulk", size=len(payload))
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            raise PeerClosed("closed instead of answering a bulk load")
        reply = Reply(self.packets)
        try:
            count, fields = tds_bulk.load_rows(self.session, payload)
        except stm.StatementError as e:
            self.note("bulk_load", ok=False, size=len(payload), number=e.number, error=e.message)
            reply.add(token_message(TOKEN_ERROR, e.number, e.message, e.severity, e.state))
            reply.add(token_done(DONE_ERROR, 0, 0))
            reply.finish()
            return
        self.note("bulk_load", ok=True, size=len(payload), **fields)
        reply.add(token_done(DONE_COUNT, tds_bulk.CURCMD_INSERT_BULK, count))
        reply.finish()

    def sql_batch(self, payload):
        # ALL_HEADERS (TDS 7.2+): total length, then headers; the transaction
        # descriptor header (type 2) is kept for later use.
        headers = {}
        text_start = 0
        if len(payload) >= 4:
            total = struct.unpack("<I", payload[:4])[0]
            if 4 <= total <= len(payload):
                pos = 4
                while pos + 6 <= total:
                    hlen, htype = struct.unpack("<IH", payload[pos:pos + 6])
                    if hlen < 6:
                        break
                    headers[htype] = payload[pos + 6:pos + hlen]
                    pos += hlen
                text_start = total
        sql = payload[text_start:].decode("utf-16-le", errors="replace")
        self.note("batch", sql=sql, encrypted=self.stream.tls is not None)
        if self.session.bulk is not None:
            # INSERT BULK was answered: the stream had to come next.
            self.session.bulk = None
            reply = Reply(self.packets)
            reply.add(token_message(TOKEN_ERROR, 4022, "Bulk load data was expected but not sent. The "
                                    "batch will be terminated.", 16, 1))
            reply.add(token_done(DONE_ERROR, 0, 0))
            reply.finish()
            return
        if self.opts.hang_on_batch and re.search(self.opts.hang_pattern, sql, re.S | re.I):
            self.idle_forever()
        self.answer_batch(sql)

    def answer_batch(self, sql):
        reply = Reply(self.packets)
        pending = None  # a statement's DONE waits until it is known whether more follows
        last_rows = None

        def flush():
            nonlocal pending
            if pending is not None:
                reply.add(token_done(pending[0] | DONE_MORE, pending[1], pending[2]))
                pending = None
        try:
            for event in self.session.execute_batch(sql):
                flush()
                if isinstance(event, stm.ResultSet):
                    last_rows = self.send_result(reply, event)
                elif isinstance(event, stm.Done):
                    count = event.count if event.count is not None else last_rows
                    status = DONE_COUNT if count is not None and not self.session.options.get("nocount") else 0
                    pending, last_rows = (status, event.curcmd, count), None
                elif isinstance(event, stm.Info):
                    reply.add(token_message(TOKEN_INFO, event.number, event.message, event.severity,
                                            event.state))
                elif isinstance(event, stm.EnvChange):
                    reply.add(token_envchange(event.kind, event.new, event.old))
        except (stm.StatementError, FixtureError) as e:
            flush()
            if isinstance(e, FixtureError):
                e = stm.StatementError(stm.NOT_IMPLEMENTED, "The TDS test peer cannot send a value: %s" % e)
            reply.add(token_message(TOKEN_ERROR, e.number, e.message, e.severity, e.state))
            reply.add(token_done(DONE_ERROR, 0, 0))
            self.note("batch_error", number=e.number, message=e.message)
            reply.finish()
            return
        status, curcmd, count = pending if pending else (DONE_FINAL, 0, 0)
        reply.add(token_done(status, curcmd, count))
        reply.finish()

    def send_result(self, reply, result):
        reply.add(token_colmetadata(result.columns))
        sent = 0
        for row in result.rows:
            if self.opts.close_mid_result and sent >= self.opts.close_after_rows:
                reply.cut()
                self.note("fault", fault="close-mid-result", rows_sent=sent)
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                raise PeerClosed("closed in the middle of a result")
            reply.add(encode_row(result.columns, row, self.opts.row_format))
            sent += 1
        return sent

    def idle_forever(self):
        """Reads and logs whatever comes, answers nothing, until the client goes."""
        self.note("fault", fault="hang")
        while True:
            ptype, payload = self.packets.read_message()
            self.note("ignored", packet_type=ptype, size=len(payload))


# ---- SQL Server Browser (MC-SQLR) ------------------------------------------------------

CLNT_BCAST_EX = 0x02
CLNT_UCAST_EX = 0x03
CLNT_UCAST_INST = 0x04
SVR_RESP = 0x05


def browser_reply(instance, tcp_port):
    text = "ServerName;%s;InstanceName;%s;IsClustered;No;Version;%d.%d.%d.0;tcp;%d;;" % (
        SERVER_NAME, instance, SERVER_VERSION[0], SERVER_VERSION[1], SERVER_VERSION[2], tcp_port)
    data = text.encode("ascii")
    return bytes([SVR_RESP]) + struct.pack("<H", len(data)) + data


def run_browser(sock, opts, tcp_port, log):
    while True:
        try:
            data, addr = sock.recvfrom(4096)
        except OSError:
            return
        if not data:
            continue
        kind = data[0]
        name = data[1:].split(b"\x00")[0].decode("latin-1", errors="replace")
        log.write(event="browser", request=kind, instance=name, mode=opts.browser_mode)
        if opts.browser_mode == "silent":
            continue
        if opts.browser_mode == "garbage":
            sock.sendto(b"\xffthis is not a browser reply\x00\x01\x02", addr)
            continue
        if kind in (CLNT_BCAST_EX, CLNT_UCAST_EX):
            sock.sendto(browser_reply(opts.instance, tcp_port), addr)
        elif kind == CLNT_UCAST_INST and name.strip().lower() == opts.instance.lower():
            sock.sendto(browser_reply(opts.instance, tcp_port), addr)
        # A real browser stays silent for an instance it does not know.


# ---- start-up -------------------------------------------------------------------------

class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def loopback(text):
    addr = ipaddress.ip_address(text)
    if not addr.is_loopback or addr.version != 4:
        raise argparse.ArgumentTypeError("only 127.0.0.0/8 addresses are allowed")
    return text


def login_pair(text):
    user, sep, password = text.partition(":")
    if not sep or not user:
        raise argparse.ArgumentTypeError("logins are written USER:PASSWORD")
    return user, password


def parse_args(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description="SQL Server (TDS 7.4) test peer")
    p.add_argument("--port", type=int, default=0, help="TCP port; 0 picks a free one")
    p.add_argument("--bind", type=loopback, default="127.0.0.1", help="loopback address to listen on")
    p.add_argument("--log", help="append one JSON line per request to this file")
    p.add_argument("--encryption", choices=["on", "req", "off", "not_sup"], default="on",
                   help="on: encrypt when the client asks; req: insist; off: encrypt the login only; "
                        "not_sup: refuse encryption")
    p.add_argument("--cert", help="PEM certificate chain for TLS")
    p.add_argument("--key", help="PEM private key for TLS")
    p.add_argument("--login", action="append", type=login_pair, dest="login_list",
                   help="USER:PASSWORD accepted as a SQL login (repeatable); default dv_test:dv_test_pw")
    p.add_argument("--database", default="dv_test", help="name of the peer's one database")
    p.add_argument("--catalog", action="append", default=[],
                   help="extra catalog file of tables to serve (repeatable)")
    p.add_argument("--no-default-catalog", action="store_true",
                   help="leave out the fixture tables of tests/fixtures/tds/catalog.json")
    p.add_argument("--row-format", choices=["auto", "row", "nbcrow"], default="auto")
    p.add_argument("--hang-on-prelogin", action="store_true", help="accept, read PRELOGIN, never answer")
    p.add_argument("--hang-on-batch", action="store_true", help="never answer a batch (see --hang-pattern)")
    p.add_argument("--hang-pattern", default="", help="regular expression: hang only on batches matching it")
    p.add_argument("--close-mid-result", action="store_true",
                   help="close the connection in the middle of a result set")
    p.add_argument("--close-after-rows", type=int, default=1, help="rows sent before closing (default 1)")
    p.add_argument("--close-on-bulk", action="store_true",
                   help="close the connection once a bulk load message has come in, unanswered")
    p.add_argument("--browser", type=int, metavar="PORT",
                   help="also answer SQL Server Browser lookups on this UDP port (0: a free one)")
    p.add_argument("--browser-mode", choices=["correct", "silent", "garbage"], default="correct")
    p.add_argument("--instance", default="SQLEXPRESS", help="instance name the browser reports")
    opts = p.parse_args(argv)
    opts.logins = dict(opts.login_list or [("dv_test", "dv_test_pw")])
    if opts.encryption != "not_sup" and not (opts.cert and opts.key):
        p.error("--encryption %s needs --cert and --key" % opts.encryption)
    opts.catalog_files = ([] if opts.no_default_catalog
                          else [os.path.join(here, "..", "fixtures", "tds", "catalog.json")]) + opts.catalog
    return opts


def main(argv):
    opts = parse_args(argv)
    try:
        catalog = stm.load_catalog(opts.database, [stm.read_catalog_file(f) for f in opts.catalog_files])
    except (OSError, ValueError) as e:
        print("tds_server: cannot load the catalog: %s" % e, file=sys.stderr)
        return 2
    tls_context = None
    if opts.encryption != "not_sup":
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        # TLS 1.2 only, as SQL Server does when TLS rides inside PRELOGIN
        # packets (TLS 1.3 comes with TDS 8 only); a client whose TLS 1.3
        # flight ends without a read of ours would never flush its Finished.
        tls_context.minimum_version = ssl.TLSVersion.TLSv1_2
        tls_context.maximum_version = ssl.TLSVersion.TLSv1_2
        tls_context.load_cert_chain(opts.cert, opts.key)
        # No TLS 1.3 session tickets: they would follow the handshake outside
        # the PRELOGIN framing that the client still expects.
        tls_context.num_tickets = 0
    request_log = RequestLog(opts.log)

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            Connection(self.server, self.request).run()

    server = Server((opts.bind, opts.port), Handler)
    server.opts, server.catalog, server.tls_context, server.request_log = opts, catalog, tls_context, request_log
    port = server.server_address[1]
    print("LISTENING %d" % port, flush=True)
    if opts.browser is not None:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((opts.bind, opts.browser))
        print("BROWSER %d" % udp.getsockname()[1], flush=True)
        threading.Thread(target=run_browser, args=(udp, opts, port, request_log), daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

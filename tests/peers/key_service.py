#!/usr/bin/python3
"""Stand-in for the organisation's key service, for tests on loopback only.

Speaks the three POST requests of the key service:
  /api/kms/generate-data-key     -> {"keyId", "plaintextKey", "encryptedKey"}
  /api/kms/decrypt-data-key      {"encryptedKey"} -> {"plaintextKey"}
  /api/kms/pseudonymisation-key  -> {"key"}

Every request needs "Authorization: Bearer <token>" (a non-empty token, or one
of --token when given) and a "client-id" header naming a known client (any
non-empty name unless --client restricts them). Each client has its own
wrapping key and pseudonymisation key, both derived from --master-key, so a
data key wrapped for one client does not unwrap for another (400).

Wrapped key layout (base64): 16-byte nonce | key XOR keystream | 16-byte tag,
keystream and tag from HMAC-SHA-256 under the client's wrapping key.

Faults (--fault [generate|decrypt|pseudonymisation=]KIND, repeatable; without
a request name the fault applies to all three):
  401, 403 (body from --fault-body), 404, 500 -> that status
  malformed-json   200 with a body that is not JSON
  missing-field    200 without the first required key
  bad-base64       200 whose key text is not base64
  short-key        data key of 16 bytes, pseudonymisation key of 31 bytes
  long-key         data key of 48 bytes, pseudonymisation key of 33 bytes
  redirect         307 to the same path (a client must not follow it)
  hang             read the request, never answer

Writes "LISTENING <port>" first; logs one JSON line per request to --log:
{"method", "path", "headers" (lower-case names), "body", "status"}.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATHS = {
    "/api/kms/generate-data-key": "generate",
    "/api/kms/decrypt-data-key": "decrypt",
    "/api/kms/pseudonymisation-key": "pseudonymisation",
}
FAULT_KINDS = {
    "401", "403", "404", "500", "malformed-json", "missing-field",
    "bad-base64", "short-key", "long-key", "redirect", "hang",
}
DEFAULT_MASTER_KEY = "peer-master-key-for-tests-only"


def b64(data):
    return base64.b64encode(data).decode("ascii")


class KeyStore:
    def __init__(self, master_key):
        self.master = master_key.encode("utf-8")

    def _derive(self, purpose, client):
        return hmac.new(self.master, (purpose + ":" + client).encode("utf-8"), hashlib.sha256).digest()

    def key_id(self, client):
        return "peer-kms-key/" + client

    def pseudonymisation_key(self, client):
        return self._derive("pseudonymisation", client)

    def _stream(self, client, nonce, length):
        wrapping = self._derive("wrap", client)
        out = b""
        counter = 0
        while len(out) < length:
            out += hmac.new(wrapping, nonce + counter.to_bytes(4, "big"), hashlib.sha256).digest()
            counter += 1
        return out[:length]

    def _tag(self, client, body):
        return hmac.new(self._derive("tag", client), body, hashlib.sha256).digest()[:16]

    def wrap(self, client, key):
        nonce = os.urandom(16)
        body = nonce + bytes(a ^ b for a, b in zip(key, self._stream(client, nonce, len(key))))
        return body + self._tag(client, body)

    def unwrap(self, client, wrapped):
        if len(wrapped) < 32:
            return None
        body, tag = wrapped[:-16], wrapped[-16:]
        if not hmac.compare_digest(tag, self._tag(client, body)):
            return None
        nonce, sealed = body[:16], body[16:]
        return bytes(a ^ b for a, b in zip(sealed, self._stream(client, nonce, len(sealed))))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KeyServicePeer/1"

    def log_message(self, fmt, *args):  # quiet: the JSON log is the record
        pass

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def raw_path(self):
        # http.server folds a leading "//" into "/"; the log and the routing
        # use the path exactly as the client sent it.
        parts = self.requestline.split(" ")
        return parts[1] if len(parts) >= 2 else self.path

    def _log(self, body, status):
        cfg = self.server.cfg
        if not cfg.log:
            return
        entry = {
            "method": self.command,
            "path": self.raw_path(),
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
            "status": status,
        }
        with self.server.log_lock:
            with open(cfg.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def _send(self, status, body, content_type="application/json", raw_body=b""):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self._log(raw_body, status)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _json(self, status, obj, raw_body):
        self._send(status, json.dumps(obj), raw_body=raw_body)

    def _handle(self):
        cfg = self.server.cfg
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        name = PATHS.get(self.raw_path())
        if self.command != "POST" or name is None:
            return self._json(404, {"error": "Not found"}, raw)

        fault = cfg.faults.get(name) or cfg.faults.get("*")
        if fault == "hang":
            self._log(raw, None)
            time.sleep(cfg.hang_seconds)
            self.close_connection = True
            return
        if fault == "redirect":
            self._log(raw, 307)
            self.send_response(307)
            self.send_header("Location", self.raw_path())
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if fault in ("401", "403", "404", "500"):
            status = int(fault)
            if status == 403:
                return self._send(403, cfg.fault_body, "text/plain; charset=utf-8", raw)
            return self._json(status, {"error": "fault " + fault}, raw)

        auth = self.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        if not token or (cfg.tokens and token not in cfg.tokens):
            return self._json(401, {"error": "Unauthorized"}, raw)
        client = self.headers.get("client-id")
        if client is None or client == "":
            return self._json(400, {"error": "client-id header required"}, raw)
        if cfg.clients and client not in cfg.clients:
            return self._json(404, {"error": "No key for client " + client}, raw)

        store = self.server.store
        if fault == "malformed-json":
            return self._send(200, '{"keyId": "x", "plaintextKey": ', raw_body=raw)

        if name == "generate":
            size = {"short-key": 16, "long-key": 48}.get(fault, 32)
            key = os.urandom(size)
            reply = {
                "keyId": store.key_id(client),
                "plaintextKey": b64(key),
                "encryptedKey": b64(store.wrap(client, key)),
            }
            if fault == "bad-base64":
                reply["plaintextKey"] = "not*base64"
            if fault == "missing-field":
                del reply["keyId"]
            return self._json(200, reply, raw)

        if name == "decrypt":
            try:
                wrapped_text = json.loads(raw.decode("utf-8"))["encryptedKey"]
                wrapped = base64.b64decode(wrapped_text, validate=True)
            except (ValueError, KeyError, TypeError):
                return self._json(400, {"error": "Invalid request"}, raw)
            key = store.unwrap(client, wrapped)
            if key is None:
                return self._json(400, {"error": "Unable to decrypt data key"}, raw)
            if fault == "short-key":
                key = key[:16]
            elif fault == "long-key":
                key = key + bytes(16)
            reply = {"plaintextKey": b64(key)}
            if fault == "bad-base64":
                reply["plaintextKey"] = "not*base64"
            if fault == "missing-field":
                reply = {"plaintext": reply["plaintextKey"]}
            return self._json(200, reply, raw)

        key = store.pseudonymisation_key(client)
        if fault == "short-key":
            key = key[:31]
        elif fault == "long-key":
            key = key + b"\x00"
        reply = {"key": b64(key)}
        if fault == "bad-base64":
            reply["key"] = "not*base64"
        if fault == "missing-field":
            reply = {}
        return self._json(200, reply, raw)


def parse_faults(values):
    faults = {}
    for value in values:
        target, _, kind = value.rpartition("=")
        target = target or "*"
        if kind not in FAULT_KINDS or (target != "*" and target not in PATHS.values()):
            raise SystemExit("unknown fault: " + value)
        faults[target] = kind
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--master-key", default=DEFAULT_MASTER_KEY)
    parser.add_argument("--token", action="append", default=[])
    parser.add_argument("--client", action="append", default=[])
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--fault-body", default="Client not permitted")
    parser.add_argument("--hang-seconds", type=float, default=600.0)
    cfg = parser.parse_args()
    cfg.faults = parse_faults(cfg.fault)
    cfg.tokens = set(cfg.token)
    cfg.clients = set(cfg.client)

    server = ThreadingHTTPServer(("127.0.0.1", cfg.port), Handler)
    server.daemon_threads = True
    server.cfg = cfg
    server.store = KeyStore(cfg.master_key)
    server.log_lock = threading.Lock()
    print("LISTENING %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Stand-in for the organisation's log intake, for tests on loopback only.

Accepts POST /api/logs with a JSON body {"events": [...]}, authorised in one
of two ways:
  bearer  "authorization: Bearer <token>", the token equal to --token
  hmac    "x-log-timestamp: <ms>" and "x-log-signature: <hex>", where the
          signature is the lowercase hex HMAC-SHA-256 keyed with --hmac-key
          over "<timestamp>.<body bytes>"; recomputed here with Python's hmac
A request with neither, or with a wrong token or signature, gets 401.

Faults:
  --status CODES  comma list; the Nth request is answered with the Nth code
                  (after the checks pass), later requests with 200
  --hang N        the first N requests are read and never answered
  --delay-ms MS   wait this long before answering each request

Writes "LISTENING <port>" first; logs one JSON line per request to --log:
{"method", "path", "headers" (lower-case names), "body", "auth" ("bearer",
"hmac" or "none"), "verified" (bool), "status" (null when hung),
"received_ms" (monotonic clock when the request was read, in milliseconds)}.
"""

import argparse
import hashlib
import hmac
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Intake:
    def __init__(self, args):
        self.token = args.token
        self.hmac_key = args.hmac_key
        self.statuses = [int(s) for s in args.status.split(",") if s] if args.status else []
        self.hang = args.hang
        self.delay = args.delay_ms / 1000.0
        self.count = 0
        self.lock = threading.Lock()
        self.log = open(args.log, "a", encoding="utf-8") if args.log else None

    def next_index(self):
        with self.lock:
            index = self.count
            self.count += 1
            return index

    def record(self, entry):
        if self.log is None:
            return
        with self.lock:
            self.log.write(json.dumps(entry, sort_keys=True) + "\n")
            self.log.flush()

    def check(self, headers, body):
        auth = headers.get("authorization")
        if auth is not None:
            ok = self.token is not None and hmac.compare_digest(
                auth.encode("utf-8"), ("Bearer " + self.token).encode("utf-8"))
            return "bearer", ok
        ts = headers.get("x-log-timestamp")
        sig = headers.get("x-log-signature")
        if ts is not None and sig is not None:
            if self.hmac_key is None or not ts.isdigit() or (len(ts) > 1 and ts[0] == "0"):
                return "hmac", False
            expected = hmac.new(self.hmac_key.encode("utf-8"), ts.encode("ascii") + b"." + body,
                                hashlib.sha256).hexdigest()
            return "hmac", hmac.compare_digest(expected, sig)
        return "none", False


def make_handler(intake):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def answer(self, status):
            payload = b'{"ok":true}' if 200 <= status < 300 else b'{"error":"refused"}'
            self.send_response(status)
            self.send_header("content-type", "application/json")
            self.send_header("content-length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        def do_POST(self):
            length = int(self.headers.get("content-length", "0"))
            body = self.rfile.read(length) if length > 0 else b""
            received_ms = int(time.monotonic() * 1000)
            headers = {k.lower(): v for k, v in self.headers.items()}
            index = intake.next_index()
            auth, verified = intake.check(headers, body)
            entry = {
                "method": "POST",
                "path": self.path,
                "headers": headers,
                "body": body.decode("utf-8", "replace"),
                "auth": auth,
                "verified": verified,
                "status": None,
                "received_ms": received_ms,
            }
            if index < intake.hang:
                intake.record(entry)
                while True:
                    time.sleep(3600)
            if intake.delay:
                time.sleep(intake.delay)
            if self.path != "/api/logs":
                status = 404
            elif not verified:
                status = 401
            elif index < len(intake.statuses):
                status = intake.statuses[index]
            else:
                status = 200
            entry["status"] = status
            intake.record(entry)
            self.answer(status)

        def do_GET(self):
            length = int(self.headers.get("content-length", "0"))
            if length > 0:
                self.rfile.read(length)
            intake.record({"method": "GET", "path": self.path, "status": 405})
            self.answer(405)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--token")
    parser.add_argument("--hmac-key")
    parser.add_argument("--status", default="")
    parser.add_argument("--hang", type=int, default=0)
    parser.add_argument("--delay-ms", type=int, default=0)
    args = parser.parse_args()

    intake = Intake(args)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(intake))
    server.daemon_threads = True
    print("LISTENING %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Stand-in for S3 multipart object storage, for tests on loopback only.

Requests (path "/{bucket}/{key...}", query names as S3 spells them):
  PUT  ?partNumber=N&uploadId=U&X-Peer-Signature=S  store part N of upload U;
       answers 200 with header ETag = MD5 hex of the body in double quotes
  GET  ?uploadId=U        the parts held: {"parts": [{"part_number", "etag",
                          "size"}]} in ascending part order
  POST ?uploadId=U        complete from {"parts": [{"part_number", "etag"}]}:
                          every named part must be held with that ETag (quotes
                          optional), numbers ascending; the parts are joined
                          in list order into --store/{bucket}/{key};
                          answers {"location": "http://.../{bucket}/{key}"}
  GET  (no uploadId)      the assembled object

Uploads are created implicitly by the first part or listing. When --secret is
given, a PUT must carry X-Peer-Signature = hex HMAC-SHA-256 of
"{bucket}/{key}|{uploadId}|{partNumber}" under the secret (403 otherwise), so
only addresses handed out by the upload service are accepted.

Faults (repeatable):
  --fault put=CODE        every part PUT answers CODE (after reading the body)
  --fault put@N=CODE      only the PUT of part N answers CODE
  --fault put=no-etag     200 without an ETag header
  --fault put=drop        read the body, close without answering
  --delay put=SECONDS     wait before answering each PUT

Writes "LISTENING <port>" first; logs one JSON line per request to --log:
{"method", "path", "query", "headers" (lower-case names), "size", "md5",
"status"}.
"""

import argparse
import hashlib
import hmac
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit


class Store:
    def __init__(self, root):
        self.root = root
        self.lock = threading.Lock()
        self.uploads = {}  # (path, upload id) -> {part number: (etag, bytes)}

    def parts(self, path, upload_id):
        return self.uploads.setdefault((path, upload_id), {})


def parse_rules(items):
    rules = {}
    for item in items or []:
        name, _, value = item.partition("=")
        rules[name] = value
    return rules


def make_handler(args, store, log_lock):
    faults = parse_rules(args.fault)
    delays = {k: float(v) for k, v in parse_rules(args.delay).items()}

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def write_log(self, entry):
            if not args.log:
                return
            with log_lock, open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def answer(self, status, body=b"", headers=None):
            self.send_response(status)
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return status

        def handle_any(self):
            split = urlsplit(self.path)
            path = unquote(split.path)
            query = {k: v[0] for k, v in parse_qs(split.query).items()}
            body = self.read_body()
            entry = {
                "method": self.command,
                "path": path,
                "query": query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "size": len(body),
                "md5": hashlib.md5(body).hexdigest(),
            }
            try:
                entry["status"] = self.route(path, query, body)
            except ConnectionError:
                entry["status"] = "dropped"
            self.write_log(entry)

        def route(self, path, query, body):
            upload_id = query.get("uploadId")
            if self.command == "PUT" and upload_id and "partNumber" in query:
                return self.put_part(path, upload_id, query, body)
            if self.command == "GET" and upload_id:
                with store.lock:
                    held = sorted(store.parts(path, upload_id).items())
                listing = [{"part_number": n, "etag": e, "size": len(d)} for n, (e, d) in held]
                return self.answer(200, json.dumps({"parts": listing}).encode())
            if self.command == "POST" and upload_id:
                return self.complete(path, upload_id, body)
            if self.command == "GET":
                target = os.path.join(store.root, path.lstrip("/"))
                if not os.path.isfile(target):
                    return self.answer(404, b"NoSuchKey")
                with open(target, "rb") as f:
                    return self.answer(200, f.read())
            return self.answer(400, b"unsupported request")

        def put_part(self, path, upload_id, query, body):
            number = query["partNumber"]
            if args.secret:
                message = f"{path.lstrip('/')}|{upload_id}|{number}".encode()
                want = hmac.new(args.secret.encode(), message, hashlib.sha256).hexdigest()
                if not hmac.compare_digest(want, query.get("X-Peer-Signature", "")):
                    return self.answer(403, b"SignatureDoesNotMatch")
            if "put" in delays:
                time.sleep(delays["put"])
            fault = faults.get(f"put@{number}", faults.get("put"))
            if fault == "drop":
                self.close_connection = True
                raise ConnectionError("dropped")
            if fault and fault.isdigit():
                return self.answer(int(fault), b"InternalError")
            etag = '"' + hashlib.md5(body).hexdigest() + '"'
            with store.lock:
                store.parts(path, upload_id)[int(number)] = (etag, body)
            if fault == "no-etag":
                return self.answer(200)
            return self.answer(200, headers={"ETag": etag})

        def complete(self, path, upload_id, body):
            try:
                listed = json.loads(body)["parts"]
            except (ValueError, KeyError, TypeError):
                return self.answer(400, b"MalformedXML")
            with store.lock:
                held = store.parts(path, upload_id)
                data = []
                last = 0
                for part in listed:
                    number = part.get("part_number")
                    etag = str(part.get("etag", "")).strip('"')
                    if number not in held or held[number][0].strip('"') != etag:
                        return self.answer(400, f"InvalidPart {number}".encode())
                    if number <= last:
                        return self.answer(400, b"InvalidPartOrder")
                    last = number
                    data.append(held[number][1])
                target = os.path.join(store.root, path.lstrip("/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    for chunk in data:
                        f.write(chunk)
                del store.uploads[(path, upload_id)]
            host, port = self.server.server_address[:2]
            location = f"http://{host}:{port}{path}"
            return self.answer(200, json.dumps({"location": location}).encode())

        do_GET = do_PUT = do_POST = handle_any

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--log")
    p.add_argument("--store", required=True, help="folder for assembled objects")
    p.add_argument("--secret", help="key of the presigned-address signatures")
    p.add_argument("--fault", action="append")
    p.add_argument("--delay", action="append")
    args = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), None)
    server.RequestHandlerClass = make_handler(args, Store(args.store), threading.Lock())
    print(f"LISTENING {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

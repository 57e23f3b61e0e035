#!/usr/bin/python3
"""Stand-in for the organisation's upload service, for tests on loopback only.

Requests (each needs "Authorization: Bearer <token>", the token being --token;
401 otherwise):
  POST /api/uploads/initiate        {"client_id", "filename", "total_size"}
       -> {"upload_id", "bucket_name", "object_key"}
  POST /api/uploads/{id}/part       {"part_number", "part_size"}
       -> {"upload_id", "part_number", "presigned_url"}; the address points
          at the S3 stand-in (--s3-url), signed with --secret
  POST /api/uploads/{id}/complete   {"upload_id", "object_key", "parts"}
       -> forwards the part list to the S3 stand-in, then
          {"location", "bucket_name", "object_key", "upload_id"};
          the stand-in's refusal is answered 502 {"error": ...}
  GET  /api/uploads/{id}/status     -> {"upload_id", "uploaded_parts":
          [{"part_number", "etag", "size"}]} as the S3 stand-in lists them
          (or as --status-parts gives them, a JSON list, when set)
An unknown upload id answers 404.

Faults (repeatable; STEP is initiate, part, complete or status):
  --fault STEP=CODE        answer CODE with --fault-body (default {"error":"..."})
  --fault STEP@N=CODE      only the N-th request of that step (from 1)
  --fault STEP=malformed   200 with a body that is not JSON
  --fault STEP=missing     200 without the reply's first required key
  --fault STEP=drop        read the request, close without answering
  --delay STEP=SECONDS     wait before answering

Writes "LISTENING <port>" first; logs one JSON line per request to --log:
{"method", "path", "headers" (lower-case names), "body" (parsed JSON or text),
"status"}.
"""

import argparse
import hashlib
import hmac
import http.client
import json
import re
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote, urlsplit

ROUTES = [
    ("POST", re.compile(r"^/api/uploads/initiate$"), "initiate"),
    ("POST", re.compile(r"^/api/uploads/([^/]+)/part$"), "part"),
    ("POST", re.compile(r"^/api/uploads/([^/]+)/complete$"), "complete"),
    ("GET", re.compile(r"^/api/uploads/([^/]+)/status$"), "status"),
]
BUCKET = "peer-uploads"


def parse_rules(items):
    rules = {}
    for item in items or []:
        name, _, value = item.partition("=")
        rules[name] = value
    return rules


class Service:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.uploads = {}  # id -> {"object_key", "client_id"}
        self.counts = {}  # step -> requests seen
        s3 = urlsplit(args.s3_url)
        self.s3_host, self.s3_port = s3.hostname, s3.port

    def s3_request(self, method, target, body=None):
        conn = http.client.HTTPConnection(self.s3_host, self.s3_port, timeout=30)
        try:
            conn.request(method, target, body=body,
                         headers={"Content-Type": "application/json"} if body else {})
            reply = conn.getresponse()
            return reply.status, reply.read()
        finally:
            conn.close()


def make_handler(args, service, log_lock):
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

        def answer(self, status, payload):
            body = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return status

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            text = raw.decode("utf-8", "replace")
            try:
                body = json.loads(text) if text else None
            except ValueError:
                body = text
            path = urlsplit(self.path).path
            entry = {
                "method": self.command,
                "path": path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body,
            }
            try:
                entry["status"] = self.route(path, body)
            except ConnectionError:
                entry["status"] = "dropped"
            self.write_log(entry)

        def route(self, path, body):
            for method, pattern, step in ROUTES:
                match = pattern.match(path)
                if match and method == self.command:
                    break
            else:
                return self.answer(404, {"error": "no such endpoint"})
            with service.lock:
                service.counts[step] = service.counts.get(step, 0) + 1
                nth = service.counts[step]
            if step in delays:
                time.sleep(delays[step])
            if self.headers.get("Authorization") != "Bearer " + args.token:
                return self.answer(401, {"error": "invalid or missing token"})
            fault = faults.get(f"{step}@{nth}", faults.get(step))
            if fault == "drop":
                self.close_connection = True
                raise ConnectionError("dropped")
            if fault == "malformed":
                return self.answer(200, b"{not json")
            if fault and fault.isdigit():
                return self.answer(int(fault), args.fault_body.encode())
            upload_id = match.group(1) if match.groups() else None
            if upload_id is not None and upload_id not in service.uploads:
                return self.answer(404, {"error": "unknown upload " + upload_id})
            reply_status, reply = getattr(self, "do_" + step)(upload_id, body)
            if fault == "missing" and isinstance(reply, dict):
                reply.pop(next(iter(reply)))
            return self.answer(reply_status, reply)

        def do_initiate(self, _, body):
            if not isinstance(body, dict) or not isinstance(body.get("filename"), str):
                return 400, {"error": "filename required"}
            upload_id = uuid.uuid4().hex
            key = f"{body.get('client_id', '')}/{upload_id}/{body['filename']}"
            service.uploads[upload_id] = {"object_key": key}
            return 200, {"upload_id": upload_id, "bucket_name": BUCKET, "object_key": key}

        def object_path(self, upload_id):
            return f"{BUCKET}/{service.uploads[upload_id]['object_key']}"

        def do_part(self, upload_id, body):
            number = body.get("part_number") if isinstance(body, dict) else None
            if not isinstance(number, int) or number < 1:
                return 400, {"error": "part_number required"}
            path = self.object_path(upload_id)
            signature = hmac.new(args.secret.encode(), f"{path}|{upload_id}|{number}".encode(),
                                 hashlib.sha256).hexdigest()
            url = (f"{args.s3_url}/{quote(path)}?partNumber={number}&uploadId={upload_id}"
                   f"&X-Peer-Signature={signature}")
            return 200, {"upload_id": upload_id, "part_number": number, "presigned_url": url}

        def do_complete(self, upload_id, body):
            parts = body.get("parts") if isinstance(body, dict) else None
            if not isinstance(parts, list):
                return 400, {"error": "parts required"}
            path = self.object_path(upload_id)
            status, reply = service.s3_request(
                "POST", f"/{quote(path)}?uploadId={upload_id}", json.dumps({"parts": parts}))
            if status != 200:
                return 502, {"error": reply.decode("utf-8", "replace")}
            return 200, {
                "location": json.loads(reply)["location"],
                "bucket_name": BUCKET,
                "object_key": service.uploads[upload_id]["object_key"],
                "upload_id": upload_id,
            }

        def do_status(self, upload_id, _):
            if args.status_parts is not None:
                parts = json.loads(args.status_parts)
            else:
                status, reply = service.s3_request(
                    "GET", f"/{quote(self.object_path(upload_id))}?uploadId={upload_id}")
                if status != 200:
                    return 502, {"error": "storage listing failed"}
                parts = json.loads(reply)["parts"]
            return 200, {"upload_id": upload_id, "uploaded_parts": parts}

        do_GET = do_POST = do_PUT = handle_any

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--log")
    p.add_argument("--token", required=True)
    p.add_argument("--s3-url", required=True, help="base address of the S3 stand-in")
    p.add_argument("--secret", default="peer-presign-secret")
    p.add_argument("--status-parts")
    p.add_argument("--fault", action="append")
    p.add_argument("--fault-body", default='{"error":"fault injected"}')
    p.add_argument("--delay", action="append")
    args = p.parse_args()
    service = Service(args)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), None)
    server.RequestHandlerClass = make_handler(args, service, threading.Lock())
    print(f"LISTENING {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Stand-in for S3 multipart object storage, for tests on loopback only.

Paths are "/{bucket}/{key...}" (path-style addressing); query names as S3
spells them. Two kinds of client reach it.

Signed S3 API (a request with an "Authorization: AWS4-HMAC-SHA256 ..."
header, as direct uploads send it). The signature is recomputed from the
request as received (method, path, query, the signed headers, the payload
hash) with --access-key / --secret-key and --region; the payload hash must be
the SHA-256 of the body, every x-amz-* header must be signed, x-amz-date must
be within 15 minutes, and x-amz-security-token must equal --session-token
(and be absent when that is not given). A failed check answers 403 with an S3
<Error> body (SignatureDoesNotMatch, InvalidAccessKeyId, InvalidToken,
AuthorizationHeaderMalformed, XAmzContentSHA256Mismatch, RequestTimeTooSkewed,
AccessDenied).
  POST   ?uploads                  CreateMultipartUpload: 200 with
                                   <InitiateMultipartUploadResult>/<UploadId>
  PUT    ?partNumber=N&uploadId=U  UploadPart: 200, ETag = MD5 hex in quotes
  POST   ?uploadId=U               CompleteMultipartUpload from the XML part
                                   list: numbers ascending, each part held
                                   with that ETag, every part but the last at
                                   least --min-part-size bytes; joins the parts
                                   into --store/{bucket}/{key}
  DELETE ?uploadId=U               AbortMultipartUpload: 204, parts dropped
An unknown upload answers 404 NoSuchUpload.

Presigned part addresses (no Authorization header, as the upload service
hands them out; uploads are created implicitly):
  PUT  ?partNumber=N&uploadId=U&X-Peer-Signature=S  store part N of upload U;
       with --secret, S must be the hex HMAC-SHA-256 of
       "{bucket}/{key}|{uploadId}|{partNumber}" under the secret (403 otherwise)
  GET  ?uploadId=U        the parts held: {"parts": [{"part_number", "etag",
                          "size"}]} in ascending part order
  POST ?uploadId=U        complete from {"parts": [{"part_number", "etag"}]}
                          (quotes optional), numbers ascending; answers
                          {"location": "http://.../{bucket}/{key}"}
  GET  (no uploadId)      the assembled object

Faults (repeatable). OP is create, put, complete or abort; put@N names the
PUTs of part N only; a value ending in "*K" applies to the first K matching
requests only (e.g. put@2=500*2):
  --fault OP=CODE          answer CODE with an S3 <Error> body
  --fault put=no-etag      200 without an ETag header
  --fault put=drop         read the body, close without answering
  --fault create=no-upload-id   200 whose result lacks <UploadId>
  --fault create=garbage   200 whose body is not XML
  --fault complete=error-200    200 whose body is an S3 <Error>
  --delay OP=SECONDS       wait before answering (after reading the body)

Writes "LISTENING <port>" first; logs one JSON line per request to --log:
{"method", "path", "query", "headers" (lower-case names), "size", "md5",
"auth" ("ok", the refusal's code, or null when unsigned), "status"}; a
CompleteMultipartUpload entry also has "parts": [[number, etag], ...].
"""

import argparse
import datetime
import hashlib
import hmac
import json
import os
import secrets
import sys
import threading
import time
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, unquote, unquote_to_bytes, urlsplit
from xml.sax.saxutils import escape

UNRESERVED = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"


class Store:
    def __init__(self, root):
        self.root = root
        self.lock = threading.Lock()
        self.uploads = {}  # presigned: (path, upload id) -> {number: (etag, bytes)}
        self.signed = {}  # signed API: upload id -> {"path", "parts"}

    def parts(self, path, upload_id):
        return self.uploads.setdefault((path, upload_id), {})

    def target(self, path):
        target = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not target.startswith(os.path.realpath(self.root) + os.sep):
            raise ValueError("object path outside the store")
        return target


class Faults:
    """Fault rules with optional counts, consumed as requests match."""

    def __init__(self, items):
        self.lock = threading.Lock()
        self.rules = {}
        for item in items or []:
            name, _, value = item.partition("=")
            value, _, count = value.partition("*")
            self.rules[name] = [value, int(count) if count else None]

    def take(self, *names):
        with self.lock:
            for name in names:
                rule = self.rules.get(name)
                if rule is None or rule[1] == 0:
                    continue
                if rule[1] is not None:
                    rule[1] -= 1
                return rule[0]
        return None


def s3_encode(data, keep_slash):
    out = []
    for byte in data:
        if byte in UNRESERVED or (keep_slash and byte == ord("/")):
            out.append(chr(byte))
        else:
            out.append("%%%02X" % byte)
    return "".join(out)


def error_body(code, message=""):
    return (f"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{code}</Code>"
            f"<Message>{escape(message)}</Message></Error>").encode()


def hmac_sha256(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


class Refused(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def verify_signature(args, method, raw_path, raw_query, headers, body):
    """Recomputes the Signature Version 4 of a request; raises Refused."""
    auth = headers.get("Authorization", "")
    algorithm, _, fields = auth.partition(" ")
    if algorithm != "AWS4-HMAC-SHA256":
        raise Refused("AuthorizationHeaderMalformed", "unsupported algorithm")
    parts = {}
    for field in fields.split(","):
        name, _, value = field.strip().partition("=")
        parts[name] = value
    try:
        credential = parts["Credential"].split("/")
        akid, date, region, service, terminal = credential
        signed = parts["SignedHeaders"].split(";")
        signature = parts["Signature"]
    except (KeyError, ValueError):
        raise Refused("AuthorizationHeaderMalformed", "incomplete Authorization header")
    if akid != args.access_key:
        raise Refused("InvalidAccessKeyId", "unknown access key")
    if service != "s3" or terminal != "aws4_request":
        raise Refused("AuthorizationHeaderMalformed", "wrong credential scope")
    if args.region and region != args.region:
        raise Refused("AuthorizationHeaderMalformed", f"region {region} is wrong")
    amz_date = headers.get("x-amz-date", "")
    try:
        when = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ").replace(
            tzinfo=datetime.timezone.utc)
    except ValueError:
        raise Refused("AccessDenied", "x-amz-date missing or malformed")
    if date != amz_date[:8]:
        raise Refused("AuthorizationHeaderMalformed", "scope date differs from x-amz-date")
    if abs((datetime.datetime.now(datetime.timezone.utc) - when).total_seconds()) > 900:
        raise Refused("RequestTimeTooSkewed", "x-amz-date too far from now")
    payload_hash = headers.get("x-amz-content-sha256")
    if payload_hash != "UNSIGNED-PAYLOAD" and payload_hash != hashlib.sha256(body).hexdigest():
        raise Refused("XAmzContentSHA256Mismatch", "payload hash differs from the body")
    present = {name.lower() for name in headers.keys()}
    for required in ("host", "x-amz-date", "x-amz-content-sha256"):
        if required not in signed:
            raise Refused("AccessDenied", f"{required} is not signed")
    for name in present:
        if name.startswith("x-amz-") and name not in signed:
            raise Refused("AccessDenied", f"{name} is present but not signed")
    token = headers.get("x-amz-security-token")
    if (args.session_token or None) != token:
        raise Refused("InvalidToken", "session token differs")

    canonical_uri = s3_encode(unquote_to_bytes(raw_path), True) or "/"
    pairs = []
    for item in raw_query.split("&") if raw_query else []:
        name, _, value = item.partition("=")
        pairs.append((s3_encode(unquote_to_bytes(name), False),
                      s3_encode(unquote_to_bytes(value), False)))
    canonical_query = "&".join(f"{n}={v}" for n, v in sorted(pairs))
    lines = []
    for name in signed:
        values = headers.get_all(name) or []
        if not values:
            raise Refused("AccessDenied", f"signed header {name} is missing")
        lines.append(name + ":" + ",".join(" ".join(v.split()) for v in values))
    canonical = "\n".join([method, canonical_uri, canonical_query, "\n".join(lines) + "\n",
                           ";".join(signed), payload_hash])
    scope = f"{date}/{region}/s3/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = hmac_sha256(("AWS4" + args.secret_key).encode(), date)
    for step in (region, "s3", "aws4_request"):
        key = hmac_sha256(key, step)
    want = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, signature):
        raise Refused("SignatureDoesNotMatch", "signature differs")


def make_handler(args, store, log_lock):
    faults = Faults(args.fault)
    delays = {}
    for item in args.delay or []:
        name, _, value = item.partition("=")
        delays[name] = float(value)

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
            # Logged before the reply goes out, so that a test reading the
            # log right after its reply finds the request there.
            self.entry["status"] = status
            self.write_log(self.entry)
            self.send_response(status)
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return status

        def refuse(self, status, code, message=""):
            return self.answer(status, error_body(code, message),
                               {"Content-Type": "application/xml"})

        def handle_any(self):
            split = urlsplit(self.path)
            path = unquote(split.path)
            query = {k: v[0] for k, v in parse_qs(split.query, keep_blank_values=True).items()}
            body = self.read_body()
            self.entry = {
                "method": self.command,
                "path": path,
                "query": query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "size": len(body),
                "md5": hashlib.md5(body).hexdigest(),
                "auth": None,
            }
            try:
                if "Authorization" in self.headers:
                    self.signed_route(split, path, query, body)
                else:
                    self.route(path, query, body)
            except ConnectionError:
                self.entry["status"] = "dropped"
                self.write_log(self.entry)

        # ---- signed S3 API ----

        def fault_answer(self, op, fault):
            """Answers a plain status fault; None when `fault` is not one."""
            if fault and fault.isdigit():
                return self.refuse(int(fault), "InternalError", f"injected {op} fault")
            return None

        def signed_route(self, split, path, query, body):
            try:
                verify_signature(args, self.command, split.path, split.query, self.headers, body)
                self.entry["auth"] = "ok"
            except Refused as refusal:
                self.entry["auth"] = refusal.code
                return self.refuse(403, refusal.code, str(refusal))
            upload_id = query.get("uploadId")
            if self.command == "POST" and "uploads" in query:
                return self.create(path)
            if upload_id is None:
                return self.refuse(400, "InvalidRequest", "unsupported request")
            with store.lock:
                upload = store.signed.get(upload_id)
            if upload is None or upload["path"] != path:
                return self.refuse(404, "NoSuchUpload", "no such upload")
            if self.command == "PUT" and "partNumber" in query:
                return self.signed_part(upload, query["partNumber"], body)
            if self.command == "POST":
                return self.signed_complete(path, upload_id, upload, body)
            if self.command == "DELETE":
                return self.signed_abort(upload_id)
            return self.refuse(400, "InvalidRequest", "unsupported request")

        def wait(self, op):
            if op in delays:
                time.sleep(delays[op])

        def create(self, path):
            self.wait("create")
            fault = faults.take("create")
            if (answered := self.fault_answer("create", fault)) is not None:
                return answered
            if fault == "garbage":
                return self.answer(200, b"<InitiateMultipartUploadResult><UploadId>")
            upload_id = secrets.token_urlsafe(24)
            with store.lock:
                store.signed[upload_id] = {"path": path, "parts": {},
                                           "content_type": self.headers.get("Content-Type")}
            bucket, _, key = path.lstrip("/").partition("/")
            result = f"<Bucket>{escape(bucket)}</Bucket><Key>{escape(key)}</Key>"
            if fault != "no-upload-id":
                result += f"<UploadId>{upload_id}</UploadId>"
            xml = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult "
                   "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" + result +
                   "</InitiateMultipartUploadResult>")
            return self.answer(200, xml.encode(), {"Content-Type": "application/xml"})

        def signed_part(self, upload, number, body):
            self.wait("put")
            fault = faults.take(f"put@{number}", "put")
            if fault == "drop":
                self.close_connection = True
                raise ConnectionError("dropped")
            if (answered := self.fault_answer("put", fault)) is not None:
                return answered
            if not number.isdigit() or not 1 <= int(number) <= 10000:
                return self.refuse(400, "InvalidArgument", "part number out of range")
            etag = '"' + hashlib.md5(body).hexdigest() + '"'
            with store.lock:
                upload["parts"][int(number)] = (etag, body)
            if fault == "no-etag":
                return self.answer(200)
            return self.answer(200, headers={"ETag": etag})

        def signed_complete(self, path, upload_id, upload, body):
            self.wait("complete")
            fault = faults.take("complete")
            if (answered := self.fault_answer("complete", fault)) is not None:
                return answered
            try:
                root = ET.fromstring(body)
                ns = "{http://s3.amazonaws.com/doc/2006-03-01/}"
                listed = [(int(p.find(ns + "PartNumber").text), p.find(ns + "ETag").text)
                          for p in root.findall(ns + "Part")]
            except (ET.ParseError, AttributeError, ValueError, TypeError):
                return self.refuse(400, "MalformedXML", "part list is not valid")
            self.entry["parts"] = listed
            if fault == "error-200":
                return self.answer(200, error_body("InternalError", "joining failed"))
            if not listed:
                return self.refuse(400, "MalformedXML", "empty part list")
            with store.lock:
                held = upload["parts"]
                data = []
                last = 0
                for index, (number, etag) in enumerate(listed):
                    if number <= last:
                        return self.refuse(400, "InvalidPartOrder", "parts not ascending")
                    last = number
                    if number not in held or held[number][0] != etag:
                        return self.refuse(400, "InvalidPart", f"part {number} not held")
                    if index + 1 < len(listed) and len(held[number][1]) < args.min_part_size:
                        return self.refuse(400, "EntityTooSmall", f"part {number} too small")
                    data.append(held[number][1])
                try:
                    target = store.target(path)
                except ValueError:
                    return self.refuse(400, "InvalidArgument", "key outside the store")
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    for chunk in data:
                        f.write(chunk)
                del store.signed[upload_id]
            host, port = self.server.server_address[:2]
            xml = (f"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUploadResult>"
                   f"<Location>http://{host}:{port}{escape(quote(path))}</Location>"
                   f"</CompleteMultipartUploadResult>")
            return self.answer(200, xml.encode(), {"Content-Type": "application/xml"})

        def signed_abort(self, upload_id):
            self.wait("abort")
            fault = faults.take("abort")
            if (answered := self.fault_answer("abort", fault)) is not None:
                return answered
            with store.lock:
                store.signed.pop(upload_id, None)
            return self.answer(204)

        # ---- presigned part addresses ----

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
                try:
                    target = store.target(path)
                except ValueError:
                    return self.answer(404, b"NoSuchKey")
                if not os.path.isfile(target):
                    return self.answer(404, b"NoSuchKey")
                with open(target, "rb") as f:
                    return self.answer(200, f.read())
            if self.command in ("POST", "DELETE"):
                self.entry["auth"] = "AccessDenied"
                return self.refuse(403, "AccessDenied", "request is not signed")
            return self.answer(400, b"unsupported request")

        def put_part(self, path, upload_id, query, body):
            number = query["partNumber"]
            if args.secret:
                message = f"{path.lstrip('/')}|{upload_id}|{number}".encode()
                want = hmac.new(args.secret.encode(), message, hashlib.sha256).hexdigest()
                if not hmac.compare_digest(want, query.get("X-Peer-Signature", "")):
                    return self.answer(403, b"SignatureDoesNotMatch")
            self.wait("put")
            fault = faults.take(f"put@{number}", "put")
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
                target = store.target(path)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    for chunk in data:
                        f.write(chunk)
                del store.uploads[(path, upload_id)]
            host, port = self.server.server_address[:2]
            location = f"http://{host}:{port}{path}"
            return self.answer(200, json.dumps({"location": location}).encode())

        do_GET = do_PUT = do_POST = do_DELETE = handle_any

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--log")
    p.add_argument("--store", required=True, help="folder for assembled objects")
    p.add_argument("--secret", help="key of the presigned-address signatures")
    p.add_argument("--access-key", default="AKIDPEERTEST", help="access key id of signed requests")
    p.add_argument("--secret-key", default="peer-secret-key", help="secret key of signed requests")
    p.add_argument("--session-token", help="session token signed requests must carry")
    p.add_argument("--region", default="eu-west-2", help="region of the signing scope")
    p.add_argument("--min-part-size", type=int, default=5 * 1024 * 1024,
                   help="smallest part but the last that a completion accepts")
    p.add_argument("--fault", action="append")
    p.add_argument("--delay", action="append")
    args = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), None)
    server.RequestHandlerClass = make_handler(args, Store(args.store), threading.Lock())
    print(f"LISTENING {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

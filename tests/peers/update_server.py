#!/usr/bin/python3
"""Stand-in for the update host, for tests on loopback only.

Serves two GET requests:
  /latest.json          the release manifest:
                        {"version", "notes", "pub_date",
                         "platforms": {<platform>: {"url", "signature"}}}
  /download/<name>      the installer bytes (application/octet-stream)

The installer is the file given by --installer; its signature is the
minisign signature file given by --signature (made by the test with
`minisign -S`), put into the manifest as the standard base64 text of the
whole file. Every other path answers 404.

Faults (--fault KIND, repeatable):
  manifest-404, manifest-500   the manifest answers that status
  manifest-malformed           200 with a body that is not JSON
  missing-url, missing-signature, no-platform
                               the platform entry lacks that member / is absent
  installer-404                the installer answers 404
  flip-byte                    the installer is served with one byte flipped
  bad-signature                one byte of the signature line is flipped

--installer-url replaces the installer address written into the manifest.

Writes "LISTENING <port>" first; logs one JSON line per request to --log:
{"method", "path", "headers" (lower-case names), "status"}.
"""

import argparse
import base64
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FAULTS = {
    "manifest-404", "manifest-500", "manifest-malformed", "missing-url",
    "missing-signature", "no-platform", "installer-404", "flip-byte",
    "bad-signature",
}
REASONS = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}


def flip_signature_line(sig_text):
    """Flips one bit inside the signature bytes of a minisign signature file."""
    lines = sig_text.split("\n")
    raw = bytearray(base64.b64decode(lines[1]))
    raw[-1] ^= 0x01
    lines[1] = base64.b64encode(bytes(raw)).decode("ascii")
    return "\n".join(lines)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, addr, args):
        super().__init__(addr, Handler)
        self.args = args
        self.faults = set(args.fault)
        with open(args.installer, "rb") as f:
            self.installer = bytearray(f.read())
        if "flip-byte" in self.faults and self.installer:
            self.installer[len(self.installer) // 2] ^= 0x01
        with open(args.signature, "r", encoding="utf-8") as f:
            sig_text = f.read()
        if "bad-signature" in self.faults:
            sig_text = flip_signature_line(sig_text)
        self.signature = base64.b64encode(sig_text.encode("utf-8")).decode("ascii")
        self.log_lock = threading.Lock()

    def log_request_line(self, entry):
        if not self.args.log:
            return
        with self.log_lock, open(self.args.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def manifest(self):
        port = self.server_address[1]
        url = self.args.installer_url or "http://127.0.0.1:%d/download/%s" % (port, self.args.installer_name)
        entry = {"url": url, "signature": self.signature}
        if "missing-url" in self.faults:
            del entry["url"]
        if "missing-signature" in self.faults:
            del entry["signature"]
        platforms = {} if "no-platform" in self.faults else {self.args.platform: entry}
        return {
            "version": self.args.version,
            "notes": "Test release",
            "pub_date": "2025-01-15T10:00:00Z",
            "platforms": platforms,
        }


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def reply(self, status, body, content_type):
        # Logged before the answer goes out, so a client that has its answer
        # finds the request in the log.
        self.server.log_request_line({
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "status": status,
        })
        self.send_response(status, REASONS.get(status))
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        srv = self.server
        if self.path == "/latest.json":
            if "manifest-404" in srv.faults:
                return self.reply(404, b"not found", "text/plain")
            if "manifest-500" in srv.faults:
                return self.reply(500, b"broken", "text/plain")
            if "manifest-malformed" in srv.faults:
                return self.reply(200, b"{\"version\": ", "application/json")
            return self.reply(200, json.dumps(srv.manifest()).encode("utf-8"), "application/json")
        if self.path == "/download/" + srv.args.installer_name:
            if "installer-404" in srv.faults:
                return self.reply(404, b"not found", "text/plain")
            return self.reply(200, bytes(srv.installer), "application/octet-stream")
        return self.reply(404, b"not found", "text/plain")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--log")
    p.add_argument("--version", default="2.15.0", help="version the manifest offers")
    p.add_argument("--platform", default="windows-x86_64")
    p.add_argument("--installer", required=True, help="file served as the installer")
    p.add_argument("--installer-name", default="davevozorar_2.15.0_x64-setup.exe")
    p.add_argument("--installer-url", help="installer address written into the manifest")
    p.add_argument("--signature", required=True, help="minisign signature file of the installer")
    p.add_argument("--fault", action="append", default=[], choices=sorted(FAULTS))
    args = p.parse_args()
    server = Server(("127.0.0.1", args.port), args)
    print("LISTENING %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""A web site of another origin, for the window tests, on loopback only.

Serves the files of --root over plain http (GET only; a path outside the
folder or a missing file answers 404). It stands for any outside page the
window might be sent to: such a page must get nothing of the
application's commands.

Writes "LISTENING <port>" first; logs one JSON line per request to --log:
{"method", "path", "status"}.
"""

import argparse
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", default=None)
    parser.add_argument("--root", required=True)
    opts = parser.parse_args()
    root = os.path.realpath(opts.root)
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path = urlsplit(self.path).path
            full = os.path.realpath(os.path.join(root, path.lstrip("/")))
            status, body, ctype = 404, b"not found", "text/plain"
            if full.startswith(root + os.sep) and os.path.isfile(full):
                with open(full, "rb") as f:
                    body = f.read()
                status = 200
                ctype = TYPES.get(os.path.splitext(full)[1], "application/octet-stream")
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            if opts.log:
                with log_lock, open(opts.log, "a") as f:
                    f.write(json.dumps({"method": "GET", "path": self.path, "status": status}) + "\n")

    server = ThreadingHTTPServer(("127.0.0.1", opts.port), Handler)
    print("LISTENING %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()

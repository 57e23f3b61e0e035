#!/usr/bin/python3
"""Runs the SQL Server test peer (tests/peers/tds_server.py) with every
option passed through, but refuses every login after the first N
(--accept-logins N) as a wrong password: so that a test can let the
connection test and the import's control connection in and keep the
insert workers out."""

import copy
import os
import sys
import threading

peers = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
sys.path.insert(0, peers)

import tds_server  # noqa: E402

argv = sys.argv[1:]
limit = None
if "--accept-logins" in argv:
    k = argv.index("--accept-logins")
    limit = int(argv[k + 1])
    del argv[k:k + 2]

_count = 0
_lock = threading.Lock()
_login = tds_server.Connection.login


def login(self):
    global _count
    with _lock:
        _count += 1
        refused = limit is not None and _count > limit
    if refused:
        self.opts = copy.copy(self.opts)
        self.opts.logins = {}
    return _login(self)


tds_server.Connection.login = login

if __name__ == "__main__":
    sys.exit(tds_server.main(argv))

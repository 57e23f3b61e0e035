#!/usr/bin/python3
"""Independent reference for the protection routines, used by the C++ tests.

Written from the published algorithms (RFC 2104 HMAC, NIST GCM through
python3-cryptography, Crockford base32), sharing nothing with the C++ code.
Each command reads one item per line on standard input, written as the hex
of its bytes (so any byte string passes), and writes one ASCII line per item.

  hash KEYHEX      UTF-8 text -> lowercase hex HMAC-SHA-256 of the normalised text
  token            hash text -> token
  decrypt KEYHEX   stored text -> hex of the plaintext bytes, or ERROR
  encrypt KEYHEX   plaintext bytes -> stored text under a fresh random nonce
"""
import base64
import hashlib
import hmac
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

# Unicode White_Space, listed out so the reference does not lean on
# str.isspace (which also takes U+001C..U+001F).
WHITE_SPACE = set(map(chr, [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                            0x2028, 0x2029, 0x202F, 0x205F, 0x3000]))
CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def normalise(text):
    return "".join(c for c in text if c not in WHITE_SPACE).upper()


def token(h):
    if h == "":
        return ""
    head = h[:10]
    if len(head) % 2 or any(c not in "0123456789abcdefABCDEF" for c in head):
        raw = bytes(5)
    else:
        raw = (bytes.fromhex(head) + bytes(5))[:5]
    n = int.from_bytes(raw, "big")
    chars = "".join(CROCKFORD[(n >> (35 - 5 * i)) & 31] for i in range(8))
    return chars[:4] + "-" + chars[4:]


def main():
    cmd = sys.argv[1]
    key = bytes.fromhex(sys.argv[2]) if len(sys.argv) > 2 else b""
    out = []
    for line in sys.stdin:
        item = bytes.fromhex(line.strip())
        if cmd == "hash":
            text = normalise(item.decode("utf-8"))
            out.append(hmac.new(key, text.encode(), hashlib.sha256).hexdigest() if text else "")
        elif cmd == "token":
            out.append(token(item.decode("utf-8")))
        elif cmd == "decrypt":
            try:
                raw = base64.b64decode(item, validate=True)
                out.append(AESGCM(key).decrypt(raw[:12], raw[12:], None).hex())
            except Exception:  # any failure is a mismatch for the caller
                out.append("ERROR")
        elif cmd == "encrypt":
            nonce = os.urandom(12)
            out.append(base64.b64encode(nonce + AESGCM(key).encrypt(nonce, item, None)).decode())
        else:
            sys.exit("unknown command " + cmd)
    sys.stdout.write("".join(v + "\n" for v in out))


if __name__ == "__main__":
    main()

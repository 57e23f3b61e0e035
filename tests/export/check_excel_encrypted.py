#!/usr/bin/python3
"""Independent check of the encrypted companion column of an Excel export.

usage: check_excel_encrypted.py --kms URL --token T --client C --wrapped B64
                                --source CSV --export CSV

Unwraps the data key at the key service itself and decrypts every
"nhs_encrypted" value of the export (AES-256-GCM, 12-byte nonce first,
16-byte tag last); each must equal the "nhs" field of the same row of the
source the workbook was made from (empty for an empty one). Prints
"checked N rows" or exits 1 with the first difference.
"""
import argparse
import base64
import csv
import json
import sys
import urllib.request

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main():
    p = argparse.ArgumentParser()
    for name in ["kms", "token", "client", "wrapped", "source", "export"]:
        p.add_argument("--" + name, required=True)
    a = p.parse_args()
    req = urllib.request.Request(a.kms + "/api/kms/decrypt-data-key",
                                 data=json.dumps({"encryptedKey": a.wrapped}).encode(),
                                 method="POST",
                                 headers={"Authorization": "Bearer " + a.token,
                                          "client-id": a.client,
                                          "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        aead = AESGCM(base64.b64decode(json.loads(r.read())["plaintextKey"]))
    with open(a.source, newline="", encoding="utf-8") as f:
        source = list(csv.DictReader(f))
    with open(a.export, newline="", encoding="utf-8") as f:
        exported = list(csv.DictReader(f))
    if len(source) != len(exported):
        sys.exit(f"{len(exported)} exported rows for {len(source)} source rows")
    for n, (src, out) in enumerate(zip(source, exported), 1):
        stored = out["nhs_encrypted"]
        plain = ""
        if stored:
            raw = base64.b64decode(stored, validate=True)
            plain = aead.decrypt(raw[:12], raw[12:], None).decode("utf-8")
        if plain != src["nhs"]:
            sys.exit(f"row {n}: decrypted {plain!r}, want {src['nhs']!r}")
    print(f"checked {len(source)} rows")


if __name__ == "__main__":
    main()

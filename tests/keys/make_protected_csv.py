#!/usr/bin/python3
"""Writes a protected CSV export the way the interface and export describe
it, independently of the C++ code: a data key from the key-service peer,
the password key from PBKDF2-HMAC-SHA-256 (salt: the dataset id, 600000
iterations, 32 bytes) XORed into it, and each protected value sealed with
AES-256-GCM (python3-cryptography) as base64(nonce | ciphertext | tag).

Writes the readable file to --plain and the protected one to --protected,
and prints {"encrypted_data_key", "password_hash"} as JSON.
"""

import argparse
import base64
import csv
import hashlib
import json
import os
import urllib.request

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def generate_key(url, token, client):
    request = urllib.request.Request(
        url + "/api/kms/generate-data-key", data=b"", method="POST",
        headers={"Authorization": "Bearer " + token, "client-id": client,
                 "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        body = json.loads(reply.read())
    return base64.b64decode(body["plaintextKey"]), body["encryptedKey"]


def seal(aead, value):
    if value == "":
        return ""
    nonce = os.urandom(12)
    return base64.b64encode(nonce + aead.encrypt(nonce, value.encode("utf-8"), None)).decode()


def rows(count):
    for i in range(count):
        note = ["plain", "with, comma", 'say "hi"', "multi\nline", "", "caf\u00e9 \u20ac"][i % 6]
        nhs = "" if i % 7 == 3 else str(9434765919 + i)
        yield [str(i), "Person %d" % i, nhs, note, "19%02d-0%d-1%d" % (i % 100, 1 + i % 9, i % 10)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--password")
    parser.add_argument("--dataset-id", default="dataset-1")
    parser.add_argument("--rows", type=int, default=10)
    parser.add_argument("--plain", required=True)
    parser.add_argument("--protected", required=True)
    args = parser.parse_args()

    data_key, wrapped = generate_key(args.url, args.token, args.client)
    key = data_key
    password_hash = None
    if args.password is not None:
        password_key = hashlib.pbkdf2_hmac(
            "sha256", args.password.encode("utf-8"), args.dataset_id.encode("utf-8"), 600000, 32)
        password_hash = password_key.hex()
        key = bytes(a ^ b for a, b in zip(data_key, password_key))
    aead = AESGCM(key)

    header = ["id", "name", "nhs_number_encrypted", "note", "dob_encrypted"]
    with open(args.plain, "w", newline="", encoding="utf-8") as plain, \
            open(args.protected, "w", newline="", encoding="utf-8") as protected:
        plain_writer = csv.writer(plain, lineterminator="\n")
        protected_writer = csv.writer(protected, lineterminator="\n")
        plain_writer.writerow(header)
        protected_writer.writerow(header)
        for row in rows(args.rows):
            plain_writer.writerow(row)
            protected_writer.writerow([row[0], row[1], seal(aead, row[2]), row[3], seal(aead, row[4])])
    print(json.dumps({"encrypted_data_key": wrapped, "password_hash": password_hash}))


if __name__ == "__main__":
    main()

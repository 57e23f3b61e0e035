#!/usr/bin/python3
"""Independent check of a protected export against its source file.

usage: check_protected.py --kms URL --token T --client C --wrapped B64
                          --anon-key HEX --source CSV --export FILE --format csv|ndjson

Fetches the pseudonymisation key and unwraps the data key at the key
service itself, then for every source row recomputes the keyed hash and the
token of the pseudonymised "nhs" column and of the token-anonymised "name"
column, decrypts every encrypted value (AES-256-GCM, 12-byte nonce first,
16-byte tag last), reduces "postcode" to its district, and compares them and
the plain columns with the export. Prints "checked N rows" or exits 1 with
the first difference. Shares no code with the exporter.
"""
import argparse
import base64
import csv
import hashlib
import hmac
import json
import re
import sys
import urllib.request

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
POSTCODE = re.compile(r"^[A-Z]{1,2}[0-9][A-Z0-9]?[0-9][A-Z]{2}$")


def post(url, token, client, body):
    req = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                 headers={"Authorization": "Bearer " + token, "client-id": client,
                                          "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def keyed_hash(key, value):
    normalised = "".join(ch for ch in value if not ch.isspace()).upper()
    if not normalised:
        return ""
    return hmac.new(key, normalised.encode("utf-8"), hashlib.sha256).hexdigest()


def token(hash_hex):
    if not hash_hex:
        return ""
    bits = int(hash_hex[:10], 16)
    symbols = [CROCKFORD[(bits >> (35 - 5 * i)) & 31] for i in range(8)]
    return "".join(symbols[:4]) + "-" + "".join(symbols[4:])


def opened(aead, stored):
    if stored == "":
        return ""
    raw = base64.b64decode(stored, validate=True)
    return aead.decrypt(raw[:12], raw[12:], None).decode("utf-8")


def district(value):
    compact = "".join(value.split()).upper()
    return compact[:-3] if POSTCODE.match(compact) else ""


def fail(row, what, got, want):
    sys.exit(f"row {row}: {what}: got {got!r}, want {want!r}")


def main():
    p = argparse.ArgumentParser()
    for name in ["kms", "token", "client", "wrapped", "anon-key", "source", "export", "format"]:
        p.add_argument("--" + name, required=True)
    a = p.parse_args()
    pkey = base64.b64decode(post(a.kms + "/api/kms/pseudonymisation-key", a.token, a.client,
                                 {})["key"])
    dkey = base64.b64decode(post(a.kms + "/api/kms/decrypt-data-key", a.token, a.client,
                                 {"encryptedKey": a.wrapped})["plaintextKey"])
    aead = AESGCM(dkey)
    akey = bytes.fromhex(a.anon_key)

    with open(a.source, newline="", encoding="utf-8") as f:
        source = [{k: v.strip() for k, v in row.items()} for row in csv.DictReader(f)]
    if a.format == "csv":
        with open(a.export, newline="", encoding="utf-8") as f:
            exported = list(csv.DictReader(f))
    else:
        with open(a.export, encoding="utf-8") as f:
            exported = [json.loads(line) for line in f]
    if len(exported) != len(source):
        sys.exit(f"{len(exported)} exported rows for {len(source)} source rows")

    for n, (src, out) in enumerate(zip(source, exported), 1):
        nhs_hash = keyed_hash(pkey, src["nhs"])
        name_hash = keyed_hash(akey, src["name"])
        if a.format == "csv":
            got = {
                "id": out["id"], "dob": out["dob"], "postcode": out["postcode"],
                "source": out["__source"], "nhs_hash": out["nhs_hash"],
                "nhs_token": out["nhs_anonymized"], "nhs_plain": opened(aead, out["nhs_encrypted"]),
                "name_hash": out["name_hash"], "name_token": out["name_anonymized"],
            }
        else:
            nhs = out.get("nhs", {"hash": "", "anonymized": "", "encrypted": ""})
            name = out.get("name", {"hash": "", "anonymized": ""})
            if "name" in out and "encrypted" in name:
                fail(n, "anonymised name carries an encrypted value", name, "no encrypted key")
            got = {
                "id": out.get("id", ""), "dob": out.get("dob", ""),
                "postcode": out.get("postcode", ""), "source": out["__source"],
                "nhs_hash": nhs["hash"], "nhs_token": nhs["anonymized"],
                "nhs_plain": opened(aead, nhs["encrypted"]),
                "name_hash": name["hash"], "name_token": name["anonymized"],
            }
        want = {
            "id": src["id"], "dob": src["dob"],
            "postcode": district(src["postcode"]),
            "source": "clinic_a", "nhs_hash": nhs_hash, "nhs_token": token(nhs_hash),
            "nhs_plain": src["nhs"], "name_hash": name_hash, "name_token": token(name_hash),
        }
        for key in want:
            if got[key] != want[key]:
                fail(n, key, got[key], want[key])
    print(f"checked {len(source)} rows")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Independent check of a protected database export against its source rows.

usage: check_db_export.py --kms URL --token T --client C --wrapped B64
                          --anon-key HEX --source CSV --export FILE --format csv|ndjson

The source CSV holds id, nhs, name, dob, postcode, an empty field for NULL.
The export has id as a plain integer, nhs pseudonymised, and name (keyed
token), dob (year and month) and postcode (district) anonymised. Fetches the
pseudonymisation key and unwraps the data key at the key service itself,
recomputes every keyed hash and token, decrypts every encrypted value
(AES-256-GCM: 12-byte nonce, ciphertext, 16-byte tag, base64) and reduces
the dates and postcodes. Prints "checked N rows" or exits 1 with the first
difference. Shares no code with the exporter.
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
        source = list(csv.DictReader(f))
    if a.format == "csv":
        with open(a.export, newline="", encoding="utf-8") as f:
            reader = csv.reader(f)
            header = next(reader)
            want_header = ["id", "nhs_hash", "nhs_encrypted", "nhs_anonymized", "name_hash",
                           "name_anonymized", "dob", "postcode"]
            if header != want_header:
                sys.exit(f"header {header}, want {want_header}")
            exported = [dict(zip(header, row)) for row in reader]
    else:
        with open(a.export, encoding="utf-8") as f:
            exported = [json.loads(line) for line in f]
    if len(exported) != len(source):
        sys.exit(f"{len(exported)} exported rows for {len(source)} source rows")

    for n, (src, out) in enumerate(zip(source, exported), 1):
        nhs_hash = keyed_hash(pkey, src["nhs"])
        name_hash = keyed_hash(akey, src["name"])
        want = {"id": src["id"], "nhs_hash": nhs_hash, "nhs_token": token(nhs_hash),
                "nhs_plain": src["nhs"], "name_hash": name_hash, "name_token": token(name_hash),
                "dob": src["dob"][:7], "postcode": district(src["postcode"])}
        if a.format == "csv":
            got = {"id": out["id"], "nhs_hash": out["nhs_hash"], "nhs_token": out["nhs_anonymized"],
                   "nhs_plain": opened(aead, out["nhs_encrypted"]), "name_hash": out["name_hash"],
                   "name_token": out["name_anonymized"], "dob": out["dob"],
                   "postcode": out["postcode"]}
        else:
            # Empty values leave their key out of a row's object.
            nhs = out.get("nhs", {"hash": "", "anonymized": "", "encrypted": ""})
            name = out.get("name", {"hash": "", "anonymized": ""})
            if "encrypted" in name:
                sys.exit(f"row {n}: the anonymised name carries an encrypted value")
            got = {"id": str(out["id"]), "nhs_hash": nhs["hash"], "nhs_token": nhs["anonymized"],
                   "nhs_plain": opened(aead, nhs["encrypted"]), "name_hash": name["hash"],
                   "name_token": name["anonymized"], "dob": out.get("dob", ""),
                   "postcode": out.get("postcode", "")}
            if not isinstance(out["id"], int):
                sys.exit(f"row {n}: id {out['id']!r} is not a JSON integer")
        for key in want:
            if got[key] != want[key]:
                sys.exit(f"row {n}: {key}: got {got[key]!r}, want {want[key]!r}")
    print(f"checked {len(source)} rows")


if __name__ == "__main__":
    main()

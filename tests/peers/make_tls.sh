#!/usr/bin/env bash
# Makes the TLS identities the SQL Server peer tests use, in DIR:
#   ca.pem, ca.key                 a test certificate authority
#   localhost.pem, localhost.key   signed by it, for localhost and 127.0.0.1
#   selfsigned.pem, selfsigned.key self-signed, for localhost
#   wronghost.pem, wronghost.key   signed by the CA, for another host name
# Usage: make_tls.sh DIR
set -euo pipefail
dir="${1:?usage: make_tls.sh DIR}"
mkdir -p "$dir"
cd "$dir"
days=30
quiet() {
  local out
  out="$("$@" 2>&1)" || { echo "make_tls: failed: $*" >&2; echo "$out" >&2; exit 1; }
}

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days "$days" \
  -subj "/CN=davevozorar test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

issue() {  # name, subject CN, subjectAltName
  local name="$1" cn="$2" san="$3"
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$san" > "$name.ext"
  quiet openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$days" \
    -extfile "$name.ext" -out "$name.pem"
  rm -f "$name.csr" "$name.ext"
}
issue localhost localhost "DNS:localhost,IP:127.0.0.1"
issue wronghost wrong-host.invalid "DNS:wrong-host.invalid"

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.pem -days "$days" \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -addext "extendedKeyUsage=serverAuth"
rm -f ca.srl
chmod 600 ./*.key

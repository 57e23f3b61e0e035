# Sourced by the service scripts: a throw-away test CA and a server
# certificate for 127.0.0.1/localhost, made once per peer folder with the
# openssl tool. Tests trust the CA through SSL_CERT_FILE / DV_TEST_CA_FILE.

# make_test_tls DIR: creates DIR/tls/{ca.pem,server.pem,server.key} when absent.
make_test_tls() {
  local tls="$1/tls"
  mkdir -p "$tls"
  chmod 755 "$tls"
  # Two services may share the folder: serialise on a lock file.
  (
    flock 9
    [[ -s "$tls/ca.pem" && -s "$tls/server.pem" && -s "$tls/server.key" ]] && exit 0
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -sha256 \
      -subj "/CN=davevozorar test CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$tls/ca.key" -out "$tls/ca.pem" >/dev/null 2>&1 || exit 1
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
      -keyout "$tls/server.key" -out "$tls/server.csr" >/dev/null 2>&1 || exit 1
    printf '%s\n' "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" \
      "subjectAltName=DNS:localhost,IP:127.0.0.1" >"$tls/server.ext"
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
      -CAcreateserial -days 2 -sha256 -extfile "$tls/server.ext" \
      -out "$tls/server.pem" >/dev/null 2>&1 || exit 1
    chmod 644 "$tls/ca.pem" "$tls/server.pem"
    chmod 600 "$tls/server.key" "$tls/ca.key"
  ) 9>"$tls/.lock"
}

# free_port: prints a TCP port that is free on 127.0.0.1 right now.
free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# wait_for_port PORT SECONDS: true once something accepts on 127.0.0.1:PORT.
wait_for_port() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import socket, sys, time
port, limit = int(sys.argv[1]), float(sys.argv[2])
end = time.monotonic() + limit
while time.monotonic() < end:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

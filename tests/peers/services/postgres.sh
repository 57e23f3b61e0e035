#!/usr/bin/env bash
# A private PostgreSQL 15 cluster for the tests: loopback only, a free port,
# TLS on with a test CA made at start time, one password-protected superuser.
#   postgres.sh start DIR   -> writes DIR/postgres.env (DV_PG_*, DV_TEST_CA_FILE)
#   postgres.sh stop DIR
# The server refuses to run as root, so it runs as the postgres user.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib/tls.bash"

cmd="${1:-}"
dir="${2:-}"
[[ -n "$cmd" && -n "$dir" ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
dir="$(cd "$dir" && pwd)"
bin=/usr/lib/postgresql/15/bin
base="$dir/pg"
data="$base/data"
as_pg=(runuser -u postgres --)

running() { [[ -f "$data/postmaster.pid" ]] && "${as_pg[@]}" "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1; }

case "$cmd" in
start)
  if running && [[ -s "$dir/postgres.env" ]]; then
    exit 0
  fi
  make_test_tls "$dir"
  rm -rf "$base"
  mkdir -p "$base/sock"
  # The server reads its own copy of the key; it insists on owner-only access.
  cp "$dir/tls/server.pem" "$base/server.pem"
  cp "$dir/tls/server.key" "$base/server.key"
  chown -R postgres:postgres "$base"
  chmod 700 "$base/sock"
  chmod 600 "$base/server.key"

  user=dv_test
  password="$(openssl rand -hex 16)"
  port="$(free_port)"
  printf '%s\n' "$password" >"$base/pwfile"
  chown postgres:postgres "$base/pwfile"
  chmod 600 "$base/pwfile"

  "${as_pg[@]}" "$bin/initdb" -D "$data" -U "$user" --pwfile="$base/pwfile" \
    --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$base/initdb.log" 2>&1 || {
    cat "$base/initdb.log" >&2; exit 1; }
  rm -f "$base/pwfile"
  cat >>"$data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$base/sock'
ssl = on
ssl_cert_file = '$base/server.pem'
ssl_key_file = '$base/server.key'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
CONF
  cat >"$data/pg_hba.conf" <<HBA
local all all scram-sha-256
host  all all 127.0.0.1/32 scram-sha-256
HBA
  "${as_pg[@]}" "$bin/pg_ctl" -D "$data" -l "$base/server.log" -w -t 30 start >/dev/null || {
    cat "$base/server.log" >&2; exit 1; }

  cat >"$dir/postgres.env" <<ENV
DV_PG_HOST=127.0.0.1
DV_PG_PORT=$port
DV_PG_USER=$user
DV_PG_PASSWORD=$password
DV_PG_DATABASE=postgres
DV_TEST_CA_FILE=$dir/tls/ca.pem
ENV
  ;;
stop)
  if running; then
    "${as_pg[@]}" "$bin/pg_ctl" -D "$data" -m fast -w -t 30 stop >/dev/null
  fi
  rm -f "$dir/postgres.env"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac

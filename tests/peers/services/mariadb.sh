#!/usr/bin/env bash
# A private MariaDB server for the tests: loopback only, a free port and a
# socket in the peer folder, TLS on with a test CA made at start time, one
# test user with a random password and full rights.
#   mariadb.sh start DIR   -> writes DIR/mariadb.env (DV_MYSQL_*, DV_TEST_CA_FILE)
#   mariadb.sh stop DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib/tls.bash"

cmd="${1:-}"
dir="${2:-}"
[[ -n "$cmd" && -n "$dir" ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
dir="$(cd "$dir" && pwd)"
base="$dir/mysql"
data="$base/data"
sock="$base/mysqld.sock"
pidfile="$base/mysqld.pid"

running() { [[ -f "$pidfile" ]] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }
admin() { mariadb --no-defaults --protocol=socket --socket="$sock" -uroot "$@"; }

case "$cmd" in
start)
  if running && [[ -s "$dir/mariadb.env" ]]; then
    exit 0
  fi
  make_test_tls "$dir"
  rm -rf "$base"
  mkdir -p "$data"
  cp "$dir/tls/server.pem" "$base/server.pem"
  cp "$dir/tls/server.key" "$base/server.key"
  cp "$dir/tls/ca.pem" "$base/ca.pem"
  chown -R mysql:mysql "$base"
  chmod 600 "$base/server.key"

  mariadb-install-db --no-defaults --datadir="$data" --user=mysql \
    --auth-root-authentication-method=socket --skip-test-db >"$base/install.log" 2>&1 || {
    cat "$base/install.log" >&2; exit 1; }

  port="$(free_port)"
  user=dv_test
  password="$(openssl rand -hex 16)"
  setsid /usr/sbin/mariadbd --no-defaults --user=mysql --datadir="$data" \
    --bind-address=127.0.0.1 --port="$port" --socket="$sock" --pid-file="$pidfile" \
    --log-error="$base/server.log" --skip-name-resolve --skip-log-bin \
    --innodb-buffer-pool-size=32M --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=0 \
    --max-connections=200 \
    --ssl-ca="$base/ca.pem" --ssl-cert="$base/server.pem" --ssl-key="$base/server.key" \
    </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 200); do
    [[ -S "$sock" ]] && admin -e 'SELECT 1' >/dev/null 2>&1 && break
    sleep 0.05
  done
  admin -e 'SELECT 1' >/dev/null 2>&1 || { cat "$base/server.log" >&2; exit 1; }
  admin <<SQL
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost' WITH GRANT OPTION;
CREATE DATABASE dv_test;
SQL

  cat >"$dir/mariadb.env" <<ENV
DV_MYSQL_HOST=127.0.0.1
DV_MYSQL_PORT=$port
DV_MYSQL_USER=$user
DV_MYSQL_PASSWORD=$password
DV_MYSQL_DATABASE=dv_test
DV_MYSQL_SOCKET=$sock
DV_TEST_CA_FILE=$dir/tls/ca.pem
ENV
  ;;
stop)
  if running; then
    pid="$(cat "$pidfile")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/mariadb.env"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac

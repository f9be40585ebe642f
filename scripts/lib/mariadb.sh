# Sourced by scripts/test, scripts/demo and the benchmarks: a private MariaDB
# server in a directory of its own, on a loopback TCP port.

# mariadb_start DIR PORT [SERVER-OPTION...]: initialises DIR/data if needed
# and starts the server, with any further options given to mariadbd.
mariadb_start() {
  local dir=$1 port=$2
  shift 2
  mkdir -p "$dir"
  if [[ ! -d "$dir/data/mysql" ]]; then
    mariadb-install-db --no-defaults --datadir="$dir/data" --user=root \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 || {
      cat "$dir/install.log" >&2; return 1; }
  fi
  mariadbd --no-defaults --datadir="$dir/data" --user=root --bind-address=127.0.0.1 --port="$port" \
    --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" --log-error="$dir/err.log" \
    --skip-name-resolve --skip-log-bin --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_unicode_ci --max-connections=1000 "$@" >/dev/null 2>&1 &
  echo $! >"$dir/server.pid"
  local i
  for i in $(seq 1 200); do
    if mariadb-admin --no-defaults -h127.0.0.1 -P"$port" -uroot --connect-timeout=1 ping >/dev/null 2>&1; then
      return 0
    fi
    if ! kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "mariadb did not start; its log:" >&2
  cat "$dir/err.log" >&2 || true
  return 1
}

# mariadb_stop DIR: stops the server started by mariadb_start and waits for it.
mariadb_stop() {
  local dir=$1 pid
  [[ -f "$dir/server.pid" ]] || return 0
  pid=$(cat "$dir/server.pid")
  kill -TERM "$pid" 2>/dev/null || true
  local i
  for i in $(seq 1 200); do
    [[ -d /proc/$pid ]] || break
    [[ "$(awk '{print $3}' /proc/$pid/stat 2>/dev/null)" == "Z" ]] && break
    sleep 0.05
  done
  rm -f "$dir/server.pid"
}

# free_port: a TCP port on loopback that nothing listens on now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

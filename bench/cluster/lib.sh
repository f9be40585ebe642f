# Sourced by bench/cluster/run and bench/cluster/failover: the Release
# build, a three-node Galera cluster on loopback with the page's data, the
# service's instances and nginx in front of them as deploy/nginx-upstream.conf
# proxies them. Everything it starts is stopped by the EXIT trap it sets.
#
#   cluster_init NAME     builds, makes the work directory ($work), sets the trap
#   cluster_up            the cluster, seeded; its SQL ports in $node1 $node2 $node3
#   cluster_seed PORT     the schema, the quotes and the unique key on that server
#   instance DB_PORT [HTTP_PORT]
#   balancer NAME PORT...
#   wait_page PORT        until the page on that port shows its 50 quotes
#
# Knobs: CONNECTIONS (32, also each instance's DB_MAX_IDLE_CONNS), BUILD_DIR (build).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
conns=${CONNECTIONS:-32}
build=${BUILD_DIR:-build}
pids=()

cluster_init() {
  cd "$root"
  scripts/setup --bench
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j1 --target server >/dev/null
  source scripts/lib/mariadb.sh
  source scripts/lib/galera.sh
  work=$(mktemp -d "/tmp/kel-bench-$1.XXXXXX")
  # The cluster's servers run as the mysql user and must reach their folders.
  chmod 0711 "$work"
  export GALERA_DIR=$work/galera
  trap cluster_cleanup EXIT
}

cluster_cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  galera_down
  mariadb_stop "$work/db"
  if [[ -n "${KEEP_WORK:-}" ]]; then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}

cluster_up() {
  galera_up >"$work/galera.log" 2>&1 || { cat "$work/galera.log" >&2; exit 1; }
  IFS=, read -r node1 node2 node3 <<<"$(galera_ports)"
  # Loaded on node 1 and replicated.
  cluster_seed "$node1"
}

# The same schema, quotes (bench/page/seed.sql) and unique key on any server.
cluster_seed() {
  local port=$1
  sql() { mariadb --no-defaults -h127.0.0.1 -P"$port" -uroot "$@"; }
  sql -e 'CREATE DATABASE kel_bench'
  sql kel_bench <db/schema.sql
  sql kel_bench <bench/page/seed.sql
  sql kel_bench <db/migrations/001_quote_reminders_unique.sql
}

# instance DB_PORT [HTTP_PORT]: an instance as in production, its reminder
# mail to a closed local port so that nothing leaves the machine; its HTTP
# port is left in $started and its pid in $started_pid.
instance() {
  local http_port=${2:-$(free_port)}
  started=$http_port
  env -i PATH=/usr/bin:/bin TZ=UTC DB_HOST=127.0.0.1 DB_PORT="$1" DB_USER=root DB_PASSWORD= DB_NAME=kel_bench \
    LISTEN_ADDRESS=127.0.0.1 PORT="$http_port" DB_MAX_IDLE_CONNS="$conns" SMTP_HOST=127.0.0.1 \
    SMTP_PORT="$(free_port)" "$build/server" >>"$work/server-$http_port.out" 2>>"$work/server-$http_port.err" &
  started_pid=$!
  pids+=("$started_pid")
}

# balancer NAME PORT...: nginx in front of the instances on those ports, with
# the upstream, retry and time-out settings of deploy/nginx-upstream.conf
# (plain HTTP here: TLS would cost every side the same); its port is left in
# $started.
balancer() {
  local name=$1 port servers="" p
  shift
  for p in "$@"; do servers+="    server 127.0.0.1:$p max_fails=1 fail_timeout=10s;"$'\n'; done
  port=$(free_port)
  mkdir -p "$work/nginx-$name/logs"
  cat >"$work/nginx-$name/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx-$name/nginx.pid;
# warn: the log then shows each instance nginx passed over, and why.
error_log $work/nginx-$name/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx-$name/body;
  proxy_temp_path $work/nginx-$name/proxy;
  fastcgi_temp_path $work/nginx-$name/fastcgi;
  uwsgi_temp_path $work/nginx-$name/uwsgi;
  scgi_temp_path $work/nginx-$name/scgi;
  upstream kel_backoffice {
$servers    keepalive 16;
  }
  server {
    listen 127.0.0.1:$port;
    location /go/ {
      proxy_pass http://kel_backoffice;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_next_upstream error timeout http_500 http_502 http_503 http_504;
      proxy_next_upstream_tries 2;
      proxy_next_upstream_timeout 15s;
      proxy_connect_timeout 2s;
      proxy_read_timeout 40s;
    }
  }
}
CONF
  nginx -e "$work/nginx-$name/logs/error.log" -p "$work/nginx-$name" -c "$work/nginx-$name/nginx.conf" &
  pids+=($!)
  started=$port
}

fetch() {
  python3 -c 'import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1], timeout=10).read())' "$1"
}

wait_page() {
  local port=$1 rows
  for _ in $(seq 200); do
    fetch "http://127.0.0.1:$port/go/quotes" >"$work/page.html" 2>/dev/null && break
    sleep 0.05
  done
  rows=$(grep -o 'data-quote="' "$work/page.html" | wc -l || true)
  : >"$work/page.html"
  if [[ $rows -ne 50 ]]; then
    echo "the page on port $port shows $rows quotes, not 50; logs:" >&2
    cat "$work"/server-*.err "$work"/nginx-*/logs/error.log >&2
    exit 1
  fi
}

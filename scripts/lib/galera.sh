#!/usr/bin/env bash
# A three-node MariaDB Galera cluster on loopback, each node in a directory
# of its own under GALERA_DIR, for the tests and the benchmarks.
#
# Sourced:   GALERA_DIR=/some/dir; source scripts/lib/galera.sh; galera_up
# Or run:    GALERA_DIR=/some/dir scripts/lib/galera.sh kill 2
#
#   galera_up          makes the three nodes' settings and ports, bootstraps
#                      node 1 and lets nodes 2 and 3 join by state transfer
#   galera_ports       the SQL ports, comma-separated, node 1 first
#   galera_start N     starts node N and waits until it is Synced
#   galera_kill N      SIGKILL to node N, and waits until it is gone
#   galera_restart N   as the packaged service does after a crash: recovers
#                      the node's position with --wsrep-recover, then starts
#                      it at that position so that it catches up by IST
#   galera_down        stops every node (the trap of whoever called galera_up)
#
# The servers run as the mysql user when started as root: rsync's state
# transfer drops to nobody under root and then cannot write the data directory.

galera_nodes=3

_galera_dir() {
  [[ -n "${GALERA_DIR:-}" ]] || { echo "galera: GALERA_DIR is not set" >&2; return 1; }
  echo "$GALERA_DIR"
}

_galera_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# The command prefix that runs a server as its user.
_galera_as_server_user=()
if [[ $(id -u) -eq 0 ]]; then _galera_as_server_user=(setpriv --reuid=mysql --regid=mysql --init-groups); fi

# _galera_port N KIND: a port of node N (KIND sql, gcomm, ist or sst).
_galera_port() {
  local dir
  dir=$(_galera_dir) || return 1
  cat "$dir/node$1/$2.port"
}

_galera_write_config() {
  local dir=$1 n=$2 members=$3 node
  node=$dir/node$n
  cat >"$node/my.cnf" <<EOF
[mysqld]
user=$(if [[ $(id -u) -eq 0 ]]; then echo mysql; else id -un; fi)
datadir=$node/data
socket=$node/mysqld.sock
pid-file=$node/mysqld.pid
log-error=$node/err.log
port=$(cat "$node/sql.port")
bind-address=127.0.0.1
skip-name-resolve
character-set-server=utf8mb4
collation-server=utf8mb4_unicode_ci
max-connections=1000
innodb_buffer_pool_size=64M
innodb_log_file_size=32M
binlog_format=ROW
default_storage_engine=InnoDB
innodb_autoinc_lock_mode=2

wsrep_on=ON
wsrep_provider=/usr/lib/galera/libgalera_smm.so
wsrep_cluster_name=kel_test
wsrep_cluster_address=gcomm://$members
wsrep_node_name=node$n
wsrep_node_address=127.0.0.1:$(cat "$node/gcomm.port")
wsrep_provider_options="gmcast.listen_addr=tcp://127.0.0.1:$(cat "$node/gcomm.port");ist.recv_addr=127.0.0.1:$(cat "$node/ist.port");gcache.size=64M"
wsrep_sst_method=rsync
wsrep_sst_receive_address=127.0.0.1:$(cat "$node/sst.port")
EOF
}

galera_up() {
  local dir n members=""
  dir=$(_galera_dir) || return 1
  mkdir -p "$dir"
  for n in $(seq 1 $galera_nodes); do
    mkdir -p "$dir/node$n/data"
    for kind in sql gcomm ist sst; do _galera_free_port >"$dir/node$n/$kind.port"; done
    members+="${members:+,}127.0.0.1:$(cat "$dir/node$n/gcomm.port")"
  done
  for n in $(seq 1 $galera_nodes); do _galera_write_config "$dir" "$n" "$members"; done
  # Only the first node needs system tables: the others receive everything
  # by state transfer when they join.
  mariadb-install-db --no-defaults --datadir="$dir/node1/data" --user=root \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/node1/install.log" 2>&1 || {
    cat "$dir/node1/install.log" >&2; return 1; }
  if [[ $(id -u) -eq 0 ]]; then chown -R mysql:mysql "$dir"; fi
  galera_start 1 --wsrep-new-cluster || return 1
  # Joiners started together take turns at the donor by themselves.
  _galera_launch 2 && _galera_launch 3 || return 1
  _galera_wait_synced 2 && _galera_wait_synced 3
}

galera_ports() {
  local n out=""
  for n in $(seq 1 $galera_nodes); do out+="${out:+,}$(_galera_port "$n" sql)"; done
  echo "$out"
}

_galera_launch() {
  local dir n=$1
  shift
  dir=$(_galera_dir) || return 1
  # Started directly, so that the pid kept is the server's own.
  "${_galera_as_server_user[@]}" mariadbd --defaults-file="$dir/node$n/my.cnf" "$@" >/dev/null 2>&1 &
  echo $! >"$dir/node$n/server.pid"
}

# The SQL port opens only once the node has caught up with the cluster.
_galera_wait_synced() {
  local dir n=$1 port pid i state
  dir=$(_galera_dir) || return 1
  port=$(_galera_port "$n" sql)
  pid=$(cat "$dir/node$n/server.pid")
  for i in $(seq 1 1800); do
    state=$(mariadb --no-defaults -h127.0.0.1 -P"$port" -uroot --connect-timeout=1 -N -B \
      -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2 || true)
    [[ "$state" == Synced ]] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "galera: node $n did not reach Synced; its log:" >&2
  tail -n 60 "$dir/node$n/err.log" >&2 || true
  return 1
}

galera_start() {
  local n=$1
  shift
  _galera_launch "$n" "$@" && _galera_wait_synced "$n"
}

# _galera_wait_gone PID: until the process is gone or a zombie.
_galera_wait_gone() {
  local pid=$1 i
  for i in $(seq 1 600); do
    [[ -d /proc/$pid ]] || return 0
    [[ "$(awk '{print $3}' /proc/$pid/stat 2>/dev/null)" == "Z" ]] && return 0
    sleep 0.05
  done
  return 1
}

galera_kill() {
  local dir n=$1 pid
  dir=$(_galera_dir) || return 1
  pid=$(cat "$dir/node$n/server.pid")
  kill -KILL "$pid" 2>/dev/null || true
  _galera_wait_gone "$pid"
}

galera_restart() {
  local dir n=$1 position
  dir=$(_galera_dir) || return 1
  "${_galera_as_server_user[@]}" mariadbd --defaults-file="$dir/node$n/my.cnf" --wsrep-recover \
    --log-error="$dir/node$n/recover.log" >/dev/null 2>&1 || {
    cat "$dir/node$n/recover.log" >&2; return 1; }
  position=$(sed -n 's/.*WSREP: Recovered position: *//p' "$dir/node$n/recover.log" | tail -n 1)
  [[ -n "$position" ]] || { echo "galera: node $n: no recovered position" >&2; cat "$dir/node$n/recover.log" >&2; return 1; }
  galera_start "$n" --wsrep-start-position="$position"
}

galera_down() {
  local dir n pid
  dir=${GALERA_DIR:-}
  [[ -n "$dir" && -d "$dir" ]] || return 0
  for n in $(seq 1 $galera_nodes); do
    [[ -f "$dir/node$n/server.pid" ]] || continue
    pid=$(cat "$dir/node$n/server.pid")
    kill -TERM "$pid" 2>/dev/null || true
  done
  for n in $(seq 1 $galera_nodes); do
    [[ -f "$dir/node$n/server.pid" ]] || continue
    pid=$(cat "$dir/node$n/server.pid")
    _galera_wait_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    rm -f "$dir/node$n/server.pid"
  done
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  cmd=${1:-}
  shift || true
  case "$cmd" in
    up | ports | start | kill | restart | down) "galera_$cmd" "$@" ;;
    *) echo "usage: GALERA_DIR=DIR $0 up|ports|start N|kill N|restart N|down" >&2; exit 2 ;;
  esac
fi

#!/usr/bin/env bash
# The Debian package end to end: built by CPack from the Release build,
# checked by lintian, installed with dpkg, its unit verified and rated by
# systemd-analyze, the installed binary started with the installed settings
# file against a private MariaDB through a user that holds only db/grant.sql's
# role, then purged. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
source scripts/lib/mariadb.sh

fail() { echo "package test: $*" >&2; exit 1; }

# dpkg, waiting its turn while another installer (apt on this machine) holds
# the package database's lock.
dpkg_wait() {
  local out i
  for i in $(seq 1 120); do
    if out=$(dpkg "$@" 2>&1); then return 0; fi
    grep -q 'lock' <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 1
  done
  echo "$out" >&2
  return 1
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build build -j2 --target server kel_changelog
rm -f build/kel-backoffice_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/kel-backoffice_*.deb)
echo "package test: built $deb"

# lintian: no error, and no warning but the one the settings file's 0640
# brings (it holds the passwords).
lintian_out=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1 || true)
echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi
if grep '^W: ' <<<"$lintian_out" | grep -vq 'non-standard-file-perm 0640 != 0644 \[etc/kel-backoffice/env\]$'; then
  fail "lintian reports warnings"
fi

tmp=$(mktemp -d /tmp/kel-pkg.XXXXXX)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill -9 "$server_pid" 2>/dev/null || true
  dpkg_wait --purge kel-backoffice >/dev/null 2>&1 || true
  mariadb_stop "$tmp/db"
  rm -rf "$tmp"
}
trap cleanup EXIT

dpkg_wait -i "$deb" >/dev/null
[[ -x /usr/bin/kel-backoffice ]] || fail "no /usr/bin/kel-backoffice"
[[ -f /usr/share/kel-backoffice/templates/quotes/index.html ]] || fail "page templates not installed"
[[ -f /usr/share/kel-backoffice/mail/quotes/first_reminder.html ]] || fail "mail templates not installed"
[[ ! -e /usr/share/kel-backoffice/internal ]] || fail "a source path is installed under /usr/share/kel-backoffice"
[[ -f /usr/share/man/man8/kel-backoffice.8.gz ]] || fail "no manual page"
[[ -f /usr/share/doc/kel-backoffice/migrations/001_quote_reminders_unique.sql ]] || fail "the migration is not installed"
grep -q 'deb-systemd-invoke stop' /var/lib/dpkg/info/kel-backoffice.prerm || fail "prerm does not stop the service"
getent passwd kel-backoffice >/dev/null || fail "no system user kel-backoffice"
[[ "$(stat -c %a /etc/kel-backoffice/env)" == 640 ]] || fail "/etc/kel-backoffice/env is not 0640"
grep -qx /etc/kel-backoffice/env /var/lib/dpkg/info/kel-backoffice.conffiles || fail "env is not a conffile"

unit=/lib/systemd/system/kel-backoffice.service
systemd-analyze verify "$unit" || fail "systemd-analyze verify failed"
score_line=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null | grep 'Overall exposure level')
echo "package test: $score_line"
score=$(sed -E 's/.*: ([0-9.]+) .*/\1/' <<<"$score_line")
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "exposure $score is above 2.0"

# A database with the demo data and a user that holds exactly the grant.
port=$(free_port)
mariadb_start "$tmp/db" "$port"
sql() { mariadb --no-defaults -h127.0.0.1 -P"$port" "$@"; }
sql -uroot -e 'CREATE DATABASE kel CHARACTER SET utf8mb4'
sql -uroot kel <db/schema.sql
sql -uroot kel <db/demo.sql
sql -uroot kel </usr/share/doc/kel-backoffice/grant.sql
sql -uroot -e "CREATE USER 'kel'@'%' IDENTIFIED BY 'pkg-test-secret';
  GRANT kel_backoffice TO 'kel'@'%'; SET DEFAULT ROLE kel_backoffice FOR 'kel'@'%'"
if sql -ukel -ppkg-test-secret kel -e "UPDATE quotes SET id = id WHERE 1 = 0" 2>/dev/null; then
  fail "the grant lets the service write outside quote_reminders"
fi
if sql -ukel -ppkg-test-secret kel -e "SELECT mobile FROM users LIMIT 1" >/dev/null 2>&1; then
  fail "the grant lets the service read users' columns the page does not show"
fi

http_port=$(free_port)
# No relay listens on the mail port: the reminder run fails its sends and
# reaches nobody.
sed -i -e "s/^DB_PORT=.*/DB_PORT=$port/" -e "s/^DB_PASSWORD=.*/DB_PASSWORD=pkg-test-secret/" \
  -e "s/^PORT=.*/PORT=$http_port/" -e "s/^SMTP_HOST=.*/SMTP_HOST=127.0.0.1/" \
  -e "s/^SMTP_PORT=.*/SMTP_PORT=$(free_port)/" /etc/kel-backoffice/env
mkdir -p /var/lib/kel-backoffice/pdf
# As systemd would start it: the installed settings, the system user, the
# state directory as working directory.
(
  set -a; source /etc/kel-backoffice/env; set +a
  cd /var/lib/kel-backoffice
  exec setpriv --reuid=kel-backoffice --regid=kel-backoffice --init-groups /usr/bin/kel-backoffice
) >"$tmp/out.log" 2>"$tmp/err.log" &
server_pid=$!

for _ in $(seq 1 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$http_port/go/health" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$tmp/err.log" >&2; fail "the installed service exited"; }
  sleep 0.1
done
[[ "$(curl -fsS "http://127.0.0.1:$http_port/go/health")" == ok ]] || fail "health is not ok"
# The settings file keeps the service on loopback, behind nginx.
listening=$(ss -Hltn "sport = :$http_port" | awk '{print $4}')
[[ "$listening" == "127.0.0.1:$http_port" ]] || fail "the service listens on $listening, not only 127.0.0.1 (LISTEN_ADDRESS)"
# Read whole before it is searched: grep -q stops early and curl would then
# fail on the closed pipe.
page=$(curl -fsS "http://127.0.0.1:$http_port/go/quotes") || fail "the quotes page is not served"
grep -q 'Expiring soon' <<<"$page" || fail "the quotes page is not served"
curl -fsS -o /dev/null "http://127.0.0.1:$http_port/go/static/css/app.css" || fail "static files are not served"
if grep -q pkg-test-secret "$tmp/err.log" "$tmp/out.log"; then fail "the password reached a log"; fi

kill -TERM "$server_pid"
status=0; wait "$server_pid" || status=$?
server_pid=
[[ $status == 0 ]] || { cat "$tmp/err.log" >&2; fail "stop ended with status $status"; }

dpkg_wait --purge kel-backoffice >/dev/null
[[ ! -e /usr/bin/kel-backoffice && ! -e /etc/kel-backoffice ]] || fail "purge left files behind"
echo "package test: passed"

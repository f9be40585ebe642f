#!/usr/bin/env bash
# The nginx example as an operator installs it: with a certificate, a key and
# a password file in place of its placeholders, `nginx -t` accepts it.
set -euo pipefail
cd "$(dirname "$0")/../.."

tmp=$(mktemp -d /tmp/kel-nginx.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=backoffice.example.com \
  -keyout "$tmp/site.key" -out "$tmp/site.pem" >/dev/null 2>&1
printf 'office:%s\n' "$(openssl passwd -apr1 throw-away)" >"$tmp/htpasswd"

sed -e "s|/etc/ssl/certs/backoffice.example.com.pem|$tmp/site.pem|" \
  -e "s|/etc/ssl/private/backoffice.example.com.key|$tmp/site.key|" \
  -e "s|/etc/nginx/kel-backoffice.htpasswd|$tmp/htpasswd|" deploy/nginx-upstream.conf >"$tmp/site.conf"
for placeholder in /etc/ssl /etc/nginx; do
  if grep -v "^ *#" "$tmp/site.conf" | grep -q "$placeholder"; then
    echo "nginx test: a placeholder path under $placeholder was not replaced" >&2; exit 1
  fi
done
mkdir -p "$tmp/logs"
cat >"$tmp/nginx.conf" <<CONF
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  include $tmp/site.conf;
}
CONF
nginx -t -q -e "$tmp/logs/error.log" -p "$tmp" -c "$tmp/nginx.conf" || {
  cat "$tmp/logs/error.log" >&2; echo "nginx test: nginx -t refused deploy/nginx-upstream.conf" >&2; exit 1; }
echo "nginx test: passed"

#!/bin/sh
# Runs inside a fresh Debian 12 root (see .ci/debian.sh): installs the
# packages in /tmp/debs with apt, uses each as docs/install-debian.md says,
# then purges them.  Servers listen on the free 127.0.0.1 ports in
# /tmp/debs/ports and are stopped before the end.
set -eu
. /tmp/debs/ports
say() { echo "qxsso-root-test: $*"; }
fail() { echo "qxsso-root-test: FAILED: $*" >&2; exit 1; }
cd /tmp/debs
export DEBIAN_FRONTEND=noninteractive
packages=$(for d in ./*.deb; do dpkg-deb -f "$d" Package; done)
apt-get install -y -qq ./*.deb >/tmp/install.log 2>&1 || { cat /tmp/install.log; fail "apt install"; }
for p in $packages; do dpkg -L "$p"; done | sort -u >/tmp/installed-files

# The first fenced block of a kind in the install guide that holds a text.
block() { awk -v kind="$1" -v has="$2" '
  $0 == "```" kind { on = 1; text = ""; next }
  on && /^```/     { on = 0; if (index(text, has)) { printf "%s", text; exit } next }
  on               { text = text $0 "\n" }' /tmp/debs/install-debian.md; }
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

say "$(qxsso --version)"

cat >/tmp/lookup.c <<'C'
#include <stdio.h>
#include <string.h>
#include "qxsso.h"

int main(void)
{
    const char *keys[] = {"debian package test key!"};
    const char *names[] = {"UserID"};
    const char *values[] = {"tester"};
    char cookie[256], user[QXSSO_VALUE_SIZE];
    size_t len;
    qxsso_keyring *ring;
    if (qxsso_keyring_new(&ring, keys, 1) != QXSSO_OK ||
        qxsso_cookie_make(ring, names, values, 1, cookie, sizeof cookie, &len) != QXSSO_OK ||
        qxsso_cookie_get(ring, cookie, "UserID", user, sizeof user, &len) != QXSSO_OK)
        return 1;
    qxsso_keyring_free(ring);
    return strcmp(user, "tester") != 0;
}
C
cc -std=c99 -Wall -Werror $(pkg-config --cflags qxsso) /tmp/lookup.c -o /tmp/lookup $(pkg-config --libs qxsso)
/tmp/lookup || fail "a program built with pkg-config"
say "a C program built with pkg-config --cflags --libs qxsso looked a cookie up"

# The key file, as the guide makes it (root here needs no sudo).
sudo() { "$@"; }
eval "$(block sh /etc/qxsso/cookie.key)"
[ -s /etc/qxsso/cookie.key ] || fail "no key file"
cookie=$(qxsso cookie make --key-file /etc/qxsso/cookie.key UserID=tester)

# Apache httpd: the guide's configuration on this test's port.
a2enmod -q qxsso
block apache QXSSOKeyFile >/etc/apache2/conf-available/qxsso-site.conf
a2enconf -q qxsso-site
sed -i "s/^Listen 80\$/Listen 127.0.0.1:$APACHE_PORT/; /Listen 443/d" /etc/apache2/ports.conf
sed -i "s/<VirtualHost \*:80>/<VirtualHost 127.0.0.1:$APACHE_PORT>/" /etc/apache2/sites-available/000-default.conf
mkdir -p /var/www/html/private && echo 'private page' >/var/www/html/private/index.html
apache2ctl configtest 2>&1 | grep -q 'Syntax OK' || { apache2ctl configtest; fail "apache2ctl configtest"; }
apache2ctl start
trap 'apache2ctl stop 2>/dev/null || true' EXIT
sleep 1
a=$(status "http://127.0.0.1:$APACHE_PORT/private/")
b=$(status -H "Cookie: QXSSO=$cookie" "http://127.0.0.1:$APACHE_PORT/private/")
apache2ctl stop
trap - EXIT
[ "$a" = 401 ] && [ "$b" = 200 ] || fail "Apache answered $a without and $b with a cookie"
say "Apache httpd: 401 without a cookie, 200 with one"

# nginx: the module enabled by the package, the guide's site on this test's
# port.
[ -L /etc/nginx/modules-enabled/90-mod-http-qxsso.conf ] || fail "the nginx module is not enabled"
rm -f /etc/nginx/sites-enabled/default
block nginx qxsso_key_file | sed "s/listen 80;/listen 127.0.0.1:$NGINX_PORT;/" >/etc/nginx/conf.d/qxsso-site.conf
nginx -t 2>/tmp/nginx-t.log || { cat /tmp/nginx-t.log; fail "nginx -t"; }
# By its pid, since nginx -s stop reads the configuration first and gives
# up on a broken one; nginx removes its pid file when its master has exited.
stop_nginx() {
  [ -s /run/nginx.pid ] || return 0
  kill "$(cat /run/nginx.pid)" 2>/dev/null || true
  n=0
  while [ -e /run/nginx.pid ] && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
}
nginx
trap stop_nginx EXIT
a=$(status -H 'Host: www.example.org' "http://127.0.0.1:$NGINX_PORT/private/")
b=$(status -H 'Host: www.example.org' -H "Cookie: QXSSO=$cookie" "http://127.0.0.1:$NGINX_PORT/private/")
[ "$a" = 401 ] && [ "$b" = 200 ] || fail "nginx answered $a without and $b with a cookie"
say "nginx: nginx -t passes, 401 without a cookie, 200 with one"

# The service: the guide's commands (systemd does not run here), then the
# unit's own command line, with the key copy that LoadCredential= makes.
unit=/lib/systemd/system/qxsso-authd.service
[ -f "$unit" ] || fail "no unit $unit"
[ ! -e /etc/systemd/system/multi-user.target.wants/qxsso-authd.service ] || fail "installing enabled the unit"
systemctl() { :; }
eval "$(block sh authd.key)"
unset -f systemctl
creds=$(mktemp -d)
install -m 400 /etc/qxsso/authd.key "$creds/qxsso.key"
authd=$(sed -n 's/^ExecStart=//p' "$unit" |
        sed "s|%d|$creds|; s|127.0.0.1:9190|127.0.0.1:$AUTHD_PORT|; s|\$QXSSO_AUTHD_OPTIONS||")
$authd >/tmp/authd.log 2>&1 &
authd_pid=$!
trap 'stop_nginx; kill $authd_pid 2>/dev/null || true' EXIT
tries=0
until [ "$(status "http://127.0.0.1:$AUTHD_PORT/healthz")" = 200 ]; do
  kill -0 $authd_pid 2>/dev/null || { cat /tmp/authd.log; fail "qxsso-authd did not start"; }
  tries=$((tries + 1))
  [ $tries -lt 100 ] || fail "qxsso-authd does not answer"
  sleep 0.1
done
user=$(curl -s -o /dev/null -D - -H "Cookie: QXSSO=$cookie" "http://127.0.0.1:$AUTHD_PORT/check" |
       tr -d '\r' | sed -n 's/^[Xx]-[Qq][Xx][Ss][Ss][Oo]-[Uu][Ss][Ee][Rr]: //p')
[ "$user" = tester ] || fail "qxsso-authd's /check named the user '$user'"

# Behind nginx's auth_request, in front of an application that answers
# with the user it was handed.
printf '%s\n' "server {" "    listen 127.0.0.1:$BACKEND_PORT;" "    qxsso_strip_headers off;" \
  '    location / { return 200 "user=$http_x_qxsso_user"; }' "}" >/etc/nginx/sites-enabled/backend
block nginx auth_request |
  sed "s/listen 80;/listen 127.0.0.1:$NGINX_PORT;/; s/127.0.0.1:8080/127.0.0.1:$BACKEND_PORT/; s/127.0.0.1:9190/127.0.0.1:$AUTHD_PORT/" \
  >/etc/nginx/conf.d/qxsso-app.conf
nginx -t 2>/tmp/nginx-t.log || { cat /tmp/nginx-t.log; fail "nginx -t with auth_request"; }
stop_nginx
nginx
a=$(status -H 'Host: app.example.org' "http://127.0.0.1:$NGINX_PORT/")
b=$(curl -s -H 'Host: app.example.org' -H "Cookie: QXSSO=$cookie" -H 'X-QXSSO-User: forged' \
    "http://127.0.0.1:$NGINX_PORT/")
stop_nginx
kill $authd_pid
trap - EXIT
[ "$a" = 401 ] && [ "$b" = user=tester ] || fail "nginx with qxsso-authd: $a without a cookie, '$b' with one"
say "qxsso-authd: its unit's command answers /check; behind auth_request 401 without a cookie, the user with one"

version=$(dpkg-query -W -f '${Version}' python3-qxsso)
python3 -c 'import qxsso, sys; sys.exit(qxsso.__version__ != sys.argv[1])' "$version" ||
  fail "python3 -c 'import qxsso'"
php -m | grep -qx qxsso || fail "php -m does not list qxsso"
say "python3 imports qxsso $version; php -m lists qxsso"

# Edited configuration files survive a reinstall of their packages.
echo '; kept' >>/etc/php/8.2/mods-available/qxsso.ini
echo '# kept' >>/etc/apache2/mods-available/qxsso.conf
apt-get install -y -qq --reinstall ./php-qxsso_*.deb ./libapache2-mod-qxsso_*.deb >/tmp/reinstall.log 2>&1 ||
  { cat /tmp/reinstall.log; fail "reinstall"; }
grep -qx '; kept' /etc/php/8.2/mods-available/qxsso.ini &&
  grep -qx '# kept' /etc/apache2/mods-available/qxsso.conf ||
  fail "a reinstall replaced an edited configuration file"
say "edited qxsso.ini and qxsso.conf survive a reinstall"

# Purge: every file the packages installed is gone; nothing else is.
apt-get purge -y -qq $packages >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "apt purge"; }
left=""
while read -r f; do
  [ -d "$f" ] && continue
  [ -e "$f" ] || [ -L "$f" ] && left="$left $f"
done </tmp/installed-files
[ -z "$left" ] || fail "left after purge:$left"
# Nor the links their maintainer scripts made.  The test's own site files
# (and a2enconf's record of them) and the admin's key files are not the
# packages'.  phpdismod, which dh_php's postrm runs on removal, records the
# extension as disabled in php-common's state folder, and dh_php's purge
# leaves that record to php-common (its purge removes the folder).
left=$(find / -xdev \( -path /tmp -o -path /proc \) -prune -o -name '*qxsso*' -print |
       grep -v -x -e '/etc/qxsso' -e '/etc/qxsso/.*' -e '/etc/apache2/conf-.*/qxsso-site.conf' \
         -e '/var/lib/apache2/conf/enabled_by_admin/qxsso-site' -e '/etc/nginx/conf.d/qxsso-.*' \
         -e '/var/lib/php/modules/[0-9.]*/[a-z0-9]*/disabled_by_maint/qxsso' || true)
[ -z "$left" ] || fail "left after purge: $left"
[ -s /etc/qxsso/cookie.key ] || fail "purge removed the admin's key file"
dpkg -s apache2 >/dev/null 2>&1 || fail "purge removed apache2"
say "apt purge removed every file of: $(echo $packages)"

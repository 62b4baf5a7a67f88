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

# Purge: every file the packages installed is gone; nothing else is.
apt-get purge -y -qq $packages >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "apt purge"; }
left=""
while read -r f; do
  [ -d "$f" ] && continue
  [ -e "$f" ] || [ -L "$f" ] && left="$left $f"
done </tmp/installed-files
[ -z "$left" ] || fail "left after purge:$left"
[ -s /etc/qxsso/cookie.key ] || fail "purge removed the admin's key file"
dpkg -s apache2 >/dev/null 2>&1 || fail "purge removed apache2"
say "apt purge removed every file of: $(echo $packages)"

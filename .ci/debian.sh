#!/usr/bin/env bash
# Builds the Debian packages from a clean clone of HEAD, checks them with
# lintian, then installs them into a fresh Debian 12 root (mmdebstrap, with
# this machine's package sources) and uses them there as an admin would:
# the tool, a program built with pkg-config, each server protecting a page
# on a free 127.0.0.1 port, the bindings; then purges them and checks that
# nothing they installed is left.  Services never start on the machine: the
# root holds a policy-rc.d that forbids it, and the test starts its own.
# Skipped with a note when mmdebstrap cannot reach the package sources;
# under CI that is a failure.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qxsso-debian.XXXXXX")
trap 'rm -rf "$work"' EXIT

git clone -q "$src" "$work/qxsso"
(cd "$work/qxsso" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
   dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) ||
  { tail -50 "$work/build.log" >&2; echo "debian: the package build failed" >&2; exit 1; }
# lintian: no error; warnings are named in debian/README.source.
lintian --tag-display-limit 0 "$work"/*.changes 2>&1 | grep -v 'running with root' | tee "$work/lintian.log" || true
if grep -q '^E: ' "$work/lintian.log"; then
  echo "debian: lintian reports errors" >&2
  exit 1
fi

mkdir "$work/debs"
mv "$work"/*.deb "$work/debs/"
rm -f "$work"/debs/*-dbgsym_*.deb
ls -l "$work/debs" | awk 'NR > 1 { printf "debian: %s (%d bytes)\n", $9, $5 }'

sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
cp "$src/.ci/debian-root-test.sh" "$work/debs/test.sh"
printf 'APACHE_PORT=%s\nNGINX_PORT=%s\nAUTHD_PORT=%s\nBACKEND_PORT=%s\n' \
  "$(port)" "$(port)" "$(port)" "$(port)" > "$work/debs/ports"
cp "$src/docs/install-debian.md" "$work/debs/"

# The servers and tools the test uses come from the sources; the packages
# themselves are installed by apt inside the root.
if ! mmdebstrap --variant=apt --quiet \
    --include=apache2,nginx,curl,gcc,libc6-dev,pkgconf,python3,php-cli,ca-certificates \
    --essential-hook='printf "#!/bin/sh\nexit 101\n" > "$1/usr/sbin/policy-rc.d"; chmod 755 "$1/usr/sbin/policy-rc.d"' \
    --customize-hook="copy-in $work/debs /tmp" \
    --customize-hook='chroot "$1" sh /tmp/debs/test.sh' \
    bookworm "$work/root" "${sources[@]}" >"$work/root.log" 2>&1; then
  if grep -qiE 'could not resolve|failed to fetch|temporary failure|unable to connect|network' "$work/root.log" &&
     ! grep -q 'qxsso-root-test:' "$work/root.log"; then
    echo "debian: NOTE: mmdebstrap cannot reach the package sources; the install test did not run" >&2
    tail -5 "$work/root.log" >&2
    [ -n "${CI:-}" ] && exit 1
    exit 0
  fi
  cat "$work/root.log" >&2
  echo "debian: the install test in a fresh root failed" >&2
  exit 1
fi
grep 'qxsso-root-test:' "$work/root.log"
echo "debian: packages built, lintian clean, installed, used and purged in a fresh Debian 12 root"

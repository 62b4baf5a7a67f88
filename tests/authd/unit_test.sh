#!/bin/sh
# Usage: unit_test.sh UNIT BINARY
# The systemd unit passes systemd-analyze verify (with its ExecStart pointed
# at the built service) and its confinement scores 2 or less (systemd's
# exposure scale, 0 to 10) in systemd-analyze security.
set -eu
unit=$1 binary=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qxsso-authd-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The manual page is not installed here: leave the Documentation= line out.
sed -e "s|^ExecStart=[^ ]*|ExecStart=$binary|" -e '/^Documentation=/d' "$unit" \
  >"$work/qxsso-authd.service"
systemd-analyze verify "$work/qxsso-authd.service"
systemd-analyze security --offline=true --threshold=2 "$work/qxsso-authd.service" | tail -n 1

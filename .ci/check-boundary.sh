#!/usr/bin/env bash
# Everything built on the library (the tool, the server modules, the
# service, the bindings, the sample) uses its public interface alone: no
# build file there names the internal targets, and no source includes a
# header of the library that is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
consumers=(cli apache nginx authd python php sample debian)
public=(codes.h des.h des3.h sha1.h main.h qxsso.h qxsso.hpp qxsso_version.h)

private=()
while IFS= read -r header; do
  name=${header##*/}
  case " ${public[*]} " in *" $name "*) continue ;; esac
  private+=("$name")
done < <(git ls-files 'encrypt/*.h' 'encrypt/**/*.h')

existing=()
for dir in "${consumers[@]}"; do
  [ -d "$dir" ] && existing+=("$dir")
done
fail=0
if hits=$(git grep -nE 'qxsso_internal|qxsso_objects|PROJECT_SOURCE_DIR\}/encrypt|\.\./encrypt' -- "${existing[@]/%//}" 2>/dev/null); then
  echo "check-boundary: the internal targets or the library's source folder are named outside it:" >&2
  echo "$hits" >&2
  fail=1
fi
pattern="#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?($(IFS='|'; echo "${private[*]//./\\.}"))[\">]"
if hits=$(git grep -nE "$pattern|#[[:space:]]*include[[:space:]]*[\"<](internal|keyring|bitslice|signon)/" \
    -- "${existing[@]/%//}" 2>/dev/null); then
  echo "check-boundary: private headers of the library included outside it:" >&2
  echo "$hits" >&2
  fail=1
fi
[ "$fail" -eq 0 ] && echo "check-boundary: ${existing[*]} use the public interface alone (${#private[@]} private headers)"
exit "$fail"

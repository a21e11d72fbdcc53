#!/usr/bin/env bash
# Removes what `make install` with this PREFIX and DESTDIR put in place, as its
# manifest lists, and the folders that install made, where they are left
# empty. Into a staging folder (DESTDIR), the folders that leaves empty go
# too, so that the staging folder ends up as it was; under a real prefix the
# folders that were there before the install (/usr/local/bin and the like) stay.
#   tools/uninstall.sh BUILD PREFIX DESTDIR
set -euo pipefail
build=$1 prefix=$2 destdir=$3
manifest=$("$(dirname "$0")/install-manifest.sh" "$build" "$prefix" "$destdir")
[ -f "$manifest" ] || { echo "uninstall: nothing installed from this build under ${destdir}${prefix}" >&2; exit 1; }
stop=${destdir%/}
while IFS= read -r path; do
  [ -n "$path" ] || continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  rm -f -- "$path"
  echo "-- Removed: $path"
  [ -n "$stop" ] || continue
  dir=$(dirname -- "$path")
  while [ "$dir" != "$stop" ] && [ "$dir" != / ] && rmdir -- "$dir" 2>/dev/null; do
    dir=$(dirname -- "$dir")
  done
done < "$manifest"
# The folders the install made, deepest first; one that holds something else
# now stays.
if [ -f "$manifest.dirs" ]; then
  while IFS= read -r dir; do
    [ -n "$dir" ] && rmdir -- "$dir" 2>/dev/null || true
  done < "$manifest.dirs"
fi
rm -f -- "$manifest" "$manifest.dirs"

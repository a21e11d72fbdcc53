#!/usr/bin/env bash
# Installs the stripped binary and the man page under PREFIX (below DESTDIR,
# when set), and lists what it put in place in a manifest of that PREFIX and
# DESTDIR's own, so that tools/uninstall.sh with the same two removes exactly
# that, whatever was installed elsewhere meanwhile: the files, and the
# folders this install made (never one that was there before).
#   [DESTDIR=stage] tools/install.sh BUILD PREFIX
set -euo pipefail
build=$1 prefix=$2
destdir=${DESTDIR:-}
manifest=$("$(dirname "$0")/install-manifest.sh" "$build" "$prefix" "$destdir")
mkdir -p "$(dirname "$manifest")"
log=$(mktemp) rehearsal=$(mktemp -d)
trap 'rm -rf "$log" "$rehearsal"' EXIT

# Which folders the install needs, from a rehearsal into a folder of its own;
# those not there yet are the install's, deepest first.
DESTDIR=$rehearsal cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$rehearsal" && find . -mindepth 1 -type d | sed 's|^\.||' | sort -r) |
  while IFS= read -r dir; do
    [ -d "$destdir$dir" ] || echo "$destdir$dir"
  done > "$manifest.dirs.new"

cmake --install "$build" --prefix "$prefix" --strip | tee "$log"
sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$log" > "$manifest.new"
mv "$manifest.new" "$manifest"
# A second install over the first made no folder: the first one's list stays.
if [ -s "$manifest.dirs.new" ] || [ ! -f "$manifest.dirs" ]; then
  mv "$manifest.dirs.new" "$manifest.dirs"
else
  rm -f "$manifest.dirs.new"
fi

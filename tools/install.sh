#!/usr/bin/env bash
# Installs the stripped binary and the man page under PREFIX (below DESTDIR,
# when set), and lists what it put in place in a manifest of that PREFIX and
# DESTDIR's own, so that tools/uninstall.sh with the same two removes exactly
# that, whatever was installed elsewhere meanwhile.
#   [DESTDIR=stage] tools/install.sh BUILD PREFIX
set -euo pipefail
build=$1 prefix=$2
manifest=$("$(dirname "$0")/install-manifest.sh" "$build" "$prefix" "${DESTDIR:-}")
mkdir -p "$(dirname "$manifest")"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --install "$build" --prefix "$prefix" --strip | tee "$log"
sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$log" > "$manifest.new"
mv "$manifest.new" "$manifest"

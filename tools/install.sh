#!/usr/bin/env bash
# Installs the stripped binary and the man page under PREFIX (below DESTDIR,
# when set), and lists what it put in place in BUILD/install_manifest.txt, so
# that tools/uninstall.sh removes exactly that.
#   [DESTDIR=stage] tools/install.sh BUILD PREFIX
set -euo pipefail
build=$1 prefix=$2
cmake --install "$build" --prefix "$prefix" --strip | tee "$build/install.log"
sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$build/install.log" > "$build/install_manifest.txt"
rm -f "$build/install.log"

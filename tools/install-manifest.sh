#!/usr/bin/env bash
# Prints where the manifest of an install with this PREFIX and DESTDIR is kept
# in BUILD: one manifest for each pair, so that installs elsewhere (another
# stage, CPack's own, cmake's install_manifest.txt) never touch it.
#   tools/install-manifest.sh BUILD PREFIX DESTDIR
set -euo pipefail
build=$1 prefix=$2 destdir=$3
key=$(printf '%s\0%s' "$destdir" "$prefix" | sha256sum | cut -c1-16)
echo "$build/install-manifests/$key.txt"

#!/usr/bin/env bash
# Adds what CPack cannot write to the Debian package's control file: the
# package holds a program with no architecture-dependent interface, so it
# satisfies dependencies of any architecture (Multi-Arch: foreign). Then
# builds it again with every time taken from the changelog's date
# (SOURCE_DATE_EPOCH, as Debian's reproducible builds do), so that two builds
# of the same source give the same bytes.
#   tools/finish-deb.sh PACKAGE.deb
set -euo pipefail
deb=$1
changelog=$(dirname "$0")/../packaging/changelog
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$changelog" -STimestamp)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$deb" "$work/root"
grep -q '^Multi-Arch:' "$work/root/DEBIAN/control" ||
  sed -i 's/^Architecture: .*/&\nMulti-Arch: foreign/' "$work/root/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz -b "$work/root" "$deb" >/dev/null

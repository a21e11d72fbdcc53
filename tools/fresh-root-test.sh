#!/usr/bin/env bash
# Runs the README's `make test` as a new user would: in a fresh Debian root
# (debootstrap, variant minbase, with only git and make added), on a clone of
# this checkout's HEAD, with /proc, /dev and /dev/pts mounted and no standard
# input. Whatever the tests need must then come from the project's own install
# step; a green run on this machine, where earlier work installed things by
# hand, cannot hide one that is missing.
#
# The base root is made once, from the suite and mirror that this machine's
# apt sources name, and kept in QUILLO_BASE_ROOTS (it holds nothing but
# minbase, git and make); every run works on a copy of it that goes away.
#   tools/fresh-root-test.sh          (as root)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "fresh-root-test: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y debootstrap >/dev/null

# The first Debian suite and mirror the machine's own sources name, in either format.
apt_source() {
  local sources
  sources=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -n "$sources" ]; then
    suite=$(awk '/^Suites:/ { print $2; exit }' <<<"$sources")
    mirror=$(awk '/^URIs:/ { print $2; exit }' <<<"$sources")
  fi
  if [ -z "${suite:-}" ] && [ -f /etc/apt/sources.list ]; then
    read -r mirror suite < <(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i, $(i + 1); exit } }' /etc/apt/sources.list)
  fi
  [ -n "${suite:-}" ] && [ -n "${mirror:-}" ] || { echo "fresh-root-test: no Debian suite and mirror in the apt sources" >&2; exit 1; }
}
apt_source

bases=${QUILLO_BASE_ROOTS:-/var/cache/quillo-ci}
base=$bases/$suite-minbase-git-make
if [ ! -x "$base/usr/bin/git" ]; then
  echo "fresh-root-test: making the base root $base ($suite from $mirror)"
  mkdir -p "$bases"
  rm -rf "$base.new"
  debootstrap --variant=minbase --include=git,make "$suite" "$base.new" "$mirror" >"$bases/debootstrap.log" 2>&1 \
    || { tail -20 "$bases/debootstrap.log"; exit 1; }
  mv "$base.new" "$base"
fi

root=$(mktemp -d /var/tmp/quillo-fresh-root.XXXXXX)
cleanup() {
  for mount in dev/pts dev proc; do umount -l "$root/$mount" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
cp -a "$base/." "$root/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q "$PWD" "$root/quillo"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"

echo "fresh-root-test: make test in a fresh $suite root"
start=$SECONDS
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  chroot "$root" sh -c 'cd /quillo && make test' </dev/null
echo "fresh-root-test: passed in $((SECONDS - start)) s"

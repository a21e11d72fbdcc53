#!/usr/bin/env bash
# Takes the README's pictures: the browse screen on the bundled sample, as
# `make run` opens it, and the usage screen, each in an 80x25 xterm with a
# TrueType monospace font, under a virtual X server. Writes
# docs/screenshot-browse.png and docs/screenshot-usage.png, the same bytes for
# the same build and fonts: the free-memory figure is pinned (a fixed
# /proc/meminfo and no cgroup limit, in a mount namespace of its own, which
# takes root), and the pictures carry no time stamps. Where the figure cannot
# be pinned (not root, or no new mount namespace, as in a chroot or an
# unprivileged container) it stops and leaves the pictures as they are; they
# are replaced only once both have been taken.
#   tools/screenshots.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
quillo="$PWD/$build/quillo"
work=$(mktemp -d)
chmod 755 "$work"
xvfb=
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
printf 'MemTotal:       16000000 kB\nMemFree:         8000000 kB\nMemAvailable:   12000000 kB\n' >"$work/meminfo"

# The program, with the memory figure pinned. The mounts are made private
# one by one rather than by unshare's usual making of the whole tree private,
# which a chroot (whose root is no mount point) refuses; where there is no
# cgroup file system (a chroot without /sys) there is no limit to hide.
pin='mount --make-private /proc && mount --bind "$0" /proc/meminfo &&
  { ! mountpoint -q /sys/fs/cgroup || { mount --make-private /sys/fs/cgroup && mount -t tmpfs none /sys/fs/cgroup; }; }'
if [ "$(id -u)" != 0 ] || ! unshare -m --propagation unchanged sh -c "$pin" "$work/meminfo" 2>"$work/unshare.log"; then
  echo "screenshots: cannot pin the free-memory figure here (it takes root and a mount namespace of its own:" \
       "$(tr '\n' ' ' <"$work/unshare.log")); docs/screenshot-*.png left as they are" >&2
  exit 1
fi
cat >"$work/pinned" <<SH
#!/bin/sh
exec unshare -m --propagation unchanged sh -c '$pin && shift && exec "$quillo" "\$@"' "$work/meminfo" - "\$@"
SH
chmod +x "$work/pinned"
pinned=$work/pinned

# A display no other server holds: Xvfb picks it and tells its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshots: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
display=:$(head -1 "$work/display")
for _ in $(seq 50); do
  xwd -root -display "$display" >/dev/null 2>&1 && break
  sleep 0.1
done

# shot NAME COMMAND: runs COMMAND in an xterm, waits for it to draw, and saves
# the xterm's window as NAME.png in the work folder. The command stays on screen
# (a sleep after it) until the picture is taken.
shot() {
  local name=$1 command=$2
  DISPLAY=$display xterm -geometry 80x25+0+0 -fa "DejaVu Sans Mono" -fs 13 -bg black -fg grey \
    -bw 0 -xrm 'XTerm*scrollBar: false' -title "quillo-$name" -e sh -c "$command; sleep 30" &
  local term=$!
  sleep 2
  xwd -display "$display" -name "quillo-$name" -silent >"$work/$name.xwd"
  convert "xwd:$work/$name.xwd" -strip -define png:exclude-chunks=date,time "png:$work/$name.png"
  kill "$term" 2>/dev/null || true
  wait "$term" 2>/dev/null || true
}

shot browse "cd '$PWD' && '$pinned' docs/sample.txt"
shot usage "'$pinned'"
for name in browse usage; do
  mv "$work/$name.png" "docs/screenshot-$name.png"
  echo "docs/screenshot-$name.png"
done

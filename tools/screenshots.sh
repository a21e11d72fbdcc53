#!/usr/bin/env bash
# Takes the README's pictures: the browse screen on the bundled sample, as
# `make run` opens it, and the usage screen, each in an 80x25 xterm with a
# TrueType monospace font, under a virtual X server. Writes
# docs/screenshot-browse.png and docs/screenshot-usage.png, the same bytes for
# the same build and fonts: the free-memory figure is pinned (a fixed
# /proc/meminfo and no cgroup limit, in a mount namespace of its own, which
# takes root), and the pictures carry no time stamps.
#   tools/screenshots.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
quillo="$PWD/$build/quillo"
display=:$((90 + RANDOM % 100))
work=$(mktemp -d)
chmod 755 "$work"
printf 'MemTotal:       16000000 kB\nMemFree:         8000000 kB\nMemAvailable:   12000000 kB\n' >"$work/meminfo"

# The program, with the memory figure pinned where that can be done.
pinned=$quillo
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
  cat >"$work/pinned" <<SH
#!/bin/sh
exec unshare -m sh -c 'mount --bind "$work/meminfo" /proc/meminfo && mount -t tmpfs none /sys/fs/cgroup && exec "\$0" "\$@"' "$quillo" "\$@"
SH
  chmod +x "$work/pinned"
  pinned=$work/pinned
else
  echo "screenshots: not root, so the free-memory figure is this machine's own" >&2
fi

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  xwd -root -display "$display" >/dev/null 2>&1 && break
  sleep 0.1
done

# shot NAME COMMAND: runs COMMAND in an xterm, waits for it to draw, and saves
# the xterm's window as docs/screenshot-NAME.png. The command stays on screen
# (a sleep after it) until the picture is taken.
shot() {
  local name=$1 command=$2
  DISPLAY=$display xterm -geometry 80x25+0+0 -fa "DejaVu Sans Mono" -fs 13 -bg black -fg grey \
    -bw 0 -xrm 'XTerm*scrollBar: false' -title "quillo-$name" -e sh -c "$command; sleep 30" &
  local term=$!
  sleep 2
  xwd -display "$display" -name "quillo-$name" -silent >"$work/$name.xwd"
  convert "xwd:$work/$name.xwd" -strip -define png:exclude-chunks=date,time "png:docs/screenshot-$name.png"
  kill "$term" 2>/dev/null || true
  wait "$term" 2>/dev/null || true
  echo "docs/screenshot-$name.png"
}

shot browse "cd '$PWD' && '$pinned' docs/sample.txt"
shot usage "'$pinned'"

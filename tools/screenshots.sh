#!/usr/bin/env bash
# Takes the README's pictures: the browse screen on the bundled sample and the
# usage screen, each in an 80x25 xterm with a TrueType monospace font, under a
# virtual X server. Writes docs/screenshot-browse.png and docs/screenshot-usage.png.
#   tools/screenshots.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
quillo="$PWD/$build/quillo"
display=:$((90 + RANDOM % 100))
work=$(mktemp -d)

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
  convert "xwd:$work/$name.xwd" "png:docs/screenshot-$name.png"
  kill "$term" 2>/dev/null || true
  wait "$term" 2>/dev/null || true
  echo "docs/screenshot-$name.png"
}

shot browse "cd '$PWD/docs' && '$quillo' sample.txt"
shot usage "'$quillo'"

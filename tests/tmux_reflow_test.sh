#!/usr/bin/env bash
# In tmux, which reflows its rows when the window changes width: a window
# narrowed while a slow load shows its progress row leaves nothing of that
# row, nor of the browse screen, on the screen or in the scroll-back. Only the
# shell's rows, once each, and the exit screen. A table: the progress row
# full width (79 of 80 columns: it never takes the last) or one column short,
# the window narrowed to half the width or one column more; and a Ctrl+C
# after the narrowing, which leaves nothing beside the prompt. The row's
# length is the test's own: the FIFO's name, given from its folder, is chosen
# to make it so, whatever the temporary folder is called.
#   tmux_reflow_test.sh QUILLO
set -euo pipefail
quillo=$(realpath "$1")
work=$(mktemp -d)
writer=
socket=$work/tmux.socket
tmux() { command tmux -S "$socket" -f /dev/null "$@"; }
# A writer still waiting for its reader is ended too.
trap '[ -z "$writer" ] || kill "$writer" 2>/dev/null || true; tmux kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL ($case): $*"; cat -A "$work/capture" 2>/dev/null | sed 's/^/  /'; exit 1; }

# Ten lines, then the writer pauses: the row's figures stay as they are
# (81 bytes, 10 lines) while the window narrows.
first_lines() { for i in $(seq 10); do printf 'line %d\r\n' "$i"; done; }
tail_text=": 81 bytes, 10 lines held. Ctrl+C stops it."

# A FIFO whose name makes the progress row `length` columns long.
fifo_for() {
  local length=$1 name
  name=$(printf 'f%.0s' $(seq $((length - 9 - ${#tail_text}))))
  mkfifo "$work/$name"
  echo "$name"
}

run_case() {  # case, row length, narrowed width, how it ends (load or ctrl-c)
  case=$1
  local length=$2 width=$3 ending=$4 name
  tmux kill-server 2>/dev/null || true
  rm -f "$work"/f*
  name=$(fifo_for "$length")
  # A pane of 80x25 with eight rows of shell output above the prompt.
  tmux new-session -d -s reflow -x 80 -y 25 "cd '$work' && env PS1='$ ' bash --norc --noprofile"
  tmux set -g window-size manual
  sleep 0.3
  tmux send-keys -t reflow "clear; for i in 1 2 3 4 5 6 7 8; do echo shell output \$i; done" Enter
  sleep 0.3
  tmux send-keys -t reflow "'$quillo' $name" Enter
  for _ in $(seq 100); do tmux list-panes -F '#{pane_current_command}' | grep -q quillo && break; sleep 0.05; done
  (first_lines; sleep 1.6; [ "$ending" = load ] && for i in $(seq 11 40); do printf 'line %d\r\n' "$i"; done) \
    >"$work/$name" 2>/dev/null &
  writer=$!
  for _ in $(seq 100); do tmux capture-pane -t reflow -p | grep -q '10 lines held' && break; sleep 0.05; done
  local shown
  shown=$(tmux capture-pane -t reflow -p | grep 'lines held' || true)
  [ "${#shown}" = "$length" ] || fail "the progress row is ${#shown} columns, not $length: '$shown'"
  tmux resize-window -t reflow -x "$width" -y 25
  sleep 0.6                                # the row is shown again at the new width
  # Every wrapped piece of the old row is gone: the new row is the last one.
  tmux capture-pane -t reflow -p >"$work/capture"
  local last_row loading_row
  last_row=$(grep -n . "$work/capture" | tail -1 | cut -d: -f1)
  loading_row=$(grep -n 'Loading' "$work/capture" | tail -1 | cut -d: -f1)
  [ "$last_row" = "$loading_row" ] || fail "a piece of the old row is left below the new one"
  if [ "$ending" = ctrl-c ]; then
    tmux send-keys -t reflow C-c
    for _ in $(seq 100); do tmux list-panes -F '#{pane_current_command}' | grep -q bash && break; sleep 0.05; done
    sleep 0.3
    tmux capture-pane -t reflow -p -S - -E - >"$work/capture"
    kill "$writer" 2>/dev/null || true
    wait "$writer" 2>/dev/null || true
    grep -q 'Loading\|lines held\|Ctrl+C' "$work/capture" && fail "the progress row was left behind"
    [ "$(grep -c '^\$ *$' "$work/capture")" = 1 ] || fail "the prompt's row holds more than the prompt"
  else
    wait "$writer" || true
    for _ in $(seq 100); do tmux capture-pane -t reflow -p | grep -q 'Lines:' && break; sleep 0.05; done
    tmux send-keys -t reflow Escape
    for _ in $(seq 100); do tmux capture-pane -t reflow -p | grep -q 'quillo.example.org' && break; sleep 0.05; done
    sleep 0.2
    tmux capture-pane -t reflow -p -S - -E - >"$work/capture"
    grep -q 'Loading\|lines held' "$work/capture" && fail "the progress row was left behind"
    grep -q 'Lines:\|Quillo Board' "$work/capture" && fail "the browse screen reached the scroll-back"
    grep -q 'quillo.example.org' "$work/capture" || fail "no exit screen"
  fi
  for i in 1 2 3 4 5 6 7 8; do
    [ "$(grep -c "^shell output $i\$" "$work/capture")" = 1 ] || fail "shell output $i is not there once"
  done
  echo "$case: nothing but the shell's rows and what came after them"
}

run_case "full row, half the width" 79 40 load
run_case "full row, one column more" 79 41 load
run_case "one short, half the width" 78 40 load
run_case "one short, one column more" 78 41 load
run_case "full row, half the width, then Ctrl+C" 79 40 ctrl-c

#!/usr/bin/env bash
# In tmux, which reflows its rows when the window changes width: a window
# narrowed while a slow load shows its progress row leaves nothing of that
# row, nor of the browse screen, on the screen or in the scroll-back. Only the
# shell's rows, once each, and the exit screen.
#   tmux_reflow_test.sh QUILLO
set -euo pipefail
quillo=$1
work=$(mktemp -d)
socket=$work/tmux.socket
tmux() { command tmux -S "$socket" -f /dev/null "$@"; }
trap 'tmux kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat -A "$work/capture" 2>/dev/null | sed 's/^/  /'; exit 1; }
mkfifo "$work/fifo"

# A pane of 80x25 with eight rows of shell output above the prompt.
tmux new-session -d -s reflow -x 80 -y 25 "env PS1='$ ' bash --norc --noprofile"
tmux set -g window-size manual
sleep 0.3
tmux send-keys -t reflow "clear; for i in 1 2 3 4 5 6 7 8; do echo shell output \$i; done" Enter
sleep 0.3
tmux send-keys -t reflow "'$quillo' '$work/fifo'" Enter
for _ in $(seq 100); do tmux list-panes -F '#{pane_current_command}' | grep -q quillo && break; sleep 0.05; done
(for i in $(seq 150); do printf 'line %d\r\n' "$i"; sleep 0.012; done >"$work/fifo") &
writer=$!
sleep 0.8                                # the progress row is up
tmux resize-window -t reflow -x 40 -y 25
sleep 0.3
tmux resize-window -t reflow -x 30 -y 25
wait "$writer"
for _ in $(seq 100); do tmux capture-pane -t reflow -p | grep -q 'Lines:' && break; sleep 0.05; done
tmux send-keys -t reflow Escape
for _ in $(seq 100); do tmux capture-pane -t reflow -p | grep -q 'quillo.example.org' && break; sleep 0.05; done
sleep 0.2
tmux capture-pane -t reflow -p -S - -E - >"$work/capture"

grep -q 'Loading' "$work/capture" && fail "the progress row was left behind"
grep -q 'Lines:\|Quillo Board' "$work/capture" && fail "the browse screen reached the scroll-back"
for i in 1 2 3 4 5 6 7 8; do
  [ "$(grep -c "^shell output $i\$" "$work/capture")" = 1 ] || fail "shell output $i is not there once"
done
grep -q 'quillo.example.org' "$work/capture" || fail "no exit screen"
echo "nothing but the shell's rows and the exit screen"

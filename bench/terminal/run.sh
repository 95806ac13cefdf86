#!/usr/bin/env bash
# Runs the terminal benchmark in a private 80x25 tmux pane and prints its
# figures: put_char with the terminal backend against the no-terminal
# backend, measured in the same run.
#   bench/terminal/run.sh [BENCH_BINARY] [--chars N] [--rounds R]
# BENCH_BINARY defaults to build/bench/terminal/quorvane_bench_terminal.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../../build/bench/terminal/quorvane_bench_terminal}
[ $# -gt 0 ] && shift
if ! command -v tmux >/dev/null 2>&1; then
  echo "terminal benchmark skipped: tmux is not installed"
  exit 0
fi
if [ ! -x "$bench" ]; then
  echo "no benchmark program at $bench (build the quorvane_bench_terminal target)" >&2
  exit 2
fi
bench=$(cd "$(dirname "$bench")" && pwd)/$(basename "$bench")

work=$(mktemp -d)
# The server's socket lives in the scratch directory: a killed tmux server
# leaves its socket file behind, and this one goes with the directory.
socket=$work/tmux.socket
tmux_() { TERM=${TERM:-xterm-256color} tmux -S "$socket" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

args=$(printf ' %q' "$@")
tmux_ new-session -d -x 80 -y 25 -s bench \
  "env TERM=xterm-256color $(printf %q "$bench") --out $work/result$args; echo \$? > $work/status"

# Bounded wait for the program's last line.
for _ in $(seq 1 1200); do
  [ -s "$work/status" ] && break
  sleep 0.1
done
if [ ! -s "$work/status" ]; then
  echo "terminal benchmark did not finish in 120 s" >&2
  exit 1
fi
cat "$work/result" 2>/dev/null || true
status=$(cat "$work/status")
if [ "$status" != 0 ]; then
  echo "terminal benchmark failed with status $status" >&2
  exit 1
fi

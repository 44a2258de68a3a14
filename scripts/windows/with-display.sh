#!/bin/sh
# with-display.sh COMMAND [ARGS...]
# Runs COMMAND with a virtual X display of its own (Xvfb) and hands back its status. Wine's
# user32 needs a display driver even for the hidden windows a Qt program makes for its event
# loop, whatever Qt platform draws its widgets.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r number <"$fifo" || { echo "$0: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$number "$@"

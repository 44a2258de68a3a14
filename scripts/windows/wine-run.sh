#!/bin/sh
# wine-run.sh [--default-prefix DIR] PROGRAM.exe [ARGS...]
# Runs a Windows program under wine64 and hands back its exit status: the emulator CMake and
# CTest use for the cross build. The Wine prefix is $WINEPREFIX when set, else DIR (the
# toolchain passes one under the build tree), else one in the user's cache. A missing prefix
# is made on first use, quietly and once even when tests start in parallel.
set -eu

prefix=${XDG_CACHE_HOME:-$HOME/.cache}/vornel/wineprefix
if [ "${1:-}" = --default-prefix ]; then
  prefix=$2
  shift 2
fi
[ $# -ge 1 ] || { echo "usage: $0 [--default-prefix DIR] PROGRAM [ARGS...]" >&2; exit 2; }

WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
export WINEPREFIX="${WINEPREFIX:-$prefix}"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no menu entries or file associations in the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -e "$WINEPREFIX/.vornel-ready" ]; then
    echo "wine-run: making Wine prefix $WINEPREFIX" >&2
    # No window: the prefix is made the same with or without a display.
    env -u DISPLAY -u WAYLAND_DISPLAY "$WINE" wineboot -i </dev/null >/dev/null 2>&1 9>&-
    "$WINESERVER" -w 9>&-
    touch "$WINEPREFIX/.vornel-ready"
  fi
  # The server outlives each program by a minute: without it every run starts Wine anew,
  # seconds each, and a test binary runs once per test case. Wine's services start with the
  # server's first program and keep that program's output open while they run: start them
  # here, detached, so a program's output ends when it does.
  if "$WINESERVER" -p"${VORNEL_WINESERVER_LINGER:-60}" </dev/null >/dev/null 2>&1 9>&-; then
    "$WINE" wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

exec "$WINE" "$@"

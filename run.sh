#!/usr/bin/env bash
# Installs what is missing, builds, starts a simulated pack in the background (so that it
# is in the port list as SIM<n>) and opens the monitor with that port chosen. The pack
# runs at real time, so that every figure the window shows is true, and stops with the
# window.
# Run it as yourself: it asks for root (through sudo) only to install missing packages.
set -euo pipefail
cd "$(dirname "$0")"
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  echo "Note: run ./run.sh as yourself, without sudo; it asks for sudo only to install packages." >&2
fi
if [ -e build ] && [ ! -w build ]; then
  echo "build/ is not writable by $(id -un) (left by a run as root?); remove it: sudo rm -rf build" >&2
  exit 1
fi
source scripts/deps.sh
ensure_packages build run
# The page listens on IPv6 too with a CivetWeb built from Debian's source (Debian's own has
# no IPv6); without a way to fetch that source, Debian's library serves IPv4 alone.
civetweb=
if scripts/build-civetweb.sh >/dev/null 2>&1; then
  civetweb=$(scripts/build-civetweb.sh --built)
else
  echo "Note: CivetWeb with IPv6 could not be built (scripts/build-civetweb.sh); the page serves IPv4 only." >&2
fi
cmake -S . -B build -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNEL_CIVETWEB="$civetweb" >/dev/null
cmake --build build -j"$(nproc)" --target vornel vornel-sim vornel-cli

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'TEXT'
There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window
cannot open. To run it on a virtual display:

    xvfb-run -a ./run.sh          (apt-get install xvfb xauth)

or watch the simulated pack without a window:

    build/tools/vornel-sim/vornel-sim --speed 1 &    # prints: ... (listed as SIM1)
    build/tools/vornel-cli/vornel-cli --port SIM1
TEXT
  exit 1
fi

sim_log=$(mktemp)
# --speed 1: pack time is real time (the simulator's default runs it 20 times faster).
build/tools/vornel-sim/vornel-sim --speed 1 >"$sim_log" 2>&1 &
sim_pid=$!
stop_sim() {
  kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -f "$sim_log"
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

# The pack is listed once it has printed its line.
for _ in $(seq 100); do
  grep -q 'listed as' "$sim_log" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$sim_log" >&2; exit 1; }
  sleep 0.1
done
cat "$sim_log"
port=$(sed -n 's/.*(listed as \([^)]*\)).*/\1/p' "$sim_log" | head -n 1)
if [ -z "$port" ]; then
  echo "The simulated pack did not say its port name; pick it in COM Port yourself." >&2
  build/app/vornel
  exit
fi
echo "$port is chosen in COM Port: press OPEN, then START."
build/app/vornel --choose-port "$port"

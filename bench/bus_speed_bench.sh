#!/bin/bash
# How fresh each pack is when vornel-cli polls a bus of them: vornel-sim plays the packs
# with line timing on a pty, vornel-cli polls for a while and reports each pack's refresh
# period. Each figure is printed beside the line's own limit (the bytes' time on the wire
# alone). Usage: bench/bus_speed_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail

build=${1:-build}
seconds=${2:-12}
sim="$build/tools/vornel-sim/vornel-sim"
cli="$build/tools/vornel-cli/vornel-cli"
work=$(mktemp -d)
export VORNEL_ANNOUNCE_DIR="$work/announce"
simPid=
trap '[ -n "$simPid" ] && kill "$simPid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# start_sim NAME ARGS...: a simulator listed under NAME.
start_sim() {
  local name=$1
  shift
  "$sim" --name "$name" --line-timing --seed 1 "$@" >"$work/sim.out" 2>&1 &
  simPid=$!
  for _ in $(seq 100); do
    grep -q "listed as $name" "$work/sim.out" && return 0
    sleep 0.05
  done
  echo "vornel-sim did not start" >&2
  cat "$work/sim.out" >&2
  exit 1
}
stop_sim() {
  kill "$simPid"
  wait "$simPid" 2>/dev/null || true
  simPid=
}

# wire_ms RATE BYTES: the bytes' time on the wire at 8N1, in milliseconds.
wire_ms() { awk -v r="$1" -v b="$2" 'BEGIN { printf "%.2f", b * 10 * 1000 / r }'; }

# refresh_summary STATS_FILE: the median of the packs' median refresh periods, the
# largest median and the largest period of any pack, in ms, and how many packs had one.
refresh_summary() {
  local medians
  medians=$(awk '/^refresh period of/ { print $6 }' "$1" | sort -n)
  [ -z "$medians" ] && { echo none; return; }
  echo "$medians" | awk -v big="$(awk '/^refresh period of/ { if ($9 > b) b = $9 } END { print b }' "$1")" '
    { m[++n] = $1 }
    END { mid = (n % 2) ? m[(n + 1) / 2] : (m[n / 2] + m[n / 2 + 1]) / 2
          printf "median of medians %.0f ms, largest median %.0f ms, largest %.0f ms (%d packs)", mid, m[n], big, n }'
}

exchange19200=$(wire_ms 19200 40)
exchange115200=$(wire_ms 115200 40)

echo "== 32 packs at 19200 baud, ${seconds} s"
start_sim BUS32 --ids 60-7F
"$cli" --port BUS32 --baud 19200 --id 60-7F --duration "$seconds" --stats >/dev/null 2>"$work/stats"
stop_sim
echo "refresh: $(refresh_summary "$work/stats")"
echo "line limit: $(awk -v e="$exchange19200" 'BEGIN { printf "%.0f", 32 * e }') ms (32 exchanges of ${exchange19200} ms on the wire)"

echo "== 32 IDs at 19200 baud, 8 of them silent, ${seconds} s"
start_sim BUS24 --ids 60-7F --silence-for 100000 --silent-ids 78-7F
"$cli" --port BUS24 --baud 19200 --id 60-7F --duration "$seconds" --stats >/dev/null 2>"$work/stats"
stop_sim
echo "refresh of those that answer: $(refresh_summary "$work/stats")"
echo "line limit: $(awk -v e="$exchange19200" 'BEGIN { printf "%.0f", 24 * e }') ms (24 exchanges of ${exchange19200} ms on the wire)"

echo "== --scan 60-7F at 19200 baud with 3 packs present"
start_sim SCAN3 --ids 61,6A,7C
start=$(date +%s.%N)
"$cli" --port SCAN3 --baud 19200 --scan 60-7F >"$work/found"
end=$(date +%s.%N)
stop_sim
echo "scan: $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s, found $(tr '\n' ' ' <"$work/found")"
echo "line limit: $(awk -v q="$(wire_ms 19200 11)" -v r="$(wire_ms 19200 29)" 'BEGIN { printf "%.2f", (32 * q + 3 * r) / 1000 }') s (32 requests and 3 replies on the wire)"

echo "== 4 packs at 115200 baud, ${seconds} s"
start_sim BUS4 --ids 60-63
"$cli" --port BUS4 --baud 115200 --id 60-63 --duration "$seconds" --stats >/dev/null 2>"$work/stats"
stop_sim
grep '^refresh period of' "$work/stats"
echo "refresh: $(refresh_summary "$work/stats")"
echo "line limit: the 500 ms period (4 exchanges take $(awk -v e="$exchange115200" 'BEGIN { printf "%.1f", 4 * e }') ms on the wire)"

#!/bin/bash
# A long run as a bench PC would do it: vornel-sim plays 32 packs on a pty, vornel-cli polls
# them, records into a history file and publishes to a mosquitto of its own on 127.0.0.1.
# Every INTERVAL seconds it prints vornel-cli's resident memory, open descriptors, threads and
# the history file's size; at the end the first and last figures side by side and the counters
# of --stats. Usage: bench/soak.sh [BUILD_DIR] [SECONDS] [INTERVAL]
set -euo pipefail

build=${1:-build}
seconds=${2:-3600}
interval=${3:-60}
sim="$build/tools/vornel-sim/vornel-sim"
cli="$build/tools/vornel-cli/vornel-cli"
work=$(mktemp -d)
simPid=
brokerPid=
cliPid=
trap 'for p in $cliPid $simPid $brokerPid; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
brokerPid=$!

"$sim" --ids 60-7F --seed 1 --no-announce >"$work/sim.out" 2>&1 &
simPid=$!
tty=
for _ in $(seq 100); do
  tty=$(grep -o '/dev/pts/[0-9]*' "$work/sim.out" || true)
  [ -n "$tty" ] && break
  sleep 0.05
done
[ -n "$tty" ] || { echo "vornel-sim did not start" >&2; cat "$work/sim.out" >&2; exit 1; }

"$cli" --port "$tty" --id 60-7F --format jsonl --record="$work/history.sqlite" \
  --mqtt "mqtt://127.0.0.1:$port" --node soak --stats --duration "$seconds" \
  >/dev/null 2>"$work/cli.err" &
cliPid=$!

sample() {
  local rss fds threads size
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$cliPid/status")
  threads=$(awk '/^Threads/ { print $2 }' "/proc/$cliPid/status")
  fds=$(ls "/proc/$cliPid/fd" | wc -l)
  size=$(du -kc "$work"/history.sqlite* 2>/dev/null | tail -1 | cut -f1)
  printf '%8s %10s %6s %8s %12s\n' "$1" "$rss" "$fds" "$threads" "${size:-0}"
}

printf '%8s %10s %6s %8s %12s\n' seconds rss_kib fds threads history_kib
start=$(date +%s)
first=
last=
while kill -0 "$cliPid" 2>/dev/null; do
  now=$(( $(date +%s) - start ))
  line=$(sample "$now" 2>/dev/null) || break
  echo "$line"
  # The first figure after the start-up minute, when every pack has answered.
  if [ -z "$first" ] && [ "$now" -ge "$interval" ]; then first=$line; fi
  last=$line
  sleep "$interval"
done
status=0
wait "$cliPid" || status=$?
cliPid=
echo "vornel-cli exit status: $status"
echo "after the start-up: $first"
echo "at the end:         $last"
cat "$work/cli.err"

#!/usr/bin/env bash
# Installs what is missing, builds and starts the monitor.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ensure_packages build run
cmake -S . -B build -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/app/vornel ]; then
  exec build/app/vornel
fi
echo "The window is not built yet; the protocol tests can be run with ./test.sh." >&2
exit 1

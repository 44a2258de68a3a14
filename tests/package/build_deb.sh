#!/usr/bin/env bash
# Makes the .deb from this build into OUT_DIR and unpacks it into OUT_DIR/root for the
# checks that follow. Usage: build_deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
debs=("$out"/vornel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one vornel_*.deb in $out" >&2; exit 1; }
# A Debian name: vornel_<version>_<arch>.deb.
[[ $(basename "${debs[0]}") =~ ^vornel_[0-9][0-9.]*_$(dpkg --print-architecture)\.deb$ ]] ||
  { echo "unexpected name: $(basename "${debs[0]}")" >&2; exit 1; }
dpkg-deb -x "${debs[0]}" "$out/root"
dpkg-deb -I "${debs[0]}"

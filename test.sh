#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: a plain build with the programs, the
# benchmarks and the tests too heavy for a sanitizer (the package, a browser, Prometheus, a
# hung broker), then every other test in a ThreadSanitizer build and again in an
# AddressSanitizer+UBSan build with the fuzz smoke run; last the Windows programs, cross-built
# with mingw-w64, with their tests under Wine: vornel-cli.exe always, the window and its
# installer when Qt for Windows is in the cache (scripts/windows/build-qt.sh builds it once).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ensure_packages build test windows

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Qt's raster engine hands work to Qt's own thread pool through locks inside the
# uninstrumented Qt libraries; ignore_noninstrumented_modules keeps TSan from reporting Qt's
# allocations and frees there while every access our code makes is still checked.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/tests/tsan.supp"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1 strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"

# Prints how long a step took, for finding where the time goes.
timed() {
  local what=$1 start=$SECONDS
  shift
  "$@"
  local took=$((SECONDS - start))
  echo "== $what took $((took / 60))m$((took % 60))s"
}

# The Linux builds serve the page with a CivetWeb that listens on IPv6 too (Debian's does
# not), built from Debian's source once and kept in the user's cache.
scripts/build-civetweb.sh
civetweb=(-DVORNEL_CIVETWEB="$(scripts/build-civetweb.sh --built)")

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  timed "$dir: build" cmake --build "$dir" -j"$jobs"
}

# run_tests DIR JOBS [ctest options]
run_tests() {
  timed "$1: tests" ctest --test-dir "$1" --output-on-failure -j"$2" "${@:3}"
}

# The sanitizer builds link with lld: about half the time of ld.bfd on their large binaries.
lld=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
# Most sanitizer tests wait on a child, a pty or a timer, using under half a core each: two
# per core finish in about 60% of the time.
sanitizer_test_jobs=$((2 * jobs))

echo "== Plain build: the programs, the benchmarks and the tests only it runs"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNEL_WERROR=ON -DVORNEL_COMMON_TESTS=OFF \
  "${civetweb[@]}"
run_tests build "$jobs"

# Meanwhile, on what the other stages leave idle (their tests mostly wait), the Windows build:
# its libraries from Debian's sources (the first time only; later runs find them in the
# cache), then vornel-cli.exe, the window and the installer, and their tests. Its tests run
# last, on their own. Qt for Windows takes too long to build here: it is used when cached.
if windows_qt=$(scripts/windows/build-qt.sh --built); then
  windows_gui=(-DVORNEL_GUI=ON -DVORNEL_WIN_QT="$windows_qt")
else
  echo "== Qt for Windows is not in the cache: vornel.exe, its tests and VornelSetup.exe are"
  echo "   left out. scripts/windows/build-qt.sh builds it once (30-60 minutes on 2 cores)."
  windows_gui=(-DVORNEL_GUI=OFF)
fi
windows_log=$(mktemp)
windows_build() {
  scripts/windows/build-deps.sh &&
    build build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DVORNEL_WERROR=ON "${windows_gui[@]}" -DVORNEL_BENCH=OFF \
      -DVORNEL_LINUX_TOOLS="$PWD/build/tools"
}
(
  renice -n 19 -p $BASHPID >/dev/null
  windows_build
) >"$windows_log" 2>&1 &
windows=$!

echo "== ThreadSanitizer build"
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNEL_SANITIZE=thread -DVORNEL_WERROR=ON \
  "${lld[@]}" "${civetweb[@]}"
run_tests build-tsan "$sanitizer_test_jobs"

echo "== AddressSanitizer + UBSan build (clang), with the fuzz smoke run"
CC=clang CXX=clang++ build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORNEL_SANITIZE=address -DVORNEL_FUZZ=ON -DVORNEL_WERROR=ON "${lld[@]}" "${civetweb[@]}"
run_tests build-asan "$sanitizer_test_jobs"

echo "== Windows build (mingw-w64): the programs, their tests under Wine"
windows_status=0
timed "build-windows: the rest of its build" wait $windows || windows_status=$?
cat "$windows_log"
[ $windows_status -eq 0 ] || exit $windows_status
# Keys sent to a window under Wine are now and then lost on a loaded machine: a failed test
# there gets one more run.
run_tests build-windows "$jobs" --repeat until-pass:2

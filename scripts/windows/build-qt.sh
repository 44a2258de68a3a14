#!/bin/bash
# build-qt.sh [PREFIX]
# build-qt.sh --built       prints the prefix of a finished build of this recipe, or fails
# Cross-builds Qt for 64-bit Windows from Debian's own qt6-base source, with what the window
# needs and no more (Core, Gui, Widgets, PrintSupport, Test; the windows, offscreen and
# minimal platform plugins and the windowsvista style), and QCustomPlot from Debian's source
# against it, into PREFIX. The versions are those the Linux build uses, so Debian's own moc,
# rcc and uic serve as the host tools.
# PREFIX is the argument, else $VORNEL_WIN_QT, else a folder in the user's cache named after
# the versions and this recipe; a finished one is reused. The first build is long: about
# half an hour to an hour on two cores.
set -euo pipefail
built_only=false
if [ "${1:-}" = --built ]; then
  built_only=true
  shift
fi

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../deps.sh"
me=build-qt what="Qt for Windows"
source "$here/../cache-build.sh"
$built_only || ensure_packages build windows
toolchain=$(cd "$here/../../cmake" && pwd)/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
$built_only || [ "$(nice)" -ge 10 ] || renice -n 10 $$ >/dev/null || true

qt_source=$(version qt6-base-dev source:Package)=$(version qt6-base-dev source:Version)
qt_version=$(version qt6-base-dev source:Upstream-Version)
qt_version=${qt_version%%+*}
plot_source=$(version libqcustomplot-dev source:Package)=$(version libqcustomplot-dev source:Version)
host_cmake=$(dirname "$(dpkg-query -L qt6-base-dev | grep -m1 '/cmake/Qt6/Qt6Config.cmake$')")
host_cmake=$(dirname "$host_cmake")

# What the window does not use is left out: each feature off is objects not compiled.
# tabletevent: Debian's source lacks the third-party wintab.h the Windows plugin includes.
# FreeType (Qt's own copy) stays: the offscreen platform, which the tests use, draws text with it.
qt_features=(
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_freetype=ON
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_sessionmanager=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF
  -DFEATURE_system_freetype=OFF
)

# The cache is keyed by what makes the build: the versions, the features, the compiler and
# the recipe below, whose number goes up whenever a change to it changes what it makes.
recipe=2
key=$({
  printf '%s\n' "recipe $recipe" "$qt_source" "$plot_source" "${qt_features[@]}"
  "$triplet-g++-posix" --version | head -n1
} | sha256sum | cut -c1-12)
if $built_only; then
  done_prefix=${1:-${VORNEL_WIN_QT:-$cache/win-qt-$key}}
  [ "$(cat "$done_prefix/.complete" 2>/dev/null)" = "$key" ] || exit 1
  echo "$done_prefix"
  exit 0
fi
open_prefix win-qt "$key" "${1:-${VORNEL_WIN_QT:-}}"

sources_step() { fetch_sources "$qt_source" "$plot_source"; }

# Qt 6.4's Windows print engine and platform plugin reach for the DirectWrite font engine and
# database whenever DirectWrite is on, but Gui builds those only with Direct2D (as its own
# files say), which the window does not need.
patch_qt() {
  local src
  src=$(src_dir qt6-base)
  sed -i 's/^#if QT_CONFIG(directwrite\(3\?\))$/#if QT_CONFIG(directwrite\1) \&\& QT_CONFIG(direct2d)/' \
    "$src/src/printsupport/platform/windows/qprintengine_win.cpp" \
    "$src/src/plugins/platforms/windows/qwindowsintegration.cpp"
}

# progress LOG: every two minutes, how far the build in LOG is, by ninja's own count.
progress() {
  local t0=$SECONDS last
  while sleep 120; do
    last=$(grep -o '^\[[0-9]*/[0-9]*\]' "$1" | tail -n1 || true)
    [ -z "$last" ] || echo "   $last after $(((SECONDS - t0) / 60)) min"
  done
}

# The toolchain's find root is the prefix being built: nothing of the host's libraries. Its
# -static puts the C++ runtime inside each DLL, as vornel-cli.exe has it: no MinGW DLLs to ship.
build_qt() {
  local b=$work/build/qtbase
  echo "   configuring (the log: $work/qtbase.log)"
  run qtbase cmake -S "$(src_dir qt6-base)" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVORNEL_WIN_DEPS="$prefix" -DVORNEL_WIN_QT= -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF "${qt_features[@]}"
  local total rc=0 watcher
  total=$(ninja -C "$b" -n 2>/dev/null | grep -c '^\[' || true)
  echo "   building about $total steps on $jobs cores (30-60 minutes on 2); the log: $work/qtbase.log"
  progress "$work/qtbase.log" &
  watcher=$!
  run qtbase cmake --build "$b" -j"$jobs" || rc=$?
  kill "$watcher" 2>/dev/null || true
  [ $rc -eq 0 ] || return $rc
  run qtbase cmake --install "$b" --strip
}

# QCustomPlot is one source file: built here as a DLL, with the CMake package the Linux build
# finds (QCustomPlotQt6::QCustomPlotQt6).
build_qcustomplot() {
  local src b=$work/build/qcustomplot
  src=$(src_dir qcustomplot)
  mkdir -p "$work/qcustomplot"
  cat >"$work/qcustomplot/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(qcustomplot CXX)
find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport)
add_library(qcustomplot SHARED "$src/qcustomplot.cpp")
set_target_properties(qcustomplot PROPERTIES AUTOMOC ON OUTPUT_NAME qcustomplot-qt6)
target_compile_definitions(qcustomplot PRIVATE QCUSTOMPLOT_COMPILE_LIBRARY
                           INTERFACE QCUSTOMPLOT_USE_LIBRARY)
target_include_directories(qcustomplot INTERFACE \$<INSTALL_INTERFACE:include>)
target_link_libraries(qcustomplot PUBLIC Qt6::Widgets Qt6::PrintSupport)
install(TARGETS qcustomplot EXPORT QCustomPlotQt6 RUNTIME DESTINATION bin
        LIBRARY DESTINATION lib ARCHIVE DESTINATION lib)
install(FILES "$src/qcustomplot.h" DESTINATION include)
install(EXPORT QCustomPlotQt6 NAMESPACE QCustomPlotQt6:: FILE QCustomPlotQt6Targets.cmake
        DESTINATION lib/cmake/QCustomPlotQt6)
file(WRITE "\${CMAKE_BINARY_DIR}/QCustomPlotQt6Config.cmake"
     "include(CMakeFindDependencyMacro)\nfind_dependency(Qt6 COMPONENTS Widgets PrintSupport)\n"
     "include(\\\${CMAKE_CURRENT_LIST_DIR}/QCustomPlotQt6Targets.cmake)\n"
     "if(NOT TARGET QCustomPlotQt6::QCustomPlotQt6)\n"
     "  add_library(QCustomPlotQt6::QCustomPlotQt6 ALIAS QCustomPlotQt6::qcustomplot)\n"
     "endif()\n")
install(FILES "\${CMAKE_BINARY_DIR}/QCustomPlotQt6Config.cmake" DESTINATION lib/cmake/QCustomPlotQt6)
EOF
  run qcustomplot cmake -S "$work/qcustomplot" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVORNEL_WIN_DEPS="$prefix" -DVORNEL_WIN_QT="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release
  run qcustomplot cmake --build "$b" -j"$jobs"
  run qcustomplot cmake --install "$b" --strip
}

step "sources from Debian ($qt_source, $plot_source)" sources_step
step "DirectWrite without Direct2D" patch_qt
step "Qt $qt_version: Core, Gui, Widgets, PrintSupport, Test and their plugins" build_qt
step "QCustomPlot ${plot_source#*=}" build_qcustomplot
close_prefix win-qt
